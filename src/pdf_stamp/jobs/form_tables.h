#pragma once
// The form's label tables: each maps the Chinese label a list shows to the
// value the stamp job carries, in the order the list offers them; the help
// texts behind the "?" buttons; the preset percentages of the fine-tuning
// fields. Plain data, no widgets.

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace pdf_stamp::jobs {

using LabelValue = std::pair<std::string_view, std::string_view>;

inline constexpr std::array<LabelValue, 5> NORMAL_POSITIONS{{
    {"左上", "top-left"},
    {"右上", "top-right"},
    {"居中", "center"},
    {"左下", "bottom-left"},
    {"右下", "bottom-right"},
}};
inline constexpr std::array<LabelValue, 2> SEAM_SIDES{{{"左侧", "left"}, {"右侧", "right"}}};
inline constexpr std::array<LabelValue, 3> VERTICAL_POSITIONS{
    {{"顶部", "top"}, {"居中", "center"}, {"底部", "bottom"}}};
inline constexpr std::array<LabelValue, 2> SIZE_MODES{
    {{"按页宽比例", "page-width-percent"}, {"固定毫米", "fixed-mm"}}};

inline constexpr std::string_view DEFAULT_STAMP_TYPE = "合同章";
inline constexpr std::string_view SIZE_MODE_FIXED_MM_LABEL = "固定毫米";

inline constexpr std::string_view OUTPUT_PAGE_MODE_AUTO = "自动识别";
inline constexpr std::string_view OUTPUT_PAGE_MODE_MANUAL = "指定最后有效页";
inline constexpr std::string_view OUTPUT_PAGE_MODE_ALL = "保留全部";
inline constexpr std::array<std::string_view, 3> OUTPUT_PAGE_MODES{
    OUTPUT_PAGE_MODE_AUTO, OUTPUT_PAGE_MODE_MANUAL, OUTPUT_PAGE_MODE_ALL};

// The signer name that marks a one-off signature image.
inline constexpr std::string_view TEMPORARY_SIGNER = "临时签字（不保存）";

// Centre of the complete stamp for each preset, in percent: X from the left,
// Y from the top.
struct PercentPoint {
  double x_percent;
  double y_percent_from_top;
};
inline constexpr std::array<std::pair<std::string_view, PercentPoint>, 5> NORMAL_POSITION_PERCENT{{
    {"左上", {15.0, 15.0}},
    {"右上", {85.0, 15.0}},
    {"居中", {50.0, 50.0}},
    {"左下", {15.0, 85.0}},
    {"右下", {85.0, 85.0}},
}};
// Seam centre for each height label, in percent from the top.
inline constexpr std::array<std::pair<std::string_view, double>, 3> VERTICAL_POSITION_PERCENT{
    {{"顶部", 15.0}, {"居中", 50.0}, {"底部", 85.0}}};

// The value of `label` in a table, or nullopt.
template <typename Table>
auto lookup(const Table& table, std::string_view label)
    -> std::optional<typename Table::value_type::second_type> {
  for (const auto& [key, value] : table)
    if (key == label) return value;
  return std::nullopt;
}

// PARAM_HELP: topic → help text; nullopt for an unknown topic.
std::optional<std::string_view> param_help(std::string_view topic);

// Percent position (Y from the top) to a ratio position (y from the bottom)
// and back.
std::pair<double, double> _position_percent_to_ratios(double x_percent, double y_percent_from_top);
std::pair<double, double> _ratios_to_position_percent(double x_ratio, double y_ratio_from_bottom);

}  // namespace pdf_stamp::jobs
