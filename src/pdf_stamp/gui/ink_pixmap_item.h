#pragma once
// A preview overlay drawn like ink on paper: the canvas multiplies its colours
// with what lies beneath, as the output's multiply blend does, so black text
// under a seal stays black and white paper shows the seal's own colour.

#include <QtGui/QPainter>
#include <QtWidgets/QGraphicsPixmapItem>

namespace pdf_stamp::gui {

class InkPixmapItem : public QGraphicsPixmapItem {
 public:
  using QGraphicsPixmapItem::QGraphicsPixmapItem;

  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override {
    painter->save();
    painter->setCompositionMode(QPainter::CompositionMode_Multiply);
    QGraphicsPixmapItem::paint(painter, option, widget);
    painter->restore();
  }
};

}  // namespace pdf_stamp::gui
