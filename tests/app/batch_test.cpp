// The batch command: its command line, the documents it finds, and real runs
// of the program on folders of documents made here (good, damaged and
// encrypted ones, existing outputs, a run stopped with an interrupt).

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/batch_command.h"
#include "pdf_stamp/common/temp_leftovers.h"
#include "pdf_stamp/core/pdf_signatures.h"
#include "pdf_stamp/stores/certificate_store.h"
#include "pdf_stamp/stores/job_file.h"
#include "pdf_stamp/stores/signature_library.h"
#include "pdf_stamp/stores/stamp_library.h"
#include "support/image_builder.h"
#include "support/pdf_builder.h"
#include "support/render.h"
#include "support/signing.h"
#include "support/temp_dir.h"

// The process environment from POSIX, which Program copies into each child it starts.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace ot = orvane::testing;
using orvane::app::BatchArguments;
using orvane::app::BatchItem;
using orvane::app::BatchUsageError;
using testing::HasSubstr;
using testing::Not;

// ------------------------------------------------------------ command line

struct ArgumentsCase {
  // One command line for parse_batch_arguments: the parse it must give, or the text its refusal
  // must contain.
  const char* name;
  std::vector<std::string> arguments;
  std::optional<BatchArguments> expected;  // absent: refused
  std::string message_part = {};           // of the refusal
};

// Starts from a default BatchArguments, so each case sets only the fields it changes and the rest
// must match their defaults.
BatchArguments expected_arguments(std::function<void(BatchArguments&)> change) {
  BatchArguments arguments;
  change(arguments);
  return arguments;
}

class BatchArgumentsTest : public testing::TestWithParam<ArgumentsCase> {};

