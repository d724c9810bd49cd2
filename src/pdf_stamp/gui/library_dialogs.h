#pragma once
// The two library managers: one company's seals (delete one kind or the whole
// company) and the list of signers (delete the selected one). They only show
// and report; the window asks the libraries and fills them in.
//
// Thread rule: window thread only.

#include <QtWidgets/QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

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
  CompanyManagerDialog(QWidget* owner, const std::string& company, const std::vector<std::string>& kinds,
                       Commands commands);

  const std::string& company() const { return company_; }
  // Shows "已导入" or "未导入" for `kind`.
  void set_imported(const std::string& kind, bool imported);
  QString status_text(const std::string& kind) const;

 private:
  std::string company_;
  std::map<std::string, QLabel*> status_labels_;
};

class SignerManagerDialog : public QWidget {
  Q_OBJECT

 public:
  // `delete_selected` is the command of "删除选中签字人".
  SignerManagerDialog(QWidget* owner, const std::vector<std::string>& people,
                      std::function<void()> delete_selected);

  QListWidget* list() const { return list_; }

 private:
  QListWidget* list_ = nullptr;
};

}  // namespace pdf_stamp::gui
