#include "pdf_stamp/core/pipeline.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <qpdf/Pl_Discard.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFSystemError.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include "pdf_stamp/core/artwork.h"
#include "pdf_stamp/core/blank_pages.h"
#include "pdf_stamp/core/finishing.h"
#include "pdf_stamp/core/geometry.h"
#include "pdf_stamp/core/page_range.h"
#include "pdf_stamp/core/pdf_file.h"
#include "pdf_stamp/core/pdf_overlay.h"
#include "pdf_stamp/core/validation.h"
#include "pdf_stamp/common/temp_file.h"

namespace pdf_stamp {

namespace {

[[noreturn]] void refuse_write(const std::exception& error) {
  throw StampError(_write_failure_message(error));
}

// The page list; a page tree entry that is no dictionary at all (a damaged
// file beyond qpdf's repair) is refused rather than written out as a page.
std::vector<QPDFPageObjectHelper> read_pages(QPDF& pdf) {
  std::vector<QPDFPageObjectHelper> pages;
  try {
    pages = QPDFPageDocumentHelper(pdf).getAllPages();
  } catch (const std::exception& error) {
    throw StampError(std::string("无法读取 PDF：") + error.what());
  }
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (!pages[i].getObjectHandle().isDictionary()) {
      throw StampError("无法读取 PDF：第 " + std::to_string(i + 1) + " 页的页面对象已损坏。");
    }
  }
  return pages;
}

// qpdf copies compressed streams into the output without decoding them, so a
// page whose content stream no longer decodes would reach the output as a
// broken page. Such a document is refused as unreadable instead; each stream
// is decoded once (into nothing), however many pages share it.
void check_page_contents(std::vector<QPDFPageObjectHelper>& pages) {
  std::set<QPDFObjGen> seen;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    auto contents = pages[i].getObjectHandle().getKey("/Contents");
    std::vector<QPDFObjectHandle> streams;
    if (contents.isStream()) {
      streams.push_back(contents);
    } else if (contents.isArray()) {
      for (auto item : contents.aitems()) {
        if (item.isStream()) streams.push_back(item);
      }
    }
    for (auto& stream : streams) {
      if (!seen.insert(stream.getObjGen()).second) continue;
      Pl_Discard discard;
      bool attempted = false;
      bool decoded = false;
      try {
        decoded = stream.pipeStreamData(&discard, &attempted, 0, qpdf_dl_generalized, true);
      } catch (const std::exception&) {
        decoded = false;
      }
      if (!decoded) {
        throw StampError("无法读取 PDF：第 " + std::to_string(i + 1) + " 页的内容已损坏。");
      }
    }
  }
}

// A prepared image as stored in the output: one XObject, shown by every page
// that places it.
struct PlacedImage {
  QPDFObjectHandle xobject;
  double aspect_ratio = 1.0;
};

PlacedImage place_image(QPDF& pdf, const RgbaImage& image) {
  return PlacedImage{make_image_xobject(pdf, image), image.aspect_ratio()};
}

// The output pages of one call, and which of them have been prepared.
class OutputPages {
 public:
  OutputPages(QPDF& pdf, std::vector<QPDFPageObjectHelper> pages)
      : pdf_(pdf), pages_(std::move(pages)) {}

  // Output page `index`, its rotation folded on the first request.
  PageOverlay& prepared_page(int index) {
    auto found = prepared_.find(index);
    if (found != prepared_.end()) return found->second;
    QPDFPageObjectHelper& page = pages_.at(static_cast<std::size_t>(index));
    std::string prefix = fold_page_rotation(page, [this]() -> QPDFAcroFormDocumentHelper& {
      if (!forms_) forms_ = std::make_unique<QPDFAcroFormDocumentHelper>(pdf_);
      return *forms_;
    });
    return prepared_.emplace(index, PageOverlay(page, std::move(prefix))).first->second;
  }

  // Writes every prepared page's overlays into its page.
  void merge_all() {
    QPDFObjectHandle shared_open = QPDFObjectHandle::newStream(&pdf_, "q\n");
    for (auto& [index, overlay] : prepared_) {
      if (!overlay.empty()) overlay.merge(pdf_, shared_open);
    }
  }

 private:
  QPDF& pdf_;
  std::vector<QPDFPageObjectHelper> pages_;
  std::map<int, PageOverlay> prepared_;
  std::unique_ptr<QPDFAcroFormDocumentHelper> forms_;
};

using RatioPosition = std::optional<std::pair<double, double>>;

RatioPosition ratio_position(const std::optional<double>& x, const std::optional<double>& y) {
  if (x && y) return std::make_pair(*x, *y);
  return std::nullopt;
}

