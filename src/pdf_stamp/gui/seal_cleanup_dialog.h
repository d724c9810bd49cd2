#pragma once
// The dialog that offers the clean-up of a seal or signature picture when it
// is imported or chosen: the picture before and after, side by side on a
// chequered ground that shows transparency, "去除白色背景" with its threshold,
// and "去除空白边框". The "after" picture follows every change.

#include <QtWidgets/QDialog>

#include <filesystem>

#include "pdf_stamp/common/image_cleanup.h"

class QCheckBox;
class QLabel;
class QSpinBox;

namespace pdf_stamp::gui {

class SealCleanupDialog : public QDialog {
  Q_OBJECT

 public:
  SealCleanupDialog(QWidget* owner, std::filesystem::path image, const SealCleanup& proposed);

  // The choices as they stand.
  SealCleanup cleanup() const;

 private:
  void update_after();

  std::filesystem::path image_;
  QLabel* before_ = nullptr;
  QLabel* after_ = nullptr;
  QLabel* problem_ = nullptr;
  QCheckBox* remove_white_ = nullptr;
  QSpinBox* threshold_ = nullptr;
  QCheckBox* trim_ = nullptr;
};

}  // namespace pdf_stamp::gui
