#pragma once
// The seal and signer in use, remembered in the settings file beside the
// saved positions, so that the next start shows the same current seal.
//
// Keys "current_company", "current_stamp_type" and "current_signer"; a file
// written before these keys existed simply has none of them. Every other key
// is kept by every write, each one a locked read-modify-write of the file
// (see PositionSettingsStore). Runs on the caller's thread; failures are the
// store's PositionSettingsError with its usual messages.

#include <optional>
#include <string>

#include "pdf_stamp/stores/position_settings.h"

namespace pdf_stamp {

struct LibraryChoice {
  std::optional<std::string> company;
  std::optional<std::string> stamp_type;
  std::optional<std::string> signer;
  bool operator==(const LibraryChoice&) const = default;
};

// What the file holds. A missing key, or one whose value is not a non-empty
// text, is absent. Throws when the file cannot be read (as the store's reads).
LibraryChoice load_library_choice(const PositionSettingsStore& store);

// Writes the company and seal kind in use; nothing is written when the file
// already holds exactly these.
void save_stamp_choice(const PositionSettingsStore& store, const std::string& company,
                       const std::string& stamp_type);

// Writes the signer in use; nothing is written when the file already holds it.
void save_signer_choice(const PositionSettingsStore& store, const std::string& signer);

}  // namespace pdf_stamp