// Accepted cases compare the whole parse. Refused ones must throw BatchUsageError containing the
// case's text, and must never echo "s3cret", the password the refusing cases pass.
TEST_P(BatchArgumentsTest, ParsesOrRefusesInChinese) {
  const ArgumentsCase& c = GetParam();
  if (c.expected) {
    EXPECT_EQ(orvane::app::parse_batch_arguments(c.arguments), *c.expected);
    return;
  }
  try {
    orvane::app::parse_batch_arguments(c.arguments);
    // Reached only if parsing did not throw.
    ADD_FAILURE() << "accepted";
  } catch (const BatchUsageError& error) {
    EXPECT_THAT(error.what(), HasSubstr(c.message_part));
    EXPECT_THAT(error.what(), Not(HasSubstr("s3cret"))) << "a password is never repeated";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchArgumentsTest,
    testing::Values(
        ArgumentsCase{"JobAndInputs",
                      {"--job", "方案.json", "a.pdf", "文件夹"},
                      expected_arguments([](BatchArguments& a) {
                        a.job = "方案.json";
                        a.inputs = {"a.pdf", "文件夹"};
                      })},
        ArgumentsCase{"EveryOption",
                      {"x.docx", "--output-dir", "out", "--suffix", "-signed", "--overwrite", "--jobs", "3",
                       "--password-file", "pw.txt", "--recursive", "--job", "j.json", "--", "--odd-name.pdf"},
                      expected_arguments([](BatchArguments& a) {
                        a.job = "j.json";
                        // "--" ends the options, so "--odd-name.pdf" after it is an input; options
                        // may also come after inputs, as "x.docx" shows.
                        a.inputs = {"x.docx", "--odd-name.pdf"};
                        a.output_dir = fs::path("out");
                        a.suffix = "-signed";
                        a.overwrite = true;
                        // --jobs must be a whole number from 1 to 64, as the ZeroJobs and
                        // JobsNotANumber cases show.
                        a.jobs = 3;
                        a.password_file = fs::path("pw.txt");
                        a.recursive = true;
                      })},
        ArgumentsCase{"HelpAlone", {"--help"}, expected_arguments([](BatchArguments& a) { a.help = true; })},
        ArgumentsCase{"NoJob", {"a.pdf"}, std::nullopt, "缺少 --job 方案文件"},
        ArgumentsCase{"NoInput", {"--job", "j.json"}, std::nullopt, "请至少指定一个要盖章的文件或文件夹。"},
        ArgumentsCase{"UnknownOption", {"--job", "j.json", "--fast", "a.pdf"}, std::nullopt, "未知选项：--fast"},
        ArgumentsCase{"MissingValue", {"a.pdf", "--job"}, std::nullopt, "选项 --job 缺少参数。"},
        ArgumentsCase{"TwiceTheJob", {"--job", "a.json", "--job", "b.json", "x.pdf"}, std::nullopt,
                      "选项 --job 只能指定一次。"},
        ArgumentsCase{"ZeroJobs", {"--job", "j.json", "--jobs", "0", "a.pdf"}, std::nullopt,
                      "--jobs 必须是 1 到 64 之间的整数。"},
        ArgumentsCase{"JobsNotANumber", {"--job", "j.json", "--jobs", "two", "a.pdf"}, std::nullopt,
                      "--jobs 必须是 1 到 64 之间的整数。"},
        ArgumentsCase{"PasswordOnTheCommandLine", {"--job", "j.json", "--password", "s3cret", "a.pdf"},
                      std::nullopt, "密码不能写在命令行上"},
        ArgumentsCase{"PasswordJoined", {"--job", "j.json", "--password=s3cret", "a.pdf"}, std::nullopt,
                      "密码不能写在命令行上"},
        ArgumentsCase{"CertificatePasswordFile",
                      {"--job", "j.json", "--certificate-password-file", "cert.txt", "a.pdf"},
                      expected_arguments([](BatchArguments& a) {
                        a.job = "j.json";
                        a.inputs = {"a.pdf"};
                        // A certificate password from a file is accepted, while
                        // --certificate-password with the value inline is refused like --password.
                        a.certificate_password_file = fs::path("cert.txt");
                      })},
        ArgumentsCase{"CertificatePasswordOnTheCommandLine",
                      {"--job", "j.json", "--certificate-password", "s3cret", "a.pdf"}, std::nullopt,
                      "密码不能写在命令行上"},
        ArgumentsCase{"SuffixWithAFolder", {"--job", "j.json", "--suffix", "x/y", "a.pdf"}, std::nullopt,
                      "--suffix 不能包含路径分隔符。"},
        ArgumentsCase{"EmptySuffixBesideTheInput", {"--job", "j.json", "--suffix", "", "a.pdf"}, std::nullopt,
                      "--suffix 为空时必须用 --output-dir"}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ terminal text

struct TerminalCase {
  // Name of the case.
  const char* name;
  // Bytes given to terminal_text.
  std::string text;
  // The exact text it must return.
  std::string printed;
};

class TerminalText : public testing::TestWithParam<TerminalCase> {};

// From the cases: control bytes (ESC, BEL, NUL, CR, LF, TAB, DEL), C1 controls and bytes that are
// not valid UTF-8 come out as visible escapes, while printable UTF-8 such as Chinese stays as it
// is.
TEST_P(TerminalText, ControlCharactersArePrintedEscaped) {
  EXPECT_EQ(orvane::app::terminal_text(GetParam().text), GetParam().printed);
}

// "\x07" "b" is split so that b is not read as part of the hex escape. The NUL case gives its
// length, 7 (three bytes of 前, the NUL, three of 后), so the NUL does not end the string.
INSTANTIATE_TEST_SUITE_P(
    Texts, TerminalText,
    testing::Values(TerminalCase{"ChineseStays", "失败：合同 (1).pdf", "失败：合同 (1).pdf"},
                    TerminalCase{"EscSequence", "a\x1b[2J\x1b]0;title\x07" "b", "a\\x1b[2J\\x1b]0;title\\x07b"},
                    TerminalCase{"NulDoesNotCutTheLine", std::string("前\0后", 7), "前\\x00后"},
                    TerminalCase{"LineBreaksAndTabs", "a\r\nb\tc", "a\\r\\nb\\tc"},
                    TerminalCase{"Delete", "a\x7f", "a\\x7f"},
                    // C1 controls: U+009B is CSI on some terminals.
                    TerminalCase{"C1Control", "a\xc2\x9b" "31m", "a\\xc2\\x9b" "31m"},
                    TerminalCase{"NotUtf8", "a\xff\xe4\xb8" "b", "a\\xff\\xe4\\xb8b"}),
    [](const testing::TestParamInfo<TerminalCase>& info) { return info.param.name; });

// ------------------------------------------------------------ secrets for a child

struct SecretsCase {
  const char* name;
  // The passwords to encode: the PDF one and an optional certificate one.
  orvane::app::ChildSecrets secrets;
};

class ChildSecretsRoundTrip : public testing::TestWithParam<SecretsCase> {};

// Every secrets value must come back equal after encode and decode.
TEST_P(ChildSecretsRoundTrip, DecodesWhatItEncodes) {
  EXPECT_EQ(orvane::app::decode_secrets(orvane::app::encode_secrets(GetParam().secrets)), GetParam().secrets);
}

// Both carries a certificate password with line breaks whose 11 bytes are counted explicitly.
// EmptyCertificatePassword checks that an empty password stays distinct from none. LongestAllowed
// uses exactly MAX_PASSWORD_BYTES.
INSTANTIATE_TEST_SUITE_P(
    Secrets, ChildSecretsRoundTrip,
    testing::Values(SecretsCase{"None", {}}, SecretsCase{"PdfOnly", {"pw-123", std::nullopt}},
                    SecretsCase{"Both", {"密码 with spaces", std::string("cert\npw 12\n", 11)}},
                    SecretsCase{"EmptyCertificatePassword", {"", std::string()}},
                    SecretsCase{"LongestAllowed", {std::string(orvane::app::MAX_PASSWORD_BYTES, 'x'), std::nullopt}}),
    [](const testing::TestParamInfo<SecretsCase>& info) { return info.param.name; });

TEST(ChildSecrets, AnythingElseIsRefused) {
  // Refused encodings: 5 bytes where 6 are announced and no final line break, 7 bytes where 6 are
  // announced, a length that is no number, an unknown name, the same field twice, and a 2000-byte
  // password. Every one gives the same message.
  for (const std::string& encoded :
       {std::string("pdf-password 6\npw-12"), std::string("pdf-password 6\npw-1234\n"), std::string("pdf-password x\n\n"),
        std::string("token 2\nab\n"), std::string("pdf-password 1\na\npdf-password 1\nb\n"),
        "pdf-password 2000\n" + std::string(2000, 'a') + "\n"}) {
    try {
      orvane::app::decode_secrets(encoded);
      ADD_FAILURE() << "accepted: " << encoded;
    } catch (const BatchUsageError& error) {
      EXPECT_STREQ(error.what(), "处理进程收到的密码数据不完整。");
    }
  }
}

struct PasswordFileCase {
  const char* name;
  std::string content;
  // The first line expected back.
  std::optional<std::string> password;  // absent: refused
  // Text the refusal must contain.
  std::string message_part = {};
};

class PasswordFile : public testing::TestWithParam<PasswordFileCase> {};

// Writes the content to pw.txt in a fresh folder and reads it back. A refusal must name the file's
// path and must never contain its content ("xxxxxxxx" comes from the TooLong case).
TEST_P(PasswordFile, TheFirstLineIsThePassword) {
  const PasswordFileCase& c = GetParam();
  const ot::TempDir dir;
  ot::write_file(dir / "pw.txt", c.content);
  if (c.password) {
    EXPECT_EQ(orvane::app::read_password_file(dir / "pw.txt"), *c.password);
    return;
  }
  try {
    orvane::app::read_password_file(dir / "pw.txt");
    ADD_FAILURE() << "accepted";
  } catch (const BatchUsageError& error) {
    EXPECT_THAT(error.what(), HasSubstr(c.message_part));
    EXPECT_THAT(error.what(), HasSubstr((dir / "pw.txt").string()));
    EXPECT_THAT(error.what(), Not(HasSubstr("xxxxxxxx")));
  }
}

// Only the first line counts, a CR before its LF is dropped, a UTF-8 byte order mark is dropped,
// an empty file gives an empty password, and a 5000-byte line is refused with the 1024-byte limit.
INSTANTIATE_TEST_SUITE_P(
    Files, PasswordFile,
    testing::Values(PasswordFileCase{"LineBreak", "pw-123\nsecond line\n", "pw-123"},
                    PasswordFileCase{"WindowsLineBreak", "pw-123\r\n", "pw-123"},
                    PasswordFileCase{"NoLineBreak", "pw-123", "pw-123"},
                    // Notepad's UTF-8 starts with a byte order mark.
                    PasswordFileCase{"ByteOrderMark", "\xEF\xBB\xBF密码-123\r\n", "密码-123"},
                    PasswordFileCase{"Empty", "", ""},
                    PasswordFileCase{"TooLong", std::string(5000, 'x'), std::nullopt, "第一行超过 1024 字节"}),
    [](const testing::TestParamInfo<PasswordFileCase>& info) { return info.param.name; });

TEST(PasswordFile, AFolderOrAMissingFileIsNamed) {
  const ot::TempDir dir;
  try {
    // A folder is named as such, with its path.
    orvane::app::read_password_file(dir.path());
    ADD_FAILURE() << "accepted a folder";
  } catch (const BatchUsageError& error) {
    EXPECT_EQ(std::string(error.what()), "密码文件是一个文件夹，不是文件：" + dir.path().string());
  }
  try {
    // The second argument is the label in the message. The system's own English error text must
    // not appear.
    orvane::app::read_password_file(dir / "missing.txt", "证书密码文件");
    ADD_FAILURE() << "accepted a missing file";
  } catch (const BatchUsageError& error) {
    EXPECT_THAT(error.what(), HasSubstr("无法读取证书密码文件："));
    EXPECT_THAT(error.what(), Not(HasSubstr("No such file")));
  }
}

// ------------------------------------------------------------ documents found

std::vector<std::string> names_of(const std::vector<BatchItem>& items, const fs::path& base) {
  // Each item as "input -> output", both relative to base with "/" separators, plus " ! problem"
  // when it has one, so a whole collection compares as one vector.
  std::vector<std::string> names;
  for (const BatchItem& item : items)
    names.push_back(item.input.lexically_relative(base).generic_string() + " -> " +
                    item.output.lexically_relative(base).generic_string() +
                    (item.problem ? " ! " + *item.problem : ""));
  return names;
}

TEST(BatchItems, FoldersGiveTheirSupportedFilesAndProblemsAreNamed) {
  const ot::TempDir dir;
  const fs::path in = dir / "in";
  fs::create_directories(in / "sub");
  for (const char* name : {"b.docx", "a.pdf", "c.txt", "a_盖章.pdf", "扫描.JPG"}) ot::write_file(in / name, "x");
  ot::write_file(in / "sub" / "d.png", "x");
  ot::write_file(dir / "a.png", "x");
  ot::write_file(dir / "notes.txt", "x");

  BatchArguments arguments;
  arguments.job = "j.json";
  // A folder, an unsupported file, a missing file and a file already inside the folder.
  arguments.inputs = {in, dir / "notes.txt", dir / "missing.pdf", in / "a.pdf"};
  // c.txt inside the folder is passed over silently, while notes.txt named on its own is reported.
  // a_盖章.pdf, the output a.pdf would write, is not taken from the folder, and a.pdf named twice
  // appears once. Without recursive, sub/ is not entered.
  EXPECT_EQ(names_of(orvane::app::collect_batch_items(arguments), dir.path()),
            (std::vector<std::string>{"in/a.pdf -> in/a_盖章.pdf", "in/b.docx -> in/b_盖章.pdf",
                                      "in/扫描.JPG -> in/扫描_盖章.pdf",
                                      "notes.txt -> notes_盖章.pdf ! 不支持的文件类型：.txt",
                                      "missing.pdf -> missing_盖章.pdf ! 文件不存在。"}));

  // Recursive, into one output folder: two inputs named "a" would write the
  // same output, so the second is refused.
  arguments.recursive = true;
  // With recursive and one output folder, sub/d.png is found and every output lands flat in out/,
  // so a.png collides with a.pdf's a_盖章.pdf.
  arguments.output_dir = dir / "out";
  arguments.inputs = {in, dir / "a.png"};
  EXPECT_EQ(names_of(orvane::app::collect_batch_items(arguments), dir.path()),
            (std::vector<std::string>{"in/a.pdf -> out/a_盖章.pdf", "in/b.docx -> out/b_盖章.pdf",
                                      "in/sub/d.png -> out/d_盖章.pdf", "in/扫描.JPG -> out/扫描_盖章.pdf",
                                      "a.png -> out/a_盖章.pdf ! 输出文件名与 " + (in / "a.pdf").string() +
                                          " 的输出相同：a_盖章.pdf"}));

  // An earlier output named as an input (`*.pdf --overwrite` in a folder that
  // still holds one): its own input must not replace it, with --overwrite
  // or without.
  arguments.recursive = false;
  arguments.output_dir.reset();
  arguments.overwrite = true;
  // a_盖章.pdf named as an input gets its own output, a_盖章_盖章.pdf.
  arguments.inputs = {in / "a.pdf", in / "a_盖章.pdf"};
  EXPECT_EQ(names_of(orvane::app::collect_batch_items(arguments), dir.path()),
            (std::vector<std::string>{"in/a.pdf -> in/a_盖章.pdf ! 输出文件也是本次要盖章的输入文件，不会覆盖它：a_盖章.pdf",
                                      "in/a_盖章.pdf -> in/a_盖章_盖章.pdf"}));
}

// An output folder inside the input folder: a later recursive run with
// another suffix (or none) once took the earlier outputs for inputs.
TEST(BatchItems, TheOutputFolderBelowAnInputFolderIsNoInput) {
  const ot::TempDir dir;
  const fs::path in = dir / "in";
  fs::create_directories(in / "sub");
  fs::create_directories(in / "out" / "deeper");
  ot::write_file(in / "a.pdf", "x");
  ot::write_file(in / "sub" / "b.pdf", "x");
  ot::write_file(in / "out" / "a_盖章.pdf", "x");
  ot::write_file(in / "out" / "deeper" / "b_盖章.pdf", "x");

  BatchArguments arguments;
  arguments.job = "j.json";
  arguments.recursive = true;
  arguments.output_dir = in / "out";
  arguments.inputs = {in};
  // With either suffix, the earlier outputs under in/out and in/out/deeper are left out. With ""
  // the outputs keep the inputs' names yet still go to in/out.
  for (const std::string suffix : {"-v2", ""}) {
    arguments.suffix = suffix;
    EXPECT_EQ(names_of(orvane::app::collect_batch_items(arguments), dir.path()),
              (std::vector<std::string>{"in/a.pdf -> in/out/a" + suffix + ".pdf", "in/sub/b.pdf -> in/out/b" + suffix + ".pdf"}))
        << "suffix '" << suffix << "'";
  }
  // Named explicitly, an earlier output is an input like any other.
  arguments.suffix = "-v2";
  arguments.inputs = {in / "out" / "a_盖章.pdf"};
  // The earlier output gets the suffix after its whole stem: a_盖章 becomes a_盖章-v2.
  EXPECT_EQ(names_of(orvane::app::collect_batch_items(arguments), dir.path()),
            std::vector<std::string>{"in/out/a_盖章.pdf -> in/out/a_盖章-v2.pdf"});
}

// ------------------------------------------------------------ real runs

struct Finished {
  // Exit code, or 128 plus the signal number for a process ended by a signal; wait_at_most gives
  // -1 for one it had to kill.
  int status = -1;
  // Captured standard output.
  std::string out;
  // Captured standard error.
  std::string err;
};

// The program in its own process, output captured through files.
class Program {
 public:
  // `input`, when given, becomes the program's standard input.
  Program(std::vector<std::string> args, const std::map<std::string, std::string>& env, const fs::path& capture,
          const std::optional<fs::path>& input = std::nullopt)
      : out_path_(capture / "out.txt"), err_path_(capture / "err.txt") {
    // argv[0] is also the path posix_spawn runs, so it must name the program, not rely on a
    // search.
    args.insert(args.begin(), ORVANE_EXECUTABLE);
    std::vector<std::string> env_strings;
    // Entries whose name (the text before '=') is in env are dropped, so each of env's pairs below
    // replaces the inherited value instead of appearing twice.
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      if (!env.contains(text.substr(0, text.find('=')))) env_strings.push_back(text);
    }
    for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
    std::vector<char*> argv;
    // argv and envp point into args and env_strings, which live until the spawn below has
    // returned.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : env_strings) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from the given file; otherwise the child inherits the test's own.
    if (input) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input->c_str(), O_RDONLY, 0);
    // Output goes to files truncated on open, so out_so_far can read what the program printed
    // while it still runs.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A failed spawn leaves pid_ at -1, so the destructor kills nothing.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    // A program still running when a failed assertion leaves the test is killed and reaped, so it
    // outlives neither the test nor its folder.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      wait();
    }
  }

  // Reads the capture file as it is now; the program may still be writing to it.
  std::string out_so_far() const { return ot::read_file(out_path_); }
  // SIGINT, as Ctrl+C sends it.
  void interrupt() const { kill(pid_, SIGINT); }
  void signal(int number) const { kill(pid_, number); }

  // Like wait(), but a program still running after `limit` (hung) is killed
  // and reported with status -1.
  Finished wait_at_most(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // Polls with WNOHANG every 50 ms, so the deadline can be checked between polls.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        wait();
        return Finished{-1, ot::read_file(out_path_), ot::read_file(err_path_)};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Reaped: clearing pid_ keeps the destructor from signalling the number again.
    pid_ = -1;
    // Example: a program killed by SIGKILL (9) gives 137, as a shell would report it.
    return Finished{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ot::read_file(out_path_),
                    ot::read_file(err_path_)};
  }

  Finished wait() {
    int status = 0;
    // Blocks until the program ends, with no limit.
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return Finished{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ot::read_file(out_path_),
               ot::read_file(err_path_)};
  }

 private:
  // Where the child's standard output is written.
  fs::path out_path_;
  // Where the child's standard error is written.
  fs::path err_path_;
  // -1 while no child is running or after it has been reaped.
  pid_t pid_ = -1;
};

