// Word documents on systems without Microsoft Word: LibreOffice, both the
// real one (slow, few cases) and stand-in scripts for its failure modes.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <qpdf/QPDF.hh>

#include "pdf_stamp/input_conversion/input_conversion.h"
#include "pdf_stamp/input_conversion/word_converter.h"
#include "support/temp_dir.h"

namespace pdf_stamp {
namespace {

using orvane::testing::list_folder;
using orvane::testing::read_file;
using orvane::testing::TempDir;
using orvane::testing::write_file;

const std::string CONVERSION_FAILED =
    "无法转换 Word 文件。请确认本机已安装 LibreOffice，且文件未损坏或受密码保护。";
const std::string NO_USABLE_PDF = "LibreOffice 未生成可用的 PDF。";
const std::string NO_CONVERTER = "未找到 Word 转换程序：请在 Windows 上安装 Microsoft Word，或安装 LibreOffice。";
// Written into the fixture text file and searched for in pdftotext output, so a test passes only
// if the document's text reaches the PDF.
const std::string MARKER = "Orvane conversion check 42";

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnvironment {
 public:
  // The old value is saved before setenv overwrites it (the third argument 1 allows overwriting);
  // only the pointer to name is kept, and every caller here passes a string literal.
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    // A variable that did not exist before is unset again rather than set to an empty string, so
    // code that tells "absent" from "empty" sees the first state.
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  // Copying would restore the same variable twice, the second time possibly over a newer scope's
  // value.
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Returns the message of an InputConversionError; if the action returns normally it records a
// non-fatal failure and returns an empty string, which then also fails the caller's comparison.
// Other exception types pass through.
std::string refusal(const std::function<void()>& action) {
  try {
    action();
  } catch (const InputConversionError& error) {
    return error.what();
  }
  ADD_FAILURE() << "the conversion was not refused";
  return {};
}

// Processes whose command line mentions `text`.
std::vector<std::string> processes_mentioning(const std::string& text) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only all-digit entries of /proc are process ids; entries such as self or cpuinfo are
    // skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ends while it is read fails the read (ESRCH): it is
    // gone, so it mentions nothing.
    std::string command;
    try {
      std::ifstream in(entry.path() / "cmdline", std::ios::binary);
      command.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
      continue;
    }
    // cmdline holds the arguments separated by NUL bytes, and find matches text within those raw
    // bytes.
    if (command.find(text) != std::string::npos) found.push_back(name + ": " + command);
  }
  return found;
}

// True when `pid` has ended (gone, or a zombie waiting for its new parent).
bool process_ended(long pid) {
  // Polls up to 100 times, 50 ms apart, so a process gets about five seconds to end before this
  // reports false.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    if (!in) return true;
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in stat is in parentheses and may itself contain spaces or ')', so the last
    // ')' is found and the state letter is two characters on; for "812 (sleep) Z 1 ..." that is
    // 'Z'.
    const auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string run_and_capture(const std::string& command) {
  // The pclose deleter closes the pipe and waits for the shell command on every return path.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
  if (!pipe) return {};
  std::string text;
  std::array<char, 4096> chunk{};
  while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe.get())) text.append(chunk.data(), n);
  return text;
}

// ---- Stand-in scripts named soffice ---------------------------------------

class FakeLibreOffice : public ::testing::Test {
 protected:
  // Installs a "soffice" script in a folder of its own and puts only that
  // folder on PATH. The script records its arguments, finds --outdir and the
  // source (the last argument), then runs `behaviour`.
  void install(const std::string& behaviour) {
    std::filesystem::create_directories(dir / "bin");
    // The script resets its own PATH so basename, printf and sleep still resolve although the
    // test's PATH holds only the bin folder. stem is the source's file name without its last
    // suffix, so "合同 草稿.docx" gives "合同 草稿", and behaviours write "$outdir/$stem.pdf" where
    // LibreOffice would.
    const std::string script =
        "#!/bin/sh\n"
        "PATH=/usr/bin:/bin\n"
        "printf '%s\\n' \"$@\" > '" + (dir / "arguments.txt").string() + "'\n"
        "outdir=''; previous=''; last=''\n"
        "for a in \"$@\"; do if [ \"$previous\" = --outdir ]; then outdir=\"$a\"; fi; previous=\"$a\"; last=\"$a\"; done\n"
        "name=$(basename \"$last\"); stem=\"${name%.*}\"\n" +
        behaviour + "\n";
    write_file(dir / "bin" / "soffice", script);
    // owner_all includes the execute bit; AFileThatIsNotExecutableIsNotAConverter removes it to
    // show that find_libreoffice needs it.
    std::filesystem::permissions(dir / "bin" / "soffice", std::filesystem::perms::owner_all);
  }

