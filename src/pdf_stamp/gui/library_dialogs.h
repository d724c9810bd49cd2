#pragma once
// The two library managers: one company's seals (delete one kind or the whole
// company) and the list of signers (delete the selected one), each row with a
// small picture of its seal or signature. They only show and report; the
// window asks the libraries and fills them in.
//
// Thread rule: window thread only.

#include <QtWidgets/QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QImage;
class QLabel;
class QListWidget;

namespace pdf_stamp::gui {

class CompanyManagerDialog : public QWidget {
  Q_OBJECT

 public:
  struct Commands {
    std::function<void(const std::string& kind)> delete_kind;
    std::function<void()> delete_company;
  };

  // One row per kind in `kinds`, in that order.
  // Pictures are at most `picture_px` on either side.
  CompanyManagerDialog(QWidget* owner, const std::string& company, const std::vector<std::string>& kinds,
                       Commands commands, int picture_px);

  const std::string& company() const { return company_; }
  // Shows "已导入" or "未导入" for `kind`.
  void set_imported(const std::string& kind, bool imported);
  QString status_text(const std::string& kind) const;
  // The seal's picture in the row of `kind`; a null image clears it.
  void set_picture(const std::string& kind, const QImage& picture);
  bool has_picture(const std::string& kind) const;

 private:
  std::string company_;
  std::map<std::string, QLabel*> status_labels_;
  std::map<std::string, QLabel*> picture_labels_;
};

class SignerManagerDialog : public QWidget {
  Q_OBJECT

 public:
  // `delete_selected` is the command of "删除选中签字人".
  // Pictures are `picture_height` pixels high and up to twice as wide.
  SignerManagerDialog(QWidget* owner, const std::vector<std::string>& people,
                      std::function<void()> delete_selected, int picture_height);

  QListWidget* list() const { return list_; }
  // The signature's picture beside `person`; a null image clears it.
  void set_picture(const std::string& person, const QImage& picture);
  bool has_picture(const std::string& person) const;

 private:
  QListWidget* list_ = nullptr;
};

}  // namespace pdf_stamp::gui