int page_count_of(const fs::path& pdf) {
  QPDF document;
  // Opening with qpdf proves the output is a readable PDF, and the count shows all pages were
  // written.
  document.processFile(pdf.string().c_str());
  return static_cast<int>(document.getAllPages().size());
}

class BatchRun : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_);
    fs::create_directories(docs_);
    // The same folder under which start_program's LOCALAPPDATA points, so the libraries imported
    // here are read by every child.
    const fs::path app_data = dir_ / "appdata" / "Orvane";
    // A 200×200 seal and a 120×60 signature image, imported below under the names the job refers
    // to.
    ot::write_rgba_png(dir_ / "seal.png", ot::seal_image(200, 200));
    ot::write_rgba_png(dir_ / "sign.png", ot::seal_image(120, 60));
    pdf_stamp::StampLibrary(app_data / "stamp-library").import_stamp("测试公司", "合同章", dir_ / "seal.png");
    pdf_stamp::SignatureLibrary(app_data / "signature-library").import_signature("张三", dir_ / "sign.png");
    // Default job: all pages, no flattening, one signature on the last page.
    write_job(false);
  }

  void write_job(bool flatten) {
    pdf_stamp::SavedJob job;
    job.seal = pdf_stamp::SavedSeal{"测试公司", "合同章"};
    job.output_page_mode = "all";
    // Flattening adds the slow stages the stop tests rely on.
    job.flatten = flatten;
    pdf_stamp::SavedPlacement signature;
    signature.signer = "张三";
    signature.pages = "last";
    signature.width = 16.0;
    job.signatures = {signature};
    pdf_stamp::save_job_file(job_, job);
  }

  Program start(std::vector<std::string> args, const std::optional<fs::path>& input = std::nullopt) {
    // Every run through start is "stamp --job <job_>" followed by the test's arguments.
    args.insert(args.begin(), {"stamp", "--job", job_.string()});
    return start_program(args, input);
  }
  Program start_program(const std::vector<std::string>& args, const std::optional<fs::path>& input = std::nullopt) {
    // All programs capture into the same out.txt and err.txt in dir_, so each run is waited for
    // before the next one starts and truncates them.
    return Program(args, {{"LOCALAPPDATA", (dir_ / "appdata").string()}, {"TMPDIR", tmp_.string()}}, dir_.path(),
                   input);
  }
  // Waits without a time limit; the FIFO tests use wait_at_most instead.
  Finished run(std::vector<std::string> args) { return start(std::move(args)).wait(); }

  fs::path document(const std::string& name, int pages, const std::string& password = "") {
    // `pages` pages of text, with a user password when one is given.
    ot::PdfSpec spec = ot::text_document(pages);
    spec.user_password = password;
    // An empty owner password would open the file without any password.
    if (!password.empty()) spec.owner_password = password + "-owner";
    ot::write_pdf(spec, docs_ / name);
    return docs_ / name;
  }

  // A job of one complete stamp that follows a text, with nothing else.
  void write_anchored_job(bool skip_if_missing) {
    pdf_stamp::SavedJob job = pdf_stamp::load_job_file(job_);
    job.seam_enabled = false;
    job.signatures.clear();
    pdf_stamp::SavedPlacement anchored;
    anchored.width = 16.0;
    // The last field decides whether a document lacking the text is written unchanged or fails;
    // the two anchor tests take each side.
    anchored.anchor = pdf_stamp::SavedAnchor{"乙方（盖章）", "first", 0.0, 0.0, skip_if_missing};
    job.complete_placements = {anchored};
    job.size_mode = "fixed-mm";
    pdf_stamp::save_job_file(job_, job);
  }

  // Declared first because the paths below are initialised from it, and members are initialised in
  // declaration order.
  ot::TempDir dir_;
  // TMPDIR of every child, checked empty after runs.
  fs::path tmp_ = dir_ / "tmp";
  // Folder of the test's input documents.
  fs::path docs_ = dir_ / "docs";
  // Written by write_job in SetUp, then changed by some tests.
  fs::path job_ = dir_ / "job.json";
};

