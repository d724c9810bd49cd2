/*
 * Signs a PDF by appending one incremental revision after its unchanged bytes. sign_pdf reads the
 * input whole and opens it with qpdf. prepare_revision then runs the refusal checks and builds the
 * signature dictionary, the widget, the page's /Annots and the form entry into a DocumentChanges.
 * It has the revision written with /Contents zeroed and fills in /ByteRange. Only after that,
 * since /ByteRange lies inside the signed bytes, does sign_pdf sign everything outside /Contents
 * and write the hex into the reserved room. It then writes input plus revision to a temporary
 * file, reopens it with qpdf and moves it onto the output.
 */
#include "pdf_stamp/core/pdf_signing.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <QDateTime>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QUtil.hh>

#include "pdf_stamp/common/c_path.h"
#include "pdf_stamp/common/number_text.h"
#include "pdf_stamp/common/temp_file.h"
#include "pdf_stamp/core/artwork.h"
#include "pdf_stamp/core/incremental_writer.h"
#include "pdf_stamp/core/pdf_file.h"
#include "pdf_stamp/core/pdf_overlay.h"
#include "pdf_stamp/core/stamp_options.h"

namespace pdf_stamp {

namespace fs = std::filesystem;
using QOH = QPDFObjectHandle;

namespace {

// Room in /ByteRange for each number: up to ten digits (files below 10 GB).
constexpr const char* BYTE_RANGE_PLACEHOLDER = "[0 9999999999 9999999999 9999999999]";
// Raised both when appendable_reason finds a reason and when append_revision throws
// AppendNotPossible.
constexpr const char* NEEDS_REPAIR =
    "此 PDF 的文件结构需要修复，无法在其后追加数字签名；请先重新生成此文件。";
// Print (bit 3) and Locked (bit 8): printed, never moved or deleted by a viewer.
constexpr int WIDGET_FLAGS = 4 | 128;
// Standard security handler permission bits (1-based, as the format counts).
constexpr int MODIFY_ANNOTATIONS_BIT = 6;
// Checked from revision 3 on; older handlers have no such bit, so bit 6 decides instead.
constexpr int FILL_FORMS_BIT = 9;

// Helvetica's advance widths (of 1000) of the characters a date uses.
double helvetica_width(char c) { return c == '-' ? 333.0 : 556.0; }

// Three decimals through the project's decimal writer, used for every number put into content
// streams and rectangles.
std::string number(double value) { return text::decimal_text(value, 3); }

// A PDF array of numbers, written by the locale-free writer.
QOH number_array(std::initializer_list<double> values) {
  std::vector<QOH> items;
  for (double value : values) items.push_back(QOH::newReal(number(value)));
  return QOH::newArray(items);
}

// Pads one digit with a leading zero (5 gives "05"); longer numbers pass unchanged.
std::string two_digits(long long value) {
  std::string text = std::to_string(value);
  return text.size() < 2 ? "0" + text : text;
}

// The calendar date and time of day that local_time derives for one instant at one UTC offset.
struct LocalTime {
  std::chrono::year_month_day date;
  std::chrono::hh_mm_ss<std::chrono::seconds> clock{std::chrono::seconds{0}};
};

// floor rather than a cast keeps instants before the epoch on the right day, and the remainder is
// always in [0, 24h).
LocalTime local_time(std::chrono::sys_seconds time, std::chrono::minutes utc_offset) {
  const std::chrono::sys_seconds shifted = time + utc_offset;
  const auto day = std::chrono::floor<std::chrono::days>(shifted);
  return {std::chrono::year_month_day{day}, std::chrono::hh_mm_ss<std::chrono::seconds>{shifted - day}};
}

// Only the date part, dash-separated; this is the text drawn in the appearance and measured with
// helvetica_width.
std::string date_text(std::chrono::sys_seconds time, std::chrono::minutes utc_offset) {
  const LocalTime local = local_time(time, utc_offset);
  return std::to_string(static_cast<int>(local.date.year())) + "-" +
         two_digits(static_cast<unsigned>(local.date.month())) + "-" +
         two_digits(static_cast<unsigned>(local.date.day()));
}

// QDateTime reports the offset in seconds at that instant, so daylight saving at the signing time
// is honoured; whole minutes are kept.
std::chrono::minutes system_utc_offset(std::chrono::sys_seconds time) {
  const QDateTime local = QDateTime::fromSecsSinceEpoch(time.time_since_epoch().count());
  return std::chrono::minutes{local.offsetFromUtc() / 60};
}

// The page of zero-based `index`, found by descending the page tree along
// /Count (reading only the nodes on the way, not every page).
QOH page_at(QPDF& pdf, int index) {
  // Example: /Kids is [node /Count 3, leaf, node /Count 5] and index is 4. The first node is
  // skipped (index 1), the leaf is skipped (index 0), and the third node is entered because 0 < 5.
  // The depth bound stops a cyclic tree.
  QOH node = pdf.getRoot().getKey("/Pages");
  for (int depth = 0; depth < MAX_PAGE_TREE_DEPTH && node.isDictionary(); ++depth) {
    QOH kids = node.getKey("/Kids");
    if (!kids.isArray()) break;
    bool descended = false;
    for (int i = 0; i < kids.getArrayNItems() && !descended; ++i) {
      QOH kid = kids.getArrayItem(i);
      if (!kid.isDictionary()) continue;
      if (kid.getKey("/Kids").isArray()) {
        QOH count = kid.getKey("/Count");
        // A node with no integer /Count counts as empty, so the search passes over it rather than
        // descending.
        const long long pages = count.isInteger() ? count.getIntValue() : 0;
        if (index < pages) {
          node = kid;
          descended = true;
        } else {
          index -= static_cast<int>(pages);
        }
      } else if (index == 0) {
        return kid;
      } else {
        --index;
      }
    }
    // No kid took the index: the tree holds fewer pages than its counts claim, which ends in the
    // throw below.
    if (!descended) break;
  }
  throw SigningError("无法在 PDF 的页面树中找到签名所在的页面。");
}

int page_count(QPDF& pdf) {
  QOH pages = pdf.getRoot().getKey("/Pages");
  QOH count = pages.isDictionary() ? pages.getKey("/Count") : QOH::newNull();
  // A missing or non-integer /Count gives 0, which later makes every page index out of range.
  return count.isInteger() ? static_cast<int>(count.getIntValue()) : 0;
}

void check_permissions(QPDF& pdf) {
  int revision = 0;
  int permissions = 0;
  if (!pdf.isEncrypted(revision, permissions)) return;
  // Revision 3 and later: bit 9 gives 1u << 8 = 256; below that, bit 6 gives 32.
  const int bit = revision >= 3 ? FILL_FORMS_BIT : MODIFY_ANNOTATIONS_BIT;
  if ((static_cast<unsigned>(permissions) & (1u << (bit - 1))) == 0)
    throw SigningError("此 PDF 的权限设置（如“仅允许打印”）不允许填写表单和签名，无法加入数字签名。");
}

// A certification signature that allows no change at all (DocMDP, /P 1)
// forbids later signatures too: one would break it.
void check_certification(QPDF& pdf) {
  // Only /P 1 refuses; levels 2 and 3 allow signatures, and a missing or malformed /DocMDP entry
  // lets signing go on.
  QOH perms = pdf.getRoot().getKey("/Perms");
  QOH certification = perms.isDictionary() ? perms.getKey("/DocMDP") : QOH::newNull();
  QOH references = certification.isDictionary() ? certification.getKey("/Reference") : QOH::newNull();
  if (!references.isArray()) return;
  for (QOH reference : references.aitems()) {
    QOH parameters = reference.isDictionary() ? reference.getKey("/TransformParams") : QOH::newNull();
    QOH level = parameters.isDictionary() ? parameters.getKey("/P") : QOH::newNull();
    if (level.isInteger() && level.getIntValue() == 1)
      throw SigningError("此 PDF 带有不允许任何更改的认证签名，再加入签名会使其失效，无法签名。");
  }
}

// "Signature1", "Signature2" … : the first name no top-level field has.
std::string new_field_name(QPDF& pdf) {
  // Only top-level /T names are collected, not those of /Kids. With Signature1 and Signature3
  // taken, the loop returns Signature2.
  std::set<std::string> taken;
  // qpdf warns about a key looked up in a non-dictionary, and a warning makes
  // the appender refuse the file: look only where there is a dictionary.
  QOH form = pdf.getRoot().getKey("/AcroForm");
  QOH fields = form.isDictionary() ? form.getKey("/Fields") : QOH::newNull();
  if (fields.isArray())
    for (QOH field : fields.getArrayAsVector())
      if (field.isDictionary() && field.getKey("/T").isString()) taken.insert(field.getKey("/T").getUTF8Value());
  for (int n = 1;; ++n)
    if (!taken.contains("Signature" + std::to_string(n))) return "Signature" + std::to_string(n);
}

// `array`'s items (none when it is no array) with `item` added, as a new
// direct array: a new object may sit in a direct array of the document.
QOH with_item(QOH array, QOH item) {
  std::vector<QOH> items;
  if (array.isArray()) items = array.getArrayAsVector();
  items.push_back(item);
  return QOH::newArray(items);
}

void add_to_form(DocumentChanges& changes, QOH widget) {
  // Two cases. An indirect /AcroForm dictionary is edited in place and marked changed on its own.
  // A direct or missing one lives inside the catalog, so a copy is put into the root and the
  // catalog is marked changed instead.
  QOH root = changes.document().getRoot();
  QOH form = root.getKey("/AcroForm");
  const auto fill = [&](QOH dictionary) {
    dictionary.replaceKey("/Fields", with_item(dictionary.getKey("/Fields"), widget));
    QOH flags = dictionary.getKey("/SigFlags");
    // Bits 1 and 2 (signatures exist, append only) are added to whatever flags were already set.
    dictionary.replaceKey("/SigFlags", QOH::newInteger((flags.isInteger() ? flags.getIntValue() : 0) | 3));
  };
  if (form.isDictionary() && form.isIndirect()) {
    fill(form);
    changes.mark_changed(form);
    return;
  }
  // shallowCopy keeps the catalog's existing entries (such as /DA or /DR) while the new /Fields
  // and /SigFlags go into the copy.
  QOH own = form.isDictionary() ? form.shallowCopy() : QOH::newDictionary();
  fill(own);
  root.replaceKey("/AcroForm", own);
  changes.mark_changed(root);
}

// The appearance form: the seal and the date centred in a band below it, or
// above it with `date_above`.
QOH appearance_stream(QPDF& fresh, const SignatureAppearance& appearance, const std::optional<std::string>& date,
                      double band_pt, bool date_above) {
  // The form is the seal's height plus one band tall; the seal sits at y = band with the date in
  // [0, band], or at y = 0 with the date starting at the seal's top.
  const double seal_y = date_above ? 0.0 : band_pt;
  const double date_y = date_above ? appearance.rect_pt.height : 0.0;
  const double width = appearance.rect_pt.width;
  const double height = appearance.rect_pt.height + band_pt;
  QOH resources = QOH::newDictionary();
  std::string ops;
  if (!appearance.image.empty()) {
    // The seal goes through the stamping engine's loader, so opacity and rotation match a stamped
    // image; an empty path draws the date only.
    QOH image = make_image_xobject(fresh, _load_stamp(appearance.image, appearance.opacity, appearance.rotation_degrees));
    resources.replaceKey("/XObject", QOH::newDictionary({{"/Seal", image}}));
    ops += "q " + number(width) + " 0 0 " + number(appearance.rect_pt.height) + " 0 " + number(seal_y) +
           " cm /Seal Do Q\n";
  }
  if (date) {
    // Example: width 100 pt gives a band of 16.8 pt and 12 pt text. Ten date characters measure
    // (8·556 + 2·333)·12/1000 = 61.368 pt, so the text starts at (100 − 61.368)/2 = 19.316 pt.
    const double size_pt = band_pt / 1.4;
    double text_width = 0.0;
    for (char c : *date) text_width += helvetica_width(c) * size_pt / 1000.0;
    resources.replaceKey("/Font", QOH::parse("<< /Helv << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                                             "/Encoding /WinAnsiEncoding >> >>"));
    ops += "BT 0 g /Helv " + number(size_pt) + " Tf " + number((width - text_width) / 2) + " " +
           number(date_y + band_pt * 0.3) + " Td (" + *date + ") Tj ET\n";
  }
  QOH stream = QOH::newStream(&fresh, ops);
  QOH dictionary = stream.getDict();
  dictionary.replaceKey("/Type", QOH::newName("/XObject"));
  dictionary.replaceKey("/Subtype", QOH::newName("/Form"));
  // The BBox covers the seal and the band together, matching the widget's /Rect size set in
  // prepare_revision.
  dictionary.replaceKey("/BBox", number_array({0, 0, width, height}));
  dictionary.replaceKey("/Resources", resources);
  return stream;
}


// Uppercase, two digits per byte, high nibble first: byte 0x3F gives "3F".
std::string hex_text(std::string_view bytes) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    text.push_back(DIGITS[byte >> 4]);
    text.push_back(DIGITS[byte & 0x0F]);
  }
  return text;
}

std::string read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw SigningError("无法读取要签名的 PDF：" + file.filename().string());
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // bad() catches a read that failed part way, which the iterator range alone would end silently.
  if (in.bad()) throw SigningError("无法读取要签名的 PDF：" + file.filename().string());
  return bytes;
}

void write_whole(const fs::path& file, std::string_view head, std::string_view tail) {
  struct Closer {
    void operator()(FILE* f) const { std::fclose(f); }
  };
  // The path goes through c_library_path so the C library can open names that are not plain narrow
  // strings.
  std::unique_ptr<FILE, Closer> out(QUtil::safe_fopen(c_library_path(file).c_str(), "wb"));
  const bool written = std::fwrite(head.data(), 1, head.size(), out.get()) == head.size() &&
                       std::fwrite(tail.data(), 1, tail.size(), out.get()) == tail.size() &&
                       std::fflush(out.get()) == 0;
  // release hands the handle to fclose directly, so its result is checked and the Closer does not
  // close it a second time.
  const bool closed = std::fclose(out.release()) == 0;
  if (!written || !closed)
    throw std::filesystem::filesystem_error("cannot write signed PDF", file,
                                            std::error_code(errno, std::generic_category()));
}

// Puts the real byte range into the "[…]" after "/ByteRange" inside
// `object` (a span of `revision`), padded with blanks to the placeholder's
// length.
void patch_byte_range(std::string& revision, std::uint64_t revision_offset, const ByteSpan& object,
                      const std::array<std::uint64_t, 4>& range) {
  // The object's span is an offset into the whole file; subtracting the revision's offset (the
  // original's size) makes it an index into `revision`.
  const std::size_t start = static_cast<std::size_t>(object.offset - revision_offset);
  const std::size_t key = revision.find("/ByteRange", start);
  const std::size_t open = key == std::string::npos ? key : revision.find('[', key);
  const std::size_t close = open == std::string::npos ? open : revision.find(']', open);
  // The brackets must lie inside the signature object's own span, so a /ByteRange elsewhere in the
  // revision is never patched.
  if (close == std::string::npos || close > start + object.size) throw SigningError("无法生成数字签名：签名字典写入异常。");
  std::string text = std::to_string(range[0]) + " " + std::to_string(range[1]) + " " + std::to_string(range[2]) +
                     " " + std::to_string(range[3]);
  // The room is whatever the writer put between the brackets; padding with blanks keeps every
  // later offset, including /Contents, where it was measured.
  const std::size_t room = close - open - 1;
  if (text.size() > room) throw SigningError("无法生成数字签名：文件过大。");
  text.resize(room, ' ');
  revision.replace(open + 1, room, text);
}

// The written file must be exactly the bytes meant (a full disk may cut it
// short without an error) and open in qpdf without recovery, reading its
// cross-reference sections only, so the check costs the same on any length.
void verify_signed(const fs::path& file, const std::string& password, std::uint64_t size) {
  // The expected size is original plus revision, compared before parsing so a truncated file is
  // reported as a write failure.
  if (fs::file_size(file) != size) throw SigningError(_write_failure_message(std::runtime_error("incomplete")));
  // The input may have opened with no password although one was given (see
  // _open_pdf_file); its signed revision keeps that encryption.
  for (const std::string& candidate : {password, std::string()}) {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.setAttemptRecovery(false);
    try {
      pdf.processFile(c_library_path(file).c_str(), candidate.c_str());
      return;
    } catch (const QPDFExc& error) {
      // A password refusal moves on to the empty password only when a non-empty one was tried; a
      // refusal of the empty one ends as a check failure.
      if (error.getErrorCode() == qpdf_e_password && !candidate.empty()) continue;
      throw SigningError("签名后的文件未通过检查（" + _pdf_failure_reason(error) + "）");
    } catch (const std::exception& error) {
      if (_is_file_system_error(error)) throw;
      throw SigningError("签名后的文件未通过检查（" + _pdf_failure_reason(error) + "）");
    }
  }
}

}  // namespace

