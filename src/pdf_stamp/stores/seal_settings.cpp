/*
 * Maps SealOptionDefaults to four keys of the settings object and back through
 * PositionSettingsStore. defaults_in reads leniently, turning each missing, mistyped or
 * out-of-range value into its default, and put_defaults writes all four, erasing the group key
 * when no size is set. update_seal_option_defaults does the read, the caller's edit and the
 * comparison inside one _update.
 */
#include "pdf_stamp/stores/seal_settings.h"

#include <nlohmann/json.hpp>

namespace pdf_stamp {

namespace {

constexpr const char* GROUP_KEY = "seam_group_max_pages";
constexpr const char* DOUBLE_SIDED_KEY = "seam_double_sided";
constexpr const char* INK_KEY = "multiply_ink";
constexpr const char* THRESHOLD_KEY = "white_threshold";

bool flag_of(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  // Only a JSON true counts; 1, "true" or a missing key read as false.
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

std::optional<int> whole_of(const nlohmann::json& object, const char* key, int least, int most) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  // Read as long long before the range test, so an integer far beyond int, such as 10000000000, is
  // rejected rather than truncated.
  const long long value = found->get<long long>();
  if (value < least || value > most) return std::nullopt;
  return static_cast<int>(value);
}

SealOptionDefaults defaults_in(const nlohmann::json& object) {
  SealOptionDefaults defaults;
  // A group size the job would refuse (1, negative) is no remembered choice.
  defaults.seam_group_max_pages = whole_of(object, GROUP_KEY, 2, 1'000'000);
  defaults.seam_double_sided = flag_of(object, DOUBLE_SIDED_KEY);
  defaults.multiply_ink = flag_of(object, INK_KEY);
  // A threshold outside 1..255 falls back to DEFAULT_WHITE_THRESHOLD.
  defaults.white_threshold =
      whole_of(object, THRESHOLD_KEY, 1, 255).value_or(DEFAULT_WHITE_THRESHOLD);
  return defaults;
}

void put_defaults(nlohmann::json& object, const SealOptionDefaults& defaults) {
  if (defaults.seam_group_max_pages) {
    object[GROUP_KEY] = *defaults.seam_group_max_pages;
  } else {
    object.erase(GROUP_KEY);
  }
  object[DOUBLE_SIDED_KEY] = defaults.seam_double_sided;
  object[INK_KEY] = defaults.multiply_ink;
  object[THRESHOLD_KEY] = defaults.white_threshold;
}

}  // namespace

SealOptionDefaults load_seal_option_defaults(const PositionSettingsStore& store) {
  return defaults_in(store._read());
}

void save_seal_option_defaults(const PositionSettingsStore& store, const SealOptionDefaults& defaults) {
  store._update([&](nlohmann::json& object) {
    put_defaults(object, defaults);
    return true;
  });
}

SealOptionDefaults update_seal_option_defaults(const PositionSettingsStore& store,
                                               const std::function<void(SealOptionDefaults&)>& change) {
  SealOptionDefaults changed;
  store._update([&](nlohmann::json& object) {
    const SealOptionDefaults before = defaults_in(object);
    changed = before;
    change(changed);
    // Compared with what the file holds now, so an edit that only restates the stored values
    // writes nothing.
    if (changed == before) return false;
    put_defaults(object, changed);
    return true;
  });
  // changed is filled inside the callback, which _update has run under the lock by this point.
  return changed;
}

}  // namespace pdf_stamp
