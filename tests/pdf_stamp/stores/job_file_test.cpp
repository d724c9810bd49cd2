/*
 * Tests the job file, a JSON form of SavedJob. A job with every field changed is saved with
 * save_job_file, read back with load_job_file and compared, and the written text is checked for
 * its nested key layout. job_from_json_text and job_to_json_text are tested without the disk for
 * defaults, older and newer file shapes, refused input and size limits. validate_saved_job is
 * tested on its own, with check_pages in place of the real page grammar. The last tests show that
 * a failed load or save leaves the files on disk as they were. JobFileTest gives each test a file
 * path inside a "jobs" folder that does not exist yet.
 */
#include "pdf_stamp/stores/job_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store_test_support.h"
#include "support/temp_dir.h"

namespace pdf_stamp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orvane::testing::list_folder;
using orvane::testing::read_file;
using orvane::testing::TempDir;
using orvane::testing::write_file;
using testing::HasSubstr;
using testing::StartsWith;

// Used to get the message of the JobFileError that a call throws, so that each refusal can be
// compared as text.
const auto error_of = &orvane::testing::error_of<JobFileError>;

// Every field away from its default, so that a field the writer or the
// reader forgets shows up as a difference.
SavedJob every_field_set() {
  SavedJob job;
  job.seal = SavedSeal{"华东示例有限公司", "公章"};
  job.size_mode = "fixed-mm";
  job.complete_enabled = false;
  job.complete_pages = "1,3-4";
  job.complete_width = 42.5;
  job.complete_position = "top-left";
  job.complete_x_ratio = 0.25;
  job.complete_y_ratio = 0.75;
  SavedPlacement fixed;
  fixed.pages = "2";
  fixed.width = 30.0;
  fixed.position = "center";
  fixed.x_ratio = 0.1;
  fixed.y_ratio = 0.9;
  SavedPlacement anchored;
  // An empty page text together with an anchor, so that an anchored entry with no pages is also
  // carried through a save.
  anchored.pages = "";
  anchored.width = 38.0;
  anchored.anchor = SavedAnchor{"乙方（盖章）", "all", -3.5, 12.0, true};
  // Two placement shapes in one list: the first is placed by page and position, the second by
  // anchor text, so both must be written and read in order.
  job.complete_placements = {fixed, anchored};
  job.seam_enabled = false;
  job.seam_pages = "2-last";
  job.seam_width = 33.0;
  job.seam_side = "left";
  job.seam_vertical_position = "bottom";
  job.seam_y_ratio = 0.3;
  job.seam_reverse = true;
  job.seam_group_max_pages = 20;
  job.seam_double_sided = true;
  job.signature_pages = "1";
  job.signature_width = 21.0;
  job.signature_position = "top-right";
  job.signature_x_ratio = 0.6;
  job.signature_y_ratio = 0.4;
  SavedPlacement signature;
  signature.signer = "张三";
  signature.pages = "last";
  signature.width = 18.0;
  signature.position = "bottom-left";
  signature.anchor = SavedAnchor{"签字：", "last", 0.0, 0.0, false};
  job.signatures = {signature};
  job.opacity_percent = 85.0;
  job.rotation_degrees = -12.5;
  job.edge_margin_mm = 4.0;
  job.multiply_ink = true;
  // Manual page mode together with a last page of 7, the pair that validation reads together.
  job.output_page_mode = "manual";
  job.last_page = 7;
  job.flatten = false;
  return job;
}

class JobFileTest : public testing::Test {
 protected:
  TempDir dir_;
  fs::path file_ = dir_ / "jobs" / "合同方案.json";
};

TEST_F(JobFileTest, EveryFieldSurvivesSavingAndLoading) {
  const SavedJob job = every_field_set();
  // The "jobs" folder does not exist yet, so this passes only if saving creates the parent folder.
  save_job_file(file_, job);
  EXPECT_EQ(load_job_file(file_), job);

  // The file is the documented layout: readable names, Chinese as is.
  const json root = json::parse(read_file(file_));
  EXPECT_EQ(root["version"], JOB_FILE_VERSION);
  EXPECT_EQ(root["seal"]["company"], "华东示例有限公司");
  // Index 1 is the second placement, the anchored one built in every_field_set.
  EXPECT_EQ(root["complete_stamp"]["placements"][1]["anchor"]["text"], "乙方（盖章）");
  EXPECT_EQ(root["signature"]["placements"][0]["signer"], "张三");
  EXPECT_EQ(root["output"]["page_mode"], "manual");
  // Checks the raw text rather than the parsed JSON: the Chinese must be written as characters,
  // not as escape sequences.
  EXPECT_THAT(read_file(file_), HasSubstr("\"乙方（盖章）\""));
  // Only the target file is in the folder, so the save leaves no temporary file beside it.
  EXPECT_EQ(list_folder(file_.parent_path()), std::vector<std::string>{"合同方案.json"});
}

