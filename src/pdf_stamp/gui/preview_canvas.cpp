/*
 * Gives the preview a graphics view whose scene rectangle always matches the viewport's size in
 * pixels. Items are labelled with string tags kept in their item data, which is how the window
 * finds and deletes groups of items. A single text item can stand in for the preview as a centred
 * message. Drag-and-drop, mouse, wheel and key events are not handled here. Each is turned into a
 * call on the StampApp the canvas was built with, most of them through its guarded wrapper.
 */
#include "pdf_stamp/gui/preview_canvas.h"

#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QTextDocument>
#include <QtGui/QTextOption>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QGraphicsItem>
#include <QtWidgets/QGraphicsRectItem>
#include <QtWidgets/QGraphicsScene>
#include <QtWidgets/QGraphicsTextItem>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "pdf_stamp/gui/stamp_app.h"
#include "pdf_stamp/window_model/native_paths.h"
#include "pdf_stamp/gui/layers.h"

namespace pdf_stamp::gui {

QStringList canvas_item_tags(const QGraphicsItem* item) {
  // A null item, or one never given tags, yields an empty list.
  return item == nullptr ? QStringList() : item->data(CANVAS_TAGS_KEY).toStringList();
}

void set_canvas_item_tags(QGraphicsItem* item, const QStringList& tags) {
  item->setData(CANVAS_TAGS_KEY, tags);
}

PreviewCanvas::PreviewCanvas(StampApp& app, QWidget* parent)
    : QGraphicsView(parent), app_(app), scene_(new QGraphicsScene(this)) {
  setObjectName("preview_canvas");
  setScene(scene_);
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  setFocusPolicy(Qt::ClickFocus);
  setMinimumSize(200, 200);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // With no scroll bars, top-left alignment and a scene rectangle the size of the viewport, scene
  // coordinates stay equal to viewport pixels.
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setRenderHint(QPainter::SmoothPixmapTransform, false);
  setViewportUpdateMode(QGraphicsView::SmartViewportUpdate);
  // Moving items only: no cache of the background to invalidate.
  setCacheMode(QGraphicsView::CacheNone);
  setTransformationAnchor(QGraphicsView::NoAnchor);
  // Items are found by a linear scan of the scene instead of a spatial index.
  scene_->setItemIndexMethod(QGraphicsScene::NoIndex);
  // A placeholder size that holds until the first resizeEvent sets the scene to the real viewport
  // size.
  scene_->setSceneRect(0, 0, 200, 200);
  set_colours("#d7d7d7", "#aaaaaa");
}

int PreviewCanvas::canvas_width() const { return viewport()->width(); }
int PreviewCanvas::canvas_height() const { return viewport()->height(); }

void PreviewCanvas::set_colours(const QString& background, const QString& border) {
  background_ = background;
  border_ = border;
  // The style sheet draws the frame and its border, and the brush below paints the scene's own
  // background.
  setStyleSheet(QString("QGraphicsView#preview_canvas { background: %1; border: 1px solid %2; }")
                    .arg(background, border));
  setBackgroundBrush(QColor(background));
}

void PreviewCanvas::clear_items() {
  // QGraphicsScene::clear deletes every item, so the message pointer is reset so it does not point
  // at a deleted item.
  scene_->clear();
  message_item_ = nullptr;
}

void PreviewCanvas::show_message(const QString& message) {
  clear_items();
  // Both sizes are floored at 200, so a viewport that has not been laid out yet still gets a
  // sensible centre.
  const double w = std::max(canvas_width(), 200);
  const double h = std::max(canvas_height(), 200);
  auto* item = new QGraphicsTextItem();
  item->setDefaultTextColor(QColor("#555555"));
  QTextOption option = item->document()->defaultTextOption();
  option.setAlignment(Qt::AlignHCenter);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  item->document()->setDefaultTextOption(option);
  item->setPlainText(message);
  // The text wraps to 60 pixels less than the width but never narrower than 140. A width of 800
  // wraps at 740, and a width of 100, raised to 200, wraps at 140.
  item->setTextWidth(std::max(w - 60.0, 140.0));
  const QRectF bounds = item->boundingRect();
  item->setPos(w / 2.0 - bounds.width() / 2.0, h / 2.0 - bounds.height() / 2.0);
  scene_->addItem(item);
  message_item_ = item;
}

QString PreviewCanvas::message() const {
  return message_item_ == nullptr ? QString() : message_item_->toPlainText();
}

QList<QGraphicsItem*> PreviewCanvas::items_with_tag(const QString& tag) const {
  QList<QGraphicsItem*> found;
  // Ascending order is bottom first, which gives the drawing order promised for the result.
  for (QGraphicsItem* item : scene_->items(Qt::AscendingOrder)) {
    if (canvas_item_tags(item).contains(tag)) found.push_back(item);
  }
  return found;
}

void PreviewCanvas::delete_items_with_tag(const QString& tag) {
  for (QGraphicsItem* item : items_with_tag(tag)) {
    // Deleting the message item must also forget it, or message() would read a freed item.
    if (item == message_item_) message_item_ = nullptr;
    scene_->removeItem(item);
    delete item;
  }
}

QGraphicsItem* PreviewCanvas::topmost_item_at(const QPointF& point) const {
  // Bounding boxes decide, so a click on a transparent part of a seal still
  // finds it; items come topmost first. An unfilled outline is hit only on
  // its line, so the overlay inside it stays reachable.
  for (QGraphicsItem* item : scene_->items(point, Qt::IntersectsItemBoundingRect, Qt::DescendingOrder)) {
    const auto* outline = qgraphicsitem_cast<const QGraphicsRectItem*>(item);
    if (outline != nullptr && outline->brush().style() == Qt::NoBrush) {
      const double inset = outline->pen().widthF();
      if (outline->sceneBoundingRect().adjusted(inset, inset, -inset, -inset).contains(point)) continue;
    }
    return item;
  }
  return nullptr;
}

bool PreviewCanvas::event(QEvent* event) {
  // A scroll area leaves drag events to its viewport; a drag over the
  // frame's own border is the canvas's too.
  switch (event->type()) {
    case QEvent::DragEnter:
      dragEnterEvent(static_cast<QDragEnterEvent*>(event));
      // Returning true marks the event handled, so the base QGraphicsView never forwards it to the
      // scene.
      return true;
    case QEvent::DragMove:
      dragMoveEvent(static_cast<QDragMoveEvent*>(event));
      return true;
    case QEvent::DragLeave:
      dragLeaveEvent(static_cast<QDragLeaveEvent*>(event));
      return true;
    case QEvent::Drop:
      dropEvent(static_cast<QDropEvent*>(event));
      return true;
    default:
      return QGraphicsView::event(event);
  }
}

void PreviewCanvas::dragEnterEvent(QDragEnterEvent* event) {
  // Only drags carrying URLs are taken; the window chooses the drop action shown on entry.
  if (!event->mimeData()->hasUrls()) return event->ignore();
  event->setDropAction(app_._drop_enter());
  event->accept();
}

void PreviewCanvas::dragMoveEvent(QDragMoveEvent* event) {
  // Every move keeps the copy action and the acceptance.
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void PreviewCanvas::dragLeaveEvent(QDragLeaveEvent* event) {
  app_._drop_leave();
  event->accept();
}

void PreviewCanvas::dropEvent(QDropEvent* event) {
  std::vector<std::filesystem::path> paths;
  for (const QUrl& url : event->mimeData()->urls()) {
    // A link that is not a local file keeps its text; it names no file here
    // and is refused like one. A local name keeps its bytes as they are.
    if (std::optional<std::filesystem::path> file = local_file(url)) {
      paths.push_back(std::move(*file));
    } else {
      paths.emplace_back(url.toString().toStdU16String());
    }
  }
  // The window decides for the whole list of paths; IgnoreAction refuses the drop, and any other
  // action is reported back to the drag source.
  const Qt::DropAction answer = app_._drop_input_file(paths);
  if (answer == Qt::IgnoreAction) return event->ignore();
  event->setDropAction(answer);
  event->accept();
}

void PreviewCanvas::resizeEvent(QResizeEvent* event) {
  QGraphicsView::resizeEvent(event);
  // The scene rectangle tracks the viewport on each resize, and the window is asked to schedule a
  // new preview for the new size.
  scene_->setSceneRect(0, 0, canvas_width(), canvas_height());
  app_._schedule_preview();
}

void PreviewCanvas::mousePressEvent(QMouseEvent* event) {
  // Other buttons are ignored, so the event can pass on to the parent widget.
  if (event->button() != Qt::LeftButton) return event->ignore();
  const QPointF point = event->position();
  app_.guarded([&] { app_._start_drag(point); });
  event->accept();
}

void PreviewCanvas::mouseMoveEvent(QMouseEvent* event) {
  // buttons() is the set held during the move, so moving the pointer without the left button held
  // does not drag.
  if (!(event->buttons() & Qt::LeftButton)) return event->ignore();
  const QPointF point = event->position();
  app_.guarded([&] { app_._drag_overlay(point); });
  event->accept();
}

void PreviewCanvas::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return event->ignore();
  const QPointF point = event->position();
  app_.guarded([&] { app_._finish_drag(point); });
  event->accept();
}

void PreviewCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
  // A second click is a press like the first.
  mousePressEvent(event);
}

