#ifndef HISCONV_COMMON_FOLDERS_H_
#define HISCONV_COMMON_FOLDERS_H_

// Whole-folder copy and delete, and the machine's network name. None of these throws: a failed
// folder operation is a false result, as the callers expect.

#include <filesystem>
#include <string>
#include <string_view>

namespace hisconv::common {

// Copies the folder `source` with all its contents into the folder `destination`, so that it
// lands as destination / (last component of source). Missing destination folders are created;
// files that exist there are overwritten, other files are left. Symbolic links are copied as
// links, never followed. Returns false, creating nothing, when `source` is not an existing
// folder or when the copy would land inside `source` itself; returns false when any part of the
// copy failed (what was copied before the failure stays).
bool CopyFolder(const std::filesystem::path& source, const std::filesystem::path& destination);

// Copies every entry of the folder `source` into the existing folder `destination`: each
// subfolder with its whole contents through CopyFolder, each file by a copy that replaces a file
// of the same name there (links are copied as links). Returns false when `source` is not a
// folder or any entry could not be copied; what was copied before the failure stays.
bool CopyFolderContents(const std::filesystem::path& source,
                        const std::filesystem::path& destination);

// Deletes the folder `folder` and everything in it, permanently. Returns false when the path is
// longer than 255 characters, is not an existing folder, is a file-system root, or when any part
// could not be deleted.
bool DeleteFolder(const std::filesystem::path& folder);

// A name for a new backup folder in `root`: `prefix` + "_yyyymmdd_hhmmss" of `now` (a day
// count), with "_2", "_3" … appended while an entry of that name exists, so that an earlier
// backup is never reused. Creates nothing.
std::filesystem::path UnusedDatedFolder(const std::filesystem::path& root, std::string_view prefix,
                                        double now);

// The machine's network name with leading and trailing blanks removed (ASCII; empty when the
// system does not tell).
std::string ComputerNameText();

}  // namespace hisconv::common

#endif  // HISCONV_COMMON_FOLDERS_H_
