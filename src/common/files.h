#ifndef HISCONV_COMMON_FILES_H_
#define HISCONV_COMMON_FILES_H_

// File-system helpers. Source folders copied from Windows keep any letter case, so every name
// that is read is looked up without regard to case; files are created with the spelling the
// system names them with.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hisconv::common {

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

}  // namespace hisconv::common

#endif  // HISCONV_COMMON_FILES_H_