void PreviewCanvas::wheelEvent(QWheelEvent* event) {
  const QPointF point = event->position();
  const QPoint angle = event->angleDelta();
  // The vertical delta is preferred, and the horizontal one is used only when the vertical is
  // zero. A typical wheel notch is 120 in either direction.
  const int delta = angle.y() != 0 ? angle.y() : angle.x();
  bool consumed = true;
  // consumed stays true unless _resize_overlay returns false, in which case the event is ignored
  // and may scroll a parent.
  app_.guarded([&] { consumed = app_._resize_overlay(point, delta); });
  if (consumed)
    event->accept();
  else
    event->ignore();
}

void PreviewCanvas::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Delete:
      app_.guarded([&] { app_._delete_selected_overlay(); });
      break;
    // Long documents: the first and last page, and one page back or on.
    case Qt::Key_Home:
      app_.guarded([&] { app_._go_to_preview_page(0); });
      break;
    case Qt::Key_End:
      app_.guarded([&] { app_._go_to_preview_page(app_.preview_page_count - 1); });
      break;
    case Qt::Key_PageUp:
      app_.guarded([&] { app_._change_preview_page(-1); });
      break;
    case Qt::Key_PageDown:
      app_.guarded([&] { app_._change_preview_page(1); });
      break;
    default:
      // Any other key goes to the base view unaccepted here.
      return QGraphicsView::keyPressEvent(event);
  }
  // Only the five keys handled above reach this accept.
  event->accept();
}

}  // namespace pdf_stamp::gui
