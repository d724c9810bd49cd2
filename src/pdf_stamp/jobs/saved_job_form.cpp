/*
 * Converts between the window's JobFormState and a SavedJob. Saving first runs the same checks as
 * a stamping run, then replaces labels with table values and the seal and signatures with names in
 * their libraries. A certificate is replaced by a portable name, so a saved job does not depend on
 * the labels or file paths of one computer. Loading does the reverse: it resolves the names
 * through the libraries, turns values back into labels and numbers back into text. It also moves
 * text-anchored placements into their own lists. Either direction throws JobFileError for anything
 * a saved job cannot record or that a library lacks.
 */
#include "pdf_stamp/jobs/saved_job_form.h"

#include <charconv>
#include <system_error>

#include "pdf_stamp/common/number_text.h"
#include "pdf_stamp/common/unicode_text.h"
#include "pdf_stamp/jobs/labels.h"
#include "pdf_stamp/stores/certificate_store.h"
#include "pdf_stamp/stores/store_files.h"

namespace pdf_stamp::jobs {

namespace fs = std::filesystem;

namespace {

// The certificate `id` as a saved job names it: its subject's name when no
// other certificate of the store shares it (the same on every computer that
// imported it), else the id itself.
std::string certificate_name(const std::string& id) {
  // A fresh store is opened on each call.
  const CertificateStore store;
  const std::optional<CertificateEntry> entry = store.find(id);
  // Unknown ids and certificates without a subject name are saved by id.
  if (!entry || entry->info.subject_common_name.empty()) return id;
  try {
    // Looking up by the subject name finds this same certificate only when that name is unique. A
    // shared name makes find throw CertificateStoreError, which is caught below.
    const std::optional<CertificateEntry> by_name = store.find(entry->info.subject_common_name);
    if (by_name && by_name->id == entry->id) return entry->info.subject_common_name;
  } catch (const CertificateStoreError&) {
    // Several certificates share the name: the id tells them apart.
  }
  return id;
}

// Whether two paths name the same file (both must exist).
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code error;
  // The error_code overload does not throw. A path that does not exist sets the error, so it never
  // counts as the same file.
  const bool same = fs::equivalent(a, b, error);
  return !error && same;
}

double number_of(const std::string& text) {
  // _build_stamp_options has read every number already; this cannot fail.
  return parse_form_number(text).value_or(0.0);
}

// A label read from the form that is missing from its table throws UnknownLabelError. A value read
// from a job file that is missing throws JobFileError (label_of_value).
std::string value_of_label(std::span<const LabelValue> table, const std::string& label) {
  return label_value(table, label);
}

std::string label_of_value(std::span<const LabelValue> table, const std::string& value) {
  if (std::optional<std::string> label = find_label_of(table, value)) return *label;
  throw JobFileError("盖章方案中的取值无效：" + value);
}

// A saved job holds the short values, not the window's labels, for the output page mode.
const std::pair<std::string_view, std::string_view> PAGE_MODES[] = {
    {OUTPUT_PAGE_MODE_AUTO, "auto"}, {OUTPUT_PAGE_MODE_MANUAL, "manual"}, {OUTPUT_PAGE_MODE_ALL, "all"}};

std::string page_mode_value(const std::string& label) {
  for (const auto& [mode_label, value] : PAGE_MODES)
    if (mode_label == label) return std::string(value);
  // Refused with the same StampError message as output_page_count_of.
  throw StampError("不支持的导出页面模式。");
}

std::string page_mode_label(const std::string& value) {
  for (const auto& [label, mode_value] : PAGE_MODES)
    if (mode_value == value) return std::string(label);
  throw JobFileError("盖章方案中的取值无效：" + value);
}

// A field-by-field copy between the core anchor and its saved form; saved_anchor is the reverse.
TextAnchor text_anchor(const SavedAnchor& saved) {
  return TextAnchor{saved.text, saved.occurrence, saved.offset_x_mm, saved.offset_y_mm, saved.skip_if_missing};
}

SavedAnchor saved_anchor(const TextAnchor& anchor) {
  return SavedAnchor{anchor.text, anchor.occurrence, anchor.offset_x_mm, anchor.offset_y_mm, anchor.skip_if_missing};
}

// The pages, width and position a window entry shares with a saved stamp or
// signature, and back (placement_of).
template <typename Placement>
SavedPlacement saved_placement_of(const Placement& placement) {
  // Only the shared fields are copied; the signer name and image path are set by the caller.
  SavedPlacement saved;
  saved.pages = placement.page_range;
  saved.width = placement.width_value;
  saved.position = placement.position;
  saved.x_ratio = placement.custom_x_ratio;
  saved.y_ratio = placement.custom_y_ratio;
  return saved;
}

template <typename Placement>
Placement placement_of(const SavedPlacement& saved) {
  Placement placement;
  placement.page_range = saved.pages;
  placement.width_value = saved.width;
  placement.position = saved.position;
  placement.custom_x_ratio = saved.x_ratio;
  placement.custom_y_ratio = saved.y_ratio;
  return placement;
}

SavedPlacement saved_stamp(const NormalStampPlacement& placement) { return saved_placement_of(placement); }

// A signature as a job names it: by its signer in the signature library.
SavedPlacement saved_signature(const SignaturePlacement& placement, const SignatureLibrary& signatures) {
  // The temporary signer is never looked up, so a one-off signature is always refused. A library
  // signer is refused too when its stored file is not the image the placement uses.
  const std::optional<fs::path> stored =
      placement.signer_name == TEMPORARY_SIGNER ? std::nullopt : signatures.get(placement.signer_name);
  if (!stored || !same_file(*stored, placement.image_path)) {
    throw JobFileError("签字“" + placement.signer_name +
                       "”不在签字库中，方案只能记录签字库里的签字人。请先把签字导入签字库。");
  }
  SavedPlacement saved = saved_placement_of(placement);
  // The signer is stored trimmed, as signatures.get will look it up when the job is loaded.
  saved.signer = text::trim(placement.signer_name);
  return saved;
}

}  // namespace

