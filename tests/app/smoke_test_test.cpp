// The program entry run as a real process: the smoke-test command on the
// shipped samples and on inputs made here, its failures, and the command
// lines that are not the switch. Every run gets its own TMPDIR so the test can
// see that no "orvane-job-" folder is left behind.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/image_builder.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

// The child processes get their environment from `environ`: run_process copies every entry it does
// not override into the child's envp.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace ot = orvane::testing;

// ORVANE_SOURCE_DIR is a build definition, so the samples are read where the source tree keeps
// them and not from a copy.
const fs::path SOURCE_DIR = ORVANE_SOURCE_DIR;
const fs::path SAMPLE_CONTRACT = SOURCE_DIR / "samples" / "contract.pdf";
const fs::path SAMPLE_SEAL = SOURCE_DIR / "samples" / "seal.png";

// Both the one-page PDF case and the single-image case expect this message, because either input
// leaves one page to stamp.
const std::string BOUNDS_FOR_ONE = "页码必须在 1 到 1 之间。";

// A child killed by a signal is reported the way a shell reports it: SIGSEGV (11) gives 139. A
// crash therefore never reads as the status 1 that the failure cases expect.
struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs `args` (args[0] is the program) without a shell, in `cwd`, with the
// current environment changed by `env` (a value of nullopt removes the
// variable); standard output and error are captured through files in
// `capture_dir`.
ProcessResult run_process(const std::vector<std::string>& args,
                          const std::map<std::string, std::optional<std::string>>& env,
                          const fs::path& cwd, const fs::path& capture_dir) {
  // Each inherited NAME=value whose name is a key of `env` is dropped, and each key that has a
  // value is then appended. A nullopt key is only dropped, while {"PATH", ""} keeps PATH but makes
  // it empty.
  std::vector<std::string> env_strings;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // An entry without '=' gives npos from find, so substr takes the whole text as the name.
    if (!env.contains(text.substr(0, text.find('=')))) env_strings.push_back(text);
  }
  for (const auto& [name, value] : env)
    if (value) env_strings.push_back(name + "=" + *value);

  // argv points into `args` and envp points into `env_strings`. Neither vector may change until
  // posix_spawnp has returned, because growing env_strings would move the strings that envp points
  // at.
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : env_strings) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const fs::path out_path = capture_dir / "stdout.txt";
  const fs::path err_path = capture_dir / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The capture files are opened in the child with O_TRUNC, so each run replaces the previous
  // capture in the same folder. They are read back only after waitpid has returned.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The child changes to `cwd` before exec, so relative arguments such as "合同.pdf" resolve against
  // the test's working folder and not against this process's.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  // posix_spawnp searches PATH when argv[0] has no slash, which is how "pdftoppm" and "soffice"
  // are found by name.
  const int spawn_error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // A program that cannot be started throws instead of returning a status, so a missing tool fails
  // the test rather than passing as an exit code.
  if (spawn_error != 0) throw std::runtime_error("cannot start " + args[0]);

  int wait_status = 0;
  if (waitpid(pid, &wait_status, 0) != pid) throw std::runtime_error("waitpid failed");
  ProcessResult result;
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  result.out = ot::read_file(out_path);
  result.err = ot::read_file(err_path);
  return result;
}