std::string pdf_date(std::chrono::sys_seconds time, std::chrono::minutes utc_offset) {
  const LocalTime local = local_time(time, utc_offset);
  const long long offset = utc_offset.count();
  // Example: an offset of −330 minutes gives magnitude 330, written as "-05'30'"; the sign comes
  // from the offset, not the magnitude.
  const long long magnitude = offset < 0 ? -offset : offset;
  return "D:" + std::to_string(static_cast<int>(local.date.year())) +
         two_digits(static_cast<unsigned>(local.date.month())) + two_digits(static_cast<unsigned>(local.date.day())) +
         two_digits(local.clock.hours().count()) + two_digits(local.clock.minutes().count()) +
         two_digits(local.clock.seconds().count()) + (offset < 0 ? "-" : "+") + two_digits(magnitude / 60) + "'" +
         two_digits(magnitude % 60) + "'";
}

std::size_t signature_room_bytes(const SigningCredential& credential) {
  // Negative sizes (lengths OpenSSL could not report) count as 0. Example: a 256-byte key and a
  // 1200-byte certificate with no chain give 4096 + 256 + 1200 = 5552, rounded up to 6144.
  std::size_t bytes = 4096 + static_cast<std::size_t>(std::max(0, EVP_PKEY_get_size(credential.key())));
  bytes += static_cast<std::size_t>(std::max(0, i2d_X509(credential.certificate(), nullptr)));
  for (X509* extra : credential.chain()) bytes += static_cast<std::size_t>(std::max(0, i2d_X509(extra, nullptr)));
  // Rounds up to a whole KiB: (5552 + 1023) / 1024 · 1024 = 6144.
  return (bytes + 1023) / 1024 * 1024;
}

