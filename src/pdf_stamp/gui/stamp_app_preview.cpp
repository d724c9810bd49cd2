// The page preview of the main window: the deferred refresh, the output page
// controls, the overlays drawn over the page and their direct manipulation
// (select, drag, wheel resize, delete, add on the current page).

#include <QtCore/QTimer>
#include <QtGui/QFont>
#include <QtGui/QImage>
#include <QtGui/QPen>
#include <QtGui/QPixmap>
#include <QtGui/QTextDocument>
#include <QtGui/QTextOption>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QGraphicsPixmapItem>
#include <QtWidgets/QGraphicsRectItem>
#include <QtWidgets/QGraphicsScene>
#include <QtWidgets/QGraphicsSimpleTextItem>
#include <QtWidgets/QGraphicsTextItem>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <system_error>

#include "pdf_stamp/common/memory_release.h"
#include "pdf_stamp/common/number_text.h"
#include "pdf_stamp/common/unicode_text.h"
#include "pdf_stamp/core/blank_pages.h"
#include "pdf_stamp/core/pdf_file.h"
#include "pdf_stamp/core/pdf_signing.h"
#include "pdf_stamp/core/pdfium_document.h"
#include "pdf_stamp/jobs/document_job.h"
#include "pdf_stamp/jobs/form_tables.h"
#include "pdf_stamp/gui/ink_pixmap_item.h"
#include "pdf_stamp/jobs/labels.h"
#include "pdf_stamp/window_model/overlay_layout.h"
#include "pdf_stamp/window_model/preview_worker.h"
#include "pdf_stamp/gui/stamp_app.h"
#include "pdf_stamp/window_model/signature_mark.h"
#include "pdf_stamp/input_conversion/input_conversion.h"
#include "pdf_stamp/gui/text_spin_box.h"
#include "pdf_stamp/window_model/native_paths.h"
#include "pdf_stamp/stores/store_files.h"
#include "pdf_stamp/gui/layers.h"

