#include "pdf_stamp/common/vips_runtime.h"

#include <glib.h>
#if __has_include(<libintl.h>)
#include <libintl.h>
#define ORVANE_HAVE_LIBINTL 1
#endif

#include <deque>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include <vips/vips8>

namespace pdf_stamp {

namespace {

// call_once runs the start again on the next call when it exits by throwing,
// so a failed start is retried rather than remembered.
std::once_flag vips_once;
std::atomic<bool> vips_running{false};

// The loaders of the accepted image formats; every other one is blocked.
// BMP has no libvips loader of its own (libvips would use ImageMagick, which
// also reads PDF, SVG and hundreds of other formats); it is decoded elsewhere.
constexpr const char* ALLOWED_LOADERS[] = {
    "VipsForeignLoadPng",
    "VipsForeignLoadJpeg",
    "VipsForeignLoadWebp",
    "VipsForeignLoadTiff",
};

// Recent libvips log messages, numbered from the start of the process.
constexpr std::size_t KEPT_MESSAGES = 64;
std::mutex log_mutex;
std::deque<std::pair<std::uint64_t, std::string>> log_messages;
std::uint64_t log_count = 0;

void keep_log_message(const gchar* /*domain*/, GLogLevelFlags /*level*/, const gchar* message,
                      gpointer /*data*/) {
  const std::lock_guard<std::mutex> lock(log_mutex);
  log_messages.emplace_back(log_count++, message != nullptr ? message : "");
  while (log_messages.size() > KEPT_MESSAGES) log_messages.pop_front();
}

// libvips' message catalogue, named after the library's version.
std::string message_catalogue() {
  return "vips" + std::to_string(vips_version(0)) + "." + std::to_string(vips_version(1));
}

// The start of libvips' "error in tile %d x %d" warning in the language it
// logs in.
std::string tile_failure_prefix() {
  std::string text = g_dgettext(message_catalogue().c_str(), "error in tile %d x %d");
  const std::size_t placeholder = text.find('%');
  if (placeholder != std::string::npos) text.erase(placeholder);
  return text;
}

// Starts libvips without its loadable modules. At start libvips opens every
// module in <libdir>/vips-modules-<version> (ImageMagick, poppler, HEIF,
// JPEG XL, OpenSlide): each brings a tree of libraries to map and relocate,
// about 60 ms of a one-page job, for loaders that stay blocked anyway. libvips
// finds its libdir from VIPSHOME, so during the start VIPSHOME names a folder
// that holds none; afterwards the variable is as it was and the messages'
// catalogue is found where libvips would have looked.
int start_without_modules() {
  const gchar* set_home = g_getenv("VIPSHOME");
  const std::string previous = set_home != nullptr ? set_home : "";
  std::string home = previous;
  if (set_home == nullptr) {
    // libvips' own guess, made through a variable of ours that is then removed.
    constexpr const char* GUESS = "ORVANE_VIPS_HOME_GUESS";
    const gchar* guessed = vips_guess_prefix("orvane", GUESS);
    home = guessed != nullptr ? guessed : "";
    g_unsetenv(GUESS);
  }
  g_setenv("VIPSHOME", (home + "/.orvane-no-vips-modules").c_str(), TRUE);
  const int started = VIPS_INIT("orvane");
  if (set_home != nullptr) {
    g_setenv("VIPSHOME", previous.c_str(), TRUE);
  } else {
    g_unsetenv("VIPSHOME");
  }
#ifdef ORVANE_HAVE_LIBINTL
  if (!home.empty()) {
    gchar* locale = g_build_filename(home.c_str(), "share", "locale", nullptr);
    bindtextdomain(message_catalogue().c_str(), locale);
    g_free(locale);
  }
#endif
  return started;
}

}  // namespace

void release_vips_thread_state() noexcept {
  if (vips_running.load()) vips_thread_shutdown();
}

void ensure_vips_started() {
  std::call_once(vips_once, [] {
    // Installed first: libvips may already log while it starts.
    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                      keep_log_message, nullptr);
    if (start_without_modules() != 0) {
      std::string message = vips_error_buffer();
      vips_error_clear();
      throw std::runtime_error("libvips could not start: " + message);
    }
    // Blocking a class blocks its subclasses; the allowed ones are then
    // opened again (their file, buffer and source variants with them).
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char* loader : ALLOWED_LOADERS) vips_operation_block_set(loader, FALSE);
    // No operation cache: every job and preview works on new images, so the
    // cache only kept each job's operations alive (about 1.3 MB a job in the
    // window, for as long as the window stayed open). The preview keeps the
    // images it reuses itself.
    vips_cache_set_max(0);
    vips_running = true;
  });
}

VipsLogWatch::VipsLogWatch() {
  const std::lock_guard<std::mutex> lock(log_mutex);
  start_ = log_count;
}

std::vector<std::string> VipsLogWatch::messages() const {
  const std::lock_guard<std::mutex> lock(log_mutex);
  std::vector<std::string> result;
  for (const auto& [number, message] : log_messages)
    if (number >= start_) result.push_back(message);
  return result;
}

bool VipsLogWatch::tile_failed() const {
  static const std::string prefix = tile_failure_prefix();
  if (prefix.empty()) return false;
  for (const std::string& message : messages())
    if (message.rfind(prefix, 0) == 0) return true;
  return false;
}

}  // namespace pdf_stamp
