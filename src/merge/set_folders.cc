/*
 * Folder helpers for the merge and the install: path comparison after settling both paths, tree
 * copies that match existing names without regard to ASCII letter case, a folder swap through
 * renames, and the folder lock. Each file is copied to a temporary beside its target and renamed
 * over it only after the copy succeeded. Listing, removal and copy failures become Error(kIo)
 * naming the path; CopyTreeInto also throws Error(kFormat) for a symbolic link or special file.
 */
#include "merge/set_folders.h"

#include <map>
#include <string>
#include <system_error>

#include "common/completion_mark.h"
#include "common/error.h"
#include "common/files.h"
#include "common/text.h"

namespace hisconv::merge {

namespace fs = std::filesystem;

namespace {

// Only the bytes 'A' to 'Z' change; every other byte stays as it is, e.g. "KESTRO.INI" becomes
// "kestro.ini".
std::string FoldCase(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

std::string Quoted(const fs::path& path) { return "\"" + common::PathForMessage(path) + "\""; }

// The entries of `folder` by their case-folded names; empty when it does not exist.
std::map<std::string, fs::path> EntriesByFoldedName(const fs::path& folder) {
  std::map<std::string, fs::path> entries;
  std::error_code ec;
  // A missing folder, or one that cannot be checked, gives an empty map rather than an error.
  if (!fs::is_directory(folder, ec)) return entries;
  fs::directory_iterator it(folder, ec);
  if (ec) throw Error(ErrorKind::kIo, "Cannot list folder " + Quoted(folder) + ": " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // emplace keeps the first entry listed when two names fold alike.
    entries.emplace(FoldCase(it->path().filename().string()), it->path());
  }
  if (ec) throw Error(ErrorKind::kIo, "Cannot list folder " + Quoted(folder) + ": " + ec.message());
  return entries;
}

void RemoveEntry(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) throw Error(ErrorKind::kIo, "Cannot remove " + Quoted(path) + ": " + ec.message());
}

// Copies a file to `target` through a temporary file beside it.
void CopyOneFile(const fs::path& source, const fs::path& target) {
  fs::path temp = target;
  // The temporary lies in the target's folder, so the rename stays within one folder.
  temp += ".tmp-hisconv";
  std::error_code ec;
  // The rename runs only after a successful copy; an error from either step removes the temporary
  // before throwing.
  if (fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec) && !ec) {
    fs::rename(temp, target, ec);
  }
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw Error(ErrorKind::kIo,
                "Cannot copy " + Quoted(source) + " to " + Quoted(target) + ": " + ec.message());
  }
}

}  // namespace

fs::path SettledPath(const fs::path& path) {
  std::error_code ec;
  fs::path settled = fs::weakly_canonical(fs::absolute(path), ec);
  // When canonicalising fails, the lexical normal form of the absolute path is used, without
  // resolving links.
  if (ec) settled = fs::absolute(path).lexically_normal();
  // A trailing separator shows as an empty filename: "C:/data/" becomes "C:/data", while a root
  // such as "C:/" is kept.
  if (!settled.has_filename() && settled.has_parent_path() && settled != settled.root_path()) {
    settled = settled.parent_path();
  }
  return settled;
}

// Walks the parts of outer and needs the same part of inner at each step; inner may have more.
// Example: C:/Database is not within C:/Data, since parts are compared whole, not as string
// prefixes.
bool IsSameOrWithin(const fs::path& inner, const fs::path& outer) {
  fs::path a = SettledPath(inner);
  fs::path b = SettledPath(outer);
  auto ai = a.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
    if (bi->empty()) continue;  // the empty last part of a path ending in a separator
    if (ai == a.end() || !common::EqualsIgnoreCase(ai->string(), bi->string())) return false;
  }
  return true;
}

bool HoldsFiles(const fs::path& folder) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, ec);
  // A folder that cannot be opened counts as holding nothing.
  if (ec) return false;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return true;  // an unreadable part may hold anything
    std::error_code type_ec;
    // A symbolic link counts as a file even when it points to a folder, as does an entry whose
    // type cannot be read.
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) return true;
  }
  return ec.value() != 0;
}

