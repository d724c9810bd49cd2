#pragma once
// Lookups in the form's label tables (form_tables.h) that the job assembly
// and the preview need: by label with a refusal, and back from a value.

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "pdf_stamp/jobs/form_tables.h"

namespace pdf_stamp::jobs {

// A label that is not in its table. what() is the label itself, which is
// what the window shows for it.
class UnknownLabelError : public std::out_of_range {
 public:
  explicit UnknownLabelError(const std::string& label) : std::out_of_range(label) {}
};

// The value of `label` in `table`, or nothing.
std::optional<std::string> find_label_value(std::span<const LabelValue> table,
                                            std::string_view label);

// The value of `label` in `table`. Throws UnknownLabelError.
std::string label_value(std::span<const LabelValue> table, std::string_view label);

// The label whose value is `value`, or nothing.
std::optional<std::string> find_label_of(std::span<const LabelValue> table, std::string_view value);

}  // namespace pdf_stamp::jobs
