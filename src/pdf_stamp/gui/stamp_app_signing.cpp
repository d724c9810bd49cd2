// The digital signature of the window's job ("数字签名（电子签章）"): the
// certificate chosen from the certificate store or a USB key, the signature's
// reason, location, page and date, and the password or PIN asked when the
// job starts (never kept).

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <chrono>
#include <string>

#include "pdf_stamp/core/cades_signature.h"
#include "pdf_stamp/core/pkcs11_token.h"
#include "pdf_stamp/gui/form_binding.h"
#include "pdf_stamp/gui/layers.h"
#include "pdf_stamp/gui/stamp_app.h"
#include "pdf_stamp/stores/certificate_store.h"
#include "pdf_stamp/stores/store_files.h"

namespace pdf_stamp::gui {

namespace fs = std::filesystem;

namespace {

// The explicit length makes the conversion take the whole string, even past a NUL byte.
QString q(const std::string& utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }

// "YYYY-MM-DD" of a UTC time.
std::string day_of(std::chrono::sys_seconds time) { return utc_text(time).substr(0, 10); }

// How a certificate reads in the list: its subject, issuer and validity.
std::string certificate_label(const CertificateInfo& info, CertificateValidity validity) {
  // An expired or not-yet-valid certificate gets a bracketed marker first. The subject's common
  // name follows, or the serial when the name is empty. The organization is added in brackets
  // unless it equals the name. For example, name "A" with organization "B" reads "A（B） — 颁发者：… —
  // 有效期至 YYYY-MM-DD".
  std::string label;
  if (validity == CertificateValidity::expired) label += "【已过期】";
  if (validity == CertificateValidity::not_yet_valid) label += "【尚未生效】";
  label += info.subject_common_name.empty() ? info.serial_hex : info.subject_common_name;
  if (!info.subject_organization.empty() && info.subject_organization != info.subject_common_name)
    label += "（" + info.subject_organization + "）";
  label += " — 颁发者：" + info.issuer + " — 有效期至 " + day_of(info.not_after);
  return label;
}

// The item data of a USB key's certificate: the module and the certificate's id.
constexpr const char* TOKEN_PREFIX = "pkcs11:";

}  // namespace

// The layout is: the check box in column 0 of `row`, the certificate list with both buttons across
// columns 1–4, the help button in column 5, and the reason, location, page and date fields on row
// + 1.
void StampApp::_build_signing_fields(QWidget* params, QGridLayout* grid, int row) {
  digital_signature_check = new QCheckBox("数字签名（电子签章）", params);
  digital_signature_check->setObjectName("digital_signature_check");
  bind(digital_signature_var, digital_signature_check);
  grid->addWidget(digital_signature_check, row, 0);

  auto* certificate_row = new QWidget(params);
  auto* h = new QHBoxLayout(certificate_row);
  h->setContentsMargins(0, 0, 0, 0);
  certificate_combo = new QComboBox(certificate_row);
  certificate_combo->setObjectName("certificate_combo");
  certificate_combo->setMinimumWidth(certificate_combo->fontMetrics().averageCharWidth() * 30);
  certificate_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  h->addWidget(certificate_combo, 1);
  auto* import_button = new QPushButton("导入证书…", certificate_row);
  import_button->setObjectName("import_certificate_button");
  connect(import_button, &QPushButton::clicked, this, [this] { guarded([this] { _import_certificate(); }); });
  h->addWidget(import_button);
  auto* token_button = new QPushButton("使用 USB Key…", certificate_row);
  token_button->setObjectName("usb_key_button");
  connect(token_button, &QPushButton::clicked, this, [this] { guarded([this] { _use_usb_key(); }); });
  h->addWidget(token_button);
  grid->addWidget(certificate_row, row, 1, 1, 4);
  _help_button(params, grid, "数字签名", row, 5);

  auto* details = new QWidget(params);
  auto* d = new QHBoxLayout(details);
  d->setContentsMargins(0, 0, 0, 0);
  // Each field is a label plus a line edit. The edit's stretch equals its minimum width in
  // characters, so extra space is shared 14:10:5 among reason, location and page.
  const auto field = [&](const char* label, TextValue& value, const char* name, int chars) {
    d->addWidget(new QLabel(label, details));
    auto* edit = new QLineEdit(details);
    edit->setObjectName(name);
    edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * chars);
    bind(value, edit);
    d->addWidget(edit, chars);
    return edit;
  };
  signing_reason_entry = field("签署原因", signing_reason_var, "signing_reason_entry", 14);
  signing_location_entry = field("签署地点", signing_location_var, "signing_location_entry", 10);
  signing_page_entry = field("签章页", signing_page_var, "signing_page_entry", 5);
  signing_show_date_check = new QCheckBox("显示签署日期", details);
  signing_show_date_check->setObjectName("signing_show_date_check");
  bind(signing_show_date_var, signing_show_date_check);
  d->addWidget(signing_show_date_check);
  grid->addWidget(details, row + 1, 0, 1, 5);

