#pragma once
// The preview canvas: a graphics view over a scene in canvas pixels (scene
// coordinates equal viewport coordinates, origin top-left). Items carry their
// tags as item data; their stacking order is the order of drawing, so the
// first item under the pointer is the topmost one. The view accepts dropped
// files and hands mouse, wheel and key events to the window.

#include <QtCore/QPointF>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtWidgets/QGraphicsView>

class QGraphicsItem;
class QGraphicsScene;
class QGraphicsTextItem;

namespace pdf_stamp::gui {

class StampApp;

// Item data key under which a canvas item keeps its tags (a QStringList).
inline constexpr int CANVAS_TAGS_KEY = 0;

QStringList canvas_item_tags(const QGraphicsItem* item);
void set_canvas_item_tags(QGraphicsItem* item, const QStringList& tags);

class PreviewCanvas : public QGraphicsView {
  Q_OBJECT

 public:
  PreviewCanvas(StampApp& app, QWidget* parent);

  QGraphicsScene* canvas_scene() const { return scene_; }
  // Visible canvas size in pixels.
  int canvas_width() const;
  int canvas_height() const;

  void set_colours(const QString& background, const QString& border);
  const QString& background() const { return background_; }
  const QString& border() const { return border_; }

  // Deletes every item and shows `message` centred, wrapped, in grey.
  void show_message(const QString& message);
  // The message shown, or empty text while none is.
  QString message() const;

  // Every item (stacking order, bottom first) that carries `tag`.
  QList<QGraphicsItem*> items_with_tag(const QString& tag) const;
  void delete_items_with_tag(const QString& tag);
  void clear_items();
  // The topmost item under canvas point `point`, or null.
  QGraphicsItem* topmost_item_at(const QPointF& point) const;

 protected:
  bool event(QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  StampApp& app_;
  QGraphicsScene* scene_;
  QGraphicsTextItem* message_item_ = nullptr;
  QString background_;
  QString border_;
};

}  // namespace pdf_stamp::gui
