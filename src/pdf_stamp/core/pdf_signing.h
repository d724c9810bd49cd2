#pragma once
// Signing a finished PDF (PAdES baseline B-B): the output is the input's
// bytes unchanged, followed by one appended revision that adds a signature
// field (/FT /Sig, listed in the catalog's /AcroForm /Fields, /SigFlags 3)
// whose widget is also its annotation on a page, and the signature
// dictionary (/Type /Sig /Filter /Adobe.PPKLite /SubFilter
// /ETSI.CAdES.detached, /M the signing time, /Reason and /Location when
// given). Its /ByteRange covers the whole output except the /Contents hex
// string, which holds the detached CMS (see cades_signature.h). Signatures
// already in the input stay valid, since no byte of it changes, and the
// output can be signed again the same way by the next party.
//
// The appearance: with a seal, the widget's /Rect is the seal's rectangle on
// its page (widened downwards by one line when the date is shown) and its
// /AP /N draws the seal image (and the date under it); without one, the
// signature is invisible (/Rect [0 0 0 0] on the first page).
//
// Encrypted inputs are signed in their own encryption, when their
// permissions allow filling in forms and signing (bit 9 of /P). The
// print-only protection of this program denies that bit, so a protected
// output is refused ("…仅允许打印…"), and a job must not ask for both.
//
// Stateless and synchronous; the caller picks the thread. Throws
// SigningError; StampError from the seal image.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "pdf_stamp/common/signing_credential.h"
#include "pdf_stamp/core/cades_signature.h"
#include "pdf_stamp/core/geometry.h"

namespace pdf_stamp {

// The refusal of a job that asks for both a digital signature and the
// print-only protection (flattening and protecting run before signing, and
// the protection forbids signing); jobs check it before anything is written.
inline constexpr const char* SIGNING_WITH_PRINT_ONLY_REFUSAL =
    "数字签名不能与“仅允许打印”保护同时使用：该保护不允许在文件中签名。请取消其中一项。";

// Where a signature shows, as a seal.
struct SignatureAppearance {
  int page_index = 0;  // zero-based page of the output
  // The seal's rectangle in page points from the lower-left corner of the
  // page's visible box (as the stamping engine places images), y upwards.
  // The page is expected to have no display rotation (the engine folds it
  // into the pages it stamps).
  RectPt rect_pt;
  std::filesystem::path image;  // the seal's image file (drawn as the stamping engine loads it)
  double opacity = 1.0;         // as the stamp's: 0 to 1
  double rotation_degrees = 0.0;  // as the stamp's: clockwise
  bool show_date = false;       // the signing date (local, "YYYY-MM-DD") in one line under the seal

  bool operator==(const SignatureAppearance&) const = default;
};

struct PdfSignatureRequest {
  std::string reason;    // 签署原因; empty for none
  std::string location;  // 签署地点; empty for none
  std::optional<SignatureAppearance> appearance;  // none: an invisible signature
  std::string password;  // opens an encrypted input; used exactly as typed
  // The signing time written to /M (and shown as the date): now when absent.
  std::optional<std::chrono::sys_seconds> signing_time;
  // The signer's offset from UTC for /M and the date: the system's local
  // offset at the signing time when absent.
  std::optional<std::chrono::minutes> utc_offset;

  bool operator==(const PdfSignatureRequest&) const = default;
};

// Room reserved for the CMS in /Contents, in bytes (twice as many hex
// digits): enough for the signature, the chain the credential holds and what
// an archive timestamp may add later.
std::size_t signature_room_bytes(const SigningCredential& credential);

// Signs `input` (a finished PDF) into `output`, which is replaced whole or
// not at all (written beside it under a temporary name, checked, renamed);
// `output` may be `input`. Refused before anything is written: a certificate
// outside its validity, a document whose permissions forbid signing, a page
// index beyond the document, a file whose structure needs repair (qpdf
// warned while reading it) or that cannot take an appended revision.
void sign_pdf(const std::filesystem::path& input, const std::filesystem::path& output,
              const SigningCredential& credential, const PdfSignatureRequest& request);

// The height in points of the date line of a seal `width_pt` wide. The line
// goes under the seal, or over it when it would fall below the page's
// visible box (the seal's lower edge closer to it than this height).
double signature_date_band_pt(double width_pt);

// "D:YYYYMMDDHHmmSS+HH'mm'" for `time` at `utc_offset` (a PDF date).
std::string pdf_date(std::chrono::sys_seconds time, std::chrono::minutes utc_offset);

}  // namespace pdf_stamp