TEST_F(JobFileTest, DefaultsAreWrittenAndReadBack) {
  // A default job makes the whole trip through text and comes back equal, with no file involved.
  EXPECT_EQ(job_from_json_text(job_to_json_text(SavedJob{})), SavedJob{});
}

TEST_F(JobFileTest, OlderAndNewerShapedFilesLoadWithDefaultsAndIgnoredKeys) {
  // A file from an earlier program: no seal, no lists, no ink, no output.
  EXPECT_EQ(job_from_json_text(R"({"version": 1})"), SavedJob{});

  // Keys this version does not know, at every level, are passed over.
  const SavedJob job = job_from_json_text(R"({
    "version": 1, "printer": "HP",
    "seal": {"company": "甲公司", "kind": "合同章", "colour": "red"},
    "complete_stamp": {"width": 25, "placements": [{"pages": "3", "width": 20, "shadow": true,
                        "anchor": {"text": "甲方（盖章）", "font_hint": "宋体"}}]},
    "seam_stamp": {"side": "left", "overlap_mm": 2},
    "output": {"flatten": false, "watermark": {"text": "副本"}}
  })");
  // Only the keys the text gives differ from a default job; the anchor gets just its text and
  // keeps its other members at their defaults.
  SavedJob expected;
  expected.seal = SavedSeal{"甲公司", "合同章"};
  expected.complete_width = 25.0;
  SavedPlacement placement;
  placement.pages = "3";
  placement.width = 20.0;
  placement.anchor = SavedAnchor{"甲方（盖章）"};
  expected.complete_placements = {placement};
  expected.seam_side = "left";
  expected.flatten = false;
  EXPECT_EQ(job, expected);
}

// Holds a test name, an input that must be refused, and a part of the message; HasSubstr lets a
// case pin only the part that names the fault.
struct RefusedCase {
  const char* name;
  const char* json_text;
  const char* message_part;
};

class JobFileRefusal : public testing::TestWithParam<RefusedCase> {};

TEST_P(JobFileRefusal, NamesWhatIsWrong) {
  const std::string message = error_of([] { job_from_json_text(GetParam().json_text); });
  EXPECT_THAT(message, HasSubstr(GetParam().message_part));
}

// Messages count placements from 1: in UnknownPosition the only placement, index 0 in the JSON, is
// named placements[1]. NotAnObject and NoVersion share the same message start, so an array root is
// refused like a file that has no version.
INSTANTIATE_TEST_SUITE_P(
    Cases, JobFileRefusal,
    testing::Values(
        RefusedCase{"NoVersion", R"({"size_mode": "fixed-mm"})", "文件不是盖章方案（缺少 version 字段）。"},
        RefusedCase{"NotAnObject", R"([1, 2])", "文件不是盖章方案"},
        RefusedCase{"NewerVersion", R"({"version": 9})", "盖章方案由更新版本的程序保存（版本 9）"},
        RefusedCase{"VersionAsText", R"({"version": "1"})", "“version”应为正整数。"},
        RefusedCase{"WidthAsText", R"({"version": 1, "complete_stamp": {"width": "19"}})",
                    "盖章方案中“complete_stamp.width”应为数字。"},
        RefusedCase{"UnknownPosition",
                    R"({"version": 1, "complete_stamp": {"placements": [{"position": "middle"}]}})",
                    "“complete_stamp.placements[1].position”的值无效：middle。"},
        RefusedCase{"UnknownSealKind", R"({"version": 1, "seal": {"company": "甲", "kind": "财务章"}})",
                    "“seal.kind”的值无效：财务章。"},
        RefusedCase{"SealWithoutCompany", R"({"version": 1, "seal": {"kind": "公章"}})",
                    "“seal.company”不能为空。"},
        RefusedCase{"SignatureWithoutSigner", R"({"version": 1, "signature": {"placements": [{"pages": "1"}]}})",
                    "“signature.placements[1].signer”不能为空。"},
        RefusedCase{"BlankAnchorText",
                    R"({"version": 1, "complete_stamp": {"placements": [{"anchor": {"text": "  "}}]}})",
                    "“complete_stamp.placements[1].anchor.text”不能为空。"},
        RefusedCase{"UnknownOccurrence",
                    R"({"version": 1, "complete_stamp": {"placements": [{"anchor": {"text": "甲", "occurrence": "second"}}]}})",
                    "anchor.occurrence”的值无效：second。"},
        RefusedCase{"PlacementNotAnObject", R"({"version": 1, "signature": {"placements": ["张三"]}})",
                    "“signature.placements[1]”应为对象。"},
        RefusedCase{"ListNotAList", R"({"version": 1, "complete_stamp": {"placements": {}}})",
                    "“complete_stamp.placements”应为列表。"},
        RefusedCase{"FlagAsNumber", R"({"version": 1, "output": {"flatten": 1}})",
                    "“output.flatten”应为 true 或 false。"},
        RefusedCase{"LastPageAsFraction", R"({"version": 1, "output": {"last_page": 2.5}})",
                    "“output.last_page”应为整数。"},
        RefusedCase{"BrokenJson", R"({"version": 1,)", "无法读取盖章方案：JSON 格式错误"}),
    [](const auto& info) { return std::string(info.param.name); });