// Places one image the way complete stamps and signatures are placed.
void _merge_normal_image(PageOverlay& page, const PlacedImage& image, double requested_width,
                         const Position& position, double margin,
                         const RatioPosition& custom_position) {
  const double page_width = page.width();
  const double page_height = page.height();
  const SizePt size =
      _fit_on_page(requested_width, image.aspect_ratio, page_width, page_height, margin);
  const PointPt corner =
      custom_position
          ? _custom_coordinates(custom_position->first, custom_position->second, page_width,
                                page_height, size.width, size.height, margin)
          : _normal_coordinates(position, page_width, page_height, size.width, size.height, margin);
  page.draw_image(image.xobject, RectPt{corner.x, corner.y, size.width, size.height});
}

// Writes, finishes, verifies and puts the output in place. The temporary files live in
// the output folder so the final move is a rename within one volume; each is
// deleted by its owner on every path.
void write_output(QPDF& pdf, const StampOptions& options, const std::filesystem::path& folder) {
  std::optional<TempFile> written;
  std::optional<TempFile> flattened;
  std::optional<TempFile> protected_file;
  try {
    written.emplace(folder, ".pdf");
    _write_pdf_file(pdf, written->path(), [](QPDFWriter& writer) { writer.setPreserveEncryption(false); });
    TempFile* current = &*written;
    if (options.flatten_output) {
      flattened.emplace(folder, ".pdf");
      _rasterize_pdf(current->path(), flattened->path(), options.raster_dpi);
      current = &*flattened;
    }
    if (options.protect_from_copying) {
      protected_file.emplace(folder, ".pdf");
      _protect_pdf(current->path(), protected_file->path());
      current = &*protected_file;
    }
    _verify_pdf(current->path());
    current->move_to(options.output_pdf);
  } catch (const QPDFSystemError& error) {
    refuse_write(error);
  } catch (const std::system_error& error) {
    refuse_write(error);
  }
}

}  // namespace

std::unique_ptr<QPDF> _open_reader(const StampOptions& options) {
  std::unique_ptr<QPDF> pdf;
  try {
    pdf = _open_pdf_file(options.input_pdf, options.password);
  } catch (const QPDFExc& error) {
    if (error.getErrorCode() == qpdf_e_password) {
      throw StampError("PDF 已加密，密码不正确或未填写。");
    }
    throw StampError(std::string("无法读取 PDF：") + error.what());
  } catch (const std::exception& error) {
    throw StampError(std::string("无法读取 PDF：") + error.what());
  }
  return pdf;
}

void _verify_pdf(const std::filesystem::path& path) {
  // The file must be exactly what the writer wrote: a file cut short (a full
  // disk) is refused even where qpdf could rebuild it, so the tail must be the
  // writer's end-of-file marker and the file must open without recovery.
  const std::string incomplete = _write_failure_message(std::runtime_error("incomplete"));
  {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) throw StampError(incomplete);
    const std::streamoff size = file.tellg();
    const std::streamoff tail_size = std::min<std::streamoff>(size, 64);
    std::string tail(static_cast<std::size_t>(tail_size), '\0');
    file.seekg(size - tail_size);
    if (!file.read(tail.data(), tail_size)) throw StampError(incomplete);
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
    if (!tail.ends_with("%%EOF")) throw StampError(incomplete);
  }
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  pdf.setAttemptRecovery(false);
  try {
    pdf.processFile(_qpdf_file_name(path).c_str(), "");
    if (QPDFPageDocumentHelper(pdf).getAllPages().empty()) {
      throw StampError("生成的 PDF 没有页面。");
    }
  } catch (const QPDFExc& error) {
    if (error.getErrorCode() == qpdf_e_password) {
      throw StampError("生成的防复制 PDF 无法使用空密码打开。");
    }
    throw StampError(incomplete);
  } catch (const QPDFSystemError& error) {
    refuse_write(error);
  }
}

