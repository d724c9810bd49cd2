/*
 * Lookups over label tables that scan the entries in order and return the first match. That means
 * a duplicate label or value resolves to its earliest entry.
 */
#include "pdf_stamp/jobs/labels.h"

namespace pdf_stamp::jobs {

std::optional<std::string> find_label_value(std::span<const LabelValue> table,
                                            std::string_view label) {
  for (const auto& [entry_label, entry_value] : table) {
    if (entry_label == label) return std::string(entry_value);
  }
  return std::nullopt;
}

std::string label_value(std::span<const LabelValue> table, std::string_view label) {
  if (std::optional<std::string> value = find_label_value(table, label)) return *value;
  // The exception's what() is the label exactly as passed.
  throw UnknownLabelError(std::string(label));
}

std::optional<std::string> find_label_of(std::span<const LabelValue> table,
                                         std::string_view value) {
  for (const auto& [entry_label, entry_value] : table) {
    // Searches the value column, the reverse of find_label_value.
    if (entry_value == value) return std::string(entry_label);
  }
  return std::nullopt;
}

}  // namespace pdf_stamp::jobs