  // One argument per line, as the script's printf wrote them.
  std::vector<std::string> arguments() {
    std::ifstream in(dir / "arguments.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  TempDir dir;
  TempDir private_temp;  // the temporary location the conversion sees
  // Members are built in declaration order, so both folders exist before the variables point at
  // them, and destroyed in reverse, so the variables are restored before the folders are removed.
  ScopedEnvironment temp_variable{"TMPDIR", private_temp.path().string()};
  ScopedEnvironment path_variable{"PATH", (dir / "bin").string()};
};

TEST_F(FakeLibreOffice, RunsHeadlessWithAPrivateProfileAndMovesThePdfIntoPlace) {
  // In printf's format "%%" prints a single '%', so the file begins "%PDF-1.4".
  install("printf '%%PDF-1.4 from the stand-in' > \"$outdir/$stem.pdf\"");
  // A space and non-ASCII characters in the name test argument quoting; the output's stem differs
  // from the source's, so the PDF must be renamed when moved into place.
  const std::filesystem::path source = dir / "合同 草稿.docx";
  write_file(source, "word bytes");
  const std::filesystem::path output = dir / "out" / "合同.pdf";

  EXPECT_EQ(convert_input_to_pdf(source, output), output);

  EXPECT_EQ(read_file(output), "%PDF-1.4 from the stand-in");
  EXPECT_EQ(list_folder(dir / "out"), std::vector<std::string>{"合同.pdf"});
  EXPECT_EQ(read_file(source), "word bytes");
  const std::vector<std::string> args = arguments();
  // Nine arguments: the profile, five options, --outdir and its folder (index 7, not checked), and
  // the source last.
  ASSERT_EQ(args.size(), 9u);
  EXPECT_EQ(args[0].rfind("-env:UserInstallation=file://" + private_temp.path().string() + "/orvane-word-", 0), 0u)
      << args[0];
  EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.begin() + 6),
            (std::vector<std::string>{"--headless", "--norestore", "--infilter=MS Word 2007 XML", "--convert-to", "pdf"}));
  EXPECT_EQ(args[6], "--outdir");
  EXPECT_EQ(args[8], source.string());
  // The profile lay under the private TMPDIR, so an empty folder here means the conversion removed
  // its profile and work folder.
  EXPECT_TRUE(list_folder(private_temp.path()).empty()) << "work folder left behind";
}

TEST_F(FakeLibreOffice, ADocFileGetsTheWord97Filter) {
  install("printf '%%PDF-1.4' > \"$outdir/$stem.pdf\"");
  write_file(dir / "old.DOC", "word bytes");
  convert_input_to_pdf(dir / "old.DOC", dir / "old.pdf");
  // Index 3 is the --infilter argument; the upper-case .DOC suffix still selects the Word 97
  // filter.
  EXPECT_EQ(arguments().at(3), "--infilter=MS Word 97");
}

TEST_F(FakeLibreOffice, WhenTheSuffixFilterCannotLoadTheFileTheOtherWordFilterIsTried) {
  struct Case {
    std::string name, failing_filter, working_filter;
  };
  const std::vector<Case> cases{
      {"report.doc", "MS Word 97", "MS Word 2007 XML"},
      {"report.docx", "MS Word 2007 XML", "MS Word 97"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // The script appends to calls.txt, so the file from the previous case must go first.
    std::filesystem::remove(dir / "calls.txt");
    // "$4" is the --infilter argument; the failing filter reports a load error on stderr but exits
    // 0, and calls.txt records the order in which filters were tried.
    install("echo \"$4\" >> '" + (dir / "calls.txt").string() + "'\n"
            "if [ \"$4\" = '--infilter=" + row.failing_filter + "' ]; then\n"
            "  echo 'Error: source file could not be loaded' >&2; exit 0\n"
            "fi\n"
            "printf '%%PDF-1.4 via the other filter' > \"$outdir/$stem.pdf\"");
    write_file(dir / row.name, "word bytes");

    convert_input_to_pdf(dir / row.name, dir / "out" / "report.pdf");

    EXPECT_EQ(read_file(dir / "out" / "report.pdf"), "%PDF-1.4 via the other filter");
    EXPECT_EQ(read_file(dir / "calls.txt"),
              "--infilter=" + row.failing_filter + "\n--infilter=" + row.working_filter + "\n");
    EXPECT_TRUE(list_folder(private_temp.path()).empty()) << "work folder left behind";
  }
}

TEST_F(FakeLibreOffice, FailuresAreRefusedAndLeaveTheOldOutput) {
  struct Case {
    std::string name, behaviour, message;
  };
  const std::vector<Case> cases{
      {"non_zero_exit", "printf '%%PDF-1.4' > \"$outdir/$stem.pdf\"; exit 3", CONVERSION_FAILED},
      {"load_error_with_status_0", "echo 'Error: source file could not be loaded' >&2; exit 0", CONVERSION_FAILED},
      {"killed_by_a_signal", "kill -9 $$", CONVERSION_FAILED},
      {"no_pdf", "exit 0", NO_USABLE_PDF},
      {"empty_pdf", ": > \"$outdir/$stem.pdf\"", NO_USABLE_PDF},
  };
  write_file(dir / "report.docx", "word bytes");
  std::filesystem::create_directory(dir / "out");
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    install(row.behaviour);
    // Rewritten each round so every case checks its own leftover file.
    write_file(dir / "out" / "report.pdf", "previous output");

    EXPECT_EQ(refusal([&] { convert_input_to_pdf(dir / "report.docx", dir / "out" / "report.pdf"); }), row.message);

    EXPECT_EQ(read_file(dir / "out" / "report.pdf"), "previous output");
    EXPECT_EQ(list_folder(dir / "out"), std::vector<std::string>{"report.pdf"});
    EXPECT_TRUE(list_folder(private_temp.path()).empty()) << "work folder left behind";
  }
}

