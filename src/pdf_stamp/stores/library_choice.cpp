/*
 * Reads and writes the current seal and signer as three text keys of the settings object that
 * PositionSettingsStore owns. Each save first compares against an unlocked read and returns early
 * when nothing differs. It then repeats the comparison inside _update under the folder lock, so a
 * value another window wrote in between is seen before anything is written.
 */
#include "pdf_stamp/stores/library_choice.h"

#include <nlohmann/json.hpp>

namespace pdf_stamp {

using nlohmann::json;

namespace {

constexpr const char* COMPANY_KEY = "current_company";
constexpr const char* STAMP_TYPE_KEY = "current_stamp_type";
constexpr const char* SIGNER_KEY = "current_signer";

// An empty text is treated like a missing key, so load never returns an empty name.
std::optional<std::string> text_at(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  std::string value = found->get<std::string>();
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace

LibraryChoice load_library_choice(const PositionSettingsStore& store) {
  const json object = store._read();
  return {text_at(object, COMPANY_KEY), text_at(object, STAMP_TYPE_KEY), text_at(object, SIGNER_KEY)};
}

void save_stamp_choice(const PositionSettingsStore& store, const std::string& company,
                       const std::string& stamp_type) {
  // Looked at without the lock first: choosing the seal already in use is
  // the common case and writes nothing.
  const json current = store._read();
  if (text_at(current, COMPANY_KEY) == company && text_at(current, STAMP_TYPE_KEY) == stamp_type) return;
  store._update([&](json& object) {
    // This second check sees the file as it is under the lock; returning false means no write.
    if (text_at(object, COMPANY_KEY) == company && text_at(object, STAMP_TYPE_KEY) == stamp_type) return false;
    object[COMPANY_KEY] = company;
    object[STAMP_TYPE_KEY] = stamp_type;
    return true;
  });
}

void save_signer_choice(const PositionSettingsStore& store, const std::string& signer) {
  if (text_at(store._read(), SIGNER_KEY) == signer) return;
  store._update([&](json& object) {
    if (text_at(object, SIGNER_KEY) == signer) return false;
    object[SIGNER_KEY] = signer;
    return true;
  });
}

}  // namespace pdf_stamp
