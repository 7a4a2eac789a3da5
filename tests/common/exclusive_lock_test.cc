/*
 * Checks the lock file that lets one run at a time work on a folder. TryTake returns a held lock
 * or nothing, and Holder reads back who took it. The lock ends when its holder is destroyed or its
 * process dies, while the file itself stays.
 */
#include "common/exclusive_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace hisconv::common {
namespace {

using hisconv::testing::TempDir;

TEST(ExclusiveLock, OneHolderAtATimeAndTheRefusedRunLearnsWhoHoldsIt) {
  TempDir dir;
  const std::filesystem::path file = dir / std::string(kLockFileName);
  {
    std::optional<ExclusiveLock> first = ExclusiveLock::TryTake(file, "convert 3508110338");
    ASSERT_TRUE(first);
    // A second take is refused even from the same process.
    EXPECT_FALSE(ExclusiveLock::TryTake(file, "apply"));
    // The holder text is the description given to TryTake followed by the taking process's id.
    EXPECT_EQ(ExclusiveLock::Holder(file),
              "convert 3508110338, process " + std::to_string(::getpid()));
    ExclusiveLock moved = std::move(*first);
    first.reset();  // the moved-from lock releases nothing
    // Ownership moved with the value, so the lock is still held after the old one is reset.
    EXPECT_FALSE(ExclusiveLock::TryTake(file, "apply"));
  }
  EXPECT_TRUE(ExclusiveLock::TryTake(file, "apply"));  // released with its holder
}

TEST(ExclusiveLock, AKilledHolderLeavesNoLockBehind) {
  TempDir dir;
  const std::filesystem::path file = dir / std::string(kLockFileName);
  // The pipe lets the parent wait until the child really holds the lock before testing it.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::optional<ExclusiveLock> held = ExclusiveLock::TryTake(file, "convert");
    char byte = held ? 'y' : 'n';
    [[maybe_unused]] ssize_t n = ::write(ready[1], &byte, 1);
    ::pause();
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'y');
  // Held by another process, the lock is refused here too.
  EXPECT_FALSE(ExclusiveLock::TryTake(file, "convert"));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_TRUE(std::filesystem::exists(file));  // the file stays, the lock does not
  EXPECT_TRUE(ExclusiveLock::TryTake(file, "convert"));
}

}  // namespace
}  // namespace hisconv::common
