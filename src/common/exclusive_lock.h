#ifndef HISCONV_COMMON_EXCLUSIVE_LOCK_H_
#define HISCONV_COMMON_EXCLUSIVE_LOCK_H_

// An exclusive lock held by one run of the tool, so that two runs never write the same folders at
// once (two conversions into one clinic folder, two installs into one install root). The lock is
// the operating system's lock on a lock file; it is released when the object dies and, because
// the system releases it, also when the process ends in any way, kill -9 included: a lock file
// left behind never blocks a later run. The lock file is created when missing and never deleted
// (deleting it would let a third run lock a new file while the second still holds the old one).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hisconv::common {

class ExclusiveLock {
 public:
  // Takes the lock on `lock_file` for `holder` (UTF-8: what the run does, shown to a run that is
  // refused). nullopt when another run (of this or another process) holds it. Throws Error(kIo)
  // naming the file when it cannot be created or opened.
  static std::optional<ExclusiveLock> TryTake(const std::filesystem::path& lock_file,
                                              std::string_view holder);
  // What the run holding `lock_file` wrote into it ("convert, process 1234"); empty when unknown.
  static std::string Holder(const std::filesystem::path& lock_file);

  ExclusiveLock(ExclusiveLock&& other) noexcept;
  ExclusiveLock& operator=(ExclusiveLock&& other) noexcept;
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;
  ~ExclusiveLock();

  const std::filesystem::path& path() const { return path_; }

 private:
  ExclusiveLock(std::filesystem::path path, int handle) : path_(std::move(path)), handle_(handle) {}
  void Release();

  std::filesystem::path path_;
  int handle_ = -1;
};

// The name of the lock file the tool keeps in a folder it locks.
inline constexpr std::string_view kLockFileName = "hisconv.lock";

}  // namespace hisconv::common

#endif  // HISCONV_COMMON_EXCLUSIVE_LOCK_H_
