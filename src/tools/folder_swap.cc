/*
 * Replaces a clinic folder and its index file with a finished staging copy through a fixed list of
 * renames that a journal on disk describes. RenamesOf builds the ordered list from a SwapPlan.
 * WriteSwapJournal must run before SwapInStaging, so the plan is on disk before the first rename.
 * SwapInStaging either completes every rename or undoes the ones it made in reverse. FinishSwap,
 * run after a crash, reads the journal, works out from which entries exist how many renames were
 * done, and does the rest. No rename ever overwrites an entry, and the affected folders are synced
 * before the journal is removed.
 */
#include "tools/folder_swap.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <system_error>
#include <vector>

#include "common/error.h"
#include "common/files.h"
#include "common/text.h"

namespace hisconv::tools {

namespace fs = std::filesystem;

namespace {

// ReadSwapJournal rejects as corrupt any journal whose first line differs from this.
constexpr std::string_view kJournalHeader = "hisconv-anonymise-journal 1";
constexpr std::string_view kIndexName = "PTdata.ind";

// One step of the swap; undoing it is the same rename with from and to exchanged.
struct Rename {
  fs::path from;
  fs::path to;
};

// The renames of a swap in the order they are made.
std::vector<Rename> RenamesOf(const SwapPlan& plan) {
  // With both flags set the list is folder -> backup/<code>, index -> backup/PTdata.ind,
  // staging/<code> -> folder, staging/PTdata.ind -> index. That gives four steps, matching the
  // checkpoints "swap:1" to "swap:4"; with neither flag set there are two. Each original leaves
  // its path before the staged copy moves onto it.
  const fs::path code = plan.folder.filename();
  std::vector<Rename> renames = {{plan.folder, plan.backup / code}};
  if (plan.index_present) renames.push_back({plan.index, plan.backup / kIndexName});
  renames.push_back({plan.staging / code, plan.folder});
  if (plan.index_staged) renames.push_back({plan.staging / kIndexName, plan.index});
  return renames;
}

bool Exists(const fs::path& path) {
  std::error_code ec;
  // symlink_status counts a dangling link as present. An entry whose status cannot be read comes
  // back with no type and counts as absent.
  return fs::exists(fs::symlink_status(path, ec));
}

// Renames `from` to `to`, never over an entry that is there: a POSIX rename would replace a file
// silently. Returns the failure's text, empty on success.
std::string RenameEntry(const fs::path& from, const fs::path& to) {
  if (Exists(to)) return "\"" + common::PathForMessage(to) + "\" exists already";
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) {
    return "cannot rename \"" + common::PathForMessage(from) + "\" to \"" +
           common::PathForMessage(to) + "\": " + ec.message();
  }
  return "";
}

// Makes the renames inside `folder` durable (a crash after this keeps them).
void SyncFolder(const fs::path& folder) {
  // A folder that cannot be opened is skipped without error, and the result of fsync is not
  // checked.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void SyncParents(const SwapPlan& plan) {
  SyncFolder(plan.folder.parent_path());
  SyncFolder(plan.backup);
  // The index's folder is synced only when it differs from the clinic folder's parent, so no
  // folder is synced twice.
  if (plan.index.parent_path() != plan.folder.parent_path()) SyncFolder(plan.index.parent_path());
}

std::string JournalText(const SwapPlan& plan) {
  // The journal holds one "key value" per line, so a line break in any path would split an entry;
  // this check throws before anything is written.
  for (const fs::path* p : {&plan.folder, &plan.index, &plan.staging, &plan.backup}) {
    if (p->native().find('\n') != std::string::npos) {
      throw Error(ErrorKind::kInvalidArgument,
                  "Folder name \"" + common::PathForMessage(*p) + "\" holds a line break");
    }
  }
  std::string text(kJournalHeader);
  // Values are the native path text without quoting, e.g. "folder /d/Vornelo/123". This is safe to
  // read back because ReadSwapJournal splits only at the first space.
  text += "\nfolder " + plan.folder.native() + "\nindex " + plan.index.native() + "\nstaging " +
          plan.staging.native() + "\nbackup " + plan.backup.native() + "\nindex_present " +
          (plan.index_present ? "1" : "0") + "\nindex_staged " + (plan.index_staged ? "1" : "0") +
          "\n";
  return text;
}

void RemoveQuietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

}  // namespace

fs::path SwapJournalPath(const fs::path& folder) {
  // Example: /d/Vornelo/123 gives /d/Vornelo/123.anonymise-journal. The += appends to the last
  // part instead of adding a path level.
  fs::path journal = folder.parent_path() / folder.filename();
  journal += ".anonymise-journal";
  return journal;
}

fs::path StagingFolder(const fs::path& parent, const fs::path& code) {
  fs::path staging = parent / code;
  staging += ".anonymise-staging";
  return staging;
}

void WriteSwapJournal(const SwapPlan& plan) {
  const fs::path journal = SwapJournalPath(plan.folder);
  common::WriteFileAtomically(journal, JournalText(plan));
  // Syncing the journal's folder makes the journal's own entry durable before any rename depends
  // on it.
  SyncFolder(journal.parent_path());
}

