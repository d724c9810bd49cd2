// Word driven through IDispatch, with a fake Word whose objects record every
// call: the order of the calls, their arguments (named ones by name), that
// the document is closed and Word quit after a failure as well, and that
// every object reference handed out is released.

#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pdf_stamp/input_conversion/input_conversion.h"
#include "pdf_stamp/input_conversion/word_automation_windows.h"
#include "windows_test_support.h"

namespace {

namespace fs = std::filesystem;
namespace wt = orvane::windows_testing;

// WideCharToMultiByte with length -1 counts the terminating null, so the string is sized one less;
// for L"ab" it reports 3 and the text holds 2 bytes, with the second call writing the terminator
// into the string's own null slot.
std::string utf8(const wchar_t* wide) {
  if (wide == nullptr) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length > 0 ? length - 1 : 0), '\0');
  if (length > 1) WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
  return text;
}

// Renders an argument the way it appears in the expected call strings; any type not listed here
// shows as "vt" plus its number, for example "vt9" for VT_DISPATCH.
std::string describe(const VARIANT& value) {
  switch (value.vt) {
    case VT_BOOL: return value.boolVal == VARIANT_FALSE ? "false" : "true";
    case VT_I4: return std::to_string(value.lVal);
    case VT_BSTR: return "\"" + utf8(value.bstrVal) + "\"";
    default: return "vt" + std::to_string(value.vt);
  }
}

// What the fake Word saw, shared by all its objects.
struct Recorder {
  std::vector<std::string> calls;        // "Application.Visible = false", "Documents.Open(...)"
  std::map<std::string, DISPID> ids;     // every name asked for, one id each
  std::string failing_member;            // this member answers E_FAIL
  int live_objects = 0;                  // objects handed out and not yet released

  // Ids are handed out from 1 in the order names are first asked for, so they stay positive and
  // never collide with DISPID_PROPERTYPUT; asking twice returns the same id.
  DISPID id_of(const std::string& name) {
    const auto found = ids.find(name);
    if (found != ids.end()) return found->second;
    const DISPID id = static_cast<DISPID>(ids.size()) + 1;
    ids.emplace(name, id);
    return id;
  }
  // The linear search is fine for the handful of names a test uses; an id never handed out comes
  // back as "?" rather than failing the call.
  std::string name_of(DISPID id) const {
    if (id == DISPID_PROPERTYPUT) return "=";
    for (const auto& [name, known] : ids)
      if (known == id) return name;
    return "?";
  }
};

// One automation object of the fake Word: "Application", "Documents" or
// "Document". Documents hands out Documents, Open hands out a Document.
class FakeObject : public IDispatch {
 public:
  // The count starts at zero, so whoever creates an object must AddRef it; only counted objects
  // take part in the leak check.
  FakeObject(std::string kind, Recorder& recorder, bool counted)
      : kind_(std::move(kind)), recorder_(recorder), counted_(counted) {
    if (counted_) ++recorder_.live_objects;
  }
  virtual ~FakeObject() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) {
      // The shared counter is decremented before the object deletes itself, so live_objects
      // reaches zero exactly when every handed-out Documents and Document is gone.
      if (counted_) --recorder_.live_objects;
      delete this;
    }
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // Every name is accepted and gets an id, so the fake never answers DISP_E_UNKNOWNNAME.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    for (UINT i = 0; i < count; ++i) ids[i] = recorder_.id_of(utf8(names[i]));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member_id, REFIID, LCID, WORD kind, DISPPARAMS* parameters,
                                   VARIANT* result, EXCEPINFO*, UINT*) override {
    const std::string member = recorder_.name_of(member_id);
    // Named arguments come first, positional ones after them in reverse.
    std::vector<std::string> named;
    // For Open with a path and four named arguments, cArgs is 5 and cNamedArgs is 4: rgvarg[0..3]
    // are the named values and rgvarg[4] is the path.
    for (UINT i = 0; i < parameters->cNamedArgs; ++i)
      named.push_back(recorder_.name_of(parameters->rgdispidNamedArgs[i]) + "=" + describe(parameters->rgvarg[i]));
    std::vector<std::string> positional;
    // Walks from the last slot down to the first positional one, which restores the caller's
    // left-to-right order.
    for (UINT i = parameters->cArgs; i > parameters->cNamedArgs; --i)
      positional.push_back(describe(parameters->rgvarg[i - 1]));

    std::string call = kind_ + "." + member;
    // The DISPID_PROPERTYPUT named argument of a put is not printed; only the single value is.
    if (kind == DISPATCH_PROPERTYPUT) {
      if (parameters->cArgs != 1) return DISP_E_BADPARAMCOUNT;
      call += " = " + describe(parameters->rgvarg[0]);
    } else if (kind == DISPATCH_PROPERTYGET) {
      call += " (get)";
    } else {
      std::string list;
      for (const std::string& argument : positional) list += (list.empty() ? "" : ", ") + argument;
      for (const std::string& argument : named) list += (list.empty() ? "" : ", ") + argument;
      call += "(" + list + ")";
    }
    // The call is logged before the failure check, so the failing call itself shows in the log.
    recorder_.calls.push_back(call);
    if (member == recorder_.failing_member) return E_FAIL;

    if (result != nullptr) VariantInit(result);
    // A new object starts at zero references and is AddRef'd once here; that reference belongs to
    // the caller, and releasing it is what brings live_objects back down.
    if (member == "Documents" || member == "Open") {
      if (result == nullptr) return E_INVALIDARG;
      result->vt = VT_DISPATCH;
      result->pdispVal = new FakeObject(member == "Documents" ? "Documents" : "Document", recorder_, true);
      result->pdispVal->AddRef();
    }
    return S_OK;
  }

  ULONG references() const { return references_; }

 private:
  std::string kind_;
  Recorder& recorder_;
  bool counted_;
  ULONG references_ = 0;
};

