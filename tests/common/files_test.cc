/*
 * Checks file helpers: replacing a file by a copy under a retry policy, telling folder names that
 * are unusable, and picking a backup folder name not yet taken. The retry policy gives the number
 * of attempts, the pause, a hook run between tries, and a way for the caller to word the error
 * when the target stays stuck.
 */
#include "common/files.h"

#include <gtest/gtest.h>

#include <string>

#include "common/error.h"
#include "common/folders.h"
#include "common/text.h"
#include "support/temp_dir.h"

namespace hisconv::common {
namespace {

namespace fs = std::filesystem;
using hisconv::testing::TempDir;
using hisconv::testing::WriteFile;

// A folder in the target's place stands for a file another program holds open: it cannot be
// deleted as a file until the "program" lets go (the folder is emptied between tries).
TEST(ReplaceFileWithCopy, WaitsForAHeldTargetAndGivesUpNamingIt) {
  // Each case sets which files exist and whether the target is held. It also sets whether the call
  // returns true, returns false or throws.
  struct Case {
    std::string name;
    bool source_present;
    bool target_present;
    bool target_held;
    int frees_after_tries;  // 0: never
    bool copied;
    bool throws;
  };
  const Case cases[] = {
      {"absent target", true, false, false, 0, true, false},
      {"plain target", true, true, false, 0, true, false},
      {"held target that frees up", true, true, true, 2, true, false},
      {"target that never frees", true, true, true, 0, false, true},
      {"missing source", false, true, false, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path source = dir / "new.mdb";
    const fs::path target = dir / "OPD.mdb";
    if (c.source_present) WriteFile(source, "new");
    if (c.target_held) {
      WriteFile(target / "inside", "held");
    } else if (c.target_present) {
      WriteFile(target, "old");
    }
    int between = 0;
    RetryPolicy policy{.attempts = 3,
                       .pause = std::chrono::milliseconds(0),
                       .between_tries =
                           [&] {
                             // Counts the pauses between tries and empties the held folder at the
                             // chosen one, so the next try can delete it.
                             if (++between == c.frees_after_tries) fs::remove(target / "inside");
                           },
                       .describe_stuck = {}};
    if (c.throws) {
      try {
        ReplaceFileWithCopy(source, target, policy);
        ADD_FAILURE() << "replaced a file it could not delete";
      } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::kIo);
        EXPECT_NE(std::string(e.what()).find("OPD.mdb"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("3 tries"), std::string::npos) << e.what();
      }
      // Three attempts have two pauses between them; the hook does not run after the last failed
      // try.
      EXPECT_EQ(between, 2);
      continue;
    }
    EXPECT_EQ(ReplaceFileWithCopy(source, target, policy), c.copied);
    if (c.copied) {
      EXPECT_EQ(ReadFileText(target), "new");
    } else {
      // With no source nothing is copied, and the test expects no file at the target even when one
      // existed before.
      EXPECT_FALSE(fs::exists(target));
    }
    // The temporary copy beside the target never remains, whatever the outcome.
    EXPECT_FALSE(fs::exists(dir / "OPD.mdb.tmp-hisconv"));
  }
}

TEST(ReplaceFileWithCopy, TheCallerWordsAStuckFile) {
  TempDir dir;
  WriteFile(dir / "new.mdb", "new");
  WriteFile(dir / "OPD.mdb" / "inside", "held");
  RetryPolicy policy{.attempts = 0,
                     .pause = std::chrono::milliseconds(0),
                     .between_tries = {},
                     .describe_stuck = [](const fs::path& path, int tries, const std::error_code&) {
                       return path.filename().string() + " stuck after " + std::to_string(tries);
                     }};
  try {
    ReplaceFileWithCopy(dir / "new.mdb", dir / "OPD.mdb", policy);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    // Even with zero attempts, one try is made. The caller's wording replaces the whole message.
    EXPECT_EQ(std::string(e.what()), "OPD.mdb stuck after 1");
  }
}

TEST(IsUsableFolderName, RefusesWhatCouldNameAnotherFolder) {
  using namespace hisconv::literals;
  struct Case {
    std::string name;
    bool usable;
  };
  // Refused are dots, either slash, a drive colon, a wildcard, a tab and a NUL. "a..b" is refused
  // too, though it is not a parent reference.
  const Case cases[] = {
      {"3501200000", true}, {"許功蓋"_b5, true},  // trail bytes 0x5C are part of their characters
      {"", false},          {".", false},
      {"..", false},        {"a..b", false},
      {"35\\01", false},    {"35/01", false},
      {"C:", false},        {"a*b", false},
      {"a\tb", false},      {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsUsableFolderName(c.name), c.usable);
  }
}

TEST(NewBackupFolder, NeverReusesAnExistingName) {
  TempDir dir;
  const double now = 46368.5;  // 2026-12-12 12:00:00
  // The name is the prefix followed by the date and time of now.
  const fs::path first = NewBackupFolder(dir.path(), "Bak", now);
  EXPECT_EQ(first.filename(), "Bak_20261212_120000");
  fs::create_directories(first);
  // Once the first name exists as a folder, the suffix "_2" is added.
  EXPECT_EQ(NewBackupFolder(dir.path(), "Bak", now).filename(), "Bak_20261212_120000_2");
  // A plain file of that name also blocks it, so the next free suffix is "_3".
  WriteFile(dir / "Bak_20261212_120000_2", "x");
  EXPECT_EQ(NewBackupFolder(dir.path(), "Bak", now).filename(), "Bak_20261212_120000_3");
}

}  // namespace
}  // namespace hisconv::common
