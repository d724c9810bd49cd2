// Word documents on Windows: Microsoft Word through COM automation, late
// bound through IDispatch so no Office type library is needed at build time.
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

#include <string>
#include <utility>
#include <vector>

#include "pdf_stamp/input_conversion/input_conversion.h"
#include "pdf_stamp/input_conversion/word_automation_windows.h"
#include "pdf_stamp/input_conversion/word_converter.h"

namespace pdf_stamp::word {
namespace {

const char* const COMPONENT_MISSING = "程序缺少 Word 转换组件，请重新安装完整版本。";
const char* const CONVERSION_FAILED =
    "无法转换 Word 文件。请确认本机已安装 Microsoft Word，且文件未损坏或受密码保护。";

constexpr long WD_EXPORT_FORMAT_PDF = 17;
constexpr long WD_ALERTS_NONE = 0;
constexpr long MSO_AUTOMATION_SECURITY_FORCE_DISABLE = 3;

// A failed COM call inside this file; the user sees one message for all of
// them, so the HRESULT itself is not kept.
struct ComFailure {};

void check(HRESULT result) {
  if (FAILED(result)) throw ComFailure{};
}

// COM for the calling thread, single-threaded apartment, for the duration of
// one conversion. A thread that already joined a multithreaded apartment
// keeps it: COM is usable there, but that apartment is not ours to end.
class ComApartment {
 public:
  ComApartment() {
    const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (result == RPC_E_CHANGED_MODE) return;
    if (FAILED(result)) throw InputConversionError(COMPONENT_MISSING);
    owned_ = true;  // S_OK and S_FALSE both need a matching CoUninitialize
  }
  ~ComApartment() {
    if (owned_) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool owned_ = false;
};

// One reference to an automation object.
class Dispatch {
 public:
  Dispatch() = default;
  ~Dispatch() { reset(); }
  Dispatch(Dispatch&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  Dispatch& operator=(Dispatch&& other) noexcept {
    if (this != &other) {
      reset();
      pointer_ = std::exchange(other.pointer_, nullptr);
    }
    return *this;
  }
  Dispatch(const Dispatch&) = delete;
  Dispatch& operator=(const Dispatch&) = delete;

  IDispatch* get() const { return pointer_; }
  IDispatch** put() {
    reset();
    return &pointer_;
  }

 private:
  void reset() {
    if (pointer_ != nullptr) pointer_->Release();
    pointer_ = nullptr;
  }
  IDispatch* pointer_ = nullptr;
};

// One VARIANT, cleared when it goes.
class Variant {
 public:
  Variant() { VariantInit(&value_); }
  ~Variant() { VariantClear(&value_); }
  Variant(Variant&& other) noexcept : value_(other.value_) { VariantInit(&other.value_); }
  Variant& operator=(Variant&&) = delete;
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;

  static Variant boolean(bool flag) {
    Variant variant;
    variant.value_.vt = VT_BOOL;
    variant.value_.boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
    return variant;
  }
  static Variant integer(long number) {
    Variant variant;
    variant.value_.vt = VT_I4;
    variant.value_.lVal = number;
    return variant;
  }
  static Variant text(const std::wstring& characters) {
    Variant variant;
    variant.value_.bstrVal = SysAllocString(characters.c_str());
    if (variant.value_.bstrVal == nullptr) throw ComFailure{};
    variant.value_.vt = VT_BSTR;
    return variant;
  }

  VARIANT* get() { return &value_; }
  const VARIANT& value() const { return value_; }

  // Takes over the object reference a call returned.
  Dispatch take_dispatch() {
    if (value_.vt != VT_DISPATCH || value_.pdispVal == nullptr) throw ComFailure{};
    Dispatch object;
    *object.put() = value_.pdispVal;
    value_.vt = VT_EMPTY;
    value_.pdispVal = nullptr;
    return object;
  }

 private:
  VARIANT value_;
};

struct NamedArgument {
  const wchar_t* name;
  Variant value;
};

// Calls `member` on `object`. Positional arguments are given in their
// natural order; DISPPARAMS wants named ones first, positional ones reversed.
Variant invoke(IDispatch* object, WORD kind, const wchar_t* member, std::vector<Variant> positional = {},
               std::vector<NamedArgument> named = {}) {
  std::vector<LPOLESTR> names{const_cast<LPOLESTR>(member)};
  for (const NamedArgument& argument : named) names.push_back(const_cast<LPOLESTR>(argument.name));
  std::vector<DISPID> ids(names.size());
  check(object->GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()), LOCALE_USER_DEFAULT,
                              ids.data()));

