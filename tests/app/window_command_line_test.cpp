// The window started as a real process (offscreen) with a document named on
// the command line, as a desktop's "open with" does, and ended by SIGTERM.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/image_builder.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace ot = orvane::testing;
using namespace std::chrono_literals;

// Waits up to `limit` for `condition`, checking every 50 ms.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::vector<fs::path> converted_previews(const fs::path& tmp) {
  std::vector<fs::path> found;
  std::error_code error;
  for (const auto& folder : fs::directory_iterator(tmp, error)) {
    if (!folder.path().filename().string().starts_with("orvane-preview-")) continue;
    for (const auto& file : fs::directory_iterator(folder.path(), error))
      if (file.path().extension() == ".pdf") found.push_back(file.path());
  }
  return found;
}

// An image named on the command line is converted for its preview, which
// only a load does; SIGTERM then closes the window, which removes the
// preview folder, and the program ends normally.
TEST(WindowCommandLine, LoadsTheNamedDocumentAndEndsCleanlyOnSigterm) {
  const ot::TempDir work;
  const fs::path tmp = work / "tmp";
  fs::create_directories(tmp);
  const fs::path scan = work / "扫描件.png";
  ot::write_rgba_png(scan, ot::solid_image(300, 400, 250, 250, 250, 255));

  std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "TMPDIR=" + tmp.string(),
                                  "LOCALAPPDATA=" + (work / "appdata").string(),
                                  "HOME=" + work.path().string()};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (name != "QT_QPA_PLATFORM" && name != "TMPDIR" && name != "LOCALAPPDATA" && name != "HOME")
      env.push_back(text);
  }
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = ORVANE_EXECUTABLE;
  std::string argument = scan.string();
  char* argv[] = {program.data(), argument.data(), nullptr};

  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, envp.data()), 0);
  const bool loaded = wait_until([&] { return !converted_previews(tmp).empty(); }, 60s);
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(loaded) << "the named image was never converted for a preview";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (const std::string& name : ot::list_folder(tmp))
    EXPECT_FALSE(name.starts_with("orvane-preview-")) << "the preview folder is removed";
}

}  // namespace