// Writes `content` into the FIFO `fifo` once, as "<(…)" does, from its own
// thread: waits (up to a minute) for a reader, writes, closes.
class FifoWriter {
 public:
  FifoWriter(const fs::path& fifo, std::string content) {
    // Created with mode 0600 before the thread starts, so the program finds a FIFO at the path.
    mkfifo(fifo.c_str(), 0600);
    thread_ = std::thread([fifo, content = std::move(content)] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      int fd = -1;
      // Opening a FIFO for writing with O_NONBLOCK fails until a reader has it open, so the thread
      // polls every 10 ms instead of blocking for ever when nobody reads.
      while ((fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (fd < 0) return;
      // Clearing O_NONBLOCK makes the write block until the reader takes the content, rather than
      // failing once the pipe is full.
      fcntl(fd, F_SETFL, 0);
      (void)!write(fd, content.data(), content.size());
      // Closing gives the reader end of file, so the content can be read exactly once.
      close(fd);
    });
  }
  // Joining waits until the content was written or the minute ran out, so the thread never
  // outlives the test's folder.
  ~FifoWriter() { thread_.join(); }
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;

 private:
  std::thread thread_;
};

// The id of a process that has ended.
std::string ended_pid() {
  // The child exits at once and is reaped, so its number names a process that has ended.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return std::to_string(child);
}

// A job that ends with a digital signature: the certificate named by the job,
// its password from a file (a FIFO here, read once for every child), checked
// before any document; every output trusted by an independent verifier.
TEST_F(BatchRun, ASigningJobSignsEveryDocumentWithThePasswordFromItsFile) {
  const ot::TestSigner signer = ot::make_test_signer(dir_ / "ca", "甲方公司");
  // Imported into the certificate library under the app-data folder the children read.
  pdf_stamp::CertificateStore(dir_ / "appdata" / "Orvane" / "certificate-library")
      .import_certificate(signer.pkcs12, signer.pkcs12_password);
  pdf_stamp::SavedJob job = pdf_stamp::load_job_file(job_);
  job.signing = pdf_stamp::SavedSigning{"甲方公司", "同意", "上海", true, "last"};
  pdf_stamp::save_job_file(job_, job);
  const fs::path first = document("a.pdf", 2);
  const fs::path second = document("b.pdf", 3);

  // Without a certificate password file the run stops with status 2 and names the option.
  const Finished without = run({first.string()});
  EXPECT_EQ(without.status, 2) << without.out << without.err;
  EXPECT_THAT(without.err, HasSubstr("--certificate-password-file"));
  ot::write_file(dir_ / "wrong.txt", "wrong\n");
  // A wrong password also stops with status 2 before any document, so no output is written.
  const Finished wrong = run({first.string(), "--certificate-password-file", (dir_ / "wrong.txt").string()});
  EXPECT_EQ(wrong.status, 2) << wrong.out << wrong.err;
  EXPECT_THAT(wrong.err, HasSubstr("证书密码不正确"));
  EXPECT_FALSE(fs::exists(docs_ / "a_盖章.pdf"));

  // The right password comes through a FIFO that can be read once, while --jobs 2 handles two
  // documents.
  const FifoWriter password(dir_ / "password", signer.pkcs12_password + "\n");
  const Finished signed_run = run({first.string(), second.string(), "--jobs", "2", "--certificate-password-file",
                                   (dir_ / "password").string()});
  ASSERT_EQ(signed_run.status, 0) << signed_run.out << signed_run.err;
  // pdfsig checks the outputs against an NSS database that holds the test signer's certificate,
  // independently of the program's own reading.
  const ot::NssDatabase nss(dir_ / "nss", signer);
  for (const char* name : {"a_盖章.pdf", "b_盖章.pdf"}) {
    const std::vector<ot::PdfsigSignature> signatures = ot::pdfsig_verify(nss, docs_ / name);
    ASSERT_EQ(signatures.size(), 1u) << name;
    EXPECT_TRUE(signatures[0].valid) << name;
    EXPECT_TRUE(signatures[0].total_document_signed) << name;
    EXPECT_EQ(signatures[0].signer, "甲方公司");
  }
}

// A contract that arrives signed keeps its signature when the job only adds
// stamps; a flattening job fails it with the reason unless allowed.
TEST_F(BatchRun, ASignedFileKeepsItsSignatureOrFailsWithTheReason) {
  const ot::TestSigner signer = ot::make_test_signer(dir_ / "ca", "Party A");
  ot::write_pdf(ot::text_document(2), dir_ / "unsigned.pdf");
  const fs::path input = docs_ / "signed.pdf";
  // The input carries a detached PKCS#7 signature made with OpenSSL.
  ot::sign_with_openssl(signer, dir_ / "unsigned.pdf", input, ot::OwnSignatureFormat::Pkcs7Detached);
  const std::string input_bytes = ot::read_file(input);
  const fs::path output = docs_ / "signed_盖章.pdf";

  // A flattening job refuses the signed file with status 1, lists its signature and writes
  // nothing.
  write_job(true);
  const Finished refused = run({input.string()});
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  EXPECT_THAT(refused.out, HasSubstr("本文件有 1 个数字签名：Party A（有效）"));
  EXPECT_THAT(refused.out, HasSubstr("本文件带有 1 个数字签名（Party A）"));
  EXPECT_FALSE(fs::exists(output));

  // --break-signatures lets the flattening job write the output anyway.
  const Finished allowed = run({input.string(), "--break-signatures"});
  EXPECT_EQ(allowed.status, 0) << allowed.out << allowed.err;
  EXPECT_TRUE(fs::is_regular_file(output));

  write_job(false);
  // The output exists from the run above, so --overwrite is needed. Without flattening, the output
  // must start with the input's exact bytes, so the signature still covers them.
  const Finished kept = run({input.string(), "--overwrite"});
  EXPECT_EQ(kept.status, 0) << kept.out << kept.err;
  const std::string output_bytes = ot::read_file(output);
  EXPECT_EQ(output_bytes.substr(0, input_bytes.size()), input_bytes) << "an appended revision";
  const std::vector<pdf_stamp::SignatureInfo> signatures = pdf_stamp::list_signatures(output);
  ASSERT_EQ(signatures.size(), 1u);
  EXPECT_EQ(signatures[0].status, pdf_stamp::SignatureStatus::Valid);
  // And by the independent verifier.
  const ot::NssDatabase database(dir_ / "nss", signer);
  const std::vector<ot::PdfsigSignature> verified = ot::pdfsig_verify(database, output);
  ASSERT_EQ(verified.size(), 1u);
  EXPECT_TRUE(verified[0].valid) << verified[0].validation;
  // The signed input itself is left byte for byte unchanged.
  EXPECT_EQ(ot::read_file(input), input_bytes);
}

TEST_F(BatchRun, GoodFilesAreWrittenAndTheDamagedAndEncryptedOnesAreNamed) {
  document("one.pdf", 2);
  document("two.pdf", 3);
  document("three.pdf", 1);
  document("locked.pdf", 2, "pw-123");
  // Starts like a PDF but holds no PDF body.
  ot::write_file(docs_ / "broken.pdf", "%PDF-1.7\nthis is not a PDF\n");
  std::map<std::string, std::string> before;
  // Every input's bytes before the run, to prove no input changed.
  for (const std::string& name : ot::list_folder(docs_)) before[name] = ot::read_file(docs_ / name);

  // Status 1 because some files failed while the others were written.
  const Finished result = run({docs_.string(), "--jobs", "2"});

  EXPECT_EQ(result.status, 1) << result.out << result.err;
  for (const auto& [name, bytes] : before) EXPECT_EQ(ot::read_file(docs_ / name), bytes) << name << " changed";
  EXPECT_EQ(page_count_of(docs_ / "one_盖章.pdf"), 2);
  EXPECT_EQ(page_count_of(docs_ / "two_盖章.pdf"), 3);
  EXPECT_EQ(page_count_of(docs_ / "three_盖章.pdf"), 1);
  // Stamped, not copied: seam strips on the right edge of every page, and
  // on the last page the complete stamp and the signature in its
  // bottom-right corner, below the strips.
  const ot::RgbRaster first = ot::render_page(docs_ / "two_盖章.pdf", 1, 36);
  const ot::RgbRaster last = ot::render_page(docs_ / "two_盖章.pdf", 3, 36);
  const std::optional<ot::PixelBox> seam = ot::find_bounding_box(first, ot::is_red);
  const std::optional<ot::PixelBox> stamps = ot::find_bounding_box(last, ot::is_red);
  ASSERT_TRUE(seam) << "no seam strip on the first page";
  ASSERT_TRUE(stamps) << "no seal on the last page";
  // The seam starts beyond three quarters of the width, the stamps lie in the right half, and
  // their lowest row is more than a tenth of the page's height below the seam's.
  EXPECT_GT(seam->left, first.width * 3 / 4);
  EXPECT_GT(stamps->left, last.width / 2);
  EXPECT_GT(stamps->bottom, seam->bottom + last.height / 10);
  EXPECT_FALSE(ot::find_bounding_box(ot::render_page(docs_ / "two.pdf", 3, 36), ot::is_red))
      << "the input itself has no red ink";
  // broken.pdf and locked.pdf have neither an output nor a temporary file beside them.
  EXPECT_EQ(ot::list_folder(docs_), (std::vector<std::string>{"broken.pdf", "locked.pdf", "one.pdf", "one_盖章.pdf",
                                                               "three.pdf", "three_盖章.pdf", "two.pdf",
                                                               "two_盖章.pdf"}))
      << "no output and no temporary file for the bad ones";
  EXPECT_THAT(result.out, HasSubstr("失败：" + (docs_ / "broken.pdf").string() + "："));
  EXPECT_THAT(result.out, HasSubstr("失败：" + (docs_ / "locked.pdf").string() + "："));
  EXPECT_THAT(result.out, Not(HasSubstr("失败：" + (docs_ / "one.pdf").string())));
  // Five documents: three written, two failed.
  EXPECT_THAT(result.out, HasSubstr("批量盖章完成：共 5 个文件，成功 3 个，失败 2 个"));
  EXPECT_TRUE(ot::list_folder(tmp_).empty()) << "conversion folders are removed";

  // The locked one with its password from a file; the password is never shown.
  ot::write_file(dir_ / "password.txt", "pw-123\n");
  // Run alone with its password file, the locked document is written with all its pages.
  const Finished unlocked = run({(docs_ / "locked.pdf").string(), "--password-file", (dir_ / "password.txt").string()});
  EXPECT_EQ(unlocked.status, 0) << unlocked.out << unlocked.err;
  EXPECT_EQ(page_count_of(docs_ / "locked_盖章.pdf"), 2);
  EXPECT_THAT(unlocked.out + unlocked.err, Not(HasSubstr("pw-123")));
}

// A re-run without --overwrite tells the outputs that exist at once, before
// converting anything, as skipped: the kept output is no failure.
TEST_F(BatchRun, AnExistingOutputIsSkippedAtOnceAndReplacedOnlyWithOverwrite) {
  document("a.pdf", 1);
  document("z.pdf", 1);
  fs::create_directories(dir_ / "out");
  ot::write_file(dir_ / "out" / "z_盖章.pdf", "older");

  // --jobs 1, so the order of the lines in the output depends on the program, not on which child
  // finishes first.
  const Finished kept = run({docs_.string(), "--output-dir", (dir_ / "out").string(), "--jobs", "1"});
  EXPECT_EQ(kept.status, 0) << kept.out << kept.err;
  // The skip is the first line printed, though z.pdf sorts after a.pdf.
  EXPECT_TRUE(kept.out.starts_with("已跳过：" + (docs_ / "z.pdf").string() +
                                   "：输出文件已存在：z_盖章.pdf（加 --overwrite 可替换）\n"))
      << "told first, though its document comes last: " << kept.out;
  EXPECT_THAT(kept.out, HasSubstr("完成：" + (docs_ / "a.pdf").string()));
  EXPECT_THAT(kept.out, HasSubstr("成功 1 个，失败 0 个，已跳过 1 个"));
  // The existing output keeps its content without --overwrite.
  EXPECT_EQ(ot::read_file(dir_ / "out" / "z_盖章.pdf"), "older");

  // With --overwrite it is replaced by a real one-page PDF.
  const Finished replaced = run({(docs_ / "z.pdf").string(), "--output-dir", (dir_ / "out").string(), "--overwrite"});
  EXPECT_EQ(replaced.status, 0) << replaced.out;
  EXPECT_EQ(page_count_of(dir_ / "out" / "z_盖章.pdf"), 1);
}

// A password file that gives its content once ("<(…)", a FIFO, /dev/stdin)
// once hung the batch or failed every file: each child read it again. With a
// byte order mark in front the password did not fit.
struct ReadOnceCase {
  const char* name;
  // Where the password reaches the program: a FIFO, standard input, or a file that starts with a
  // byte order mark.
  enum class Source { Fifo, StandardInput, ByteOrderMark } source;
};

class PasswordReadOnce : public BatchRun, public testing::WithParamInterface<ReadOnceCase> {};

TEST_P(PasswordReadOnce, EveryLockedFileOpens) {
  const ReadOnceCase& c = GetParam();
  document("one.pdf", 1, "pw-123");
  document("two.pdf", 2, "pw-123");
  std::vector<std::string> args = {docs_.string(), "--jobs", "2", "--password-file"};
  // Optionals, so the writers exist only in the FIFO case; they are joined when the test ends,
  // after the run has been waited for.
  std::optional<FifoWriter> writer;
  std::optional<FifoWriter> certificate_writer;
  std::optional<fs::path> input;
  switch (c.source) {
    case ReadOnceCase::Source::Fifo:
      writer.emplace(dir_ / "password.fifo", "pw-123\n");
      args.push_back((dir_ / "password.fifo").string());
      // The certificate's password comes the same way.
      certificate_writer.emplace(dir_ / "certificate.fifo", "cert-456\n");
      // The job signs nothing; the certificate password is passed so that its value must also stay
      // out of the output.
      args.insert(args.end(), {"--certificate-password-file", (dir_ / "certificate.fifo").string()});
      break;
    case ReadOnceCase::Source::StandardInput:
      ot::write_file(dir_ / "typed.txt", "pw-123\n");
      input = dir_ / "typed.txt";
      // /dev/stdin, with the program's standard input taken from typed.txt.
      args.push_back("/dev/stdin");
      break;
    case ReadOnceCase::Source::ByteOrderMark:
      // A byte order mark in front and CRLF at the end.
      ot::write_file(dir_ / "password.txt", "\xEF\xBB\xBFpw-123\r\n");
      args.push_back((dir_ / "password.txt").string());
      break;
  }
  // A limit of three minutes turns a hang into status -1 instead of a stuck suite.
  const Finished result = start(args, input).wait_at_most(std::chrono::minutes(3));
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(page_count_of(docs_ / "one_盖章.pdf"), 1);
  EXPECT_EQ(page_count_of(docs_ / "two_盖章.pdf"), 2);
  EXPECT_THAT(result.out + result.err, Not(HasSubstr("pw-123")));
  EXPECT_THAT(result.out + result.err, Not(HasSubstr("cert-456")));
}

INSTANTIATE_TEST_SUITE_P(Sources, PasswordReadOnce,
                         testing::Values(ReadOnceCase{"Fifo", ReadOnceCase::Source::Fifo},
                                         ReadOnceCase{"StandardInput", ReadOnceCase::Source::StandardInput},
                                         ReadOnceCase{"ByteOrderMark", ReadOnceCase::Source::ByteOrderMark}),
                         [](const testing::TestParamInfo<ReadOnceCase>& info) { return info.param.name; });

TEST_F(BatchRun, AnEncryptedFileWithoutAPasswordIsToldTheOption) {
  document("locked.pdf", 1, "pw-123");
  const Finished result = run({docs_.string()});
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  // The message names the command-line option, not the quoted field name “PDF 密码”.
  EXPECT_THAT(result.out, HasSubstr("PDF 已加密，请用 --password-file 指定存有打开密码的文件"));
  EXPECT_THAT(result.out, Not(HasSubstr("“PDF 密码”")));
}

// Messages of the batch lead with a reason of their own, in Chinese.
TEST_F(BatchRun, FolderJobTemporaryFolderAndOutputFolderProblemsAreToldInChinese) {
  document("a.pdf", 1);
  // A folder given as the job: status 2 and exactly one line on standard error.
  const Finished folder_job =
      start_program({"stamp", "--job", dir_.path().string(), (docs_ / "a.pdf").string()}).wait();
  EXPECT_EQ(folder_job.status, 2);
  EXPECT_EQ(folder_job.err, "盖章方案是一个文件夹，不是方案文件：" + dir_.path().string() + "\n");

  // TMPDIR names a folder that does not exist: status 2 and the path in the message.
  const Finished no_temp =
      Program({"stamp", "--job", job_.string(), (docs_ / "a.pdf").string()},
              {{"LOCALAPPDATA", (dir_ / "appdata").string()}, {"TMPDIR", (dir_ / "missing").string()}}, dir_.path())
          .wait();
  EXPECT_EQ(no_temp.status, 2);
  EXPECT_EQ(no_temp.err, "无法使用临时文件夹：文件或文件夹不存在（" + (dir_ / "missing").string() + "）\n");

  ot::write_file(dir_ / "taken", "a file");
  // An output folder path that is an existing file.
  const Finished file_as_folder = run({(docs_ / "a.pdf").string(), "--output-dir", (dir_ / "taken").string()});
  EXPECT_EQ(file_as_folder.status, 2);
  EXPECT_EQ(file_as_folder.err,
            "无法使用输出文件夹：同名的文件已经存在，它不是文件夹（" + (dir_ / "taken").string() + "）\n");
  // None of the three runs wrote anything into docs_.
  EXPECT_EQ(ot::list_folder(docs_), std::vector<std::string>{"a.pdf"});
}

// A job given as "<(…)" is read once and used by every child.
TEST_F(BatchRun, AJobFromAFifoIsReadOnce) {
  document("a.pdf", 1);
  document("b.pdf", 1);
  const FifoWriter writer(dir_ / "job.fifo", ot::read_file(job_));
  const Finished result =
      start_program({"stamp", "--job", (dir_ / "job.fifo").string(), docs_.string()}).wait_at_most(std::chrono::minutes(3));
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(page_count_of(docs_ / "a_盖章.pdf"), 1);
  EXPECT_EQ(page_count_of(docs_ / "b_盖章.pdf"), 1);
}

// Every file failing makes no output folder.
TEST_F(BatchRun, NoOutputFolderWhenEveryFileFails) {
  ot::write_file(docs_ / "broken.pdf", "%PDF-1.7\nthis is not a PDF\n");
  // Both the output folder and its parent dir_/new do not exist yet, and the run must leave them
  // so.
  const Finished result = run({docs_.string(), "--output-dir", (dir_ / "new" / "out").string()});
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_FALSE(fs::exists(dir_ / "new"));
}

// An input that went away while queued, as the child meets it.
TEST_F(BatchRun, AnInputGoneWhileQueuedIsNamedAsSuch) {
  // The child command run on its own, with an input that does not exist.
  const Finished result = start_program({"__stamp-one", "--job", job_.string(), "--input",
                                         (docs_ / "gone.pdf").string(), "--output", (docs_ / "gone_盖章.pdf").string()})
                              .wait();
  EXPECT_EQ(result.status, 1);
  // The child reports to its parent with a single stdout line starting with "error".
  EXPECT_EQ(result.out, "error 输入文件已不存在：开始盖章前被移动或删除。\n");
}

TEST_F(BatchRun, ControlCharactersInNamesArePrintedEscaped) {
  // The file name holds ESC followed by "[31m".
  ot::write_file(docs_ / "bad\x1b[31mname.pdf", "%PDF-1.7\nthis is not a PDF\n");
  const Finished result = run({docs_.string()});
  EXPECT_EQ(result.status, 1) << result.out;
  EXPECT_THAT(result.out, HasSubstr("失败：" + docs_.string() + "/bad\\x1b[31mname.pdf："));
  // No raw ESC byte anywhere in the output.
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << "raw ESC on the terminal";
}

// The only placement follows a text the document lacks and may be left out:
// the document goes out unchanged, reported as not stamped.
TEST_F(BatchRun, ADocumentWithoutTheSkippableAnchorIsWrittenUnchanged) {
  // The skippable anchor, over a document that lacks the text.
  write_anchored_job(true);
  document("a.pdf", 2);
  const Finished result = run({docs_.string()});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("未盖章：" + (docs_ / "a.pdf").string() + " → " + (docs_ / "a_盖章.pdf").string() +
                                    "（文档中没有任何定位文字，已原样输出）"));
  EXPECT_THAT(result.out, HasSubstr("成功 1 个（其中未盖章 1 个），失败 0 个"));
  // The output's bytes equal the input's.
  EXPECT_EQ(ot::read_file(docs_ / "a_盖章.pdf"), ot::read_file(docs_ / "a.pdf"));
}