  std::vector<VARIANT> values;
  std::vector<DISPID> named_ids;
  if (kind == DISPATCH_PROPERTYPUT) named_ids.push_back(DISPID_PROPERTYPUT);
  for (std::size_t i = 0; i < named.size(); ++i) {
    values.push_back(named[i].value.value());
    named_ids.push_back(ids[i + 1]);
  }
  for (auto it = positional.rbegin(); it != positional.rend(); ++it) values.push_back(it->value());

  DISPPARAMS parameters{};
  parameters.rgvarg = values.empty() ? nullptr : values.data();
  parameters.cArgs = static_cast<UINT>(values.size());
  parameters.rgdispidNamedArgs = named_ids.empty() ? nullptr : named_ids.data();
  parameters.cNamedArgs = static_cast<UINT>(named_ids.size());

  Variant result;
  EXCEPINFO exception{};
  UINT bad_argument = 0;
  const HRESULT outcome = object->Invoke(ids[0], IID_NULL, LOCALE_USER_DEFAULT, kind, &parameters,
                                         kind == DISPATCH_PROPERTYPUT ? nullptr : result.get(), &exception,
                                         &bad_argument);
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  check(outcome);
  return result;
}

void put_property(IDispatch* object, const wchar_t* property, Variant value) {
  std::vector<Variant> arguments;
  arguments.push_back(std::move(value));
  invoke(object, DISPATCH_PROPERTYPUT, property, std::move(arguments));
}

// Ends Word when it goes, after a failure as well. Errors are of no use here.
class QuitWord {
 public:
  explicit QuitWord(IDispatch* application) : application_(application) {}
  ~QuitWord() {
    try {
      invoke(application_, DISPATCH_METHOD, L"Quit");
    } catch (...) {
    }
  }
  QuitWord(const QuitWord&) = delete;
  QuitWord& operator=(const QuitWord&) = delete;

 private:
  IDispatch* application_;
};

// Closes the opened document without saving when it goes.
class CloseDocument {
 public:
  explicit CloseDocument(IDispatch* document) : document_(document) {}
  ~CloseDocument() {
    try {
      std::vector<Variant> arguments;
      arguments.push_back(Variant::boolean(false));
      invoke(document_, DISPATCH_METHOD, L"Close", std::move(arguments));
    } catch (...) {
    }
  }
  CloseDocument(const CloseDocument&) = delete;
  CloseDocument& operator=(const CloseDocument&) = delete;

 private:
  IDispatch* document_;
};

void export_with_word(IDispatch* application, const std::filesystem::path& source,
                      const std::filesystem::path& output) {
  QuitWord quit(application);

  put_property(application, L"Visible", Variant::boolean(false));
  put_property(application, L"DisplayAlerts", Variant::integer(WD_ALERTS_NONE));
  put_property(application, L"AutomationSecurity", Variant::integer(MSO_AUTOMATION_SECURITY_FORCE_DISABLE));

  Dispatch documents = invoke(application, DISPATCH_PROPERTYGET, L"Documents").take_dispatch();

  std::vector<Variant> open_positional;
  open_positional.push_back(Variant::text(source.wstring()));
  std::vector<NamedArgument> open_named;
  open_named.push_back({L"ConfirmConversions", Variant::boolean(false)});
  open_named.push_back({L"ReadOnly", Variant::boolean(true)});
  open_named.push_back({L"AddToRecentFiles", Variant::boolean(false)});
  open_named.push_back({L"Visible", Variant::boolean(false)});
  Dispatch document = invoke(documents.get(), DISPATCH_METHOD | DISPATCH_PROPERTYGET, L"Open",
                             std::move(open_positional), std::move(open_named))
                          .take_dispatch();
  CloseDocument close(document.get());

  std::vector<Variant> export_positional;
  export_positional.push_back(Variant::text(output.wstring()));
  export_positional.push_back(Variant::integer(WD_EXPORT_FORMAT_PDF));
  invoke(document.get(), DISPATCH_METHOD, L"ExportAsFixedFormat", std::move(export_positional));
}

}  // namespace

void export_through_word(IDispatch* application, const std::filesystem::path& source,
                         const std::filesystem::path& output) {
  try {
    export_with_word(application, source, output);
  } catch (const ComFailure&) {
    throw InputConversionError(CONVERSION_FAILED);
  }
}

void convert_with_word(const std::filesystem::path& source, const std::filesystem::path& output) {
  ComApartment apartment;
  Dispatch application;
  try {
    CLSID word_class{};
    check(CLSIDFromProgID(L"Word.Application", &word_class));
    // A new local server instance of its own: a Word the user has open is
    // never attached to.
    check(CoCreateInstance(word_class, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                           reinterpret_cast<void**>(application.put())));
  } catch (const ComFailure&) {
    throw InputConversionError(CONVERSION_FAILED);
  }
  export_through_word(application.get(), source, output);
}

}  // namespace pdf_stamp::word
