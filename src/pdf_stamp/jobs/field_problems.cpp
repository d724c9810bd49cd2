/*
 * Checks the form's six number fields against a fixed rule table and reports each field that
 * fails. form_field_problems walks the table in order, reads each field's text through the member
 * pointer and parse_form_number, and records one of two kinds of problem. Text that is no number
 * gets is_number false; a number that fails the field's check gets is_number true.
 * not_a_number_message then keeps only the first kind and joins their labels into one sentence.
 */
#include "pdf_stamp/jobs/field_problems.h"

#include <cmath>
#include <functional>
#include <optional>

namespace pdf_stamp::jobs {

namespace {

struct FieldRule {
  FormField field;
  const char* label;
  // Pointer to the JobFormState member holding this field's text, read as state.*text.
  std::string JobFormState::* text;
  // The message for a number that is not allowed, or nothing when it is.
  std::function<std::optional<std::string>(double)> check;
};

// Refuses zero, negatives, NaN and infinity: NaN fails value > 0.0 and infinity fails isfinite.
std::optional<std::string> positive(const char* label, double value) {
  if (value > 0.0 && std::isfinite(value)) return std::nullopt;
  return std::string(label) + "必须大于 0。";
}

}  // namespace

std::vector<FieldProblem> form_field_problems(const JobFormState& state) {
  const FieldRule rules[] = {
      {FormField::NormalWidth, "完整章宽度", &JobFormState::normal_width,
       [](double v) { return positive("完整章宽度", v); }},
      {FormField::SeamWidth, "骑缝章总宽度", &JobFormState::seam_width,
       [](double v) { return positive("骑缝章总宽度", v); }},
      {FormField::Opacity, "透明度", &JobFormState::opacity,
       [](double v) -> std::optional<std::string> {
         // No isfinite is needed here, since NaN fails v > 0.0 and +infinity fails v <= 100.0.
         if (v > 0.0 && v <= 100.0) return std::nullopt;
         return "透明度必须大于 0 且不超过 100。";
       }},
      {FormField::Rotation, "顺时针旋转", &JobFormState::rotation,
       [](double v) -> std::optional<std::string> {
         // Any finite angle passes, negative or above 360 included.
         if (std::isfinite(v)) return std::nullopt;
         return "顺时针旋转必须是有效数字。";
       }},
      {FormField::Margin, "距页边", &JobFormState::margin,
       [](double v) -> std::optional<std::string> {
         if (v >= 0.0 && std::isfinite(v)) return std::nullopt;
         return "距页边不能为负数。";
       }},
      {FormField::SignatureWidth, "签字宽度", &JobFormState::signature_width,
       [](double v) { return positive("签字宽度", v); }},
  };
  std::vector<FieldProblem> problems;
  for (const FieldRule& rule : rules) {
    // Every rule is checked, so one call reports all failing fields, not just the first.
    const std::optional<double> value = parse_form_number(state.*rule.text);
    if (!value) {
      problems.push_back({rule.field, rule.label, std::string(rule.label) + "必须填写数字。", false});
    } else if (std::optional<std::string> message = rule.check(*value)) {
      problems.push_back({rule.field, rule.label, *message, true});
    }
  }
  return problems;
}

std::string not_a_number_message(const std::vector<FieldProblem>& problems) {
  std::string labels;
  for (const FieldProblem& problem : problems) {
    // Out-of-range numbers are skipped: this message covers only text that is no number at all.
    if (problem.is_number) continue;
    // Example: opacity "abc" and margin "" give "透明度、距页边必须填写数字。", in table order.
    if (!labels.empty()) labels += "、";
    labels += problem.label;
  }
  // An empty result means every field holds a number; callers treat it as no refusal.
  return labels.empty() ? std::string() : labels + "必须填写数字。";
}

}  // namespace pdf_stamp::jobs