// Files far larger, or lists far longer, than any real job are refused
// before a single placement is read.
TEST_F(JobFileTest, OversizedFilesAndListsAreRefused) {
  const std::string too_large = "文件过大（超过 8 MB），不是盖章方案。";
  // A valid object whose "note" string alone is MAX_JOB_FILE_BYTES bytes long, so the whole text
  // goes over the limit by the bytes around that string.
  std::string padded = R"({"version": 1, "note": ")";
  padded.append(MAX_JOB_FILE_BYTES, 'x');
  padded += "\"}";
  EXPECT_THAT(error_of([&] { job_from_json_text(padded); }), HasSubstr(too_large));
  fs::create_directories(file_.parent_path());
  write_file(file_, padded);
  // Through load_job_file the same size message carries the read-failure prefix, and nothing else
  // is added.
  EXPECT_EQ(error_of([&] { load_job_file(file_); }), "无法读取盖章方案：" + too_large);

  // Builds a job text with the given number of stamp placements and signature placements, each
  // with the least it needs to be read.
  const auto with_placements = [](std::size_t stamps, std::size_t signatures) {
    json root{{"version", 1}};
    root["complete_stamp"]["placements"] = json::array();
    for (std::size_t i = 0; i < stamps; ++i) root["complete_stamp"]["placements"].push_back({{"pages", "1"}});
    root["signature"]["placements"] = json::array();
    for (std::size_t i = 0; i < signatures; ++i)
      root["signature"]["placements"].push_back({{"signer", "张三"}, {"pages", "1"}});
    return root.dump();
  };
  // MAX_JOB_PLACEMENTS - 1 stamps plus 1 signature is exactly the limit, and it is accepted.
  EXPECT_EQ(job_from_json_text(with_placements(MAX_JOB_PLACEMENTS - 1, 1)).complete_placements.size(),
            MAX_JOB_PLACEMENTS - 1);
  // One entry more is refused. The counts 10001 and 10000 show that the limit covers both lists
  // together and that MAX_JOB_PLACEMENTS is 10000.
  EXPECT_EQ(error_of([&] { job_from_json_text(with_placements(MAX_JOB_PLACEMENTS, 1)); }),
            "盖章方案中的盖章和签字条目过多（共 10001 个，最多 10000 个）。");
}

// A job mistake that no document can mend is named by its key once, before
// any document is opened.
struct InvalidJobCase {
  const char* name;
  const char* json_text;
  // The full message expected from validation, compared exactly.
  const char* message;  // nullptr: the job passes
};

// Stands in for the engine's page grammar: "abc" and an empty item are no pages.
void check_pages(std::string_view pages) {
  // The thrown text is set inside the validation message. For "1,,2" the final full stop is
  // dropped, giving "…“seam_stamp.pages”无效（页码范围中存在空项）。".
  if (pages == "abc") throw std::invalid_argument("无效的页码：abc");
  if (pages == "1,,2") throw std::invalid_argument("页码范围中存在空项。");
}

class JobValidation : public testing::TestWithParam<InvalidJobCase> {};