// Strongly blue: blue above 150, red and green below 100; no pixel of the red seal meets this.
bool is_blue(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return b > 150 && r < 100 && g < 100; }

// A seal re-imported while a batch runs once reached the later documents.
TEST_F(BatchRun, EveryDocumentGetsTheSealOfTheStart) {
  // --jobs 1, so documents are handled one after another while the seal is re-imported.
  std::vector<std::string> args = {"--jobs", "1"};
  for (int i = 1; i <= 6; ++i) args.push_back(document("doc" + std::to_string(i) + ".pdf", 1).string());
  Program program = start(args);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  // Waits until the first document is reported done before re-importing.
  while (program.out_so_far().find("完成：") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  pdf_stamp::RgbaImage blue = ot::seal_image(200, 200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x)
      if (const ot::Rgba pixel = ot::pixel_at(blue, x, y); pixel[3] > 0) ot::set_pixel(blue, x, y, {0, 0, 255, pixel[3]});
  ot::write_rgba_png(dir_ / "blue.png", blue);
  // Re-imported under the same company and name the job refers to.
  pdf_stamp::StampLibrary(dir_ / "appdata" / "Orvane" / "stamp-library").import_stamp("测试公司", "合同章", dir_ / "blue.png");
  // Taken right after the import, to show below that doc6 was not yet done then.
  const std::string done_before = program.out_so_far();
  const Finished result = program.wait();

  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_THAT(done_before, Not(HasSubstr("doc6.pdf"))) << "the re-import came after the last document";
  for (int i = 1; i <= 6; ++i) {
    const ot::RgbRaster page = ot::render_page(docs_ / ("doc" + std::to_string(i) + "_盖章.pdf"), 1, 36);
    // Every output carries the red seal the run started with, and none the blue one.
    EXPECT_TRUE(ot::find_bounding_box(page, ot::is_red)) << "doc" << i;
    EXPECT_FALSE(ot::find_bounding_box(page, is_blue)) << "doc" << i << " has the new seal";
  }
}

// What a killed run left (hidden temporary files beside the outputs, its
// folders in the temporary folder) goes at the start of the next one; what
// a running process owns stays.
TEST_F(BatchRun, TheNextRunRemovesWhatAKilledRunLeft) {
  document("a.pdf", 1);
  // The leftovers below use the same tag the program puts in its own names.
  const std::string machine = pdf_stamp::temp_owner_tag().substr(0, 6);
  const std::string dead = ended_pid();
  const std::string alive = std::to_string(getpid());
  // The same kind of file name, once for a process that has ended and once for this test's own,
  // which is running.
  ot::write_file(docs_ / (".orvane-" + machine + "-" + dead + "-abcdefgh.pdf"), "half a PDF");
  ot::write_file(docs_ / (".orvane-" + machine + "-" + alive + "-abcdefgh.pdf"), "being written");
  fs::create_directories(tmp_ / ("orvane-batch-" + machine + "-" + dead + "-abcdefghij") / "images");
  fs::create_directories(tmp_ / ("orvane-job-" + machine + "-" + dead + "-abcdefghij"));
  fs::create_directories(tmp_ / ("orvane-job-" + machine + "-" + alive + "-abcdefghij"));

  const Finished result = run({(docs_ / "a.pdf").string()});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  // Only the running process's file stays beside the input and the new output.
  EXPECT_EQ(ot::list_folder(docs_), (std::vector<std::string>{".orvane-" + machine + "-" + alive + "-abcdefgh.pdf",
                                                               "a.pdf", "a_盖章.pdf"}));
  // Only the running process's folder stays; both folders of the ended one are gone.
  EXPECT_EQ(ot::list_folder(tmp_), std::vector<std::string>{"orvane-job-" + machine + "-" + alive + "-abcdefghij"});
}

TEST_F(BatchRun, AJobNamingAMissingSealStopsBeforeAnyDocument) {
  document("a.pdf", 1);
  pdf_stamp::SavedJob job = pdf_stamp::load_job_file(job_);
  job.seal = pdf_stamp::SavedSeal{"别的公司", "公章"};
  pdf_stamp::save_job_file(job_, job);

  // The job names a seal missing from the library: status 2 before any document is touched.
  const Finished result = run({docs_.string()});
  EXPECT_EQ(result.status, 2);
  EXPECT_THAT(result.err, HasSubstr("方案中的印章在公司印章库中找不到：别的公司（公章）"));
  EXPECT_EQ(ot::list_folder(docs_), std::vector<std::string>{"a.pdf"});
}

TEST_F(BatchRun, AnAnchoredStampFollowsTheTextAndAMissingTextIsNamed) {
  pdf_stamp::SavedJob job = pdf_stamp::load_job_file(job_);
  job.seam_enabled = false;
  job.signatures.clear();
  pdf_stamp::SavedPlacement anchored;
  anchored.width = 16.0;
  // Typed with a full-width colon; the document has the half-width one.
  anchored.anchor = pdf_stamp::SavedAnchor{"party B：", "first", 0.0, 0.0, false};
  job.complete_placements = {anchored};
  job.size_mode = "fixed-mm";
  pdf_stamp::save_job_file(job_, job);
  ot::PdfSpec spec = ot::text_document(2);
  // pages[1] is the second page.
  spec.pages[1].content += ot::text_line(100, 200, 12, "Signed by party B: ____");
  ot::write_pdf(spec, docs_ / "signed.pdf");
  document("unsigned.pdf", 2);

  const Finished result = run({docs_.string()});
  // Status 1 because unsigned.pdf lacks the text and the anchor may not be skipped.
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("完成：" + (docs_ / "signed.pdf").string()));
  EXPECT_THAT(result.out, HasSubstr("失败：" + (docs_ / "unsigned.pdf").string() +
                                    "：文档中找不到定位文字：“party B：”。"));
  EXPECT_EQ(page_count_of(docs_ / "signed_盖章.pdf"), 2);
  // The document without the text gets no output.
  EXPECT_FALSE(fs::exists(docs_ / "unsigned_盖章.pdf"));
}

