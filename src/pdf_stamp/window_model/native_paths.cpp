#include "pdf_stamp/window_model/native_paths.h"

#include <QtCore/QByteArray>

namespace fs = std::filesystem;

namespace pdf_stamp::window_model {

QString display_path(const fs::path& path) {
#ifdef _WIN32
  return QString::fromStdWString(path.native());
#else
  const std::string& bytes = path.native();
  return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
#endif
}

QUrl file_url(const fs::path& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
#ifdef _WIN32
  return QUrl::fromLocalFile(QString::fromStdWString((error ? path : absolute).native()));
#else
  const std::string& bytes = (error ? path : absolute).native();
  // Percent-encoding every byte but the separators keeps names that are not
  // UTF-8; QUrl leaves such escapes as they are.
  return QUrl::fromEncoded("file://" + QByteArray(bytes.data(), qsizetype(bytes.size())).toPercentEncoding("/"),
                           QUrl::StrictMode);
#endif
}

std::optional<fs::path> local_file(const QUrl& url) {
  if (!url.isLocalFile()) return std::nullopt;
#ifdef _WIN32
  return fs::path(url.toLocalFile().toStdWString());
#else
  // A host other than this one (file://server/...) names no local file.
  if (!url.host().isEmpty() && url.host() != QLatin1String("localhost")) return std::nullopt;
  const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  if (bytes.isEmpty()) return std::nullopt;
  return fs::path(std::string(bytes.constData(), std::size_t(bytes.size())));
#endif
}

}  // namespace pdf_stamp::window_model
