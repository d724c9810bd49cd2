#pragma once
// Which number fields of the form hold no valid value, each with the label
// the user sees beside it and what is wrong. The preview frames those fields
// and says why; the job's refusal names them.
//
// Plain values and functions; no state, any thread.

#include <string>
#include <vector>

#include "pdf_stamp/jobs/job_form.h"

namespace pdf_stamp::jobs {

enum class FormField { NormalWidth, SeamWidth, Opacity, Rotation, Margin, SignatureWidth };

struct FieldProblem {
  FormField field;
  std::string label;    // "透明度", as beside the field without its unit
  std::string message;  // "透明度必须填写数字。"
  bool is_number = false;  // the text is a number (out of range)
  bool operator==(const FieldProblem&) const = default;
};

// The six number fields in the form's order, each checked as the job will
// take it: a number at all; widths above 0; opacity above 0 and at most 100;
// margin not negative; rotation finite.
std::vector<FieldProblem> form_field_problems(const JobFormState& state);

// "透明度、距页边必须填写数字。": the fields whose text is no number, named by
// their labels; empty when every field holds a number.
std::string not_a_number_message(const std::vector<FieldProblem>& problems);

}  // namespace pdf_stamp::jobs