void CopyTreeInto(const fs::path& from, const fs::path& to) {
  common::CreateFolders(to);
  // The target's existing entries are listed once, before anything is copied.
  std::map<std::string, fs::path> existing = EntriesByFoldedName(to);
  std::error_code ec;
  fs::directory_iterator it(from, ec);
  if (ec) throw Error(ErrorKind::kIo, "Cannot list folder " + Quoted(from) + ": " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& source = it->path();
    std::string name = source.filename().string();
    if (common::IsBookkeepingFile(name)) continue;
    // symlink_status, so a link is not followed and reaches the kFormat error below.
    fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    auto found = existing.find(FoldCase(name));
    // Example: a source folder "Data" and a target folder "DATA" copy into "DATA", keeping the
    // live spelling; a file or link of that name is removed first.
    if (fs::is_directory(status)) {
      fs::path target = to / name;
      if (found != existing.end()) {
        std::error_code dir_ec;
        if (fs::is_directory(fs::symlink_status(found->second, dir_ec))) {
          target = found->second;
        } else {
          RemoveEntry(found->second);
        }
      }
      CopyTreeInto(source, target);
    } else if (fs::is_regular_file(status)) {
      // An existing entry spelled differently is removed so the copy takes the source's spelling;
      // an exact match is overwritten by the rename.
      if (found != existing.end() && found->second.filename() != name) RemoveEntry(found->second);
      CopyOneFile(source, to / name);
    } else {
      throw Error(ErrorKind::kFormat,
                  Quoted(source) + " is neither a file nor a folder; a data set holds only those");
    }
  }
  if (ec) throw Error(ErrorKind::kIo, "Cannot list folder " + Quoted(from) + ": " + ec.message());
}

void CopyFileAs(const fs::path& source, const fs::path& folder, std::string_view name) {
  common::CreateFolders(folder);
  for (const auto& [folded, path] : EntriesByFoldedName(folder)) {
    // Only one entry is listed per folded name; it is removed when its spelling differs from name.
    if (folded == FoldCase(name) && path.filename() != fs::path(std::string(name))) {
      RemoveEntry(path);
    }
  }
  CopyOneFile(source, folder / std::string(name));
}

void RemoveTree(const fs::path& folder) {
  std::error_code ec;
  // symlink_status, so a dangling link counts as existing and is removed; an error in the check
  // counts as absent.
  if (!fs::exists(fs::symlink_status(folder, ec))) return;
  RemoveEntry(folder);
}

void SwapInFolder(const fs::path& built, const fs::path& target, const fs::path& parked) {
  // A parked folder left by an earlier run would block renaming the target aside.
  RemoveTree(parked);
  std::error_code ec;
  bool had_target = fs::exists(fs::symlink_status(target, ec));
  if (had_target) {
    fs::rename(target, parked, ec);
    if (ec) {
      throw Error(ErrorKind::kIo, "Cannot move " + Quoted(target) + " aside to " + Quoted(parked) +
                                      ": " + ec.message());
    }
  }
  fs::rename(built, target, ec);
  if (ec) {
    std::error_code back;
    // The rename back is tried once and its own error is ignored; the thrown error names the
    // failed move.
    if (had_target) fs::rename(parked, target, back);
    throw Error(ErrorKind::kIo,
                "Cannot move " + Quoted(built) + " to " + Quoted(target) + ": " + ec.message());
  }
  // The old folder is removed last; if that throws, the new folder is already in place.
  if (had_target) RemoveTree(parked);
}

std::optional<common::ExclusiveLock> LockFolder(const fs::path& folder, std::string_view holder,
                                                std::string& held_by) {
  common::CreateFolders(folder);
  fs::path lock_file = folder / std::string(common::kLockFileName);
  std::optional<common::ExclusiveLock> lock = common::ExclusiveLock::TryTake(lock_file, holder);
  // The holder is read only when the lock was not taken, to name the other run in the refusal.
  if (!lock) held_by = common::Utf8ToCp950(common::ExclusiveLock::Holder(lock_file));
  return lock;
}

}  // namespace hisconv::merge
