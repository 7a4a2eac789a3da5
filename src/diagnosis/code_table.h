#ifndef HISCONV_DIAGNOSIS_CODE_TABLE_H_
#define HISCONV_DIAGNOSIS_CODE_TABLE_H_

// The ICD-10-CM and ICD-10-PCS code lists of a code file (code_file.h), read into memory before
// anything is written.
//
// Two layouts are known, each by its header row:
// - the NHI workbooks: a header row whose first cell holds "代碼" (title rows such as
//   "第一章 ..." may come before it); each code takes two rows, the code and its English name on
//   the first, the Chinese name in the second column of the next, whose first cell is empty;
// - the NHI's open data: a header row naming the columns "2023年版ICD-10-CM/PCS",
//   "ICD-10-CM/PCS英文名稱" and "ICD-10-CM/PCS中文名稱" (in any order, other columns such as USE
//   ignored); one row per code.
// A sheet without a known header, with fewer than two columns, or whose two-row layout finds a
// code where a Chinese name belongs, is skipped and logged; its rows count for nothing.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/ui_port.h"

namespace hisconv::diagnosis {

enum class CodeSystem { kCm, kPcs };

struct CodeRow {
  std::string code;   // ASCII: CM without its dot, PCS in upper case
  std::string ename;  // UTF-8
  std::string cname;  // UTF-8; CM names cut before a run of three blanks
};

struct CodeTable {
  std::vector<CodeRow> rows;                // in file order, each code once
  std::int64_t rows_read = 0;               // code rows met in the sheets that were read
  std::int64_t duplicated = 0;              // repeats of a code (the first one is kept)
  std::int64_t skipped = 0;                 // rows without both names, codes too long for the table
  std::vector<std::string> kept_utf8;       // codes whose names cp950 cannot spell (kept as UTF-8)
  std::vector<std::string> padded;          // PCS codes given as numbers and padded to 7 digits
  std::vector<std::string> sheets_skipped;  // names (UTF-8) of the sheets that did not fit
  // Set when a malformed code ended the reading: the code (cp950) and where it stands (UTF-8).
  std::optional<std::string> bad_code;
  std::string bad_code_where;
};

// Reads the codes of `file` for `system`. Workbook sheets whose names hold "FilterDatabase" (CM)
// or "_" (PCS) are passed over. Logs each skipped sheet, repeated code, row without names, padded
// code and name kept as UTF-8 through `ui` (cp950) as it reads. Stops at the first malformed code
// (bad_code set; the caller shows the system's message). Throws Error(kFormat) naming the file,
// the sheets and the rows where they failed when no sheet fits or the fitting sheets hold no
// code, and the reader's errors for a file that cannot be read (code_file.h).
CodeTable ReadCodeTable(const std::filesystem::path& file, CodeSystem system, common::UiPort& ui);

}  // namespace hisconv::diagnosis

#endif  // HISCONV_DIAGNOSIS_CODE_TABLE_H_
