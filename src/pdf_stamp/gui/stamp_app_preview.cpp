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
#include <QtWidgets/QGraphicsTextItem>

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <system_error>

#include "pdf_stamp/common/number_text.h"
#include "pdf_stamp/common/unicode_text.h"
#include "pdf_stamp/core/blank_pages.h"
#include "pdf_stamp/core/pdfium_document.h"
#include "pdf_stamp/gui/form_tables.h"
#include "pdf_stamp/gui/labels.h"
#include "pdf_stamp/gui/overlay_layout.h"
#include "pdf_stamp/gui/stamp_app.h"
#include "pdf_stamp/gui/text_spin_box.h"
#include "pdf_stamp/stores/store_files.h"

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

// Stacking: the page, the overlays, the outline, the excluded page notice.
// Items of one level stack in the order they are drawn.
constexpr double Z_PAGE = 0.0;
constexpr double Z_OVERLAY = 1.0;
constexpr double Z_OUTLINE = 2.0;
constexpr double Z_NOTICE = 3.0;

QString q(std::string_view utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }

std::string trimmed(const std::string& text) { return text::trim(std::string_view(text)); }

bool has_pdf_suffix(const fs::path& path) {
  return QString::fromStdU16String(path.extension().u16string()).toLower() == ".pdf";
}

bool names_file(const std::string& text) {
  const std::string path = trimmed(text);
  std::error_code error;
  return !path.empty() && fs::is_regular_file(path_from_utf8(path), error);
}

PreviewTransform transform_of(const std::array<double, 5>& values) {
  return {values[0], values[1], values[2], values[3], values[4]};
}

CanvasRect canvas_rect_of(const QRectF& rect) {
  return {rect.left(), rect.top(), rect.right(), rect.bottom()};
}

// A positive width typed into the form, or the refusal with its messages.
double positive_width(const std::string& text, const char* not_number, const char* not_positive) {
  const std::optional<double> width = parse_form_number(text);
  if (!width) throw StampError(not_number);
  if (*width <= 0.0) throw StampError(not_positive);
  return *width;
}

