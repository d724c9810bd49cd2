#include "pdf_stamp/core/finishing.h"

#include "pdf_stamp/core/stamp_options.h"

namespace pdf_stamp {

void _rasterize_pdf(const std::filesystem::path&, const std::filesystem::path&, int) {
  throw StampError("无法生成防复制 PDF：not available yet");
}

void _protect_pdf(const std::filesystem::path&, const std::filesystem::path&) {
  throw StampError("无法设置 PDF 防复制权限：not available yet");
}

}  // namespace pdf_stamp
