#pragma once
// The digital signatures a PDF already carries: who signed, when, and whether
// the signed bytes are still the ones that were signed.
//
// A signature is a signature field (/FT /Sig, own or inherited) whose value
// /V is a signature dictionary, found through the form's /Fields (kids
// included) and through the widget annotations of the pages. Each is checked
// for integrity only: the digest over its /ByteRange against the CMS's
// message digest, and the CMS signature against the signer certificate the
// CMS carries. Whether that certificate chains to a trusted authority is not
// looked at. Damaged or unusual signature dictionaries are reported as
// unverifiable, never thrown.
//
// Functions keep no state; a QPDF belongs to the thread that uses it.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pdf_stamp/core/stamp_options.h"

class QPDF;

namespace pdf_stamp {

enum class SignatureStatus {
  Valid,                 // digest and signature match: "有效"
  ModifiedAfterSigning,  // the signed bytes no longer match: "签名后文件被改动"
  Unverifiable,          // anything else: "无法验证"
};

// "有效", "签名后文件被改动" or "无法验证".
const char* signature_status_text(SignatureStatus status);

struct SignatureInfo {
  std::string field_name;  // the field's full name (/T of it and its parents, dot-joined), UTF-8
  // The signer certificate's common name, else the dictionary's /Name, else
  // "未知签名人". UTF-8.
  std::string signer;
  // The CMS signing-time attribute, else the dictionary's /M; absent when
  // neither reads as a date. UTC.
  std::optional<std::chrono::sys_seconds> signing_time;
  // The byte ranges end at the end of the file: nothing was appended after
  // this signature.
  bool covers_whole_file = false;
  std::string sub_filter;  // /SubFilter without the slash ("adbe.pkcs7.detached"), or empty
  SignatureStatus status = SignatureStatus::Unverifiable;

  bool operator==(const SignatureInfo&) const = default;
};

// The signatures of the document `pdf` read from `file` (its bytes are what
// the ranges point into; it must be the file `pdf` was read from), in the
// order of the form's fields, then of the pages. Reads the page objects to
// reach widgets that the form does not list. Never throws for a damaged
// signature or form; only std::bad_alloc passes on.
std::vector<SignatureInfo> list_signatures(QPDF& pdf, const std::filesystem::path& file);

// The same for a file, opened with `password` (user or owner, as typed).
// Throws StampError when the file cannot be opened ("PDF 已加密，密码不正确或
// 未填写。", "无法读取 PDF：…").
std::vector<SignatureInfo> list_signatures(const std::filesystem::path& pdf,
                                           const std::string& password = {});

// One line for the fronts: "本文件有 1 个数字签名：Party A（有效）", several
// signatures separated by "；" ("本文件有 2 个数字签名：Party A（有效）；Party B
// （签名后文件被改动）"); empty for no signatures.
std::string signatures_summary(const std::vector<SignatureInfo>& signatures);

// The signing time as "2026-12-16 20:11 UTC"; empty when absent.
std::string signing_time_text(const std::optional<std::chrono::sys_seconds>& time);

// Whether a job rewrites its input whole rather than only adding to it:
// flattening, copy protection, or fewer output pages than input pages.
// Every signature of a rewritten input stops verifying.
bool job_rewrites_input(const StampOptions& options, int input_pages, int output_pages);

// The refusal of a job that would rewrite a signed input while the job does
// not allow breaking signatures (StampOptions::break_signatures). what() is
// "本文件带有 N 个数字签名（Party A、Party B）。展平、加密或删除页面会使这些签名失效。
// 是否继续？"; the fronts ask it as a question (default no) or report it as
// the file's failure.
class SignaturesWouldBreakError : public StampError {
 public:
  explicit SignaturesWouldBreakError(std::vector<SignatureInfo> signatures);
  const std::vector<SignatureInfo>& signatures() const { return signatures_; }

 private:
  std::vector<SignatureInfo> signatures_;
};

}  // namespace pdf_stamp