std::string form_number_text(double value) { return text::write_shortest_number(value); }

SavedJob saved_job_from_form(const JobFormState& state, const SealChoice& seal, const StampLibrary& stamps,
                             const SignatureLibrary& signatures) {
  // The same checks as a run: numbers, labels and the manual last page.
  (void)_build_stamp_options(state, false);

  // _build_stamp_options has just refused any non-number, bad label or bad manual page, so
  // number_of and the label lookups below only see readable values.
  SavedJob job;
  // A seal is saved only when an image is set. That image must be the very file the stamp library
  // holds for the chosen company and kind.
  if (const std::string image = text::trim(state.image); !image.empty()) {
    const std::optional<fs::path> stored = stamps.get(seal.company, seal.kind);
    if (!stored || !same_file(*stored, store_files::path_from_utf8(image))) {
      throw JobFileError("当前印章图片不在公司印章库中，方案只能记录印章库里的印章。请先导入印章库并选择公司和印章类型。");
    }
    job.seal = SavedSeal{text::trim(seal.company), seal.kind};
  }
  job.size_mode = value_of_label(SIZE_MODES, state.size_mode);

  job.complete_enabled = state.normal_enabled;
  job.complete_pages = state.normal_pages;
  job.complete_width = number_of(state.normal_width);
  job.complete_position = value_of_label(NORMAL_POSITIONS, state.normal_position);
  if (state.custom_stamp_position) {
    job.complete_x_ratio = state.custom_stamp_position->x_ratio;
    job.complete_y_ratio = state.custom_stamp_position->y_ratio;
  }
  for (const NormalStampPlacement& placement : state.normal_placements)
    job.complete_placements.push_back(saved_stamp(placement));
  // Anchored stamps go into the same list after the plain ones, told apart by their anchor;
  // form_with_saved_job splits them again.
  for (const AnchoredStamp& anchored : state.anchored_stamps) {
    SavedPlacement saved = saved_stamp(anchored.placement);
    saved.anchor = saved_anchor(anchored.anchor);
    job.complete_placements.push_back(std::move(saved));
  }

  job.seam_enabled = state.seam_enabled;
  job.seam_pages = state.seam_pages;
  job.seam_width = number_of(state.seam_width);
  job.seam_side = value_of_label(SEAM_SIDES, state.seam_side);
  job.seam_vertical_position = value_of_label(VERTICAL_POSITIONS, state.vertical_position);
  job.seam_y_ratio = state.custom_seam_y_ratio;
  job.seam_reverse = state.reverse;
  // A blank group size is saved as 0, which loading turns back into blank: "3" saves as 3 and
  // loads as "3".
  job.seam_group_max_pages = parse_seam_group_size(state.seam_group_max_pages).value_or(0);
  job.seam_double_sided = state.seam_double_sided;

  job.signature_pages = state.signature_pages;
  job.signature_width = number_of(state.signature_width);
  job.signature_position = value_of_label(NORMAL_POSITIONS, state.signature_position);
  if (state.custom_signature_position) {
    job.signature_x_ratio = state.custom_signature_position->x_ratio;
    job.signature_y_ratio = state.custom_signature_position->y_ratio;
  }
  for (const SignaturePlacement& placement : state.signature_placements)
    job.signatures.push_back(saved_signature(placement, signatures));
  for (const AnchoredSignature& anchored : state.anchored_signatures) {
    SavedPlacement saved = saved_signature(anchored.placement, signatures);
    saved.anchor = saved_anchor(anchored.anchor);
    job.signatures.push_back(std::move(saved));
  }

  job.opacity_percent = number_of(state.opacity);
  job.rotation_degrees = number_of(state.rotation);
  job.edge_margin_mm = number_of(state.margin);
  job.multiply_ink = state.multiply_ink;
  job.output_page_mode = page_mode_value(state.output_page_mode);
  // The manual page is checked only in manual mode, so in another mode unreadable text such as
  // "abc" is saved as 1.
  job.last_page = text::read_whole_int(state.manual_effective_page).value_or(1);
  job.flatten = state.flatten;
  job.break_signatures = state.break_signatures;
  // The certificate's password is not copied; signing_password never enters a saved job.
  if (state.digital_signature) {
    // A USB key is of this computer only: a saved job names a certificate
    // of the store.
    if (!state.signing_token_module.empty()) {
      throw JobFileError("使用 USB Key 的数字签名不能保存到方案中，请改用证书库中的证书。");
    }
    job.signing = SavedSigning{certificate_name(state.signing_certificate), state.signing_reason,
                               state.signing_location, state.signing_show_date, state.signing_page};
  }
  return job;
}