TEST_F(FakeLibreOffice, AConversionOverTheTimeLimitEndsTheWholeProcessGroup) {
  // The stand-in starts a helper of its own, as soffice starts soffice.bin.
  install("sleep 300 & echo $! > '" + (dir / "helper.pid").string() + "'; wait");
  write_file(dir / "slow.docx", "word bytes");
  const auto started = std::chrono::steady_clock::now();

  EXPECT_EQ(refusal([&] {
              word::convert_with_libreoffice(dir / "bin" / "soffice", dir / "slow.docx", dir / "slow.pdf",
                                             std::chrono::milliseconds(1000));
            }),
            CONVERSION_FAILED);

  // Far below the helper's 300 seconds, so passing shows the conversion was stopped rather than
  // waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  const long helper = std::stol(read_file(dir / "helper.pid"));
  EXPECT_TRUE(process_ended(helper)) << "the helper process " << helper << " outlived the conversion";
  EXPECT_FALSE(std::filesystem::exists(dir / "slow.pdf"));
  EXPECT_TRUE(list_folder(private_temp.path()).empty()) << "work folder left behind";
}

TEST_F(FakeLibreOffice, ACancelledConversionEndsTheWholeProcessGroupAtOnce) {
  install("sleep 300 & echo $! > '" + (dir / "helper.pid").string() + "'; wait");
  write_file(dir / "slow.docx", "word bytes");
  write_file(dir / "slow.pdf", "previous");
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    // Cancel once the stand-in has started its helper.
    while (!std::filesystem::exists(dir / "helper.pid")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    cancel = true;
  });
  bool cancelled = false;
  try {
    word::convert_with_libreoffice(dir / "bin" / "soffice", dir / "slow.docx", dir / "slow.pdf",
                                   std::chrono::seconds(300), &cancel);
  } catch (const ConversionCancelledError& error) {
    cancelled = true;
    EXPECT_STREQ(error.what(), "已取消转换。");
  }
  canceller.join();
  EXPECT_TRUE(cancelled);
  const long helper = std::stol(read_file(dir / "helper.pid"));
  EXPECT_TRUE(process_ended(helper)) << "the helper process " << helper << " outlived the cancel";
  EXPECT_EQ(read_file(dir / "slow.pdf"), "previous");
  EXPECT_TRUE(list_folder(private_temp.path()).empty()) << "work folder left behind";
}

TEST_F(FakeLibreOffice, WithoutAnyConverterOnPathTheInputIsRefused) {
  write_file(dir / "report.docx", "word bytes");
  // An empty PATH, a folder that does not exist, and ":", which has only empty entries; the inner
  // scope overrides the fixture's PATH and restores it at the end of each round.
  for (const std::string& path : {std::string(), (dir / "nothing-here").string(), std::string(":")}) {
    SCOPED_TRACE("PATH='" + path + "'");
    ScopedEnvironment empty_path("PATH", path);
    EXPECT_EQ(refusal([&] { convert_input_to_pdf(dir / "report.docx", dir / "out" / "report.pdf"); }), NO_CONVERTER);
    EXPECT_TRUE(list_folder(dir / "out").empty());
  }
}

