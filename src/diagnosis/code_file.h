#ifndef HISCONV_DIAGNOSIS_CODE_FILE_H_
#define HISCONV_DIAGNOSIS_CODE_FILE_H_

// The NHI code files as rows of cells, whatever their form: an .xls workbook, an .xlsx workbook
// or a CSV text (the NHI's open data), told apart by content and not by the file's name.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "data/jet_database.h"

namespace hisconv::diagnosis {

enum class CodeFileKind { kXls, kXlsx, kCsv };

// The form of a code file by its first bytes: an OLE2 compound file is .xls, a zip archive is
// .xlsx, anything else is read as CSV text. Never throws (a missing file reads as CSV, which then
// reports it).
CodeFileKind SniffCodeFile(const std::filesystem::path& path);

// The records of CSV text (UTF-8, see data::OutsideTextAsUtf8) as rows of text cells, with the
// CSV rules of data::ForEachCsvRecord; `name` (UTF-8) names the file in its errors.
void ReadCsvRows(std::string_view utf8, std::string_view name,
                 const std::function<void(std::size_t line, const std::vector<data::Cell>&)>& row);

// Reads every sheet of a code file in order: `sheet` with the sheet's name (UTF-8; a CSV text is
// one sheet named after the file) before the sheet's rows go to `row`. Cells are null, integer,
// floating or text (UTF-8). Throws Error(kNotFound) for a missing file, Error(kFormat),
// Error(kCorrupt) or Error(kLimit) for a file that cannot be read, naming the file and the sheet.
void ReadCodeFile(const std::filesystem::path& path,
                  const std::function<void(const std::string& sheet)>& sheet,
                  const std::function<void(const std::vector<data::Cell>&)>& row);

}  // namespace hisconv::diagnosis

#endif  // HISCONV_DIAGNOSIS_CODE_FILE_H_
