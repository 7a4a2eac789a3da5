#ifndef HISCONV_MERGE_SET_FOLDERS_H_
#define HISCONV_MERGE_SET_FOLDERS_H_

// Folder work of the merge and the install: where folders lie in relation to each other, copies
// of data-set trees that leave the tool's bookkeeping files out and replace a file of the same
// name in any letter case, and the swap of a folder built beside its final place.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/exclusive_lock.h"

namespace hisconv::merge {

// The absolute, normalised form of `path` with symbolic links of its existing part resolved and
// no trailing separator.
std::filesystem::path SettledPath(const std::filesystem::path& path);

// True when `inner` is `outer` or lies below it (both settled first; parts compared without
// regard to ASCII letter case, so a folder that only differs in case counts as the same).
bool IsSameOrWithin(const std::filesystem::path& inner, const std::filesystem::path& outer);

// True when a regular file (or anything but a folder) lies anywhere below `folder`; empty
// folders do not count.
bool HoldsFiles(const std::filesystem::path& folder);

// Copies every entry of the folder `from` into the folder `to` (created when missing): folders
// recursively into the folder of the same name in any letter case, files replacing a file of
// the same name in any letter case (which takes the source's spelling). The tool's bookkeeping
// files (completion marks, locks, leftovers of atomic writes) are left out. Throws Error(kIo)
// naming the file when a copy fails, Error(kFormat) for a symbolic link or special file (a data
// set holds files and folders only).
void CopyTreeInto(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies the file `source` to `folder` / `name`, first removing every entry of `folder` named
// `name` in another letter case; the copy goes through a temporary file. Throws Error(kIo).
void CopyFileAs(const std::filesystem::path& source, const std::filesystem::path& folder,
                std::string_view name);

// Removes `folder` with everything in it when it exists. Throws Error(kIo) when it stays.
void RemoveTree(const std::filesystem::path& folder);

// Puts the folder `built` in the place of `target`, which need not exist: `target` is first
// renamed to `parked`, then `built` to `target`, then `parked` is removed. When the second
// rename fails, `parked` is renamed back and Error(kIo) is thrown, so `target` is either the
// old folder or the new one, never a mix. All three lie in one parent folder.
void SwapInFolder(const std::filesystem::path& built, const std::filesystem::path& target,
                  const std::filesystem::path& parked);

// Creates `folder` when missing and takes the lock of its lock file for `holder` (UTF-8: what
// the run does). nullopt when another run holds it; `held_by` then receives that run's
// description (cp950). Throws Error(kIo) when the folder or the lock file cannot be made.
std::optional<common::ExclusiveLock> LockFolder(const std::filesystem::path& folder,
                                                std::string_view holder, std::string& held_by);

}  // namespace hisconv::merge

#endif  // HISCONV_MERGE_SET_FOLDERS_H_