namespace {

// The revision to append: its bytes with the /ByteRange filled in and
// /Contents still zeros, and where /Contents lies in the whole file.
struct PreparedRevision {
  // The revision's own bytes, not including the original's.
  std::string bytes;
  // Offset and size in the whole output file, including one delimiter byte on each side of the hex
  // digits.
  ByteSpan contents;
};

PreparedRevision prepare_revision(QPDF& pdf, const fs::path& input, std::string_view original,
                                  const SigningCredential& credential, const PdfSignatureRequest& request,
                                  std::chrono::sys_seconds signing_time, std::chrono::minutes utc_offset) {
  // All refusals come before any change is built, so a refused document leaves no partial objects
  // behind.
  check_permissions(pdf);
  check_certification(pdf);
  if (appendable_reason(input, pdf)) throw SigningError(NEEDS_REPAIR);
  const int pages = page_count(pdf);
  const int page_index = request.appearance ? request.appearance->page_index : 0;
  // pages is 0 when the root's /Count is unreadable, which refuses even page 0.
  if (page_index < 0 || page_index >= pages)
    throw SigningError("签名所在的页码超出文档页数（共 " + std::to_string(pages) + " 页）。");

  DocumentChanges changes(pdf, WriteMode::Append);
  QPDF& fresh = changes.new_objects();

  QOH signature = QOH::newDictionary();
  signature.replaceKey("/Type", QOH::newName("/Sig"));
  signature.replaceKey("/Filter", QOH::newName("/Adobe.PPKLite"));
  signature.replaceKey("/SubFilter", QOH::newName("/ETSI.CAdES.detached"));
  signature.replaceKey("/ByteRange", QOH::parse(BYTE_RANGE_PLACEHOLDER));
  // Zero bytes of the reserved length, so the written string already has the final size and
  // filling it in later moves no offset.
  signature.replaceKey("/Contents", QOH::newString(std::string(signature_room_bytes(credential), '\0')));
  signature.replaceKey("/M", QOH::newString(pdf_date(signing_time, utc_offset)));
  const std::string signer = credential.info().subject_common_name;
  if (!signer.empty()) signature.replaceKey("/Name", QOH::newUnicodeString(signer));
  if (!request.reason.empty()) signature.replaceKey("/Reason", QOH::newUnicodeString(request.reason));
  if (!request.location.empty()) signature.replaceKey("/Location", QOH::newUnicodeString(request.location));
  // Made indirect in the new-objects document so that the written revision reports the signature's
  // span and its /Contents span.
  signature = fresh.makeIndirectObject(signature);

  QOH page = page_at(pdf, page_index);
  QOH widget = QOH::newDictionary();
  widget.replaceKey("/Type", QOH::newName("/Annot"));
  widget.replaceKey("/Subtype", QOH::newName("/Widget"));
  widget.replaceKey("/FT", QOH::newName("/Sig"));
  // The widget doubles as the field: /FT, /T and /V sit on the annotation itself, with no separate
  // parent field.
  widget.replaceKey("/T", QOH::newUnicodeString(new_field_name(pdf)));
  widget.replaceKey("/V", signature);
  widget.replaceKey("/F", QOH::newInteger(WIDGET_FLAGS));
  if (request.appearance) {
    const SignatureAppearance& appearance = *request.appearance;
    const RectPt& rect = appearance.rect_pt;
    if (!(std::isfinite(rect.x) && std::isfinite(rect.y) && rect.width > 0 && rect.height > 0 &&
          std::isfinite(rect.width) && std::isfinite(rect.height)))
      throw SigningError("签名外观的位置或大小无效。");
    QPDFPageObjectHelper helper(page);
    const PageBox visible = page_visible_box(helper);
    const std::optional<std::string> date =
        appearance.show_date ? std::optional(date_text(signing_time, utc_offset)) : std::nullopt;
    const double band = date ? signature_date_band_pt(rect.width) : 0.0;
    const double llx = visible.llx + rect.x;
    // The date goes under the seal, or over it when the line would fall
    // below the visible page (a seal against the bottom edge).
    const bool date_above = band > 0.0 && rect.y < band;
    // Example: band 16.8 and rect.y 10 put the date above, with lly at visible.lly + 10. With
    // rect.y 30 the rectangle starts at 30 − 16.8 = 13.2 above the visible box.
    const double lly = visible.lly + rect.y - (date_above ? 0.0 : band);
    widget.replaceKey("/Rect", number_array({llx, lly, llx + rect.width, lly + rect.height + band}));
    widget.replaceKey("/AP",
                      QOH::newDictionary({{"/N", appearance_stream(fresh, appearance, date, band, date_above)}}));
  } else {
    // An invisible signature still carries an empty form XObject as /AP /N with a zero rectangle.
    widget.replaceKey("/Rect", QOH::parse("[0 0 0 0]"));
    QOH empty = QOH::newStream(&fresh, "");
    empty.getDict().replaceKey("/Type", QOH::newName("/XObject"));
    empty.getDict().replaceKey("/Subtype", QOH::newName("/Form"));
    empty.getDict().replaceKey("/BBox", QOH::parse("[0 0 0 0]"));
    widget.replaceKey("/AP", QOH::newDictionary({{"/N", empty}}));
  }
  widget = fresh.makeIndirectObject(widget);

  // The page's /Annots is replaced by a new direct array, so only the page object is rewritten,
  // whatever /Annots was before.
  page.replaceKey("/Annots", with_item(page.getKey("/Annots"), widget));
  changes.mark_changed(page);
  add_to_form(changes, widget);

  PreparedRevision prepared;
  AppendedRevision written;
  try {
    written = append_revision(original, changes, prepared.bytes);
  } catch (const AppendNotPossible&) {
    throw SigningError(NEEDS_REPAIR);
  }
  const WrittenObject* entry = written.find(signature);
  // Without the /Contents span the hex could not be placed, so a missing entry refuses the job.
  if (entry == nullptr || !entry->signature_contents) throw SigningError("无法生成数字签名：签名字典写入异常。");
  prepared.contents = *entry->signature_contents;
  const std::uint64_t after = prepared.contents.offset + prepared.contents.size;
  const std::uint64_t total = original.size() + prepared.bytes.size();
  // Example: original 100000 bytes, revision 20000, /Contents at 102000 with size 16386. That
  // gives after = 118386, and the range becomes [0 102000 118386 1614].
  patch_byte_range(prepared.bytes, original.size(), entry->span, {0, prepared.contents.offset, after, total - after});
  return prepared;
}

}  // namespace

