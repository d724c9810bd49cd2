#pragma once
// The Chinese labels of the form's read-only lists and the job values they
// stand for. Each table lists its labels in the order the list offers them.

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pdf_stamp::gui {

struct LabelEntry {
  std::string_view label;
  std::string_view value;
};

// Preset position of a complete stamp or a signature (job `Position` words).
inline constexpr LabelEntry NORMAL_POSITIONS[] = {
    {"左上", "top-left"},    {"右上", "top-right"},       {"居中", "center"},
    {"左下", "bottom-left"}, {"右下", "bottom-right"},
};

// Page edge that carries the seam strips.
inline constexpr LabelEntry SEAM_SIDES[] = {{"左侧", "left"}, {"右侧", "right"}};

// Height of the seam strips.
inline constexpr LabelEntry VERTICAL_POSITIONS[] = {
    {"顶部", "top"}, {"居中", "center"}, {"底部", "bottom"}};

// Size basis of every width.
inline constexpr LabelEntry SIZE_MODES[] = {
    {"按页宽比例", "page-width-percent"}, {"固定毫米", "fixed-mm"}};

// Output page modes of the preview toolbar. The value is the label itself:
// the window and the job assembly compare labels.
inline constexpr std::string_view OUTPUT_PAGE_MODE_AUTO = "自动识别";
inline constexpr std::string_view OUTPUT_PAGE_MODE_MANUAL = "指定最后有效页";
inline constexpr std::string_view OUTPUT_PAGE_MODE_ALL = "保留全部";
inline constexpr std::string_view OUTPUT_PAGE_MODES[] = {
    OUTPUT_PAGE_MODE_AUTO, OUTPUT_PAGE_MODE_MANUAL, OUTPUT_PAGE_MODE_ALL};

// A label that is not in its table. what() is the label itself, which is
// what the window shows for it.
class UnknownLabelError : public std::out_of_range {
 public:
  explicit UnknownLabelError(const std::string& label) : std::out_of_range(label) {}
};

// The value of `label` in `table`, or nothing.
std::optional<std::string> find_label_value(std::span<const LabelEntry> table,
                                            std::string_view label);

// The value of `label` in `table`. Throws UnknownLabelError.
std::string label_value(std::span<const LabelEntry> table, std::string_view label);

// The label whose value is `value`, or nothing.
std::optional<std::string> find_label_of(std::span<const LabelEntry> table, std::string_view value);

}  // namespace pdf_stamp::gui