  // Only the certificate, the on/off box, the page and the date box reschedule the preview.
  // Editing the reason or location does not.
  connect(certificate_combo, &QComboBox::currentIndexChanged, this, [this](int) {
    if (!applying_) _schedule_preview();
  });
  const auto changed = [this] {
    if (!applying_) _schedule_preview();
  };
  digital_signature_var.add_observer(changed);
  signing_page_var.add_observer(changed);
  signing_show_date_var.add_observer(changed);
  // The certificate list and all detail fields follow the check box. The import and USB Key
  // buttons stay enabled, and both turn the check box on when they succeed.
  const auto enable = [this] {
    const bool on = digital_signature_var.get();
    for (QWidget* widget : std::initializer_list<QWidget*>{certificate_combo, signing_reason_entry,
                                                           signing_location_entry, signing_page_entry,
                                                           signing_show_date_check})
      widget->setEnabled(on);
  };
  digital_signature_var.add_observer(enable);
  enable();
  _refresh_certificates({});
}

// The store's certificates are listed first, then the USB key entries that were already in the
// list. The selection goes to `select`, or to the current item's data when `select` is empty, then
// falls back to the first item, then to none. The blocker lasts to the end of the method, so
// neither the rebuild nor the final selection emits currentIndexChanged or schedules a preview.
void StampApp::_refresh_certificates(const std::string& select) {
  const QString keep = select.empty() ? certificate_combo->currentData().toString() : q(select);
  const QSignalBlocker quiet(certificate_combo);
  // USB key entries stay: they are of this session only.
  std::vector<std::pair<QString, QString>> tokens;
  for (int i = 0; i < certificate_combo->count(); ++i) {
    const QString data = certificate_combo->itemData(i).toString();
    if (data.startsWith(TOKEN_PREFIX)) tokens.emplace_back(certificate_combo->itemText(i), data);
  }
  certificate_combo->clear();
  try {
    for (const CertificateEntry& entry : CertificateStore().list())
      certificate_combo->addItem(q(certificate_label(entry.info, entry.validity)), q(entry.id));
  } catch (const CertificateStoreError& error) {
    set_status(error.what());
  }
  for (const auto& [text, data] : tokens) certificate_combo->addItem(text, data);
  if (certificate_combo->count() == 0) certificate_combo->setPlaceholderText("尚未导入证书");
  const int found = certificate_combo->findData(keep);
  certificate_combo->setCurrentIndex(found >= 0 ? found : (certificate_combo->count() > 0 ? 0 : -1));
}

// An entry found by id or name is selected by its id. A miss, or a store error, only sets the
// status and leaves the selection as it was.
void StampApp::_select_certificate(const std::string& id_or_name) {
  if (id_or_name.empty()) return;
  try {
    if (const std::optional<CertificateEntry> entry = CertificateStore().find(id_or_name)) {
      _refresh_certificates(entry->id);
      return;
    }
  } catch (const CertificateStoreError& error) {
    set_status(error.what());
    return;
  }
  set_status("方案中的证书在证书库中找不到：" + id_or_name + "。请先导入该证书。");
}

// The password is asked only after a file is chosen, and cancelling either dialog does nothing. A
// successful import turns signing on even for an invalid certificate; the status then adds that it
// cannot sign.
void StampApp::_import_certificate() {
  const std::optional<fs::path> file =
      dialogs_->open_file(root_, "导入证书", {{"PKCS#12 证书", "*.p12 *.pfx"}, {"所有文件", "*"}}, std::nullopt);
  if (!file) return;
  const std::optional<std::string> password =
      dialogs_->ask_secret(root_, "导入证书", "请输入证书文件的密码（仅用于读取证书，不会保存）：");
  if (!password) return;
  try {
    const CertificateEntry entry = CertificateStore().import_certificate(*file, *password);
    _refresh_certificates(entry.id);
    digital_signature_var.set(true);
    std::string text = "已导入证书：" + certificate_label(entry.info, entry.validity);
    if (entry.validity != CertificateValidity::valid) text += "。该证书当前不能用于签名。";
    set_status(text);
  } catch (const CertificateStoreError& error) {
    dialogs_->error(root_, "导入证书", q(error.what()));
  }
}