namespace pdf_stamp::gui {

namespace fs = std::filesystem;
using store_files::path_from_utf8;
using store_files::path_to_utf8;

namespace {

constexpr int PREVIEW_DELAY_MS = 180;
const char* const MESSAGE_NO_INPUT = "将 PDF、Word 或图片拖到这里\n也可点击左侧“选择文件”";
const char* const PAGE_TAG = "preview_page";
const char* const EXCLUDED_NOTICE_TAG = "excluded_page_notice";
const char* const HINT_MANIPULATION = "；点击章或签字可选中，拖动定位、滚轮缩放。";
const char* const HINT_EXCLUDED = "此页不会导出，也不会参与完整章、骑缝章或签字的页码计算。";
const char* const OPENING_LABEL = "正在打开 PDF……";
const char* const DETECTING_LABEL = "正在识别末尾空白页……";
const char* const FINDING_ANCHORS_LABEL = "正在查找定位文字……";

// Stacking: the page, the overlays, the outline, the excluded page notice.
// Items of one level stack in the order they are drawn.
constexpr double Z_PAGE = 0.0;
constexpr double Z_OVERLAY = 1.0;
constexpr double Z_OUTLINE = 2.0;
constexpr double Z_NOTICE = 3.0;

QString q(std::string_view utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }

std::string trimmed(const std::string& text) { return text::trim(std::string_view(text)); }

PreviewTransform transform_of(const std::array<double, 5>& values) {
  return {values[0], values[1], values[2], values[3], values[4]};
}

CanvasRect canvas_rect_of(const QRectF& rect) {
  return {rect.left(), rect.top(), rect.right(), rect.bottom()};
}

QImage qimage_of(const RgbaImage& image) {
  return QImage(image.pixels.data(), image.width, image.height, image.width * 4,
                QImage::Format_RGBA8888)
      .copy();
}

// The status text for a seal or signature image the preview could not use:
// the engine's own Chinese reason where it gives one, never the image
// library's English.
std::string overlay_image_problem(bool signature, const std::exception& error) {
  const std::string prefix = signature ? "无法读取签名图片：" : "无法读取印章图片：";
  const std::string engine_prefix = "无法读取印章图片：";
  std::string reason = error.what();
  if (reason.starts_with(engine_prefix)) reason.erase(0, engine_prefix.size());
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return prefix + "图片过大，内存不足。";
  const bool chinese = std::any_of(reason.begin(), reason.end(),
                                   [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  return prefix + (chinese ? reason : std::string("图片过大或已损坏，无法在预览中显示。"));
}

}  // namespace

// ---------------------------------------------------------------- output pages

int _resolve_output_page_count(std::string_view mode, int page_count, int auto_page_count,
                               std::string_view manual_value) {
  if (page_count < 1) throw StampError("PDF 没有可处理的页面。");
  if (mode == OUTPUT_PAGE_MODE_ALL) return page_count;
  if (mode == OUTPUT_PAGE_MODE_AUTO) {
    if (auto_page_count >= 1 && auto_page_count <= page_count) return auto_page_count;
    throw StampError("自动识别的有效页数无效。");
  }
  if (mode == OUTPUT_PAGE_MODE_MANUAL) {
    const std::optional<int> page = text::read_whole_int(manual_value);
    if (!page) throw StampError("最后有效页必须填写整数。");
    if (*page < 1 || *page > page_count)
      throw StampError("最后有效页必须在 1 到 " + std::to_string(page_count) + " 之间。");
    return *page;
  }
  throw StampError("不支持的导出页面模式。");
}

int StampApp::_cached_auto_effective_page_count(const fs::path& preview_source,
                                                const std::string& password) {
  const InputIdentity key = input_identity(preview_source, password);
  if (key != blank_page_analysis_key) {
    preview_auto_effective_page_count = find_effective_page_count(preview_source, password);
    blank_page_analysis_key = key;
  }
  return preview_auto_effective_page_count;
}

void StampApp::_update_output_page_controls() {
  if (manual_effective_page_spinbox == nullptr) return;
  manual_effective_page_spinbox->setEnabled(output_page_mode_var.get() == OUTPUT_PAGE_MODE_MANUAL);
  manual_effective_page_spinbox->set_range(1, std::max(preview_page_count, 1));
}

void StampApp::_output_page_mode_changed() {
  if (output_page_mode_var.get() == OUTPUT_PAGE_MODE_MANUAL) {
    const int suggestion =
        preview_auto_effective_page_count != 0 ? preview_auto_effective_page_count : preview_page_count;
    if (!manual_effective_page_user_set && suggestion > 0)
      manual_effective_page_var.set(std::to_string(suggestion));
    manual_effective_page_user_set = true;
  }
  _update_output_page_controls();
  _schedule_preview();
}

void StampApp::_manual_effective_page_changed() {
  if (output_page_mode_var.get() != OUTPUT_PAGE_MODE_MANUAL) return;
  manual_effective_page_user_set = true;
  _schedule_preview();
}

// ---------------------------------------------------------------- refresh

void StampApp::_schedule_preview() {
  if (preview_canvas == nullptr) return;  // the panel is not built yet
  if (preview_after_id) {
    preview_after_id->stop();
    preview_after_id->deleteLater();
  }
  auto* timer = new QTimer(this);
  timer->setObjectName("preview_timer");
  timer->setSingleShot(true);
  timer->setInterval(PREVIEW_DELAY_MS);
  connect(timer, &QTimer::timeout, this, [this, timer] {
    timer->deleteLater();
    guarded([this] { _refresh_preview(); });
  });
  preview_after_id = timer;
  timer->start();
}

void StampApp::_show_preview_message(const QString& message) {
  preview_page_photo.reset();
  preview_overlay_photos.clear();
  preview_transform.reset();
  preview_canvas->show_message(message);
}

void StampApp::_refresh_preview() {
  preview_after_id = nullptr;
  // Redrawing under a drag would put the overlay back where the record has
  // it and lose the movement so far; the drop asks for a refresh anyway.
  if (drag_tag && preview_transform) {
    _schedule_preview();
    return;
  }
  if (preview_busy_bar_ != nullptr) preview_busy_bar_->hide();
  const std::optional<std::string> field_problem = _show_field_problems();
  _show_seam_group_problem();
  const std::string input = trimmed(input_var.get());
  const fs::path source = path_from_utf8(input);
  std::error_code exists_error;
  if (input.empty() || !fs::is_regular_file(source, exists_error)) {
    preview_worker->cancel();
    preview_work_in_flight_.reset();
    preview_work_failure.reset();
    preview_page_count = 0;
    preview_effective_page_count = 0;
    preview_auto_effective_page_count = 0;
    blank_page_analysis_key.reset();
    preview_page_var.set("第 0 / 0 页");
    _update_output_page_controls();
    _show_preview_message(MESSAGE_NO_INPUT);
    return;
  }
  try {
    const InputIdentity identity = _current_input_key(source);
    if (preview_work_failure && preview_work_failure->first == identity)
      throw std::runtime_error(preview_work_failure->second);
    const std::optional<fs::path> converted = _preview_pdf_source(source);
    if (!converted) return;  // converting; the result refreshes again
    const fs::path pdf = *converted;
    const std::string password = is_pdf_input(source) ? password_var.get() : std::string();

    // The document stays open while its file, version and password hold.
    const InputIdentity document_key = input_identity(pdf, password);
    if (!preview_document || preview_document_key != document_key) {
      _release_preview_document();
      // Opening reads the page tree with qpdf first: a file that would hang
      // or crash the renderer is refused with the engine's message.
      // The page to show is rendered there too, at the canvas's present size:
      // a large page (a photo) would otherwise hold the window once more.
      const int page_index = preview_page_index;
      const double canvas_width = preview_canvas->canvas_width();
      const double canvas_height = preview_canvas->canvas_height();
      const double ratio = std::max(preview_canvas->devicePixelRatioF(), 1.0);
      _request_preview_work(
          OPENING_LABEL, identity,
          [pdf, password, document_key, page_index, canvas_width, canvas_height, ratio,
           this](const std::atomic<bool>& cancelled) {
            auto document = std::make_shared<PdfiumDocument>(pdf, password);
            std::vector<SignatureInfo> signatures = jobs::input_signatures(pdf, password);
            std::optional<RenderedPageKey> rendered_key;
            QImage image;
            if (!cancelled && page_index < document->page_count()) {
              // A page that cannot be drawn fails alone: the refresh on the
              // window thread tries it again and says so.
              try {
                const PageGeometry page{document->page_width_pt(page_index),
                                        document->page_height_pt(page_index)};
                const double scale = preview_render_scale(page, canvas_width, canvas_height) * ratio;
                RgbRaster raster;
                document->render(page_index, scale, raster);
                image = QImage(raster.pixels.data(), raster.width, raster.height, raster.stride,
                               QImage::Format_RGB888)
                            .copy();
                image.setDevicePixelRatio(ratio);
                rendered_key = RenderedPageKey{document_key, page_index, scale};
              } catch (const std::runtime_error&) {
                rendered_key.reset();
              }
            }
            return std::function<void()>([this, document, document_key, rendered_key, image,
                                          signatures = std::move(signatures), name = pdf.filename()] {
              preview_document = document;
              preview_document_key = document_key;
              preview_document_text_ = std::make_shared<DocumentText>();
              const bool newly_signed = !signatures.empty() && signatures != preview_signatures;
              preview_signatures = signatures;
              if (newly_signed) set_status("已加载：" + path_to_utf8(name) + "　" + signatures_summary(signatures));
              if (rendered_key) {
                preview_page_photo = image;
                rendered_page_key_ = rendered_key;
              }
            });
          });
      return;
    }
    const PdfiumDocument& document = *preview_document;
    const int page_count = document.page_count();
    preview_page_count = page_count;
    if (page_count < 1) throw StampError("PDF 没有可预览的页面。");

    const std::string mode = output_page_mode_var.get();
    int auto_count = 0;
    if (mode == OUTPUT_PAGE_MODE_AUTO) {
      if (blank_page_analysis_key != document_key) {
        // On the open document: every PdfiumDocument call takes the renderer's
        // lock, so a refresh in another mode meanwhile waits at most one page.
        std::shared_ptr<const PdfiumDocument> open = preview_document;
        _request_preview_work(DETECTING_LABEL, identity, [open, document_key, this](
                                                             const std::atomic<bool>& cancelled) {
          const int count = find_effective_page_count(*open, &cancelled);
          return std::function<void()>([this, count, document_key] {
            preview_auto_effective_page_count = count;
            blank_page_analysis_key = document_key;
          });
        });
        return;
      }
      auto_count = _cached_auto_effective_page_count(pdf, password);  // known: no detection here
      if (!manual_effective_page_user_set) manual_effective_page_var.set(std::to_string(auto_count));
    } else {
      if (mode == OUTPUT_PAGE_MODE_MANUAL && !manual_effective_page_user_set)
        manual_effective_page_var.set(std::to_string(page_count));
      auto_count = preview_auto_effective_page_count != 0 ? preview_auto_effective_page_count : page_count;
    }
    _update_output_page_controls();
    std::optional<std::string> page_error;
    int effective = page_count;
    try {
      effective = _resolve_output_page_count(mode, page_count, auto_count, manual_effective_page_var.get());
    } catch (const StampError& error) {
      page_error = error.what();
      effective = page_count;
    }
    preview_effective_page_count = effective;
    preview_page_index = std::clamp(preview_page_index, 0, page_count - 1);

    // The page at the device pixel ratio, so it stays sharp on a high-DPI
    // screen; positions and the transform stay in logical pixels.
    const double canvas_width = preview_canvas->canvas_width();
    const double canvas_height = preview_canvas->canvas_height();
    const double ratio = std::max(preview_canvas->devicePixelRatioF(), 1.0);
    PageGeometry page{};
    QImage image;
    try {
      page = {document.page_width_pt(preview_page_index), document.page_height_pt(preview_page_index)};
      const double scale = preview_render_scale(page, canvas_width, canvas_height);
      // A change of the overlays alone keeps the page's pixels: the page is
      // rendered again only for another document, page or size.
      const RenderedPageKey rendered_key{document_key, preview_page_index, scale * ratio};
      if (preview_page_photo && rendered_page_key_ == rendered_key) {
        image = *preview_page_photo;
      } else {
        RgbRaster raster;
        document.render(preview_page_index, scale * ratio, raster);
        image = QImage(raster.pixels.data(), raster.width, raster.height, raster.stride,
                       QImage::Format_RGB888)
                    .copy();
        image.setDevicePixelRatio(ratio);
        rendered_page_key_ = rendered_key;
      }
    } catch (const std::runtime_error& error) {
      // One page the renderer cannot draw: the document stays open with its
      // pages, the other pages can be turned to, and the job may start.
      rendered_page_key_.reset();
      preview_page_var.set("第 " + std::to_string(preview_page_index + 1) + " / " +
                           std::to_string(page_count) + " 页");
      preview_hint_var.set(page_error.value_or("此页无法预览，可翻到其他页面。"));
      _show_preview_message(q("无法预览第 " + std::to_string(preview_page_index + 1) + " 页\n" +
                              error.what()));
      preview_input_key = identity;
      return;
    }
    // The page's pixels on the screen's: its origin on the device pixel grid.
    const PreviewTransform transform = fit_preview_transform(
        page, canvas_width, canvas_height, image.width() / ratio, image.height() / ratio, ratio);

    preview_canvas->clear_items();
    preview_overlay_photos.clear();
    auto* page_item = new QGraphicsPixmapItem(QPixmap::fromImage(image));
    page_item->setPos(transform.x0, transform.y0);
    page_item->setZValue(Z_PAGE);
    page_item->setTransformationMode(Qt::SmoothTransformation);
    set_canvas_item_tags(page_item, {PAGE_TAG});
    preview_canvas->canvas_scene()->addItem(page_item);
    preview_page_photo = image;
    preview_transform = std::array<double, 5>{transform.x0, transform.y0, transform.scale,
                                              transform.page_width, transform.page_height};

    std::string output_hint;
    const std::string count = std::to_string(effective);
    if (mode == OUTPUT_PAGE_MODE_AUTO)
      output_hint = effective < page_count ? "自动建议导出 1-" + count + " 页" : "自动判断：保留全部";
    else if (mode == OUTPUT_PAGE_MODE_MANUAL)
      output_hint = page_error.value_or("手动导出 1-" + count + " 页");
    else
      output_hint = "保留全部页面";
    preview_page_var.set("第 " + std::to_string(preview_page_index + 1) + " / " +
                         std::to_string(page_count) + " 页");

    const bool anchors_ready = _anchor_spots_ready(pdf, password, identity, document_key, effective);
    _draw_preview_overlays();

    const FoundAnchors* found = found_anchors();
    if (!anchors_ready) {
      preview_hint_var.set(std::string(FINDING_ANCHORS_LABEL) + "页面可照常查看和调整。");
    } else if (preview_page_index >= effective) {
      preview_hint_var.set(HINT_EXCLUDED);
      _draw_excluded_page_notice();
    } else if (page_error) {
      preview_hint_var.set(*page_error);
    } else if (found && found->problem) {
      preview_hint_var.set(*found->problem);
    } else if (field_problem) {
      preview_hint_var.set(*field_problem);
    } else {
      preview_hint_var.set(output_hint + HINT_MANIPULATION);
    }
    preview_input_key = identity;
    if (announce_loaded_) {
      std::string loaded = "已加载：" + path_to_utf8(announce_loaded_->filename());
      if (!preview_signatures.empty()) loaded += "　" + signatures_summary(preview_signatures);
      set_status(loaded);
      announce_loaded_.reset();
    }
  } catch (const std::exception& error) {
    preview_page_count = 0;
    preview_effective_page_count = 0;
    preview_input_key.reset();
    preview_page_var.set("第 0 / 0 页");
    _show_preview_message(QString("无法预览输入文件\n") + QString::fromUtf8(error.what()));
    if (announce_loaded_) {
      set_status("无法加载：" + path_to_utf8(announce_loaded_->filename()) + "（" + error.what() + "）");
      announce_loaded_.reset();
    }
  }
}

// ---------------------------------------------------------------- background steps

bool StampApp::preview_busy() const { return preview_worker != nullptr && preview_worker->busy(); }

void StampApp::_show_preview_busy(const std::string& label) {
  // Nothing of the previous page stays: no page is shown until the step is done.
  preview_page_count = 0;
  preview_effective_page_count = 0;
  preview_input_key.reset();
  preview_page_var.set("第 0 / 0 页");
  preview_hint_var.set("");
  // The page rendered by an earlier step stays cached (its key says what it
  // shows) for the refresh after this one: rendering it again there would
  // decode a large page image, such as a photo, on the window thread.
  std::optional<QImage> rendered = std::move(preview_page_photo);
  _show_preview_message(q(label));
  preview_page_photo = std::move(rendered);
  if (preview_busy_bar_ != nullptr) {
    const int width = std::clamp(preview_canvas->canvas_width() - 80, 60, 260);
    preview_busy_bar_->setGeometry((preview_canvas->width() - width) / 2,
                                   preview_canvas->height() / 2 + 28, width, 10);
    preview_busy_bar_->show();
  }
}

void StampApp::_request_preview_work(const std::string& label, const InputIdentity& input,
                                     std::function<std::function<void()>(const std::atomic<bool>&)> task) {
  _show_preview_busy(label);
  const std::pair<std::string, InputIdentity> step{label, input};
  if (preview_worker->busy() && preview_work_in_flight_ == step) return;
  preview_work_in_flight_ = step;
  preview_worker->submit(
      label,
      [task = std::move(task)](const std::atomic<bool>& cancelled) -> PreviewWorker::Completion {
        return task(cancelled);
      },
      [this, input](const std::string& message) {
        preview_work_failure = std::pair{input, message};
      });
}

void StampApp::_after_preview_work() {
  preview_work_in_flight_.reset();
  // A pending refresh shows the result when it runs; otherwise show it now.
  if (!preview_after_id) _refresh_preview();
}

bool StampApp::_anchor_spots_ready(const fs::path& pdf, const std::string& password, const InputIdentity& input,
                                   const InputIdentity& document, int effective_page_count) {
  if (objects_.anchored_stamps.empty() && objects_.anchored_signatures.empty()) {
    found_anchors_.reset();
    return true;
  }
  AnchorSearchKey key{document, effective_page_count, objects_.anchored_stamps, objects_.anchored_signatures};
  if (found_anchors_ && found_anchors_->first == key) return true;
  if (preview_worker->busy() && anchor_search_in_flight_ == key) return false;
  // The page stays as it is: no busy state, the search only supersedes an
  // older search (a newer step of the preview supersedes it in turn).
  JobFormState state = _job_form_state();
  state.password = password;
  state.preview_effective_page_count = effective_page_count;
  if (!preview_document_text_) preview_document_text_ = std::make_shared<DocumentText>();
  anchor_search_in_flight_ = key;
  preview_work_in_flight_ = std::pair{std::string(FINDING_ANCHORS_LABEL), input};
  preview_worker->submit(
      FINDING_ANCHORS_LABEL,
      [state = std::move(state), pdf, key, text = preview_document_text_,
       this](const std::atomic<bool>& cancelled) -> PreviewWorker::Completion {
        FoundAnchors found = find_anchor_spots(state, pdf, text.get(), &cancelled);
        return [this, key, found = std::move(found)] {
          anchor_search_in_flight_.reset();
          if (found.problem) set_status(*found.problem);
          found_anchors_ = std::pair{key, found};
        };
      },
      [this, input](const std::string& message) {
        anchor_search_in_flight_.reset();
        preview_work_failure = std::pair{input, message};
      });
  return false;
}

const FoundAnchors* StampApp::current_found_anchors() const {
  if (!found_anchors_ || !preview_document_key) return nullptr;
  const AnchorSearchKey& key = found_anchors_->first;
  if (key.document != *preview_document_key || key.effective_page_count != preview_effective_page_count ||
      key.stamps != objects_.anchored_stamps || key.signatures != objects_.anchored_signatures)
    return nullptr;
  return &found_anchors_->second;
}

void StampApp::_release_preview_document() {
  preview_worker->cancel();
  preview_work_in_flight_.reset();
  anchor_search_in_flight_.reset();
  preview_document_text_.reset();
  preview_signatures.clear();
  if (preview_document || preview_document_key) {
    preview_document.reset();
    preview_document_key.reset();
    release_free_memory();
  }
}

void StampApp::_draw_excluded_page_notice() {
  if (!preview_transform) return;
  const CanvasRect page = transform_of(*preview_transform).page_rect();
  const QRectF rect(page.left, page.top, page.width(), page.height());
  auto* veil = new QGraphicsRectItem(rect);
  veil->setPen(Qt::NoPen);
  veil->setBrush(QBrush(QColor("#555555"), Qt::Dense4Pattern));  // every other pixel
  veil->setZValue(Z_NOTICE);
  set_canvas_item_tags(veil, {EXCLUDED_NOTICE_TAG});
  preview_canvas->canvas_scene()->addItem(veil);

  auto* text = new QGraphicsTextItem();
  QFont font("Microsoft YaHei UI", 14);
  font.setBold(true);
  text->setFont(font);
  text->setDefaultTextColor(Qt::white);
  QTextOption option = text->document()->defaultTextOption();
  option.setAlignment(Qt::AlignHCenter);
  text->document()->setDefaultTextOption(option);
  text->setPlainText("此页不会导出\n也不会参与盖章或签字");
  text->setTextWidth(std::max(rect.width(), 1.0));
  const QRectF bounds = text->boundingRect();
  text->setPos(rect.center().x() - bounds.width() / 2.0, rect.center().y() - bounds.height() / 2.0);
  text->setZValue(Z_NOTICE);
  set_canvas_item_tags(text, {EXCLUDED_NOTICE_TAG});
  preview_canvas->canvas_scene()->addItem(text);
}

void StampApp::_change_preview_page(int delta) {
  if (preview_page_count < 1) return;
  _go_to_preview_page(preview_page_index + delta);
}

void StampApp::_go_to_preview_page(int index) {
  if (preview_page_count < 1) return;
  preview_page_index = std::clamp(index, 0, preview_page_count - 1);
  // Turning the page ends the selection; that change asks for the refresh.
  _clear_overlay_selection();
}

void StampApp::_preview_page_entered() {
  const QString typed = preview_page_entry_->text();
  if (preview_page_count < 1) return;
  const std::optional<int> page = text::read_whole_int(text::trim(typed.toStdString()));
  if (!page || *page < 1 || *page > preview_page_count) {
    set_status("页码必须在 1 到 " + std::to_string(preview_page_count) + " 之间。");
    return;
  }
  preview_page_entry_->clear();
  _go_to_preview_page(*page - 1);
}

// ---------------------------------------------------------------- overlays

void StampApp::_draw_preview_overlays() {
  if (!preview_transform || preview_page_count < 1) return;
  preview_canvas->delete_items_with_tag(q(PREVIEW_OVERLAY_TAG));
  preview_overlay_photos.clear();
  drawn_found_spots_.clear();
  const PreviewTransform transform = transform_of(*preview_transform);
  // An image that cannot be prepared or drawn is the seal's or the
  // signature's problem: the page and the other overlays still show.
  std::vector<PreviewOverlay> overlays;
  std::optional<RectPt> signed_stamp;
  try {
    // The spots the anchored entries found are drawn like list entries,
    // under tags of their own that the user cannot select.
    JobFormState state = _job_form_state();
    // A seam the seal cannot be cut for is said beside its field; the rest is drawn.
    if (_seam_group_problem()) state.seam_enabled = false;
    const std::size_t stamp_count = state.normal_placements.size();
    const std::size_t signature_count = state.signature_placements.size();
    if (found_anchors_ && found_anchors_->first.stamps == state.anchored_stamps &&
        found_anchors_->first.signatures == state.anchored_signatures)
      state = with_found_anchors(std::move(state), found_anchors_->second);
    overlays = layout_preview_overlays(state, transform.page(), preview_page_index, &overlay_image_cache);
    drawn_found_spots_ = tag_found_anchor_overlays(overlays, stamp_count, signature_count);
    if (const std::optional<std::size_t> index = signed_stamp_overlay(state, overlays, preview_page_index))
      signed_stamp = overlays[*index].rect;
  } catch (const std::exception& error) {
    set_status(overlay_image_problem(false, error));
  }
  for (const PreviewOverlay& overlay : overlays) {
    try {
      _draw_overlay_image(overlay.tag, overlay.image, overlay.rect.x, overlay.rect.y,
                          overlay.rect.width, overlay.rect.height);
    } catch (const std::exception& error) {
      set_status(overlay_image_problem(overlay.target.kind == OverlayKind::Signature, error));
    }
  }
  if (signed_stamp) _draw_signature_mark(transform, *signed_stamp);
  _draw_selection_outline();
  _sync_drawn_positions();
}

void StampApp::_draw_signature_mark(const PreviewTransform& transform, const RectPt& stamp) {
  const CanvasRect on_canvas = transform.to_canvas(stamp);
  // A tag under the seal, as small as the page allows: the seal stays seen.
  auto* mark = new QGraphicsSimpleTextItem(QString::fromUtf8(SIGNATURE_MARK_TEXT));
  QFont font = mark->font();
  font.setPointSizeF(std::max(7.0, font.pointSizeF() - 1.0));
  mark->setFont(font);
  mark->setBrush(QColor("#ffffff"));
  auto* badge = new QGraphicsRectItem();
  badge->setBrush(QColor("#1677ff"));
  badge->setPen(Qt::NoPen);
  const QRectF text = mark->boundingRect();
  badge->setRect(0, 0, text.width() + 6, text.height() + 2);
  badge->setPos(on_canvas.left + (on_canvas.width() - badge->rect().width()) / 2, on_canvas.top - badge->rect().height());
  mark->setParentItem(badge);
  mark->setPos(3, 1);
  badge->setZValue(Z_OUTLINE);
  set_canvas_item_tags(badge, {q(PREVIEW_OVERLAY_TAG), q("signature_mark")});
  preview_canvas->canvas_scene()->addItem(badge);
  if (signing_show_date_var.get()) {
    // The date the signature draws in one line under the seal.
    auto* date = new QGraphicsSimpleTextItem(q(signing_date_text()));
    QFont date_font = date->font();
    date_font.setPixelSize(std::max(6, static_cast<int>(std::lround(on_canvas.height() * 0.12))));
    date->setFont(date_font);
    date->setBrush(QColor("#c00000"));
    // Over the seal when the line would fall below the page, as the signature puts it.
    const bool above = stamp.y < signature_date_band_pt(stamp.width);
    date->setPos(on_canvas.left + (on_canvas.width() - date->boundingRect().width()) / 2,
                 above ? on_canvas.top - badge->rect().height() - date->boundingRect().height()
                       : on_canvas.top + on_canvas.height());
    date->setZValue(Z_OVERLAY);
    set_canvas_item_tags(date, {q(PREVIEW_OVERLAY_TAG), q("signature_date")});
    preview_canvas->canvas_scene()->addItem(date);
  }
}

void StampApp::_draw_overlay_image(const std::string& tag, const SharedImage& image, double x, double y,
                                   double draw_width, double draw_height) {
  if (!preview_transform) return;
  const PreviewTransform transform = transform_of(*preview_transform);
  // On the page's device pixels, covering those the output's renderer inks.
  const double ratio = std::max(preview_canvas->devicePixelRatioF(), 1.0);
  const PreviewOverlay overlay{tag, OverlayTarget{}, RectPt{x, y, draw_width, draw_height}, image};
  const CanvasOverlay drawn =
      overlay_for_canvas(overlay, transform, canvas_drawing(flatten_var.get(), ratio), &overlay_image_cache);
  QImage photo = qimage_of(*drawn.image);
  photo.setDevicePixelRatio(ratio);
  auto* item = multiply_ink_var.get() ? new InkPixmapItem(QPixmap::fromImage(photo))
                                      : new QGraphicsPixmapItem(QPixmap::fromImage(photo));
  item->setShapeMode(QGraphicsPixmapItem::BoundingRectShape);
  item->setPos(drawn.drawn.left, drawn.drawn.top);
  item->setZValue(Z_OVERLAY);
  set_canvas_item_tags(item, {q(PREVIEW_OVERLAY_TAG), q(tag)});
  preview_canvas->canvas_scene()->addItem(item);
  preview_overlay_photos[tag] = photo;
}

void StampApp::_set_delete_overlay_state(bool enabled) {
  if (delete_overlay_button != nullptr) delete_overlay_button->setEnabled(enabled);
}

void StampApp::_clear_overlay_selection() {
  drag_tag.reset();
  drag_last.reset();
  _apply(clear_selection(objects_));
}

void StampApp::_outline_selected_overlay() {
  if (preview_canvas == nullptr) return;
  preview_canvas->delete_items_with_tag(q(SELECTION_OUTLINE_TAG));
  const std::optional<std::string> tag = selected_overlay_tag();
  if (!tag) return;
  const QList<QGraphicsItem*> items = preview_canvas->items_with_tag(q(*tag));
  if (items.isEmpty()) return;
  auto* outline = new QGraphicsRectItem(items.front()->sceneBoundingRect().adjusted(-3, -3, 3, 3));
  QPen pen(QColor("#1677ff"));
  pen.setWidth(2);
  pen.setDashPattern({2.5, 1.5});  // in pen widths: 5 pixels on, 3 off
  outline->setPen(pen);
  outline->setBrush(Qt::NoBrush);
  outline->setZValue(Z_OUTLINE);
  set_canvas_item_tags(outline, {q(PREVIEW_OVERLAY_TAG), q(SELECTION_OUTLINE_TAG)});
  preview_canvas->canvas_scene()->addItem(outline);
}

void StampApp::_draw_selection_outline() {
  _outline_selected_overlay();
  if (!objects_.selection) return;
  // The page was just drawn from the record: a selected object that is not
  // on it is no longer selected, unless nothing could be drawn at all.
  const bool drawn = !preview_canvas->items_with_tag(q(*selected_overlay_tag())).isEmpty();
  _apply(drop_undrawn_selection(objects_, overlay_values_readable(_job_form_state()), drawn));
}

void StampApp::_select_overlay(const std::string& tag) {
  // Focus first: a form field that loses it may run its own handler, which
  // must not undo this selection.
  preview_canvas->setFocus(Qt::OtherFocusReason);
  const std::optional<OverlayTarget> target = parse_overlay_tag(tag);
  if (!target) return;
  _apply(select_overlay(objects_, _page_context(), *target));
}

// ---------------------------------------------------------------- pointer

namespace {

// The first tag of `item` that names an overlay.
std::optional<OverlayTarget> overlay_of(const QGraphicsItem* item) {
  if (item == nullptr) return std::nullopt;
  for (const QString& tag : canvas_item_tags(item))
    if (auto target = parse_overlay_tag(tag.toStdString())) return target;
  return std::nullopt;
}

// The n of a found spot's tag "anchor_overlay:{n}" on `item`.
std::optional<std::size_t> found_spot_of(const QGraphicsItem* item) {
  if (item == nullptr) return std::nullopt;
  for (const QString& tag : canvas_item_tags(item)) {
    const std::string text = tag.toStdString();
    if (!text.starts_with(ANCHOR_OVERLAY_PREFIX)) continue;
    if (const std::optional<int> n = text::read_whole_int(text.substr(ANCHOR_OVERLAY_PREFIX.size())))
      if (*n >= 0) return static_cast<std::size_t>(*n);
  }
  return std::nullopt;
}

// How a dragged overlay moves: an object's own rule, a found spot freely.
std::optional<OverlayTarget> drag_target_of(const std::string& tag) {
  if (auto target = parse_overlay_tag(tag)) return target;
  if (tag.starts_with(ANCHOR_OVERLAY_PREFIX)) return OverlayTarget{OverlayKind::CompleteStamp, 0};
  return std::nullopt;
}

}  // namespace

void StampApp::_start_drag(const QPointF& point) {
  QGraphicsItem* item = preview_canvas->topmost_item_at(point);
  const std::optional<OverlayTarget> target = overlay_of(item);
  if (const std::optional<std::size_t> spot = found_spot_of(item); !target && spot) {
    // A found spot is no object to select, but dragging it moves its entry's offset.
    _clear_overlay_selection();
    drag_tag = std::string(ANCHOR_OVERLAY_PREFIX) + std::to_string(*spot);
    drag_last = point;
    if (preview_after_id) {
      preview_after_id->stop();
      preview_after_id->deleteLater();
      preview_after_id = nullptr;
    }
    preview_canvas->viewport()->setCursor(Qt::SizeAllCursor);
    return;
  }
  if (!target) {
    // Nothing, the page, the outline or the excluded page notice.
    _clear_overlay_selection();
    return;
  }
  const std::string tag = overlay_tag(*target);
  _select_overlay(tag);
  drag_tag = tag;
  drag_last = point;
  // Selecting asked for a refresh; it would redraw the canvas under the drag.
  if (preview_after_id) {
    preview_after_id->stop();
    preview_after_id->deleteLater();
    preview_after_id = nullptr;
  }
  preview_canvas->viewport()->setCursor(Qt::SizeAllCursor);
}

void StampApp::_drag_overlay(const QPointF& point) {
  if (!drag_tag || !drag_last || !preview_transform) return;
  const std::optional<OverlayTarget> target = drag_target_of(*drag_tag);
  const QList<QGraphicsItem*> items = preview_canvas->items_with_tag(q(*drag_tag));
  if (!target || items.isEmpty()) return;
  QGraphicsItem* overlay = items.front();
  const QList<QGraphicsItem*> outlines = preview_canvas->items_with_tag(q(SELECTION_OUTLINE_TAG));
  const auto move = [&](const CanvasOffset& offset) {
    overlay->moveBy(offset.dx, offset.dy);
    for (QGraphicsItem* outline : outlines) outline->moveBy(offset.dx, offset.dy);
  };
  move(drag_movement(*target, {drag_last->x(), drag_last->y()}, {point.x(), point.y()}));
  move(clamp_to_page(canvas_rect_of(overlay->sceneBoundingRect()), transform_of(*preview_transform),
                     std::max(preview_canvas->devicePixelRatioF(), 1.0)));
  drag_last = point;  // not corrected: moving back leaves an edge at once
}

void StampApp::_finish_drag(const QPointF&) {
  const std::optional<std::string> tag = drag_tag;
  drag_tag.reset();
  drag_last.reset();
  preview_canvas->viewport()->unsetCursor();
  if (!tag || !preview_transform) return;
  const QList<QGraphicsItem*> items = preview_canvas->items_with_tag(q(*tag));
  if (items.isEmpty()) return;
  const PreviewTransform transform = transform_of(*preview_transform);
  const RatioPosition centre = ratio_position_of(canvas_rect_of(items.front()->sceneBoundingRect()), transform);
  if (tag->starts_with(ANCHOR_OVERLAY_PREFIX)) {
    const std::optional<int> n = text::read_whole_int(tag->substr(ANCHOR_OVERLAY_PREFIX.size()));
    const FoundAnchors* found = current_found_anchors();
    if (!n || *n < 0 || static_cast<std::size_t>(*n) >= drawn_found_spots_.size() || found == nullptr) return;
    if (auto change = drag_found_spot(objects_, *found, drawn_found_spots_[static_cast<std::size_t>(*n)], centre,
                                      transform.page()))
      _apply(*change);
    return;
  }
  const std::optional<OverlayTarget> target = parse_overlay_tag(*tag);
  if (!target) return;
  _apply(drop_overlay(objects_, *target, centre));
}

bool StampApp::_nudge_selected_overlay(double right_mm, double up_mm) {
  if (!objects_.selection || !preview_transform || drag_tag) return false;
  const QList<QGraphicsItem*> items = preview_canvas->items_with_tag(q(*selected_overlay_tag()));
  if (items.isEmpty()) return false;
  QGraphicsItem* overlay = items.front();
  const CanvasRect drawn = canvas_rect_of(overlay->sceneBoundingRect());
  const std::optional<Nudge> nudge =
      nudge_selected(objects_, drawn, transform_of(*preview_transform), right_mm, up_mm);
  if (!nudge) return false;
  // Moved on the canvas at once, so that a held key moves it on from there
  // before the refresh redraws it.
  const double dx = nudge->drawn.left - drawn.left;
  const double dy = nudge->drawn.top - drawn.top;
  overlay->moveBy(dx, dy);
  for (QGraphicsItem* outline : preview_canvas->items_with_tag(q(SELECTION_OUTLINE_TAG))) outline->moveBy(dx, dy);
  _apply(nudge->change);
  return true;
}

bool StampApp::_resize_overlay(const QPointF& point, int delta) {
  QGraphicsItem* item = preview_canvas->topmost_item_at(point);
  if (item == nullptr) return false;
  if (delta == 0) return true;
  const std::optional<OverlayTarget> target = overlay_of(item);
  if (!target) return false;
  // A touchpad sends one notch as many small deltas: one step per whole notch.
  const int notches = wheel_notches_.add(*target, delta);
  if (notches != 0) _apply(wheel_overlay(objects_, _page_context(), *target, notches));
  return true;
}

// ---------------------------------------------------------------- delete, add

void StampApp::_delete_selected_overlay() {
  if (objects_.selection && objects_.selection->kind == OverlayKind::SeamStrip &&
      !dialogs_->ask_yes_no(root_, "删除整组骑缝章", "骑缝章由多页切片组成，不能只删除当前页切片。\n是否删除整组骑缝章？"))
    return;
  _apply(delete_selected(objects_, _page_context()));
}

void StampApp::_add_free_stamp_current_page() { _apply(add_stamp_on_page(objects_, _page_context())); }

void StampApp::_add_free_signature_current_page() {
  _apply(add_signature_on_page(objects_, _page_context()));
}

}  // namespace pdf_stamp::gui