QImage qimage_of(const RgbaImage& image) {
  return QImage(image.pixels.data(), image.width, image.height, image.width * 4,
                QImage::Format_RGBA8888)
      .copy();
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
  const fs::path resolved = fs::canonical(preview_source);
  const auto stamp = fs::last_write_time(resolved).time_since_epoch();
  const InputIdentity key{path_to_utf8(resolved),
                          std::chrono::duration_cast<std::chrono::nanoseconds>(stamp).count(),
                          fs::file_size(resolved), password};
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
  const std::string input = trimmed(input_var.get());
  const fs::path source = path_from_utf8(input);
  std::error_code exists_error;
  if (input.empty() || !fs::is_regular_file(source, exists_error)) {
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
    const fs::path pdf = _preview_pdf_source(source);
    const std::string password = has_pdf_suffix(source) ? password_var.get() : std::string();
    const PdfiumDocument document(pdf, password);
    const int page_count = document.page_count();
    preview_page_count = page_count;
    if (page_count < 1) throw StampError("PDF 没有可预览的页面。");

    const std::string mode = output_page_mode_var.get();
    int auto_count = 0;
    if (mode == OUTPUT_PAGE_MODE_AUTO) {
      auto_count = _cached_auto_effective_page_count(pdf, password);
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
    const PageGeometry page{document.page_width_pt(preview_page_index),
                            document.page_height_pt(preview_page_index)};
    const double canvas_width = preview_canvas->canvas_width();
    const double canvas_height = preview_canvas->canvas_height();
    const double scale = preview_render_scale(page, canvas_width, canvas_height);
    const double ratio = std::max(preview_canvas->devicePixelRatioF(), 1.0);
    RgbRaster raster;
    document.render(preview_page_index, scale * ratio, raster);
    QImage image = QImage(raster.pixels.data(), raster.width, raster.height, raster.stride,
                          QImage::Format_RGB888)
                       .copy();
    image.setDevicePixelRatio(ratio);
    const PreviewTransform transform = fit_preview_transform(
        page, canvas_width, canvas_height, raster.width / ratio, raster.height / ratio);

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

    _draw_preview_overlays();

    if (preview_page_index >= effective) {
      preview_hint_var.set(HINT_EXCLUDED);
      _draw_excluded_page_notice();
    } else if (page_error) {
      preview_hint_var.set(*page_error);
    } else {
      preview_hint_var.set(output_hint + HINT_MANIPULATION);
    }
    preview_input_key = identity;
  } catch (const std::exception& error) {
    preview_page_count = 0;
    preview_effective_page_count = 0;
    preview_input_key.reset();
    preview_page_var.set("第 0 / 0 页");
    _show_preview_message(QString("无法预览输入文件\n") + QString::fromUtf8(error.what()));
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
  _clear_overlay_selection();
  preview_page_index = std::clamp(preview_page_index + delta, 0, preview_page_count - 1);
  _schedule_preview();
}

// ---------------------------------------------------------------- overlays

void StampApp::_draw_preview_overlays() {
  if (!preview_transform || preview_page_count < 1) return;
  preview_canvas->delete_items_with_tag(q(PREVIEW_OVERLAY_TAG));
  preview_overlay_photos.clear();
  const PreviewTransform transform = transform_of(*preview_transform);
  for (const PreviewOverlay& overlay :
       layout_preview_overlays(_job_form_state(), transform.page(), preview_page_index)) {
    _draw_overlay_image(overlay.tag, overlay.image, overlay.rect.x, overlay.rect.y,
                        overlay.rect.width, overlay.rect.height);
  }
  _draw_selection_outline();
}

void StampApp::_draw_overlay_image(const std::string& tag, const RgbaImage& image, double x, double y,
                                   double draw_width, double draw_height) {
  if (!preview_transform) return;
  const PreviewTransform transform = transform_of(*preview_transform);
  // Resampled for the device pixels; at a ratio of 1 that is the canvas size.
  const double ratio = std::max(preview_canvas->devicePixelRatioF(), 1.0);
  const PreviewTransform device{transform.x0 * ratio, transform.y0 * ratio, transform.scale * ratio,
                                transform.page_width, transform.page_height};
  const PreviewOverlay overlay{tag, OverlayTarget{}, RectPt{x, y, draw_width, draw_height}, image};
  const CanvasOverlay drawn = overlay_for_canvas(overlay, device);
  QImage photo = qimage_of(drawn.image);
  photo.setDevicePixelRatio(ratio);
  auto* item = new QGraphicsPixmapItem(QPixmap::fromImage(photo));
  item->setShapeMode(QGraphicsPixmapItem::BoundingRectShape);
  item->setPos(drawn.left / ratio, drawn.top / ratio);
  item->setZValue(Z_OVERLAY);
  set_canvas_item_tags(item, {q(PREVIEW_OVERLAY_TAG), q(tag)});
  preview_canvas->canvas_scene()->addItem(item);
  preview_overlay_photos[tag] = photo;
}

void StampApp::_set_delete_overlay_state(bool enabled) {
  if (delete_overlay_button != nullptr) delete_overlay_button->setEnabled(enabled);
}

void StampApp::_clear_overlay_selection() {
  selected_overlay_tag.reset();
  drag_tag.reset();
  drag_last.reset();
  _set_delete_overlay_state(false);
  if (preview_canvas != nullptr) preview_canvas->delete_items_with_tag(q(SELECTION_OUTLINE_TAG));
}

void StampApp::_draw_selection_outline() {
  preview_canvas->delete_items_with_tag(q(SELECTION_OUTLINE_TAG));
  if (!selected_overlay_tag) return;
  const QList<QGraphicsItem*> items = preview_canvas->items_with_tag(q(*selected_overlay_tag));
  if (items.isEmpty()) {
    _clear_overlay_selection();
    return;
  }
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

void StampApp::_select_overlay(const std::string& tag) {
  // Focus first: a form field that loses it may run its own handler, which
  // must not undo this selection.
  preview_canvas->setFocus(Qt::OtherFocusReason);
  selected_overlay_tag = tag;
  _set_delete_overlay_state(true);
  const std::string page_number = std::to_string(preview_page_index + 1);
  if (const std::optional<OverlayTarget> target = parse_overlay_tag(tag)) {
    switch (target->kind) {
      case OverlayKind::CompleteStamp:
        if (!target->index) {
          set_status("已选中：第 " + page_number + " 页完整章。");
        } else if (std::size_t(*target->index) < normal_placements.size()) {
          const std::size_t index = std::size_t(*target->index);
          const NormalStampPlacement placement = normal_placements[index];
          selected_normal_placement = index;
          normal_pages_var.set(placement.page_range);
          normal_width_var.set(format_width(placement.width_value));
          if (const auto label = find_label_of(NORMAL_POSITIONS, placement.position))
            normal_position_var.set(*label);
          if (placement.custom_x_ratio && placement.custom_y_ratio)
            custom_stamp_position = std::pair{*placement.custom_x_ratio, *placement.custom_y_ratio};
          else
            custom_stamp_position.reset();
          _refresh_normal_placement_tree();
          set_status("已选中：第 " + page_number + " 页完整章。");
        }
        break;
      case OverlayKind::Signature:
        if (target->index && std::size_t(*target->index) < signature_placements.size()) {
          const SignaturePlacement placement = signature_placements[std::size_t(*target->index)];
          signature_person_var.set(placement.signer_name);
          signature_var.set(path_to_utf8(placement.image_path));
          signature_width_var.set(format_width(placement.width_value));
          if (const auto label = find_label_of(NORMAL_POSITIONS, placement.position))
            signature_position_var.set(*label);
          if (placement.custom_x_ratio && placement.custom_y_ratio)
            custom_signature_position = std::pair{*placement.custom_x_ratio, *placement.custom_y_ratio};
          else
            custom_signature_position.reset();
          set_status("已选中：第 " + page_number + " 页“" + placement.signer_name + "”的签字。");
        }
        break;
      case OverlayKind::SeamStrip:
        set_status("已选中骑缝章；删除时会移除整组骑缝章。");
        break;
    }
  }
  _sync_position_variables();
  _draw_selection_outline();
}

// ---------------------------------------------------------------- pointer

void StampApp::_start_drag(const QPointF& point) {
  QGraphicsItem* item = preview_canvas->topmost_item_at(point);
  if (item == nullptr) {
    _clear_overlay_selection();
    return;
  }
  for (const QString& tag : canvas_item_tags(item)) {
    if (!parse_overlay_tag(tag.toStdString())) continue;
    _select_overlay(tag.toStdString());
    drag_tag = tag.toStdString();
    drag_last = point;
    // Selecting wrote form values, which asked for a refresh; it would
    // redraw the canvas under the drag.
    if (preview_after_id) {
      preview_after_id->stop();
      preview_after_id->deleteLater();
      preview_after_id = nullptr;
    }
    preview_canvas->viewport()->setCursor(Qt::SizeAllCursor);
    return;
  }
  _clear_overlay_selection();
}

void StampApp::_drag_overlay(const QPointF& point) {
  if (!drag_tag || !drag_last || !preview_transform) return;
  const std::optional<OverlayTarget> target = parse_overlay_tag(*drag_tag);
  const QList<QGraphicsItem*> items = preview_canvas->items_with_tag(q(*drag_tag));
  if (!target || items.isEmpty()) return;
  QGraphicsItem* overlay = items.front();
  const QList<QGraphicsItem*> outlines = preview_canvas->items_with_tag(q(SELECTION_OUTLINE_TAG));
  const auto move = [&](const CanvasOffset& offset) {
    overlay->moveBy(offset.dx, offset.dy);
    for (QGraphicsItem* outline : outlines) outline->moveBy(offset.dx, offset.dy);
  };
  move(drag_movement(*target, {drag_last->x(), drag_last->y()}, {point.x(), point.y()}));
  move(clamp_to_page(canvas_rect_of(overlay->sceneBoundingRect()), transform_of(*preview_transform)));
  drag_last = point;  // not corrected: moving back leaves an edge at once
}

void StampApp::_finish_drag(const QPointF&) {
  const std::optional<std::string> tag = drag_tag;
  drag_tag.reset();
  drag_last.reset();
  preview_canvas->viewport()->unsetCursor();
  if (!tag || !preview_transform) return;
  const QList<QGraphicsItem*> items = preview_canvas->items_with_tag(q(*tag));
  const std::optional<OverlayTarget> target = parse_overlay_tag(*tag);
  if (items.isEmpty() || !target) return;
  const RatioPosition ratio =
      ratio_position_of(canvas_rect_of(items.front()->sceneBoundingRect()), transform_of(*preview_transform));
  const std::pair<double, double> position{ratio.x_ratio, ratio.y_ratio};
  switch (target->kind) {
    case OverlayKind::CompleteStamp:
      if (!target->index) {
        custom_stamp_position = position;
      } else if (std::size_t(*target->index) < normal_placements.size()) {
        const std::size_t index = std::size_t(*target->index);
        normal_placements[index].custom_x_ratio = ratio.x_ratio;
        normal_placements[index].custom_y_ratio = ratio.y_ratio;
        selected_normal_placement = index;
        custom_stamp_position = position;
        _refresh_normal_placement_tree();
      }
      break;
    case OverlayKind::Signature:
      if (target->index && std::size_t(*target->index) < signature_placements.size()) {
        signature_placements[std::size_t(*target->index)].custom_x_ratio = ratio.x_ratio;
        signature_placements[std::size_t(*target->index)].custom_y_ratio = ratio.y_ratio;
        custom_signature_position = position;
      }
      break;
    case OverlayKind::SeamStrip:
      custom_seam_y_ratio = ratio.y_ratio;
      break;
  }
  _sync_position_variables();
  _schedule_preview();
}

bool StampApp::_resize_overlay(const QPointF& point, int delta) {
  QGraphicsItem* item = preview_canvas->topmost_item_at(point);
  if (item == nullptr) return false;
  if (delta == 0) return true;
  const std::string size_mode = size_mode_var.get();
  for (const QString& text : canvas_item_tags(item)) {
    const std::string tag = text.toStdString();
    const std::optional<OverlayTarget> target = parse_overlay_tag(tag);
    if (!target) continue;
    switch (target->kind) {
      case OverlayKind::CompleteStamp:
        if (!target->index) {
          normal_width_var.set(
              format_width(*wheel_width(width_for_wheel(normal_width_var.get()), delta, size_mode)));
        } else if (std::size_t(*target->index) < normal_placements.size()) {
          const std::size_t index = std::size_t(*target->index);
          const double width = *wheel_width(normal_placements[index].width_value, delta, size_mode);
          normal_placements[index].width_value = width;
          if (selected_normal_placement == index) normal_width_var.set(format_width(width));
          _refresh_normal_placement_tree();
          _schedule_preview();
        }
        return true;
      case OverlayKind::Signature:
        if (target->index && std::size_t(*target->index) < signature_placements.size()) {
          const std::size_t index = std::size_t(*target->index);
          const double width = *wheel_width(signature_placements[index].width_value, delta, size_mode);
          signature_placements[index].width_value = width;
          _select_overlay(tag);
          signature_width_var.set(format_width(width));
          _schedule_preview();
        }
        return true;
      case OverlayKind::SeamStrip:
        seam_width_var.set(
            format_width(*wheel_width(width_for_wheel(seam_width_var.get()), delta, size_mode)));
        return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------- delete, add

namespace {

// The form's single complete stamp as a placement. Throws StampError.
NormalStampPlacement form_normal_placement(const StampApp& app) {
  NormalStampPlacement placement;
  placement.page_range = app.normal_pages_var.get();
  placement.width_value =
      positive_width(app.normal_width_var.get(), "完整章宽度必须填写数字。", "完整章宽度必须大于 0。");
  const auto position = lookup(NORMAL_POSITIONS, app.normal_position_var.get());
  if (!position) throw StampError("完整章位置无效：" + app.normal_position_var.get());
  placement.position = std::string(*position);
  if (app.custom_stamp_position) {
    placement.custom_x_ratio = app.custom_stamp_position->first;
    placement.custom_y_ratio = app.custom_stamp_position->second;
  }
  return placement;
}

}  // namespace

void StampApp::_delete_selected_overlay() {
  if (!selected_overlay_tag) return;
  const std::optional<OverlayTarget> target = parse_overlay_tag(*selected_overlay_tag);
  if (!target) return;
  const int page_count = preview_page_count;
  const int effective = preview_effective_page_count != 0 ? preview_effective_page_count : page_count;
  const int page_index = preview_page_index;
  std::string deleted_label;
  try {
    switch (target->kind) {
      case OverlayKind::SeamStrip:
        if (!dialogs_->ask_yes_no(root_, "删除整组骑缝章",
                                  "骑缝章由多页切片组成，不能只删除当前页切片。\n是否删除整组骑缝章？"))
          return;
        seam_enabled_var.set(false);
        deleted_label = "整组骑缝章";
        break;
      case OverlayKind::CompleteStamp:
        if (!target->index) {
          NormalStampPlacement placement = form_normal_placement(*this);
          const auto rest = _page_range_after_removal(placement.page_range, page_count, effective, page_index);
          if (!rest) {
            normal_enabled_var.set(false);
            normal_placements.clear();
          } else {
            placement.page_range = *rest;
            normal_placements = {placement};
          }
        } else {
          const std::size_t index = std::size_t(*target->index);
          if (index >= normal_placements.size()) throw StampError("所选完整章已不在清单中。");
          const auto rest =
              _page_range_after_removal(normal_placements[index].page_range, page_count, effective, page_index);
          if (!rest)
            normal_placements.erase(normal_placements.begin() + std::ptrdiff_t(index));
          else
            normal_placements[index].page_range = *rest;
          if (normal_placements.empty()) normal_enabled_var.set(false);
          selected_normal_placement.reset();
        }
        deleted_label = "当前页完整章";
        break;
      case OverlayKind::Signature: {
        const std::size_t index = std::size_t(target->index.value_or(-1));
        if (index >= signature_placements.size()) throw StampError("所选签字已不在清单中。");
        const std::string signer = signature_placements[index].signer_name;
        const auto rest =
            _page_range_after_removal(signature_placements[index].page_range, page_count, effective, page_index);
        if (!rest)
          signature_placements.erase(signature_placements.begin() + std::ptrdiff_t(index));
        else
          signature_placements[index].page_range = *rest;
        deleted_label = "“" + signer + "”的当前页签字";
        break;
      }
    }
  } catch (const StampError& error) {
    dialogs_->error(root_, "无法删除", QString::fromUtf8(error.what()));
    return;
  }
  _clear_overlay_selection();
  _refresh_normal_placement_tree();
  _update_mode_state();
  set_status("已删除" + deleted_label + "。");
}

namespace {

// The refusal shared by both add buttons, or nothing when adding may go on.
bool refuse_adding(StampApp& app, Dialogs& dialogs, QWidget* owner, const char* excluded_text) {
  if (app.processing) {
    dialogs.warning(owner, "正在生成", "盖章 PDF 正在生成，请稍后再添加。");
    return true;
  }
  if (app.preview_page_count < 1) {
    dialogs.information(owner, "请先加载文档", "请先加载文档并等待页面预览完成。");
    return true;
  }
  const int effective =
      app.preview_effective_page_count != 0 ? app.preview_effective_page_count : app.preview_page_count;
  if (app.preview_page_index >= effective) {
    dialogs.information(owner, "当前页不会导出", excluded_text);
    return true;
  }
  return false;
}

}  // namespace

void StampApp::_add_free_stamp_current_page() {
  if (refuse_adding(*this, *dialogs_, root_, "当前页已被导出页面设置排除，不能在此页加章。")) return;
  if (!names_file(image_var.get())) {
    dialogs_->information(root_, "请先选择印章", "请先选择公司和章类型，或临时选择一张印章图片。");
    return;
  }
  std::optional<NormalStampPlacement> form_stamp;
  double width = 0.0;
  try {
    if (normal_placements.empty() && normal_enabled_var.get()) form_stamp = form_normal_placement(*this);
    width = positive_width(normal_width_var.get(), "完整章宽度必须填写数字。", "完整章宽度必须大于 0。");
  } catch (const StampError& error) {
    dialogs_->error(root_, "无法在本页加章", QString::fromUtf8(error.what()));
    return;
  }
  if (form_stamp) normal_placements.push_back(*form_stamp);
  const std::string page_number = std::to_string(preview_page_index + 1);
  NormalStampPlacement added;
  added.page_range = page_number;
  added.width_value = width;
  added.position = position::CENTER;
  added.custom_x_ratio = 0.5;
  added.custom_y_ratio = 0.5;
  normal_placements.push_back(added);
  const std::size_t index = normal_placements.size() - 1;
  selected_normal_placement = index;
  selected_overlay_tag = std::string(STAMP_OVERLAY_PREFIX) + std::to_string(index);
  _set_delete_overlay_state(true);
  normal_enabled_var.set(true);
  normal_pages_var.set(page_number);
  normal_position_var.set("居中");
  custom_stamp_position = std::pair{0.5, 0.5};
  _sync_position_variables();
  _refresh_normal_placement_tree();
  _update_mode_state();
  set_status("已在第 " + page_number + " 页增加一个完整章，可拖动或用滚轮调整大小。");
}

void StampApp::_add_free_signature_current_page() {
  if (refuse_adding(*this, *dialogs_, root_, "当前页已被导出页面设置排除，不能在此页签字。")) return;
  const std::string signer = trimmed(signature_person_var.get());
  const std::string image = trimmed(signature_var.get());
  if (signer.empty() || !names_file(image)) {
    dialogs_->information(root_, "请先选择签字人", "请先从签字人库选择人员、导入签字，或临时选择一张签字图片。");
    return;
  }
  double width = 0.0;
  try {
    width = positive_width(signature_width_var.get(), "签字宽度必须填写数字。", "签字宽度必须大于 0。");
  } catch (const StampError& error) {
    dialogs_->error(root_, "无法在本页签字", QString::fromUtf8(error.what()));
    return;
  }
  const std::string page_number = std::to_string(preview_page_index + 1);
  SignaturePlacement added;
  added.signer_name = signer;
  added.image_path = path_from_utf8(image);
  added.page_range = page_number;
  added.width_value = width;
  added.position = position::CENTER;
  added.custom_x_ratio = 0.5;
  added.custom_y_ratio = 0.5;
  signature_placements.push_back(added);
  selected_overlay_tag = std::string(SIGNATURE_OVERLAY_PREFIX) + std::to_string(signature_placements.size() - 1);
  signature_pages_var.set(page_number);
  signature_position_var.set("居中");
  custom_signature_position = std::pair{0.5, 0.5};
  _set_delete_overlay_state(true);
  _schedule_preview();
  set_status("已在第 " + page_number + " 页增加“" + signer + "”的签字，可拖动或用滚轮调整大小。");
}

}  // namespace pdf_stamp::gui