void StampApp::_use_usb_key() {
  const std::optional<fs::path> module = dialogs_->open_file(
      root_, "选择 USB Key 的 PKCS#11 模块",
      {{"PKCS#11 模块", "*.so *.so.* *.dll *.dylib"}, {"所有文件", "*"}}, std::nullopt);
  if (!module) return;
  std::vector<TokenCertificate> certificates;
  try {
    certificates = list_token_certificates(*module);
  } catch (const SigningError& error) {
    dialogs_->error(root_, "使用 USB Key", q(error.what()));
    return;
  }
  // A key whose module lists no certificates is reported as an error, and the list is left
  // unchanged.
  if (certificates.empty()) {
    dialogs_->error(root_, "使用 USB Key", "USB Key 上没有证书。");
    return;
  }
  std::size_t chosen = 0;
  if (certificates.size() > 1) {
    QStringList names;
    for (const TokenCertificate& certificate : certificates)
      names << q(certificate.info.subject_common_name + "（" + certificate.token_label + "）");
    const std::optional<int> answer =
        dialogs_->inform_with_choices(root_, "使用 USB Key", "USB Key 上有多个证书，请选择用于签名的一个：", names);
    if (!answer) return;
    chosen = static_cast<std::size_t>(*answer);
  }
  const TokenCertificate& certificate = certificates.at(chosen);
  // The item data reads "pkcs11:" + the certificate's hex id + ":" + the module path in UTF-8.
  // _put_signing_choice splits it apart again.
  const QString data =
      q(std::string(TOKEN_PREFIX) + certificate.id_hex + ":" + store_files::path_to_utf8(*module));
  // Validity is judged at the current time, rounded down to the second.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::string text = "USB Key：" + certificate_label(certificate.info, validity_at(certificate.info, now));
  // Choosing the same certificate on the same module again reuses its item. Signals are not
  // blocked here, so a changed selection schedules a preview.
  int index = certificate_combo->findData(data);
  if (index < 0) {
    certificate_combo->addItem(q(text), data);
    index = certificate_combo->count() - 1;
  }
  certificate_combo->setCurrentIndex(index);
  digital_signature_var.set(true);
  set_status(text);
}

// The three certificate fields are cleared first so a stale choice never carries over. When the
// fields were never built, they stay empty.
void StampApp::_put_signing_choice(JobFormState& state) const {
  state.digital_signature = digital_signature_var.get();
  state.signing_reason = signing_reason_var.get();
  state.signing_location = signing_location_var.get();
  state.signing_page = signing_page_var.get();
  state.signing_show_date = signing_show_date_var.get();
  state.signing_certificate.clear();
  state.signing_token_module.clear();
  state.signing_token_certificate.clear();
  if (certificate_combo == nullptr) return;
  const std::string data = certificate_combo->currentData().toString().toStdString();
  if (data.starts_with(TOKEN_PREFIX)) {
    const std::string rest = data.substr(std::string_view(TOKEN_PREFIX).size());
    // Everything after the first colon, colons included, becomes the module path. For example,
    // "pkcs11:01ab:C:\k.dll" gives id "01ab" and module "C:\k.dll". With no colon, the module is
    // empty.
    const std::size_t colon = rest.find(':');
    state.signing_token_certificate = rest.substr(0, colon);
    state.signing_token_module = colon == std::string::npos ? "" : rest.substr(colon + 1);
  } else {
    state.signing_certificate = data;
  }
}

// A USB key job asks for a PIN, and any other job asks for the certificate password. Cancelling
// returns false and leaves signing.password untouched.
bool StampApp::_ask_signing_password(JobSigning& signing) {
  const bool token = !signing.token_module.empty();
  const std::optional<std::string> secret =
      dialogs_->ask_secret(root_, "数字签名", token ? "请输入 USB Key 的 PIN 码：" : "请输入证书密码：");
  if (!secret) return false;
  signing.password = *secret;
  return true;
}

}  // namespace pdf_stamp::gui