TEST_F(BatchRun, HelpIsChinese) {
  // --help is still preceded by --job from start and must print the usage with status 0.
  const Finished result = run({"--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.out, HasSubstr("用法：orvane stamp --job 方案.json"));
}

// Ctrl+C, a closed terminal (SIGHUP) and a SIGKILL of the batch itself: the
// children stop cleanly, leaving whole outputs only and no temporary file.
struct StopCase {
  const char* name;
  // Signal sent to the batch.
  int signal;
  // Exit status expected from it.
  int status;
};

class StoppedBatch : public BatchRun, public testing::WithParamInterface<StopCase> {};

TEST_P(StoppedBatch, LeavesOnlyWholeOutputs) {
  const StopCase& c = GetParam();
  write_job(true);  // flattened: slow enough to stop in the middle
  std::vector<std::string> inputs;
  // Six twelve-page documents, so work is still pending when the signal comes.
  for (int i = 1; i <= 6; ++i) inputs.push_back(document("doc" + std::to_string(i) + ".pdf", 12).string());
  fs::create_directories(dir_ / "out");
  std::vector<std::string> args = inputs;
  args.insert(args.end(), {"--output-dir", (dir_ / "out").string(), "--jobs", "2"});
  Program program = start(args);
  // Once the first document is done the next ones are under way.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  // Waits until one document is reported done, so that some output exists and others are in
  // progress.
  while (program.out_so_far().find("完成：") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  program.signal(c.signal);
  const Finished result = program.wait();

  EXPECT_EQ(result.status, c.status) << result.out << result.err;
  if (c.signal != SIGKILL) {
    EXPECT_THAT(result.out, HasSubstr("批量盖章已中断：成功 "));
    // A summary with "未完成 0 个" would mean every document finished, so the stop came too late to
    // test anything.
    EXPECT_THAT(result.out, Not(HasSubstr("未完成 0 个"))) << "the interrupt came too late to show anything";
  } else {
    // The children learn of it from the system and stop on their own.
    const auto settled = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // A child still runs while a hidden temporary file is in the output folder or a job folder is
    // in TMPDIR.
    const auto still_working = [&] {
      for (const std::string& name : ot::list_folder(dir_ / "out"))
        if (name.starts_with(".")) return true;
      for (const std::string& name : ot::list_folder(tmp_))
        if (name.starts_with("orvane-job-")) return true;  // a child's own, until it ends
      return false;
    };
    // Waits up to two minutes for the children to stop.
    while (still_working() && std::chrono::steady_clock::now() < settled)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  int written = 0;
  // Every name left in the output folder must be a whole output: the _盖章.pdf suffix and all 12
  // pages.
  for (const std::string& name : ot::list_folder(dir_ / "out")) {
    ASSERT_TRUE(name.ends_with("_盖章.pdf")) << "left behind: " << name;
    EXPECT_EQ(page_count_of(dir_ / "out" / name), 12) << name;
    ++written;
  }
  if (c.signal != SIGKILL) {
    // The summary's success count matches the outputs actually on disk.
    EXPECT_THAT(result.out, HasSubstr("成功 " + std::to_string(written) + " 个"));
  } else {
    // A killed batch's own folder goes with the next run.
    EXPECT_EQ(run({inputs[0], "--output-dir", (dir_ / "next").string()}).status, 0);
  }
  // Nothing is left in TMPDIR in every case.
  EXPECT_TRUE(ot::list_folder(tmp_).empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedBatch,
                         testing::Values(StopCase{"CtrlC", SIGINT, 130}, StopCase{"TerminalClosed", SIGHUP, 130},
                                         StopCase{"Killed", SIGKILL, 128 + SIGKILL}),
                         [](const testing::TestParamInfo<StopCase>& info) { return info.param.name; });

}  // namespace
