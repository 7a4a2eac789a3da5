/*
 * Provides case-blind path lookup for folders copied from Windows, whole-file reads, atomic writes
 * and deletion that retries while a file stays. ResolveIgnoreCase and ResolveForWrite split the
 * relative path with SplitParts and look up each part with FindEntryIgnoreCase.
 * WriteFileAtomically and ReplaceFileWithCopy both write through a temporary file named after the
 * target plus ".tmp-hisconv" and then rename it. ReplaceFileWithCopy first clears the target with
 * DeleteFileRetrying. Failures surface as Error with kIo or kNotFound and a message naming the
 * path.
 */
#include "common/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>

#include "common/error.h"
#include "common/text.h"

namespace hisconv::common {
namespace fs = std::filesystem;

namespace {

// Both separators split, and empty parts are dropped, so "\\a//b\\" gives {"a", "b"}. A leading
// separator therefore never makes the path absolute.
std::vector<std::string> SplitParts(std::string_view relative) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : relative) {
    if (c == '/' || c == '\\') {
      if (!current.empty()) parts.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

std::string ErrnoText(int error) { return std::strerror(error); }

}  // namespace

bool IsUsableFolderName(std::string_view name) {
  if (name.empty() || name == "." || name.find("..") != std::string_view::npos) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    // A lead byte in 0x81 to 0xFE with a byte after it consumes that byte unchecked, so a trail
    // byte equal to '\\' is accepted. A lead byte that is the last byte falls through and passes,
    // being above 0x7F.
    if (c >= 0x81 && c <= 0xFE && i + 1 < name.size()) {
      ++i;  // a double-byte character; its trail byte may be 0x5C
    } else if (c < 0x20 || c == 0x7F ||
               std::string_view("\\/:*?\"<>|").find(name[i]) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

std::optional<fs::path> FindEntryIgnoreCase(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  fs::path exact = folder / fs::path(std::string(name));
  // Because symlink_status is used, a dangling link under the exact name still counts as found.
  // Otherwise the scan returns the first case-blind match the listing yields, in the file system's
  // order. An error while listing ends the search with nullopt.
  if (fs::exists(fs::symlink_status(exact, ec))) return exact;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    if (EqualsIgnoreCase(it->path().filename().string(), name)) return it->path();
  }
  return std::nullopt;
}

std::optional<fs::path> ResolveIgnoreCase(const fs::path& base, std::string_view relative) {
  fs::path current = base;
  for (const std::string& part : SplitParts(relative)) {
    if (part == "..") return std::nullopt;
    if (part == ".") continue;
    std::optional<fs::path> next = FindEntryIgnoreCase(current, part);
    if (!next) return std::nullopt;
    current = *next;
  }
  return current;
}

fs::path ResolveForWrite(const fs::path& base, std::string_view relative) {
  fs::path current = base;
  bool exists = true;
  for (const std::string& part : SplitParts(relative)) {
    // Once a part is missing, the parts after it are appended as given without lookups. Example:
    // with base/DATA present, "data/New/x.txt" gives base/DATA/New/x.txt.
    std::optional<fs::path> next = exists ? FindEntryIgnoreCase(current, part) : std::nullopt;
    if (next) {
      current = *next;
    } else {
      exists = false;
      current /= part;
    }
  }
  return current;
}

void CreateFolders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The is_directory check catches a file standing under the name even when create_directories
  // reports no error.
  if (ec || !fs::is_directory(folder)) {
    std::string reason = ec ? ec.message() : "a file stands in its way";
    throw Error(ErrorKind::kIo, "Cannot create folder \"" + folder.string() + "\": " + reason);
  }
}

std::vector<std::uint8_t> ReadFileBytes(const fs::path& path) {
  // A folder opens as a stream on POSIX, and its "size" is no size to allocate.
  std::error_code folder_ec;
  if (fs::is_directory(path, folder_ec)) {
    throw Error(ErrorKind::kIo, "Cannot read file \"" + path.string() + "\": it is a folder");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
      throw Error(ErrorKind::kNotFound, "Cannot open file \"" + path.string() + "\": not found");
    }
    throw Error(ErrorKind::kIo, "Cannot open file \"" + path.string() + "\"");
  }
  // The size comes from seeking to the end, and a tellg of -1 means the stream could not give it.
  // An empty file skips the read and returns no bytes.
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  if (size < 0) throw Error(ErrorKind::kIo, "Cannot read file \"" + path.string() + "\"");
  std::vector<std::uint8_t> bytes(size > 0 ? static_cast<std::size_t>(size) : 0);
  if (!bytes.empty() && !in.read(reinterpret_cast<char*>(bytes.data()), size)) {
    throw Error(ErrorKind::kIo, "Cannot read file \"" + path.string() + "\"");
  }
  return bytes;
}

std::string ReadFileText(const fs::path& path) {
  std::vector<std::uint8_t> bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

void WriteFileAtomically(const fs::path& path, std::span<const std::uint8_t> bytes) {
  fs::path temp = path;
  temp += ".tmp-hisconv";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw Error(ErrorKind::kIo,
                "Cannot create file \"" + temp.string() + "\": " + ErrnoText(errno));
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A write interrupted by a signal is retried. A write of zero bytes counts as a failure, so
    // the loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int error = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      throw Error(ErrorKind::kIo,
                  "Cannot write file \"" + temp.string() + "\": " + ErrnoText(error));
    }
    done += static_cast<std::size_t>(n);
  }
  // The fsync comes before the rename, so the content reaches the disk before the final name
  // points at it. Each failure path here unlinks the temporary file.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    throw Error(ErrorKind::kIo, "Cannot write file \"" + temp.string() + "\": " + ErrnoText(error));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    throw Error(ErrorKind::kIo,
                "Cannot replace file \"" + path.string() + "\": " + ErrnoText(error));
  }
}