TEST_P(JobValidation, NamesTheKeyOfTheFirstMistake) {
  // Every case must first parse without error, so each one tests validation alone.
  const SavedJob job = job_from_json_text(GetParam().json_text);
  if (GetParam().message == nullptr) {
    EXPECT_NO_THROW(validate_saved_job(job, check_pages));
    return;
  }
  EXPECT_EQ(error_of([&] { validate_saved_job(job, check_pages); }), GetParam().message);
}

// Cases with nullptr show where validation does not look. The 100 cap on width applies only
// outside "fixed-mm". last_page is checked only in manual mode. Disabled layers are skipped. The
// single-stamp fields are ignored when a placement list exists. An anchored entry's pages are not
// checked. PlacementWidthZero names placements[2], the second entry, because the first entry
// passes.
INSTANTIATE_TEST_SUITE_P(
    Cases, JobValidation,
    testing::Values(
        InvalidJobCase{"Defaults", R"({"version": 1})", nullptr},
        InvalidJobCase{"PlacementWidthZero",
                       R"({"version": 1, "complete_stamp": {"placements": [{"width": 20}, {"width": 0}]}})",
                       "盖章方案中“complete_stamp.placements[2].width”必须大于 0。"},
        InvalidJobCase{"SingleWidthNegative", R"({"version": 1, "complete_stamp": {"width": -3}})",
                       "盖章方案中“complete_stamp.width”必须大于 0。"},
        InvalidJobCase{"SeamWidthOverAPage", R"({"version": 1, "seam_stamp": {"width": 120}})",
                       "盖章方案中“seam_stamp.width”按页宽百分比不能超过 100。"},
        InvalidJobCase{"MillimetresMayExceedAHundred",
                       R"({"version": 1, "size_mode": "fixed-mm", "seam_stamp": {"width": 120}})", nullptr},
        InvalidJobCase{"SignatureWidthZero",
                       R"({"version": 1, "signature": {"placements": [{"signer": "张三", "width": 0}]}})",
                       "盖章方案中“signature.placements[1].width”必须大于 0。"},
        InvalidJobCase{"OpacityZero", R"({"version": 1, "ink": {"opacity_percent": 0}})",
                       "盖章方案中“ink.opacity_percent”必须大于 0 且不超过 100。"},
        InvalidJobCase{"OpacityOverAHundred", R"({"version": 1, "ink": {"opacity_percent": 150}})",
                       "盖章方案中“ink.opacity_percent”必须大于 0 且不超过 100。"},
        InvalidJobCase{"NegativeMargin", R"({"version": 1, "ink": {"edge_margin_mm": -1}})",
                       "盖章方案中“ink.edge_margin_mm”不能为负数。"},
        InvalidJobCase{"RatioAboveOne", R"({"version": 1, "complete_stamp": {"x_ratio": 1.5, "y_ratio": 0.5}})",
                       "盖章方案中“complete_stamp.x_ratio”必须在 0 到 1 之间。"},
        InvalidJobCase{"PlacementRatioBelowZero",
                       R"({"version": 1, "signature": {"placements": [{"signer": "张三", "width": 10, "y_ratio": -0.1}]}})",
                       "盖章方案中“signature.placements[1].y_ratio”必须在 0 到 1 之间。"},
        InvalidJobCase{"SeamRatio", R"({"version": 1, "seam_stamp": {"y_ratio": 2}})",
                       "盖章方案中“seam_stamp.y_ratio”必须在 0 到 1 之间。"},
        InvalidJobCase{"GroupOfOnePage", R"({"version": 1, "seam_stamp": {"max_pages_per_group": 1}})",
                       "盖章方案中“seam_stamp.max_pages_per_group”必须为 0（不分组）或至少 2。"},
        InvalidJobCase{"PagesThatAreNoPages", R"({"version": 1, "complete_stamp": {"pages": "abc"}})",
                       "盖章方案中“complete_stamp.pages”无效（无效的页码：abc）。"},
        InvalidJobCase{"SeamPagesWithAnEmptyItem", R"({"version": 1, "seam_stamp": {"pages": "1,,2"}})",
                       "盖章方案中“seam_stamp.pages”无效（页码范围中存在空项）。"},
        InvalidJobCase{"PlacementPages",
                       R"({"version": 1, "complete_stamp": {"placements": [{"pages": "abc", "width": 10}]}})",
                       "盖章方案中“complete_stamp.placements[1].pages”无效（无效的页码：abc）。"},
        InvalidJobCase{"NegativeManualLastPage", R"({"version": 1, "output": {"page_mode": "manual", "last_page": -5}})",
                       "盖章方案中“output.last_page”必须大于等于 1。"},
        InvalidJobCase{"LastPageUnusedWhenAutomatic", R"({"version": 1, "output": {"last_page": -5}})", nullptr},
        InvalidJobCase{"LayersThatAreOffAreNotLookedAt",
                       R"({"version": 1, "complete_stamp": {"enabled": false, "width": 0, "pages": "abc"},
                           "seam_stamp": {"enabled": false, "width": 0, "max_pages_per_group": 1}})",
                       nullptr},
        InvalidJobCase{"SingleStampUnusedBesideAList",
                       R"({"version": 1, "complete_stamp": {"width": 0, "pages": "abc", "placements": [{"width": 10}]}})",
                       nullptr},
        InvalidJobCase{"TextPlacesTheAnchoredEntry",
                       R"({"version": 1, "complete_stamp": {"placements": [{"width": 10, "pages": "abc",
                           "anchor": {"text": "乙方（盖章）"}}]}})",
                       nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JobValidationWithoutPages, LeavesPageTextsToTheCaller) {
  // A page text that check_pages would refuse is used here.
  const SavedJob job = job_from_json_text(R"({"version": 1, "complete_stamp": {"pages": "abc"}})");
  // With no page checker given, the page texts go unchecked and are left for the caller to check.
  EXPECT_NO_THROW(validate_saved_job(job));
}

