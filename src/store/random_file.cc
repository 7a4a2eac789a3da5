/*
 * Wraps one POSIX file descriptor for reads and writes at given byte offsets. The constructor
 * turns each Mode into open flags, and ReadAt and WriteAt loop over pread and pwrite until the
 * whole span is handled. Every failure becomes an hisconv Error that carries the path and the
 * system's message. The object alone owns the descriptor: a move hands it over and leaves -1
 * behind, and the destructor or Close releases it once. pread and pwrite leave the file offset
 * where it is, so no call needs a seek before it.
 */
#include "store/random_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "common/error.h"

namespace hisconv::store {

namespace {

[[noreturn]] void ThrowIo(const std::string& what, const std::filesystem::path& path, int error) {
  // ENOENT maps to kNotFound so callers can tell a missing file from other failures; every other
  // errno becomes kIo. The message reads like `Cannot open file "a/b": No such file or directory`.
  throw Error(error == ENOENT ? ErrorKind::kNotFound : ErrorKind::kIo,
              what + " \"" + path.string() + "\": " + std::strerror(error));
}

}  // namespace

RandomFile::RandomFile(const std::filesystem::path& path, Mode mode) : path_(path) {
  // O_CLOEXEC keeps the descriptor out of any process the program starts with exec.
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::kRead:
      flags |= O_RDONLY;
      break;
    case Mode::kUpdate:
      flags |= O_RDWR;
      break;
    case Mode::kCreateEmpty:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
    case Mode::kOpenOrCreate:
      flags |= O_RDWR | O_CREAT;
      break;
  }
  // The 0644 permission only matters when O_CREAT creates the file, and the process umask still
  // applies to it.
  fd_ = ::open(path.c_str(), flags, 0644);
  if (fd_ < 0) ThrowIo("Cannot open file", path, errno);
}

RandomFile::~RandomFile() {
  // A moved-from object holds -1 and closes nothing. A failed close is dropped here; only Close
  // reports one.
  if (fd_ >= 0) ::close(fd_);
}

RandomFile::RandomFile(RandomFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

RandomFile& RandomFile::operator=(RandomFile&& other) noexcept {
  if (this != &other) {
    // Releases the descriptor this object held before it takes over the other's, so neither
    // descriptor leaks or is closed twice.
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

std::uint64_t RandomFile::Size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) ThrowIo("Cannot read file", path_, errno);
  return static_cast<std::uint64_t>(st.st_size);
}

std::size_t RandomFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n =
        ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    // An interrupted call is retried at the same `done`, so a signal never shortens the read.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowIo("Cannot read file", path_, errno);
    // Zero means end of file, and the count read so far is returned. For example, a 10-byte file
    // read at offset 8 into 4 bytes returns 2.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void RandomFile::ReadExactlyAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
  // For example, ReadExactlyAt(8, 4 bytes) on a 10-byte file gets 2 from ReadAt and reports that
  // the file ends before offset 12.
  if (ReadAt(offset, out) != out.size()) {
    throw Error(ErrorKind::kCorrupt, "File \"" + path_.string() + "\" ends before offset " +
                                         std::to_string(offset + out.size()));
  }
}

void RandomFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n =
        ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes would loop forever without progress, so it is reported as EIO.
    if (n <= 0) ThrowIo("Cannot write file", path_, n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
}

void RandomFile::Close() {
  if (fd_ < 0) return;
  // fd_ becomes -1 before close runs, so a failed close is not tried again by the destructor, and
  // a second Close does nothing.
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) ThrowIo("Cannot write file", path_, errno);
}

}  // namespace hisconv::store
