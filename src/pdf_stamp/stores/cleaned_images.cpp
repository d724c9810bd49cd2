#include "pdf_stamp/stores/cleaned_images.h"

#include <array>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "pdf_stamp/stores/folder_lock.h"
#include "pdf_stamp/stores/store_files.h"

namespace pdf_stamp {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view READ_PREFIX = "无法读取图片处理记录：";
constexpr std::string_view SAVE_PREFIX = "无法保存处理后的图片：";
constexpr const char* FORMAT_MESSAGE = "图片处理记录格式无效。";

// Lower-case hexadecimal SHA-256 of the file's bytes.
std::string file_digest(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::system_error(errno, std::generic_category(), store_files::path_to_utf8(file));
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::system_error(errno, std::generic_category(), store_files::path_to_utf8(file));
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    throw store_files::StoreFileError("无法计算图片摘要。");
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += HEX[digest[i] >> 4];
    text += HEX[digest[i] & 15];
  }
  return text;
}

std::string key_of(const fs::path& original) {
  return store_files::path_to_utf8(fs::absolute(original).lexically_normal());
}

}  // namespace

fs::path default_cleaned_images_folder() {
  return store_files::rethrow_as<CleanedImageError>(READ_PREFIX, [] {
    return store_files::application_data_directory() / "cleaned-images";
  });
}

CleanedImageStore::CleanedImageStore(std::optional<fs::path> folder_path)
    : folder(store_files::resolved_folder(folder_path ? *folder_path : default_cleaned_images_folder())),
      index_path(folder / "cleaned.json") {}

std::optional<RememberedCleanup> CleanedImageStore::find(const fs::path& original) const {
  const std::optional<json> index =
      store_files::read_json_object<CleanedImageError>(index_path, READ_PREFIX, FORMAT_MESSAGE);
  if (!index) return std::nullopt;
  const auto entry = index->find(key_of(original));
  if (entry == index->end() || !entry->is_object()) return std::nullopt;
  try {
    std::error_code error;
    if (!fs::is_regular_file(original, error)) return std::nullopt;
    if (entry->value("digest", std::string()) != file_digest(original)) return std::nullopt;
    RememberedCleanup remembered;
    remembered.cleanup.remove_white_background = entry->value("remove_white_background", false);
    remembered.cleanup.trim_borders = entry->value("trim_borders", false);
    remembered.cleanup.white_threshold = entry->value("white_threshold", DEFAULT_WHITE_THRESHOLD);
    if (remembered.cleanup.white_threshold < 1 || remembered.cleanup.white_threshold > 255) {
      return std::nullopt;
    }
    const std::string cleaned = entry->value("cleaned", std::string());
    if (!cleaned.empty()) {
      remembered.cleaned = store_files::present_file(folder, cleaned);
      if (!remembered.cleaned) return std::nullopt;
    }
    return remembered;
  } catch (const json::exception&) {
    return std::nullopt;  // a hand-edited record of the wrong kind: nothing remembered
  } catch (const std::system_error&) {
    return std::nullopt;  // the picture cannot be read: it is no longer the one remembered
  }
}

RememberedCleanup CleanedImageStore::remember(const fs::path& original, const SealCleanup& cleanup,
                                              const std::optional<fs::path>& cleaned) const {
  if (cleanup.white_threshold < 1 || cleanup.white_threshold > 255) {
    throw CleanedImageError("白色阈值必须在 1 到 255 之间。");
  }
  const std::string key = key_of(original);
  RememberedCleanup result;
  result.cleanup = cleanup;
  std::optional<store_files::FolderLock> lock;
  std::optional<std::string> previous;
  store_files::rethrow_as<CleanedImageError>(SAVE_PREFIX, [&] {
    const std::string digest = file_digest(original);
    fs::create_directories(folder);
    lock.emplace(folder);
    json index = store_files::read_json_object<CleanedImageError>(index_path, READ_PREFIX, FORMAT_MESSAGE)
                     .value_or(json::object());
    if (auto old = index.find(key); old != index.end() && old->is_object()) {
      const std::string name = old->value("cleaned", std::string());
      if (!name.empty()) previous = name;
    }
    json entry = {{"digest", digest},
                  {"remove_white_background", cleanup.remove_white_background},
                  {"trim_borders", cleanup.trim_borders},
                  {"white_threshold", cleanup.white_threshold}};
    if (cleaned) {
      // A fresh name every time: a copy that another window still shows is
      // never overwritten.
      const std::string stored_name =
          store_files::name_digest(key + "\n" + digest + "\n" + file_digest(*cleaned)) + ".png";
      const fs::path destination = folder / stored_name;
      const bool existed = fs::exists(destination);
      store_files::copy_file_atomically(*cleaned, destination);
      entry["cleaned"] = stored_name;
      result.cleaned = destination;
      if (previous == stored_name) previous.reset();
      index[key] = entry;
      try {
        store_files::write_json_file_atomically(index_path, index);
      } catch (...) {
        std::error_code ignored;
        if (!existed) fs::remove(destination, ignored);  // no index names it
        throw;
      }
    } else {
      index[key] = entry;
      store_files::write_json_file_atomically(index_path, index);
    }
    if (previous) {
      if (auto old_file = store_files::mapped_path(folder, *previous)) {
        std::error_code ignored;
        fs::remove(*old_file, ignored);  // a stale copy left behind costs only space
      }
    }
  });
  return result;
}

}  // namespace pdf_stamp
