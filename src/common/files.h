#ifndef HISCONV_COMMON_FILES_H_
#define HISCONV_COMMON_FILES_H_

// File-system helpers. Source folders copied from Windows keep any letter case, so every name
// that is read is looked up without regard to case; files are created with the spelling the
// system names them with.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace hisconv::common {

// True when `name` (cp950, e.g. a clinic code read from a table or typed by the user) can stand
// as one folder name below another folder on every file system: not empty, not ".", no ".."
// anywhere (no code holds it, and refusing it keeps a name from ever reading as a parent), no
// control character and none of \ / : * ? " < > |, except as the trail byte of a double-byte
// character.
bool IsUsableFolderName(std::string_view name);

// The entry of `folder` whose name equals `name` without regard to ASCII letter case (an exact
// match wins). nullopt when there is none or the folder cannot be read.
std::optional<std::filesystem::path> FindEntryIgnoreCase(const std::filesystem::path& folder,
                                                         std::string_view name);

// `relative` (UTF-8, parts separated by "/" or "\") resolved below `base` part by part without
// regard to case. nullopt when a part is missing.
std::optional<std::filesystem::path> ResolveIgnoreCase(const std::filesystem::path& base,
                                                       std::string_view relative);

// As ResolveIgnoreCase, but a missing part keeps its spelling, so the result names the file to
// create: existing folders are reused in the case they have.
std::filesystem::path ResolveForWrite(const std::filesystem::path& base, std::string_view relative);

// Creates `folder` with every missing parent; an existing folder is fine. Throws Error(kIo)
// naming the folder when it cannot be made or a file stands in its way.
void CreateFolders(const std::filesystem::path& folder);

// The whole file. Throws Error(kNotFound) when it does not exist, Error(kIo) when it cannot be
// read or is a folder.
std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path);
std::string ReadFileText(const std::filesystem::path& path);

// Writes `bytes` to a temporary file beside `path`, flushes it and renames it over `path`, so a
// failed write leaves the old file (or none) under the final name. Throws Error(kIo).
void WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
void WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// How a file that another program may still hold open is waited for before it is given up on.
struct RetryPolicy {
  int attempts = 1;                     // tries in all; fewer than one counts as one
  std::chrono::milliseconds pause{0};   // between two tries
  std::function<void()> between_tries;  // run before each pause, e.g. to let the front end draw
  // The message (UTF-8) of the Error(kIo) thrown for a file still there after `tries` tries;
  // `reason` is the last failure, empty when deleting reported none. Unset: a message naming the
  // file, the tries and the reason.
  std::function<std::string(const std::filesystem::path& path, int tries,
                            const std::error_code& reason)>
      describe_stuck;
};

// Deletes `path` when it is present (a file, or a link itself), trying again as `policy` says
// while it stays. Throws Error(kIo) worded by `policy` when it is still there after the last try.
void DeleteFileRetrying(const std::filesystem::path& path, const RetryPolicy& policy);

// Deletes `target` as DeleteFileRetrying does, then copies `source` to it through a temporary
// file beside it, so a failed copy leaves no half file under the final name. Returns true when
// copied; false when `source` is no regular file (nothing is copied, `target` stays deleted).
// Throws Error(kIo) for a `target` that cannot be deleted (worded by `policy`) and for a failed
// copy, naming both files.
bool ReplaceFileWithCopy(const std::filesystem::path& source, const std::filesystem::path& target,
                         const RetryPolicy& policy);

}  // namespace hisconv::common

#endif  // HISCONV_COMMON_FILES_H_