void sign_pdf(const fs::path& input, const fs::path& output, const SigningCredential& credential,
              const PdfSignatureRequest& request) {
  const std::chrono::sys_seconds signing_time =
      request.signing_time.value_or(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  const std::chrono::minutes utc_offset = request.utc_offset.value_or(system_utc_offset(signing_time));
  // Checked against the signing time actually written, before the input is even read.
  check_certificate_for_signing(credential.info(), signing_time);

  const std::string original = read_whole(input);
  PreparedRevision prepared;
  try {
    std::unique_ptr<QPDF> pdf = _open_input_pdf(input, request.password);
    prepared = prepare_revision(*pdf, input, original, credential, request, signing_time, utc_offset);
  } catch (const StampError& error) {
    // Seal-image errors from the stamping engine surface as SigningError, keeping sign_pdf to one
    // error type.
    throw SigningError(error.what());
  } catch (const QPDFExc& error) {
    throw SigningError(std::string("无法读取 PDF：") + error.what());
  }
  std::string& revision = prepared.bytes;

  // The signed bytes: everything but the /Contents string.
  const std::size_t contents_in_revision = static_cast<std::size_t>(prepared.contents.offset - original.size());
  const std::size_t after_in_revision = contents_in_revision + static_cast<std::size_t>(prepared.contents.size);
  const std::array<std::string_view, 3> pieces = {
      std::string_view(original), std::string_view(revision).substr(0, contents_in_revision),
      std::string_view(revision).substr(after_in_revision)};
  const std::string hex = hex_text(cades_detached_signature(credential, pieces));
  // Two bytes are reserved for the delimiters; the hex starts one byte in, and any zeros left over
  // stay as padding.
  if (hex.size() + 2 > prepared.contents.size) throw SigningError("无法生成数字签名：签名超出预留的空间。");
  revision.replace(contents_in_revision + 1, hex.size(), hex);

  try {
    // The temporary file sits in the output's own directory, so the final move replaces the output
    // whole and `output` may equal `input`.
    TempFile temporary(output.has_parent_path() ? output.parent_path() : fs::path("."), ".pdf");
    write_whole(temporary.path(), original, revision);
    // Verification runs on the temporary file, so a bad result never replaces the output.
    verify_signed(temporary.path(), request.password, original.size() + revision.size());
    temporary.move_to(output);
  } catch (const std::exception& error) {
    if (_is_file_system_error(error)) throw SigningError(_write_failure_message(error));
    throw;
  }
}

// Example: width 100 gives 12 × 1.4 = 16.8 pt, and width 30 gives 3.6, raised to 6, so 8.4 pt.
// Text is band / 1.4, between 6 and 12 pt.
double signature_date_band_pt(double width_pt) { return std::clamp(width_pt * 0.12, 6.0, 12.0) * 1.4; }

}  // namespace pdf_stamp