void WriteFileAtomically(const fs::path& path, std::string_view bytes) {
  WriteFileAtomically(path, std::span<const std::uint8_t>(
                                reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void DeleteFileRetrying(const fs::path& path, const RetryPolicy& policy) {
  // With 3 attempts, each try removes the file and checks for it; after the first two tries the
  // callback runs and the pause follows. The third failed check throws, with no pause after it.
  const int tries = policy.attempts > 0 ? policy.attempts : 1;
  std::error_code reason;
  for (int attempt = 1;; ++attempt) {
    std::error_code ec;
    fs::remove(path, ec);
    // `reason` keeps the last error any try reported; removing an absent file reports none. If the
    // file stays with no error reported, the default message calls it busy.
    if (ec) reason = ec;
    std::error_code exists_ec;
    // The entry itself is checked, so a link is deleted rather than followed, and a dangling link
    // still counts as present.
    if (!fs::exists(fs::symlink_status(path, exists_ec))) return;
    if (attempt >= tries) break;
    if (policy.between_tries) policy.between_tries();
    std::this_thread::sleep_for(policy.pause);
  }
  if (policy.describe_stuck) {
    throw Error(ErrorKind::kIo, policy.describe_stuck(path, tries, reason));
  }
  if (!reason) reason = std::make_error_code(std::errc::device_or_resource_busy);
  throw Error(ErrorKind::kIo, "Cannot replace \"" + PathForMessage(path) +
                                  "\": it could not be deleted after " + std::to_string(tries) +
                                  " tries: " + reason.message());
}

bool ReplaceFileWithCopy(const fs::path& source, const fs::path& target,
                         const RetryPolicy& policy) {
  // The target is deleted first, so it is gone even when `source` turns out to be no regular file
  // and false is returned.
  DeleteFileRetrying(target, policy);
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) return false;
  fs::path temp = target;
  temp += ".tmp-hisconv";
  // Overwrite_existing replaces a leftover temporary file. Only a successful copy is renamed over
  // the target, and an error from either step removes the temporary file before the throw.
  if (fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec) && !ec) {
    fs::rename(temp, target, ec);
  }
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw Error(ErrorKind::kIo, "Cannot copy \"" + PathForMessage(source) + "\" to \"" +
                                    PathForMessage(target) + "\": " + ec.message());
  }
  return true;
}

}  // namespace hisconv::common