TEST_F(JobFileTest, MissingOrDamagedFilesAreRefusedAndLeftAlone) {
  EXPECT_THAT(error_of([&] { load_job_file(file_); }), StartsWith("无法读取盖章方案：文件不存在："));

  fs::create_directories(file_.parent_path());
  // The valid object is preceded by three extra bytes, and loading it must fail rather than read
  // past them.
  write_file(file_, "\xEF\xBB\xBF{\"version\": 1}");
  EXPECT_THAT(error_of([&] { load_job_file(file_); }), StartsWith("无法读取盖章方案："));
  // A failed load leaves the file's bytes exactly as they were.
  EXPECT_EQ(read_file(file_), "\xEF\xBB\xBF{\"version\": 1}");
}

TEST_F(JobFileTest, AFailedSaveKeepsTheOldFileAndLeavesNoTemporaryFile) {
  save_job_file(file_, SavedJob{});
  const std::string before = read_file(file_);
  // A folder standing where the file should go cannot be replaced.
  const fs::path blocked = file_.parent_path() / "blocked.json";
  fs::create_directories(blocked / "inside");
  // The save is refused with the save prefix, and the other job file in the folder is not touched.
  EXPECT_THAT(error_of([&] { save_job_file(blocked, every_field_set()); }), StartsWith("无法保存盖章方案："));
  EXPECT_EQ(read_file(file_), before);
  // Only the two names are listed, so the failed save leaves no temporary file behind.
  EXPECT_EQ(list_folder(file_.parent_path()), (std::vector<std::string>{"blocked.json", "合同方案.json"}));
  // The folder in the target's place keeps its contents.
  EXPECT_EQ(list_folder(blocked), std::vector<std::string>{"inside"});
}

}  // namespace
}  // namespace pdf_stamp

namespace pdf_stamp {
namespace {

TEST(JobFileSample, TheShippedExampleLoads) {
  // ORVANE_SOURCE_DIR comes from outside this file and points at the source tree, so this reads
  // the sample file stored there.
  const SavedJob job = load_job_file(fs::path(ORVANE_SOURCE_DIR) / "samples" / "contract-job.json");
  ASSERT_TRUE(job.seal);
  EXPECT_EQ(*job.seal, (SavedSeal{"示例公司", "合同章"}));
  ASSERT_EQ(job.signatures.size(), 1u);
  EXPECT_EQ(job.signatures[0].signer, "张三");
  EXPECT_EQ(job.size_mode, "fixed-mm");
  EXPECT_NO_THROW(validate_saved_job(job, check_pages));
  // Written in the house convention: saving it again gives the same bytes.
  EXPECT_EQ(job_to_json_text(job) + "\n", orvane::testing::read_file(fs::path(ORVANE_SOURCE_DIR) / "samples" /
                                                                     "contract-job.json"));
}

}  // namespace
}  // namespace pdf_stamp