class WordAutomation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    // The application is created uncounted, so live_objects measures only the objects the code
    // under test obtained from it.
    application_ = new FakeObject("Application", recorder_, false);
    application_->AddRef();  // the caller's reference
  }
  void TearDown() override {
    // One reference left means export_through_word balanced every AddRef it made on the
    // application.
    EXPECT_EQ(application_->references(), 1u) << "the application reference is the caller's";
    application_->Release();
    CoUninitialize();
  }

  Recorder recorder_;
  FakeObject* application_ = nullptr;
  const fs::path source_ = wt::utf8_path("C:\\文档\\采购合同.docx");
  const fs::path output_ = wt::utf8_path("C:\\临时\\input.pdf");
};

// The prefix every run shares, in this order; the Open line shows the path first and then the
// named arguments in the order they were passed.
const std::vector<std::string> SETUP_CALLS = {
    "Application.Visible = false",
    "Application.DisplayAlerts = 0",
    "Application.AutomationSecurity = 3",
    "Application.Documents (get)",
    "Documents.Open(\"C:\\文档\\采购合同.docx\", ConfirmConversions=false, ReadOnly=true, "
    "AddToRecentFiles=false, Visible=false)",
};

TEST_F(WordAutomation, ExportsReadOnlyWithoutAlertsOrMacrosThenClosesAndQuits) {
  pdf_stamp::word::export_through_word(application_, source_, output_);
  std::vector<std::string> expected = SETUP_CALLS;
  expected.push_back("Document.ExportAsFixedFormat(\"C:\\临时\\input.pdf\", 17)");
  expected.push_back("Document.Close(false)");
  expected.push_back("Application.Quit()");
  EXPECT_EQ(recorder_.calls, expected);
  EXPECT_EQ(recorder_.live_objects, 0) << "an object reference was not released";
}

struct FailureCase {
  const char* name;
  const char* failing_member;
  // The count includes the failing call, because the fake logs a call before it answers E_FAIL.
  std::size_t calls_before;  // how many of the normal calls happen up to the failing one
  // Only the export case has a Document object, so only it expects a Close.
  bool document_opened;
};

class WordAutomationFailure : public WordAutomation, public ::testing::WithParamInterface<FailureCase> {};

// Whatever call fails, the user gets the one conversion message, an opened
// document is closed without saving, Word is told to quit, and nothing leaks.
TEST_P(WordAutomationFailure, ReportsTheConversionMessageAndCleansUp) {
  const FailureCase& row = GetParam();
  recorder_.failing_member = row.failing_member;
  try {
    pdf_stamp::word::export_through_word(application_, source_, output_);
    // An exception of any other type leaves the test body, and gtest reports it as a failure.
    ADD_FAILURE() << "no error";
  } catch (const pdf_stamp::InputConversionError& error) {
    EXPECT_STREQ(error.what(), "无法转换 Word 文件。请确认本机已安装 Microsoft Word，且文件未损坏或受密码保护。");
  }
  std::vector<std::string> all = SETUP_CALLS;
  all.push_back("Document.ExportAsFixedFormat(\"C:\\临时\\input.pdf\", 17)");
  // The expected log is the normal run cut off right after the failing call, followed by the
  // cleanup calls.
  std::vector<std::string> expected(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(row.calls_before));
  if (row.document_opened) expected.push_back("Document.Close(false)");
  expected.push_back("Application.Quit()");
  EXPECT_EQ(recorder_.calls, expected);
  EXPECT_EQ(recorder_.live_objects, 0) << "an object reference was not released";
}

// For Open the count of 5 ends at Open itself, so no Document exists to close; for
// ExportAsFixedFormat the count of 6 includes the export, and Close(false) follows it.
INSTANTIATE_TEST_SUITE_P(Calls, WordAutomationFailure,
                         ::testing::Values(FailureCase{"Visible", "Visible", 1, false},
                                           FailureCase{"Documents", "Documents", 4, false},
                                           FailureCase{"Open", "Open", 5, false},
                                           FailureCase{"Export", "ExportAsFixedFormat", 6, true}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
