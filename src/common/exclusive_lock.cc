#include "common/exclusive_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/error.h"

namespace hisconv::common {

std::optional<ExclusiveLock> ExclusiveLock::TryTake(const std::filesystem::path& lock_file,
                                                    std::string_view holder) {
  // O_NONBLOCK: a FIFO planted under the lock file's name must not hang the run.
  int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0644);
  if (fd < 0) {
    throw Error(ErrorKind::kIo,
                "Cannot open lock file \"" + lock_file.string() + "\": " + std::strerror(errno));
  }
  // flock locks belong to the open file, so a second TryTake in this same process is refused too.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return std::nullopt;
    throw Error(ErrorKind::kIo,
                "Cannot lock \"" + lock_file.string() + "\": " + std::strerror(error));
  }
  ExclusiveLock lock(lock_file, fd);
  std::string text = std::string(holder) + ", process " + std::to_string(::getpid()) + "\n";
  // The holder's text only helps the message of a refused run: failing to write it is no error.
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] ssize_t written = ::pwrite(fd, text.data(), text.size(), 0);
  }
  return lock;
}

std::string ExclusiveLock::Holder(const std::filesystem::path& lock_file) {
  int fd = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return {};
  char buffer[256];
  ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
  ::close(fd);
  if (n <= 0) return {};
  std::string text(buffer, static_cast<std::size_t>(n));
  if (std::size_t end = text.find('\n'); end != std::string::npos) text.resize(end);
  return text;
}

ExclusiveLock::ExclusiveLock(ExclusiveLock&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

ExclusiveLock& ExclusiveLock::operator=(ExclusiveLock&& other) noexcept {
  if (this != &other) {
    Release();
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

ExclusiveLock::~ExclusiveLock() { Release(); }

void ExclusiveLock::Release() {
  if (handle_ < 0) return;
  ::flock(handle_, LOCK_UN);
  ::close(handle_);
  handle_ = -1;
}

}  // namespace hisconv::common
