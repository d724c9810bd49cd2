#pragma once
// The dialog that offers the clean-up of a seal or signature picture when it
// is imported or chosen: the picture before and after, side by side on a
// chequered ground that shows transparency, "去除白色背景" with its threshold,
// and "去除空白边框". The "before" picture shows the box that trimming cuts;
// the "after" picture follows every change.
//
// The picture is decoded once, at preview size, and cleaned for every change
// on the dialog's own worker thread; each result reaches the dialog whole,
// through its event loop, and a result that a newer change has overtaken is
// dropped. The window thread never decodes or cleans, so a 12000 × 12000
// photo opens the dialog as quickly as a small one.
//
// Thread rule: window thread only (the worker touches nothing of it).

#include <QtWidgets/QDialog>

#include <filesystem>
#include <memory>
#include <optional>

#include "pdf_stamp/common/image_cleanup.h"
#include "pdf_stamp/input_conversion/seal_cleanup.h"

class QCheckBox;
class QLabel;
class QSpinBox;

namespace pdf_stamp::window_model {
class PreviewWorker;
}

namespace pdf_stamp::gui {

class SealCleanupDialog : public QDialog {
  Q_OBJECT

 public:
  // The longest side, in pixels, at which the picture is decoded for showing.
  static constexpr int PREVIEW_PX = 440;

  SealCleanupDialog(QWidget* owner, std::filesystem::path image, const SealCleanup& proposed);
  // Stops the worker (waiting for a clean-up it is in the middle of).
  ~SealCleanupDialog() override;

  // The choices as they stand.
  SealCleanup cleanup() const;

  // What the pictures show: the after picture of the choices as they stand
  // has arrived (or its refusal), and the cut box drawn on the before
  // picture, in the decoded preview's pixels (absent without trimming).
  bool showing_current() const { return shown_ && *shown_ == cleanup(); }
  const std::optional<PixelRect>& shown_cut() const { return shown_cut_; }
  // The decoded preview's size (0 × 0 until it has arrived).
  QSize preview_size() const;

 private:
  void update_after();
  void show_result(const SealCleanup& choices, const CleanedImage& result);
  void show_problem(const SealCleanup& choices, const QString& problem);

  std::filesystem::path image_;
  std::shared_ptr<const CleanedImage> picture_;  // decoded at preview size
  std::optional<SealCleanup> shown_;
  std::optional<PixelRect> shown_cut_;
  window_model::PreviewWorker* worker_ = nullptr;
  QLabel* before_ = nullptr;
  QLabel* after_ = nullptr;
  QLabel* problem_ = nullptr;
  QCheckBox* remove_white_ = nullptr;
  QSpinBox* threshold_ = nullptr;
  QCheckBox* trim_ = nullptr;
};

}  // namespace pdf_stamp::gui
