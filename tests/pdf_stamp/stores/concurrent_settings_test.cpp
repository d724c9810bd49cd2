// Several programs changing the settings file at once, each its own key: the
// chosen seal, the chosen signer, two of the seal options and the saved
// positions. Every change is a locked read-modify-write, so no program puts
// back a stale copy of another's key.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pdf_stamp/stores/library_choice.h"
#include "pdf_stamp/stores/position_settings.h"
#include "pdf_stamp/stores/seal_settings.h"
#include "support/temp_dir.h"

namespace pdf_stamp {
namespace {

namespace fs = std::filesystem;
using orvane::testing::TempDir;

constexpr int ROUNDS = 60;

// The number at the end of "<prefix><number>", or nullopt.
std::optional<int> number_after(const std::optional<std::string>& text, const std::string& prefix) {
  if (!text || !text->starts_with(prefix)) return std::nullopt;
  return std::stoi(text->substr(prefix.size()));
}

// One program's key: writing round `round`'s value, and reading back which
// round the file holds (nullopt when none).
struct SettingsWriter {
  const char* name;
  std::function<void(const PositionSettingsStore&, int round)> write;
  std::function<std::optional<int>(const PositionSettingsStore&)> read;
};

const std::vector<SettingsWriter>& writers() {
  static const std::vector<SettingsWriter> all = {
      {"stamp_choice",
       [](const PositionSettingsStore& store, int round) {
         save_stamp_choice(store, "公司" + std::to_string(round), "合同章");
       },
       [](const PositionSettingsStore& store) { return number_after(load_library_choice(store).company, "公司"); }},
      {"signer_choice",
       [](const PositionSettingsStore& store, int round) { save_signer_choice(store, "签字人" + std::to_string(round)); },
       [](const PositionSettingsStore& store) { return number_after(load_library_choice(store).signer, "签字人"); }},
      {"seam_group",
       [](const PositionSettingsStore& store, int round) {
         update_seal_option_defaults(store, [&](SealOptionDefaults& options) { options.seam_group_max_pages = round + 2; });
       },
       [](const PositionSettingsStore& store) -> std::optional<int> {
         const auto group = load_seal_option_defaults(store).seam_group_max_pages;
         if (!group) return std::nullopt;
         return *group - 2;
       }},
      {"white_threshold",
       [](const PositionSettingsStore& store, int round) {
         update_seal_option_defaults(store, [&](SealOptionDefaults& options) { options.white_threshold = round + 1; });
       },
       [](const PositionSettingsStore& store) -> std::optional<int> {
         const int threshold = load_seal_option_defaults(store).white_threshold;
         if (threshold == DEFAULT_WHITE_THRESHOLD) return std::nullopt;
         return threshold - 1;
       }},
      {"positions",
       [](const PositionSettingsStore& store, int round) { store.save({static_cast<double>(round), 50.0, 50.0}); },
       [](const PositionSettingsStore& store) -> std::optional<int> {
         const auto defaults = store.load();
         if (!defaults) return std::nullopt;
         return static_cast<int>(defaults->normal_x_percent);
       }},
  };
  return all;
}

// Runs `writer` for every round in a child process; the exit status is the
// number of rounds whose previous value was gone before the next write.
[[noreturn]] void run_child(const SettingsWriter& writer, const fs::path& settings, int start_fd) {
  char byte = 0;
  (void)read(start_fd, &byte, 1);  // returns when the parent closes its end
  int lost = 0;
  try {
    const PositionSettingsStore store(settings);
    for (int round = 0; round < ROUNDS; ++round) {
      if (round > 0 && writer.read(store) != round - 1) ++lost;
      writer.write(store, round);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", writer.name, error.what());
    _exit(255);
  }
  if (lost > 0) std::fprintf(stderr, "%s: %d of %d changes lost\n", writer.name, lost, ROUNDS);
  _exit(std::min(lost, 254));
}

TEST(ConcurrentSettings, EveryProgramKeepsEveryChangeItWrote) {
  // Rounds fit every key's range: a group of at least 2, a threshold of
  // 1..255 other than the default, a percentage of 0..100.
  static_assert(ROUNDS + 1 < DEFAULT_WHITE_THRESHOLD && ROUNDS <= 100);
  const TempDir dir;
  const fs::path settings = dir / "Orvane" / "settings.json";

  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> children;
  for (const SettingsWriter& writer : writers()) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(start[1]);
      run_child(writer, settings, start[0]);
    }
    children.push_back(pid);
  }
  close(start[0]);
  close(start[1]);
  for (std::size_t i = 0; i < children.size(); ++i) {
    int status = 0;
    ASSERT_EQ(waitpid(children[i], &status, 0), children[i]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << writers()[i].name << ": changes lost (255: an error)";
  }

  const PositionSettingsStore store(settings);
  for (const SettingsWriter& writer : writers())
    EXPECT_EQ(writer.read(store), ROUNDS - 1) << writer.name << ": the last change is kept";
}

}  // namespace
}  // namespace pdf_stamp