std::optional<std::string> SwapInStaging(const SwapPlan& plan,
                                         const std::function<void(std::string_view)>& checkpoint) {
  auto reach = [&](std::string_view point) {
    if (checkpoint) checkpoint(point);
  };
  const fs::path journal = SwapJournalPath(plan.folder);

  std::string failure;
  std::error_code ec;
  // create_directory returns false without an error when the folder exists, and that case is
  // accepted. A leftover backup/<code> is then caught by RenameEntry's existence check.
  if (!fs::create_directory(plan.backup, ec) && ec) {
    failure = "cannot create the backup folder \"" + common::PathForMessage(plan.backup) +
              "\": " + ec.message();
  }
  const std::vector<Rename> renames = RenamesOf(plan);
  std::size_t done = 0;
  // done counts the finished renames. After a failure it is the index of the rename that failed,
  // so the undo loop reverses exactly renames[0..done-1].
  while (failure.empty() && done < renames.size()) {
    failure = RenameEntry(renames[done].from, renames[done].to);
    if (!failure.empty()) break;
    ++done;
    reach("swap:" + std::to_string(done));
  }
  if (failure.empty()) {
    // The renames are synced before the journal is removed, so a crash in between still leaves a
    // journal that FinishSwap can complete.
    SyncParents(plan);
    RemoveQuietly(plan.staging);
    fs::remove(journal, ec);
    SyncFolder(journal.parent_path());
    reach("swapped");
    return std::nullopt;
  }
  // Reverse order is required: undoing staging/<code> -> folder first frees the folder path, so
  // folder <- backup/<code> can then succeed.
  while (done > 0) {
    --done;
    std::string undo = RenameEntry(renames[done].to, renames[done].from);
    if (!undo.empty()) {
      throw Error(ErrorKind::kIo, failure + "; undoing the earlier renames failed too (" + undo +
                                      "): the journal \"" + common::PathForMessage(journal) +
                                      "\" names every folder");
    }
  }
  // fs::remove deletes only an empty directory; its error is ignored.
  fs::remove(plan.backup, ec);  // empty: it never held anything
  RemoveQuietly(plan.staging);
  fs::remove(journal, ec);
  return failure;
}

SwapPlan ReadSwapJournal(const fs::path& journal) {
  std::istringstream in(common::ReadFileText(journal));
  auto bad = [&](const std::string& why) {
    return Error(ErrorKind::kCorrupt,
                 "Journal \"" + common::PathForMessage(journal) + "\" cannot be read: " + why);
  };
  std::string line;
  if (!std::getline(in, line) || line != kJournalHeader) throw bad("unknown first line");
  SwapPlan plan;
  int seen = 0;
  while (std::getline(in, line)) {
    // The split is at the first space, so a path value may itself hold spaces.
    std::size_t space = line.find(' ');
    if (space == std::string::npos) throw bad("a line without a value");
    std::string key = line.substr(0, space), value = line.substr(space + 1);
    // Any flag value other than "1" reads as false.
    if (key == "folder")
      plan.folder = value;
    else if (key == "index")
      plan.index = value;
    else if (key == "staging")
      plan.staging = value;
    else if (key == "backup")
      plan.backup = value;
    else if (key == "index_present")
      plan.index_present = value == "1";
    else if (key == "index_staged")
      plan.index_staged = value == "1";
    else
      throw bad("unknown entry \"" + key + "\"");
    ++seen;
  }
  // Six is the number of entry lines JournalText writes.
  if (seen != 6 || plan.folder.empty() || plan.staging.empty() || plan.backup.empty() ||
      plan.index.empty()) {
    throw bad("entries are missing");
  }
  return plan;
}

SwapPlan FinishSwap(const fs::path& journal) {
  SwapPlan plan = ReadSwapJournal(journal);
  const std::vector<Rename> renames = RenamesOf(plan);
  auto stuck = [&](const std::string& why) {
    return Error(ErrorKind::kIo, "The interrupted anonymisation recorded in \"" +
                                     common::PathForMessage(journal) +
                                     "\" cannot be finished: " + why);
  };
  // Which renames are done: the entries on disk must be those of one point of the swap, the
  // sources of the renames to come there and their targets not, the others the other way.
  // Before the first rename an entry is there when it first appears as a source.
  std::set<fs::path> involved, present;
  // Models the disk before the first rename. Every path of the swap is involved, and a path is
  // present when its first appearance is as a source. The folder and the index count as present
  // because they are sources before they become targets.
  for (const Rename& r : renames) {
    if (involved.insert(r.from).second) present.insert(r.from);
    involved.insert(r.to);
  }
  std::optional<std::size_t> done;
  // At step k the model applies the first k renames. Example: after rename 1 the folder is absent
  // and backup/<code> is present; after rename 3 the folder is present again. The first k whose
  // model matches the disk exactly is the number of renames done.
  for (std::size_t k = 0; k <= renames.size(); ++k) {
    if (k > 0) {
      present.erase(renames[k - 1].from);
      present.insert(renames[k - 1].to);
    }
    if (std::all_of(involved.begin(), involved.end(),
                    [&](const fs::path& p) { return Exists(p) == (present.count(p) != 0); })) {
      done = k;
      break;
    }
  }
  if (!done) throw stuck("the folders on disk fit no point of the swap");
  std::error_code ec;
  // The backup folder may not exist yet when a crash came before SwapInStaging created it. Its
  // error is ignored, so a failure to create it surfaces as a failed rename.
  if (*done == 0) fs::create_directories(plan.backup, ec);
  // Only forward renames are made here; a failure throws and leaves the journal in place.
  for (std::size_t next = *done; next < renames.size(); ++next) {
    std::string failure = RenameEntry(renames[next].from, renames[next].to);
    if (!failure.empty()) throw stuck(failure);
  }
  SyncParents(plan);
  RemoveQuietly(plan.staging);
  fs::remove(journal, ec);
  SyncFolder(journal.parent_path());
  return plan;
}

}  // namespace hisconv::tools
