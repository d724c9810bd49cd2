// The window's position controls following the page: "自定义位置" in the
// position lists while an object stands at a dragged or fine-tuned centre,
// and the fine-tuning fields showing where a preset really puts an object.

#include <QtCore/QSignalBlocker>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGraphicsItem>

#include <cmath>

#include "pdf_stamp/gui/form_binding.h"
#include "pdf_stamp/jobs/form_tables.h"
#include "pdf_stamp/window_model/overlay_layout.h"
#include "pdf_stamp/gui/stamp_app.h"
#include "pdf_stamp/gui/layers.h"

namespace pdf_stamp::gui {

namespace {

const char* const CUSTOM_POSITION_LABEL = "自定义位置";

// Shows the extra choice as current while `custom`, else removes it and
// shows `preset`. The choice is shown only: the user cannot pick it, and the
// form value keeps the preset label the job reads.
void show_custom_choice(QComboBox* combo, bool custom, const std::string& preset) {
  if (combo == nullptr) return;
  const QSignalBlocker blocker(combo);
  const QString label = QString::fromUtf8(CUSTOM_POSITION_LABEL);
  int index = combo->findText(label);
  if (custom) {
    if (index < 0) {
      combo->addItem(label);
      index = combo->count() - 1;
      if (auto* model = qobject_cast<QStandardItemModel*>(combo->model()))
        model->item(index)->setFlags(Qt::NoItemFlags);
    }
    combo->setCurrentIndex(index);
    return;
  }
  if (index >= 0) combo->removeItem(index);
  combo->setCurrentIndex(combo->findText(to_qstring(preset)));
}

double one_decimal(double value) { return std::nearbyint(value * 10.0) / 10.0; }

// Writes `value` only when it differs, so that a box being typed into is
// not rewritten by a redraw that changes nothing.
void write_if_changed(NumberValue& field, double value) {
  if (field.get() != value) field.set(value);
}

}  // namespace

void StampApp::_show_custom_position_choices() {
  show_custom_choice(normal_combo, objects_.custom_stamp_position.has_value(), normal_position_var.get());
  show_custom_choice(vertical_combo, objects_.custom_seam_y_ratio.has_value(), vertical_position_var.get());
  show_custom_choice(signature_position_combo, objects_.custom_signature_position.has_value(),
                     signature_position_var.get());
}

void StampApp::_sync_drawn_positions() {
  if (!preview_transform || preview_canvas == nullptr) return;
  const auto& t = *preview_transform;
  const PreviewTransform transform{t[0], t[1], t[2], t[3], t[4]};
  const auto drawn_centre = [&](const std::string& tag) -> std::optional<RatioPosition> {
    const QList<QGraphicsItem*> items = preview_canvas->items_with_tag(to_qstring(tag));
    if (items.isEmpty()) return std::nullopt;
    const QRectF box = items.front()->sceneBoundingRect();
    return ratio_position_of({box.left(), box.top(), box.right(), box.bottom()}, transform);
  };
  if (!objects_.custom_stamp_position) {
    // The form's stamp, or the list entry the fine-tuning adjusts.
    std::optional<std::string> tag;
    if (objects_.normal_placements.empty())
      tag = overlay_tag({OverlayKind::CompleteStamp, std::nullopt});
    else if (objects_.selected_normal_placement)
      tag = overlay_tag({OverlayKind::CompleteStamp, int(*objects_.selected_normal_placement)});
    if (const auto centre = tag ? drawn_centre(*tag) : std::nullopt) {
      const auto [x, y] = _ratios_to_position_percent(centre->x_ratio, centre->y_ratio);
      write_if_changed(normal_x_percent_var, one_decimal(x));
      write_if_changed(normal_y_percent_var, one_decimal(y));
    }
  }
  if (!objects_.custom_seam_y_ratio) {
    if (const auto centre = drawn_centre(overlay_tag({OverlayKind::SeamStrip, std::nullopt})))
      write_if_changed(seam_y_percent_var, one_decimal((1.0 - centre->y_ratio) * 100.0));
  }
}

}  // namespace pdf_stamp::gui