int stamp_pdf(const StampOptions& options) {
  // Nothing is written to disk until every refusal has had its chance.
  _validate_options(options);
  std::unique_ptr<QPDF> pdf = _open_reader(options);

  // Page counts: every range resolves against the pages that remain.
  const EffectiveStampSettings settings = _effective_stamp_settings(options);
  std::vector<QPDFPageObjectHelper> pages = read_pages(*pdf);
  const int page_count = static_cast<int>(pages.size());
  if (page_count < 1) throw StampError("PDF 没有可处理的页面。");
  const int effective_count = _resolve_effective_page_count(options, page_count);

  std::set<int> modified;
  std::vector<std::pair<std::vector<int>, NormalStampPlacement>> normal_jobs;
  if (settings.normal_on) {
    for (NormalStampPlacement& placement : _complete_stamp_placements(options)) {
      std::vector<int> indexes =
          parse_stamp_page_range(placement.page_range, page_count, effective_count);
      modified.insert(indexes.begin(), indexes.end());
      normal_jobs.emplace_back(std::move(indexes), std::move(placement));
    }
  }
  std::vector<int> seam_pages;
  if (settings.seam_on) {
    seam_pages = parse_stamp_page_range(settings.seam_range, page_count, effective_count);
  }

  // The seal is decoded once per call.
  std::optional<RgbaImage> seal;
  if ((settings.normal_on || settings.seam_on) && options.stamp_image) {
    seal = _load_stamp(*options.stamp_image, options.opacity, options.rotation_degrees);
  }
  if ((settings.normal_on || settings.seam_on) && !seal) {
    throw StampError("请选择有效的印章图片。");
  }
  const double margin = options.edge_margin_mm * MM_TO_PT;

  // The reader's document is the output copy; qpdf writes its whole catalog,
  // information dictionary and identifier, decrypted.

  // Trailing pages go last first; a removed page becomes null so that no
  // outline, link or destination points at it.
  if (effective_count < page_count) {
    QPDFPageDocumentHelper page_tree(*pdf);
    for (int index = page_count - 1; index >= effective_count; --index) {
      QPDFPageObjectHelper& page = pages[static_cast<std::size_t>(index)];
      const QPDFObjGen id = page.getObjectHandle().getObjGen();
      page_tree.removePage(page);
      pdf->replaceObject(id, QPDFObjectHandle::newNull());
    }
    pages.erase(pages.begin() + effective_count, pages.end());
  }
  check_page_contents(pages);

  OutputPages output(*pdf, std::move(pages));

  // Seam strips, each strip stored once.
  if (settings.seam_on) {
    std::vector<RgbaImage> strips =
        _slice_stamp(*seal, static_cast<int>(seam_pages.size()), options.reverse_slices);
    for (std::size_t k = 0; k < seam_pages.size(); ++k) {
      PageOverlay& page = output.prepared_page(seam_pages[k]);
      SeamStripInput input;
      input.seal_width_px = seal->width;
      input.strip_width_px = strips[k].width;
      input.strip_height_px = strips[k].height;
      input.page_width = page.width();
      input.page_height = page.height();
      input.margin = margin;
      input.seam_width_value = settings.seam_width;
      input.size_mode = options.size_mode;
      input.seam_side = options.seam_side;
      input.seam_vertical_position = options.seam_vertical_position;
      input.custom_seam_y_ratio = options.custom_seam_y_ratio;
      const RectPt rect = seam_strip_placement(input, true);
      page.draw_image(make_image_xobject(*pdf, strips[k]), rect);
    }
  }

  // Complete stamps, the seal stored once for all of them.
  if (settings.normal_on) {
    const PlacedImage placed_seal = place_image(*pdf, *seal);
    for (const auto& [indexes, placement] : normal_jobs) {
      const RatioPosition custom =
          ratio_position(placement.custom_x_ratio, placement.custom_y_ratio);
      for (int index : indexes) {
        PageOverlay& page = output.prepared_page(index);
        const double requested =
            _resolve_width(placement.width_value, options.size_mode, page.width());
        _merge_normal_image(page, placed_seal, requested, placement.position, margin, custom);
      }
    }
  }

  modified.insert(seam_pages.begin(), seam_pages.end());

  // Every signature range is checked before any signature is drawn.
  std::vector<std::pair<std::vector<int>, SignaturePlacement>> signature_jobs;
  for (SignaturePlacement& placement : _signature_placements(options)) {
    std::vector<int> indexes =
        parse_stamp_page_range(placement.page_range, page_count, effective_count);
    signature_jobs.emplace_back(std::move(indexes), std::move(placement));
  }

  // Signatures: each placement's image loaded and stored once.
  for (const auto& [indexes, placement] : signature_jobs) {
    const PlacedImage signature = place_image(
        *pdf, _load_stamp(placement.image_path, options.opacity, options.rotation_degrees));
    const RatioPosition custom = ratio_position(placement.custom_x_ratio, placement.custom_y_ratio);
    for (int index : indexes) {
      PageOverlay& page = output.prepared_page(index);
      const double requested =
          _resolve_width(placement.width_value, options.size_mode, page.width());
      _merge_normal_image(page, signature, requested, placement.position, margin, custom);
    }
    modified.insert(indexes.begin(), indexes.end());
  }

  output.merge_all();

  // The output folder; a failure here passes on as the file-system error it is.
  std::filesystem::path folder = options.output_pdf.parent_path();
  if (folder.empty()) folder = ".";
  std::filesystem::create_directories(folder);

  write_output(*pdf, options, folder);
  return static_cast<int>(modified.size());
}

}  // namespace pdf_stamp
