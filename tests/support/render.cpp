/*
 * Renders PDF pages by running pdftoppm as a child process and parsing the binary PPM it writes to
 * standard output into an RGB raster. run starts the program with posix_spawnp, sends its output
 * to a pipe, reads until end of file, and only then waits for the exit status. find_bounding_box
 * and is_red locate pixels of one colour in such a raster, and run_program gives tests access to
 * run for other tools.
 */
#include "support/render.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

extern char** environ;

namespace orvane::testing {

namespace {

// Owns both ends of a pipe; close_end sets a closed end to -1 so the destructor does not close it
// a second time.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
    if (::pipe(fds) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void close_end(int i) {
    ::close(fds[i]);
    fds[i] = -1;
  }
};

struct Result {
  int status = -1;
  std::string output;
};

Result run(const std::vector<std::string>& arguments, bool include_errors = false) {
  Pipe out;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, standard output (and standard error when asked) is duplicated onto the write
  // end, and the read end is closed.
  posix_spawn_file_actions_adddup2(&actions, out.fds[1], STDOUT_FILENO);
  if (include_errors) posix_spawn_file_actions_adddup2(&actions, out.fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, out.fds[0]);
  std::vector<char*> argv;
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp searches PATH for argv[0], and the child inherits this process's environment.
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + arguments[0]);
  // The parent must close its copy of the write end; otherwise read() would never see end of file
  // once the child exits.
  out.close_end(1);

  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(out.fds[0], buffer, sizeof buffer);
    if (n > 0) {
      data.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  int status = 0;
  // Retried on EINTR so the child is always reaped. The status is -1 when the child did not exit
  // normally, for example when killed by a signal.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return Result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::move(data)};
}

// Reads one whitespace-separated number of a PPM header.
int header_number(const std::string& data, std::size_t& pos) {
  while (pos < data.size() && std::isspace(static_cast<unsigned char>(data[pos]))) ++pos;
  std::size_t start = pos;
  while (pos < data.size() && std::isdigit(static_cast<unsigned char>(data[pos]))) ++pos;
  // Accepts digits only, so a sign or a comment at this position throws.
  if (start == pos) throw std::runtime_error("malformed PPM header");
  return std::stoi(data.substr(start, pos - start));
}

// Reads the single PPM image pdftoppm writes to its standard output.
RgbRaster read_ppm(const Result& result, const std::filesystem::path& pdf) {
  if (result.status != 0) throw std::runtime_error("pdftoppm failed on " + pdf.string());
  const std::string& data = result.output;
  // "P6" is the binary RGB form of PPM.
  if (data.size() < 2 || data.compare(0, 2, "P6") != 0) {
    throw std::runtime_error("pdftoppm did not write a PPM image");
  }
  std::size_t pos = 2;
  RgbRaster raster;
  raster.width = header_number(data, pos);
  raster.height = header_number(data, pos);
  // Only a maximum of 255 is accepted, so each sample takes exactly one byte.
  if (header_number(data, pos) != 255) throw std::runtime_error("unexpected PPM depth");
  ++pos;  // the single white-space character before the samples
  // Example: a 100 × 50 page needs 100 × 50 × 3 = 15000 sample bytes.
  const std::size_t size = static_cast<std::size_t>(raster.width) * raster.height * 3;
  if (data.size() - pos < size) throw std::runtime_error("truncated PPM image");
  raster.pixels.assign(data.begin() + static_cast<std::ptrdiff_t>(pos),
                       data.begin() + static_cast<std::ptrdiff_t>(pos + size));
  return raster;
}

}  // namespace

RgbRaster render_page(const std::filesystem::path& pdf, int page_number, int dpi) {
  const std::string page = std::to_string(page_number);
  // -f and -l both name the same 1-based page. With -singlefile and no output root, the one image
  // goes to standard output.
  return read_ppm(
      run({"pdftoppm", "-r", std::to_string(dpi), "-f", page, "-l", page, "-singlefile",
           pdf.string()}),
      pdf);
}

RgbRaster render_page_content(const std::filesystem::path& pdf, int page_number, int dpi) {
  const std::string page = std::to_string(page_number);
  // -hide-annotations draws only the page content, without annotation appearances.
  return read_ppm(run({"pdftoppm", "-hide-annotations", "-r", std::to_string(dpi), "-f", page, "-l", page,
                       "-singlefile", pdf.string()}),
                  pdf);
}

RgbRaster render_visible_page(const std::filesystem::path& pdf, int page_number, int dpi) {
  const std::string page = std::to_string(page_number);
  // -cropbox renders the crop box instead of the media box.
  return read_ppm(run({"pdftoppm", "-cropbox", "-r", std::to_string(dpi), "-f", page, "-l", page,
                       "-singlefile", pdf.string()}),
                  pdf);
}

RgbRaster render_visible_page_at_scale(const std::filesystem::path& pdf, int page_number,
                                       double scale_px_per_pt) {
  const std::string page = std::to_string(page_number);
  char resolution[32];
  // pdftoppm takes dots per inch, and a point is 1/72 inch: 2 px/pt becomes "144". %.9g keeps
  // fractional scales precise.
  std::snprintf(resolution, sizeof resolution, "%.9g", scale_px_per_pt * 72.0);
  return read_ppm(run({"pdftoppm", "-cropbox", "-r", resolution, "-f", page, "-l", page,
                       "-singlefile", pdf.string()}),
                  pdf);
}

// The box is half-open and grows to take in every matching pixel. A single match at (5, 7) gives
// {5, 7, 6, 8}; no match gives nullopt.
std::optional<PixelBox> find_bounding_box(const RgbRaster& raster, const PixelPredicate& matches) {
  std::optional<PixelBox> box;
  for (int y = 0; y < raster.height; ++y) {
    for (int x = 0; x < raster.width; ++x) {
      const std::uint8_t* p = raster.at(x, y);
      if (!matches(p[0], p[1], p[2])) continue;
      if (!box) {
        box = PixelBox{x, y, x + 1, y + 1};
      } else {
        box->left = std::min(box->left, x);
        box->top = std::min(box->top, y);
        box->right = std::max(box->right, x + 1);
        box->bottom = std::max(box->bottom, y + 1);
      }
    }
  }
  return box;
}

int run_program(const std::vector<std::string>& arguments, std::string* output,
                bool include_errors) {
  Result result = run(arguments, include_errors);
  // `output` may be null, in which case the captured text is dropped.
  if (output) *output = std::move(result.output);
  return result.status;
}

// Strong red: red above 200, with green and blue each below 80.
bool is_red(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return r > 200 && g < 80 && b < 80; }

}  // namespace orvane::testing