TEST_F(FakeLibreOffice, AFileThatIsNotExecutableIsNotAConverter) {
  install("exit 0");
  std::filesystem::permissions(dir / "bin" / "soffice", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_FALSE(word::find_libreoffice().has_value());
}

// ---- The real LibreOffice ----------------------------------------------------

// Word documents made once for the suite by LibreOffice from a text file.
class RealLibreOffice : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without LibreOffice documents_ stays null and SetUp skips every test of the suite.
    if (!word::find_libreoffice()) return;
    documents_ = new TempDir();
    const std::filesystem::path folder = documents_->path();
    write_file(folder / "source.txt", MARKER + "\n");
    for (const std::string format : {"docx", "doc"}) {
      // The fixtures get a throwaway profile inside the folder, removed afterwards so only the
      // documents remain.
      const std::string command = "cd '" + folder.string() + "' && soffice -env:UserInstallation=file://" +
                                  folder.string() + "/profile --headless --norestore --convert-to " + format +
                                  " --outdir '" + folder.string() + "' source.txt >/dev/null 2>&1";
      // ADD_FAILURE does not stop the loop; a missing fixture is caught again by the ASSERT_TRUE
      // in the tests.
      if (std::system(command.c_str()) != 0) ADD_FAILURE() << "could not make the ." << format << " fixture";
    }
    std::filesystem::remove_all(folder / "profile");
  }
  static void TearDownTestSuite() {
    delete documents_;
    documents_ = nullptr;
  }
  void SetUp() override {
    if (documents_ == nullptr) GTEST_SKIP() << "LibreOffice is not installed";
  }

  static TempDir* documents_;
  TempDir dir;
  TempDir private_temp;
  ScopedEnvironment temp_variable{"TMPDIR", private_temp.path().string()};
};
TempDir* RealLibreOffice::documents_ = nullptr;

TEST_F(RealLibreOffice, DocxAndDocBecomePdfsWithTheirText) {
  for (const std::string format : {"docx", "doc"}) {
    SCOPED_TRACE(format);
    const std::filesystem::path source = documents_->path() / ("source." + format);
    ASSERT_TRUE(std::filesystem::exists(source));
    const std::filesystem::path output = dir / format / "converted.pdf";

    EXPECT_EQ(convert_input_to_pdf(source, output), output);

    QPDF pdf;
    // processFile throws on a file QPDF cannot parse, which fails the test.
    pdf.processFile(output.string().c_str());
    EXPECT_GE(pdf.getAllPages().size(), 1u);
    // pdftotext writes the extracted text to standard output because of the "-" argument.
    EXPECT_NE(run_and_capture("pdftotext '" + output.string() + "' -").find(MARKER), std::string::npos);
    EXPECT_EQ(list_folder(dir / format), std::vector<std::string>{"converted.pdf"});
    EXPECT_TRUE(list_folder(private_temp.path()).empty()) << "work folder left behind";
    // The profile path under private_temp appears on soffice's command line, so no match means no
    // LibreOffice process outlived the conversion.
    EXPECT_TRUE(processes_mentioning(private_temp.path().string()).empty());
  }
}

TEST_F(RealLibreOffice, AWordFileSavedUnderTheOtherWordSuffixIsConverted) {
  // Each real document is copied under the other Word suffix, so the first filter tried fails and
  // the fallback filter must load it.
  const std::vector<std::pair<std::string, std::string>> swaps{{"docx", "doc"}, {"doc", "docx"}};
  for (const auto& [format, suffix] : swaps) {
    SCOPED_TRACE(format + " saved as ." + suffix);
    const std::filesystem::path source = dir / ("renamed." + suffix);
    std::filesystem::copy_file(documents_->path() / ("source." + format), source);
    const std::filesystem::path output = dir / format / "converted.pdf";

    EXPECT_EQ(convert_input_to_pdf(source, output), output);

    EXPECT_NE(run_and_capture("pdftotext '" + output.string() + "' -").find(MARKER), std::string::npos);
    EXPECT_TRUE(list_folder(private_temp.path()).empty()) << "work folder left behind";
  }
}

TEST_F(RealLibreOffice, ACorruptDocxIsRefusedAndLeavesNoProcessOrProfile) {
  std::string garbage(3000, '\0');
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919 + 13) % 251);
  // "PK\x03\x04" is the zip signature that begins a .docx, so the file looks like a Word document
  // until LibreOffice tries to read the rest.
  write_file(dir / "broken.docx", "PK\x03\x04" + garbage);

  EXPECT_EQ(refusal([&] { convert_input_to_pdf(dir / "broken.docx", dir / "out" / "broken.pdf"); }),
            CONVERSION_FAILED);

  EXPECT_TRUE(list_folder(dir / "out").empty());
  EXPECT_TRUE(list_folder(private_temp.path()).empty()) << "work folder or profile left behind";
  EXPECT_TRUE(processes_mentioning(private_temp.path().string()).empty());
}

}  // namespace
}  // namespace pdf_stamp