// The PATH value is split at ':' and each folder is checked for an executable `program`. Empty
// entries are skipped rather than taken as the current folder, and an unset PATH counts as not
// found.
bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::stringstream folders(path);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (!folder.empty() && access((fs::path(folder) / program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Each default is the opposite of what a stamped output should show: not encrypted, copying
// allowed, printing refused.
struct OutputFacts {
  bool encrypted = false;
  bool copy_allowed = true;
  bool print_allowed = false;
  std::vector<std::size_t> images_per_page;
};

// Opens the output with the empty password, as a viewer does.
OutputFacts inspect_output(const fs::path& pdf_path) {
  // An empty password opens a file only if it has no user password; a file that needs one makes
  // processFile throw, which fails the test.
  QPDF pdf;
  pdf.processFile(pdf_path.c_str(), "");
  OutputFacts facts;
  facts.encrypted = pdf.isEncrypted();
  facts.copy_allowed = pdf.allowExtractAll();
  facts.print_allowed = pdf.allowPrintHighRes();
  // getImages lists the images each page's resources name. A count of 1 per page means the page
  // was flattened into one picture.
  for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages())
    facts.images_per_page.push_back(page.getImages().size());
  return facts;
}

// One page rendered by poppler into RGB rows, independently of the engine.
struct Raster {
  int width = 0;
  int height = 0;
  std::string rgb;

  // Pixels in the box (fractions of the page, y from the top) that are seal
  // red rather than black text or white paper.
  int red_pixels(double x0, double y0, double x1, double y1) const {
    // Fractions become pixel indices by truncation. On a 331-pixel-wide page, x0 = 0.94 gives 311
    // and x1 = 1.0 gives 331, so columns 311 to 330 are scanned.
    int count = 0;
    for (int y = static_cast<int>(y0 * height); y < static_cast<int>(y1 * height); ++y)
      for (int x = static_cast<int>(x0 * width); x < static_cast<int>(x1 * width); ++x) {
        const auto* p = reinterpret_cast<const unsigned char*>(rgb.data()) + 3 * (y * width + x);
        // Red must be above 150 while green and blue both stay below 110. Black text (all channels
        // low) and white paper (all channels high) both fail this test.
        if (p[0] > 150 && p[1] < 110 && p[2] < 110) ++count;
      }
    return count;
  }
};

// pdftoppm draws the one page at 40 dpi. -singlefile makes it write exactly `prefix`.ppm, with no
// page-number suffix, and the binary PPM is then parsed here.
Raster render_page(const fs::path& pdf_path, int page, const fs::path& folder) {
  const fs::path prefix = folder / ("page" + std::to_string(page));
  const std::string number = std::to_string(page);
  const ProcessResult result =
      run_process({"pdftoppm", "-r", "40", "-f", number, "-l", number, "-singlefile",
                   pdf_path.string(), prefix.string()},
                  {}, folder, folder);
  if (result.status != 0) throw std::runtime_error("pdftoppm failed: " + result.err);
  std::istringstream ppm(ot::read_file(prefix.string() + ".ppm"));
  std::string magic;
  int max_value = 0;
  Raster raster;
  ppm >> magic >> raster.width >> raster.height >> max_value;
  // The header is magic, width, height and max value separated by whitespace. This consumes the
  // single byte after the max value so that the read starts at the first pixel.
  ppm.get();
  // Only 8-bit binary RGB is accepted; a max above 255 would store two bytes per sample and break
  // the 3-byte stride in red_pixels.
  if (magic != "P6" || max_value != 255) throw std::runtime_error("unexpected PPM");
  raster.rgb.resize(static_cast<std::size_t>(raster.width) * raster.height * 3);
  ppm.read(raster.rgb.data(), static_cast<std::streamsize>(raster.rgb.size()));
  return raster;
}

// A page of dark marks in the middle, so blank detection keeps it.
pdf_stamp::RgbaImage marked_frame() {
  pdf_stamp::RgbaImage frame = ot::solid_image(300, 400, 255, 255, 255, 255);
  ot::fill_rect(frame, 60, 120, 180, 160, {20, 20, 20, 255});
  return frame;
}

class SmokeTestCommand : public ::testing::Test {
 protected:
  // tmp_ is created before each test so that the TMPDIR handed to the program names a folder that
  // exists.
  void SetUp() override { fs::create_directory(tmp_); }

  // The program with TMPDIR pointed at this test's own folder, run in `work_`.
  ProcessResult run_orvane(std::vector<std::string> args,
                           std::map<std::string, std::optional<std::string>> env = {}) {
    // emplace does not replace an existing key, so a TMPDIR passed in `env` by the caller would
    // win over tmp_.
    args.insert(args.begin(), ORVANE_EXECUTABLE);
    env.emplace("TMPDIR", tmp_.string());
    return run_process(args, env, work_.path(), capture_.path());
  }

  // Only names starting with "orvane-job-" count here. OtherCommandLinesOpenTheWindow checks
  // instead that tmp_ is entirely empty.
  std::vector<std::string> leftover_smoke_folders() const {
    std::vector<std::string> found;
    for (const std::string& name : ot::list_folder(tmp_))
      if (name.starts_with("orvane-job-")) found.push_back(name);
    return found;
  }

  // work_ is declared before tmp_, which is initialised from it; reordering these members would
  // read work_ before it is constructed.
  ot::TempDir work_;
  ot::TempDir capture_;
  fs::path tmp_ = work_ / "tmp";
};

// The output is seeded with text that is not a PDF, so inspect_output only succeeds if the run
// replaced it.
TEST_F(SmokeTestCommand, StampsTheShippedSamplesAndReplacesAnExistingOutput) {
  const fs::path output = work_ / "stamped.pdf";
  ot::write_file(output, "an older file");

  const ProcessResult result =
      run_orvane({"--smoke-test", SAMPLE_CONTRACT.string(), SAMPLE_SEAL.string(), output.string()});

  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(leftover_smoke_folders().empty());
  const OutputFacts facts = inspect_output(output);
  EXPECT_TRUE(facts.encrypted);
  EXPECT_FALSE(facts.copy_allowed);
  EXPECT_TRUE(facts.print_allowed);
  // The contract's fourth page holds only its page number and is dropped;
  // each remaining page is one flattened picture.
  EXPECT_EQ(facts.images_per_page, (std::vector<std::size_t>{1, 1, 1}));

  // Where the seal landed, as poppler draws the pages (y from the top).
  const Raster page1 = render_page(output, 1, work_.path());
  const Raster page2 = render_page(output, 2, work_.path());
  const Raster page3 = render_page(output, 3, work_.path());
  // On every page the seam stamp shows in a strip along the right edge at mid-height, and nothing
  // shows at the left edge.
  for (const Raster* page : {&page1, &page2, &page3}) {
    EXPECT_GT(page->red_pixels(0.94, 0.45, 1.0, 0.55), 0) << "seam strip on the right edge";
    EXPECT_EQ(page->red_pixels(0.0, 0.3, 0.06, 0.7), 0) << "nothing on the left edge";
  }
  // These boxes pin the placement per page: a centre stamp only on page 2, and a bottom-right
  // stamp only on page 3.
  EXPECT_EQ(page1.red_pixels(0.3, 0.3, 0.7, 0.7), 0);
  EXPECT_GT(page2.red_pixels(0.46, 0.46, 0.54, 0.54), 0) << "centre stamp on page 2";
  EXPECT_EQ(page3.red_pixels(0.3, 0.3, 0.7, 0.7), 0);
  EXPECT_GT(page3.red_pixels(0.85, 0.9, 0.96, 0.97), 0) << "stamp at the bottom right of page 3";
  EXPECT_EQ(page2.red_pixels(0.75, 0.88, 1.0, 1.0), 0) << "no corner stamp on page 2";
}

// The inputs have CJK names and are given relative to work_, which is the child's working folder.
// The "out" folder is not created here, so the run has to create it.
TEST_F(SmokeTestCommand, TakesRelativePathsFromTheWorkingFolder) {
  fs::copy_file(SAMPLE_CONTRACT, work_ / "合同.pdf");
  fs::copy_file(SAMPLE_SEAL, work_ / "印章.png");

  const ProcessResult result = run_orvane({"--smoke-test", "合同.pdf", "印章.png", "out/盖章.pdf"});

  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(inspect_output(work_ / "out" / "盖章.pdf").images_per_page.size(), 3u);
  EXPECT_TRUE(leftover_smoke_folders().empty());
}

TEST_F(SmokeTestCommand, ConvertsAMultiPageImage) {
  // Three identical marked frames become three pages, and blank detection keeps all of them, so
  // the seal is cut across three pages.
  ot::write_multipage_tiff(work_ / "scan.tiff", {marked_frame(), marked_frame(), marked_frame()});
  ot::write_rgba_png(work_ / "seal.png", ot::seal_image(240, 240));
  const fs::path output = work_ / "scan-stamped.pdf";

  const ProcessResult result = run_orvane({"--smoke-test", (work_ / "scan.tiff").string(),
                                           (work_ / "seal.png").string(), output.string()});

  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const OutputFacts facts = inspect_output(output);
  EXPECT_TRUE(facts.encrypted);
  EXPECT_EQ(facts.images_per_page, (std::vector<std::size_t>{1, 1, 1}));
  EXPECT_TRUE(leftover_smoke_folders().empty());
}

TEST_F(SmokeTestCommand, ConvertsAWordDocumentWithLibreOffice) {
  // Without soffice the test is skipped rather than failed, since the program needs it to convert
  // Word files.
  if (!on_path("soffice")) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  std::string letter;
  // 150 lines are enough to spill onto a second page, which the EXPECT_GE(…, 2) below relies on.
  for (int line = 1; line <= 150; ++line)
    letter += "Line " + std::to_string(line) + " of a letter long enough to fill several pages.\n";
  ot::write_file(work_ / "letter.txt", letter);
  // A private profile passed with -env:UserInstallation keeps soffice away from the user's own
  // LibreOffice profile and its lock.
  const fs::path profile = work_ / "lo-profile";
  const ProcessResult made = run_process(
      {"soffice", "-env:UserInstallation=file://" + profile.string(), "--headless",
       "--convert-to", "docx:MS Word 2007 XML", "--outdir", work_.path().string(),
       (work_ / "letter.txt").string()},
      {}, work_.path(), capture_.path());
  // This is an assertion because it only checks the setup; on failure it shows soffice's own
  // output.
  ASSERT_TRUE(fs::is_regular_file(work_ / "letter.docx")) << made.out << made.err;
  const fs::path output = work_ / "letter-stamped.pdf";

  const ProcessResult result = run_orvane({"--smoke-test", (work_ / "letter.docx").string(),
                                           SAMPLE_SEAL.string(), output.string()});

  EXPECT_EQ(result.status, 0) << result.err;
  const OutputFacts facts = inspect_output(output);
  EXPECT_TRUE(facts.encrypted);
  EXPECT_GE(facts.images_per_page.size(), 2u);
  for (std::size_t images : facts.images_per_page) EXPECT_EQ(images, 1u);
  EXPECT_TRUE(leftover_smoke_folders().empty());
}

// A smoke run refused: the message on standard error, a failure status, no
// output written over the old one, no temporary folder left.
struct FailureCase {
  // make_args writes any inputs into the work folder and returns the input and seal arguments; the
  // test adds the switch and the output itself. `env` overrides the child's environment.
  std::string name;
  std::function<std::vector<std::string>(const fs::path& work)> make_args;
  std::string message;
  std::map<std::string, std::optional<std::string>> env;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class SmokeTestFailure : public SmokeTestCommand,
                         public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SmokeTestFailure, ReportsTheMessageAndCleansUp) {
  const FailureCase& c = GetParam();
  // After the insertion and the push_back the command line reads "--smoke-test input seal output".
  std::vector<std::string> args = c.make_args(work_.path());
  const fs::path output = work_ / "out.pdf";
  // The old output is written first so the test can show that a refusal leaves it untouched.
  ot::write_file(output, "the old output");
  args.insert(args.begin(), "--smoke-test");
  args.push_back(output.string());

  const ProcessResult result = run_orvane(args, c.env);

  // The exit status must be exactly 1, and standard error must hold the message followed by a
  // single newline and nothing else.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, c.message + "\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(ot::read_file(output), "the old output");
  EXPECT_TRUE(leftover_smoke_folders().empty());
}

// Three pages: text on page 1, nothing on page 2, and only a page number on page 3. The expected
// bounds message shows that pages 2 and 3 are both treated as blank.
std::vector<std::string> trailing_blank_pdf(const fs::path& work) {
  ot::PdfSpec spec;
  spec.pages.resize(3);
  spec.pages[0].content = ot::body_text();
  spec.pages[2].content = ot::text_line(290, 30, 10, "3");  // a page number only
  ot::write_pdf(spec, work / "one-page-left.pdf");
  return {(work / "one-page-left.pdf").string(), SAMPLE_SEAL.string()};
}

std::vector<std::string> single_png(const fs::path& work) {
  ot::write_rgb_png(work / "photo.png", marked_frame());
  return {(work / "photo.png").string(), SAMPLE_SEAL.string()};
}

std::vector<std::string> narrow_seal(const fs::path& work) {
  // A seal 2 pixels wide cannot be cut into one slice for each of the contract's three kept pages.
  ot::write_rgba_png(work / "narrow.png", ot::solid_image(2, 40, 214, 24, 32, 255));
  return {SAMPLE_CONTRACT.string(), (work / "narrow.png").string()};
}

std::vector<std::string> missing_input(const fs::path& work) {
  return {(work / "no-such.pdf").string(), SAMPLE_SEAL.string()};
}

std::vector<std::string> text_input(const fs::path& work) {
  ot::write_file(work / "notes.txt", "not a document");
  return {(work / "notes.txt").string(), SAMPLE_SEAL.string()};
}

std::vector<std::string> word_input(const fs::path& work) {
  // With PATH emptied, the expected refusal is the missing-converter message and not a complaint
  // about these bytes.
  ot::write_file(work / "letter.docx", "PK not really a document");
  return {(work / "letter.docx").string(), SAMPLE_SEAL.string()};
}

// Each test is named after its `name` field, so the names must be unique and use only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Refusals, SmokeTestFailure,
    ::testing::Values(
        FailureCase{"OnePageLeftAfterBlankRemoval", trailing_blank_pdf, BOUNDS_FOR_ONE, {}},
        FailureCase{"SinglePageImage", single_png, BOUNDS_FOR_ONE, {}},
        FailureCase{"SealNarrowerThanPageCount", narrow_seal,
                    "印章图片宽度只有 2 像素，无法切成 3 份。", {}},
        FailureCase{"MissingInput", missing_input, "请选择有效的输入文件。", {}},
        FailureCase{"UnsupportedInput", text_input,
                    "输入仅支持 PDF、Word、PNG、JPG、WebP、BMP 或 TIFF。", {}},
        // No Microsoft Word here, and LibreOffice hidden by an empty PATH.
        FailureCase{"WordWithoutConverter", word_input,
                    "未找到 Word 转换程序：请在 Windows 上安装 Microsoft Word，或安装 LibreOffice。",
                    {{"PATH", ""}}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// Only "--smoke-test" with exactly three file arguments is the switch; any
// other command line opens the window. With a Qt platform that does not exist
// the window cannot open, and Qt's own refusal shows that the program went
// there instead of stamping.
TEST_F(SmokeTestCommand, OtherCommandLinesOpenTheWindow) {
  const std::string out1 = (work_ / "out1.pdf").string();
  const std::string out2 = (work_ / "out2.pdf").string();
  const std::string contract = SAMPLE_CONTRACT.string();
  const std::string seal = SAMPLE_SEAL.string();
  // Each case differs from the switch form in the number of file arguments or in where the switch
  // stands.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"no arguments", {}},
      {"two file arguments", {"--smoke-test", contract, out1}},
      {"four file arguments", {"--smoke-test", contract, seal, out1, out2}},
      {"switch not first", {contract, "--smoke-test", seal, out1}},
  };
  for (const auto& [name, args] : cases) {
    SCOPED_TRACE(name);
    // Qt cannot load a platform that does not exist. handle_abort=0 keeps AddressSanitizer from
    // catching Qt's abort, so the process simply ends with a failure status.
    const ProcessResult result = run_orvane(
        args, {{"QT_QPA_PLATFORM", "orvane-no-such-platform"}, {"ASAN_OPTIONS", "handle_abort=0"}});
    EXPECT_NE(result.status, 0);
    // Qt's refusal names the missing platform, which shows the window path was taken. The absence
    // of "用法" (usage) shows the command line was not handled as a bad smoke test.
    EXPECT_NE(result.err.find("orvane-no-such-platform"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("用法"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(out1));
    EXPECT_FALSE(fs::exists(out2));
    EXPECT_TRUE(ot::list_folder(tmp_).empty()) << "neither a smoke nor a preview folder";
  }
}

}  // namespace