JobFormState form_with_saved_job(const JobFormState& state, const SavedJob& job, const StampLibrary& stamps,
                                 const SignatureLibrary& signatures, SealChoice& seal,
                                 AnchoredPlacements* anchored) {
  // Work on a copy: any throw below leaves both the caller's state and the seal and anchored
  // out-parameters unchanged.
  JobFormState form = state;
  AnchoredPlacements found_anchored;
  std::optional<SealChoice> chosen;
  if (job.seal) {
    const std::optional<fs::path> image = stamps.get(job.seal->company, job.seal->kind);
    if (!image) {
      throw JobFileError("方案中的印章在公司印章库中找不到：" + job.seal->company + "（" + job.seal->kind +
                         "）。请先导入该印章。");
    }
    form.image = store_files::path_to_utf8(*image);
    chosen = SealChoice{job.seal->company, job.seal->kind};
  } else {
    // A job without a seal clears the image, so no seal from the current form is kept.
    form.image.clear();
  }
  form.size_mode = label_of_value(SIZE_MODES, job.size_mode);

  form.normal_enabled = job.complete_enabled;
  form.normal_pages = job.complete_pages;
  form.normal_width = form_number_text(job.complete_width);
  form.normal_position = label_of_value(NORMAL_POSITIONS, job.complete_position);
  form.custom_stamp_position.reset();
  // A custom position is restored only when both ratios are saved; one alone is dropped.
  if (job.complete_x_ratio && job.complete_y_ratio)
    form.custom_stamp_position = RatioPosition{*job.complete_x_ratio, *job.complete_y_ratio};
  form.normal_placements.clear();
  // Each saved placement with an anchor goes to the anchored list, and one without goes to the
  // plain placements.
  for (const SavedPlacement& saved : job.complete_placements) {
    NormalStampPlacement placement = placement_of<NormalStampPlacement>(saved);
    if (saved.anchor)
      found_anchored.stamps.push_back({std::move(placement), text_anchor(*saved.anchor)});
    else
      form.normal_placements.push_back(std::move(placement));
  }

  form.seam_enabled = job.seam_enabled;
  form.seam_pages = job.seam_pages;
  form.seam_width = form_number_text(job.seam_width);
  form.seam_side = label_of_value(SEAM_SIDES, job.seam_side);
  form.vertical_position = label_of_value(VERTICAL_POSITIONS, job.seam_vertical_position);
  form.custom_seam_y_ratio = job.seam_y_ratio;
  form.reverse = job.seam_reverse;
  // 0 or less becomes blank, meaning one seal over every seam page.
  form.seam_group_max_pages = job.seam_group_max_pages > 0 ? std::to_string(job.seam_group_max_pages) : "";
  form.seam_double_sided = job.seam_double_sided;

  form.signature_pages = job.signature_pages;
  form.signature_width = form_number_text(job.signature_width);
  form.signature_position = label_of_value(NORMAL_POSITIONS, job.signature_position);
  form.custom_signature_position.reset();
  if (job.signature_x_ratio && job.signature_y_ratio)
    form.custom_signature_position = RatioPosition{*job.signature_x_ratio, *job.signature_y_ratio};
  form.signature_placements.clear();
  for (const SavedPlacement& saved : job.signatures) {
    // The image path comes from this computer's signature library, not from the saved job.
    const std::optional<fs::path> image = signatures.get(saved.signer);
    if (!image) throw JobFileError("方案中的签字人在签字库中找不到：" + saved.signer + "。请先导入该签字。");
    SignaturePlacement placement = placement_of<SignaturePlacement>(saved);
    placement.signer_name = saved.signer;
    placement.image_path = *image;
    if (saved.anchor)
      found_anchored.signatures.push_back({std::move(placement), text_anchor(*saved.anchor)});
    else
      form.signature_placements.push_back(std::move(placement));
  }

  form.opacity = form_number_text(job.opacity_percent);
  form.rotation = form_number_text(job.rotation_degrees);
  form.margin = form_number_text(job.edge_margin_mm);
  form.multiply_ink = job.multiply_ink;
  form.output_page_mode = page_mode_label(job.output_page_mode);
  form.manual_effective_page = std::to_string(job.last_page);
  form.flatten = job.flatten;
  form.break_signatures = job.break_signatures;
  form.digital_signature = job.signing.has_value();
  // USB key fields are always cleared, since a saved job can only name a store certificate.
  // Without signing, the earlier certificate and reason texts stay but digital_signature is off.
  form.signing_token_module.clear();
  form.signing_token_certificate.clear();
  if (job.signing) {
    form.signing_certificate = job.signing->certificate;
    form.signing_reason = job.signing->reason;
    form.signing_location = job.signing->location;
    form.signing_show_date = job.signing->show_date;
    form.signing_page = job.signing->page;
  }

  // The anchored placements are both put in the returned form and handed out through `anchored`
  // when the caller passes it.
  form.anchored_stamps = found_anchored.stamps;
  form.anchored_signatures = found_anchored.signatures;
  // The seal choice is written only now, after every lookup has succeeded.
  if (chosen) seal = std::move(*chosen);
  if (anchored) *anchored = std::move(found_anchored);
  return form;
}

}  // namespace pdf_stamp::jobs
