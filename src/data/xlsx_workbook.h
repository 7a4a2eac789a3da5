#ifndef HISCONV_DATA_XLSX_WORKBOOK_H_
#define HISCONV_DATA_XLSX_WORKBOOK_H_

// Reading .xlsx workbooks (Office Open XML spreadsheets: a zip archive of XML parts) through
// libzip and expat. The NHI publishes its code tables in this form; the clinic database layer
// presents workbooks as tables (data/jet_database.h), and the diagnosis imports read them row by
// row.
//
// A workbook comes from outside and is treated as hostile: the archive's sizes are capped and
// counted while inflating, every part is parsed as a stream, a part that declares a DTD (and so
// could declare entities) is refused, shared-string indexes and cell references are checked, and
// the number of shared strings and their bytes are capped.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/jet_database.h"

namespace hisconv::data {

struct XlsxLimits {
  std::uint64_t max_part_size = std::uint64_t{512} << 20;  // inflated bytes of one XML part
  std::uint64_t max_shared_strings = 4u << 20;             // entries of the string table
  std::uint64_t max_shared_string_bytes = std::uint64_t{256} << 20;  // their text in all
};

// True when the file begins like a zip archive (every .xlsx does). Never throws.
bool LooksLikeXlsx(const std::filesystem::path& path);

class XlsxWorkbook {
 public:
  // Opens the workbook and reads its sheet list and shared strings. Throws Error(kNotFound) for
  // a missing file, Error(kFormat) for a file that is no .xlsx workbook (not a zip archive, no
  // workbook part), Error(kCorrupt) for damaged XML or a refused DTD, Error(kLimit) for parts or
  // string tables beyond `limits`; every message names the file and the part.
  explicit XlsxWorkbook(const std::filesystem::path& path, XlsxLimits limits = {});
  ~XlsxWorkbook();
  XlsxWorkbook(const XlsxWorkbook&) = delete;
  XlsxWorkbook& operator=(const XlsxWorkbook&) = delete;

  // Sheet names (UTF-8) in workbook order.
  const std::vector<std::string>& SheetNames() const { return sheet_names_; }

  // Calls `row` for every row of sheet `index` from row 1 on, rows placed by their reference: a
  // row the sheet leaves out comes as a row of nulls. Each row has one cell per column from A to
  // the widest of the sheet's declared dimension and the row's own last cell; cells are placed by
  // their reference, columns the row leaves out are null. Values: null, integer (whole numbers and
  // booleans), floating or text (UTF-8; shared and inline strings without their phonetic runs;
  // formula results as stored). Throws Error(kCorrupt) naming the file, sheet and cell for a bad
  // reference (a column beyond XFD, a row beyond 1048576, rows out of order), a shared-string
  // index out of range or damaged XML; what `row` throws is passed on.
  void ReadSheet(std::size_t index, const std::function<void(const std::vector<Cell>&)>& row) const;

 private:
  struct Archive;
  std::filesystem::path path_;
  XlsxLimits limits_;
  std::unique_ptr<Archive> archive_;
  std::vector<std::string> sheet_names_;
  std::vector<std::string> sheet_parts_;  // archive entry names of the sheets
  std::vector<std::string> shared_strings_;
};

}  // namespace hisconv::data

#endif  // HISCONV_DATA_XLSX_WORKBOOK_H_
