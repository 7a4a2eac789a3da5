#ifndef HISCONV_REFERENCE_BUILD_FILES_H_
#define HISCONV_REFERENCE_BUILD_FILES_H_

// Files of a data set build: a file replaced by a fresh copy of a template or a source table,
// and the code lists of the clinic's data.ini.

#include <filesystem>
#include <string_view>

#include "common/ini_file.h"

namespace hisconv::reference {

// Deletes `target` when it is present, then copies `source` to it. A missing `source` copies
// nothing and returns false (the caller's later open of `target` reports it); true when copied.
// A `target` that stays after a few tries to delete it (another program holds it) throws
// Error(kIo) naming it, instead of waiting for it forever; a failing copy throws Error(kIo)
// naming both files.
// Every database on either file must be closed first: the copy must hold what was committed.
bool ReplaceWithCopy(const std::filesystem::path& source, const std::filesystem::path& target);

// Writes `key` = `value` (cp950) into `section` of a code list of data.ini (DUPMX, DXfix,
// DXcodefix) and returns true. A key that could not be read back as written (empty, holding "="
// or a line break, starting with "[" or ";") is not written, so that it cannot add a wrong
// mapping or break the file; returns false then.
bool WriteCodeMapping(common::IniFile& ini, std::string_view section, std::string_view key,
                      std::string_view value);

}  // namespace hisconv::reference

#endif  // HISCONV_REFERENCE_BUILD_FILES_H_
