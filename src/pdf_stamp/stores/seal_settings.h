#pragma once
// The seal options the window remembers in the per-user settings file, beside
// the saved positions: the seam's group size, double-sided seams, the ink
// effect and the white threshold of seal clean-up. Files written before these
// existed load with the defaults; other keys of the file are kept.
//
// Reads and writes through PositionSettingsStore, with its thread rule.

#include <functional>
#include <optional>

#include "pdf_stamp/common/image_cleanup.h"
#include "pdf_stamp/stores/position_settings.h"

namespace pdf_stamp {

struct SealOptionDefaults {
  std::optional<int> seam_group_max_pages;  // absent: one seal over every seam page
  bool seam_double_sided = false;
  bool multiply_ink = false;
  int white_threshold = DEFAULT_WHITE_THRESHOLD;

  bool operator==(const SealOptionDefaults&) const = default;
};

// The remembered options; a key that is missing or of another kind (a
// hand-edited file) gives its default. Throws PositionSettingsError, as the
// store's own reads do, when the file cannot be read at all.
SealOptionDefaults load_seal_option_defaults(const PositionSettingsStore& store);

// Stores the four keys, keeping every other key of the file. Throws
// PositionSettingsError.
void save_seal_option_defaults(const PositionSettingsStore& store, const SealOptionDefaults& defaults);

// Changes some of the options in one locked read-modify-write: `change` gets
// the options the file holds now and edits the ones the caller means to set;
// the file is written only when something changed. Use it rather than a
// load followed by a save, which would put back what another window changed
// in between. Returns the options as stored. Throws PositionSettingsError.
SealOptionDefaults update_seal_option_defaults(const PositionSettingsStore& store,
                                               const std::function<void(SealOptionDefaults&)>& change);

}  // namespace pdf_stamp
