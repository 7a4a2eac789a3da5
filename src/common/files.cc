#include "common/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "common/error.h"
#include "common/text.h"

namespace hisconv::common {
namespace fs = std::filesystem;

namespace {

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

std::optional<fs::path> FindEntryIgnoreCase(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  fs::path exact = folder / fs::path(std::string(name));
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

std::vector<std::uint8_t> ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
      throw Error(ErrorKind::kNotFound, "Cannot open file \"" + path.string() + "\": not found");
    }
    throw Error(ErrorKind::kIo, "Cannot open file \"" + path.string() + "\"");
  }
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    throw Error(ErrorKind::kIo, "Cannot read file \"" + path.string() + "\": it is a folder");
  }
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

}  // namespace hisconv::common
