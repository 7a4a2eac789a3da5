#ifndef HISCONV_DATA_XLS_WORKBOOK_H_
#define HISCONV_DATA_XLS_WORKBOOK_H_

// Reading .xls workbooks (BIFF, in an OLE2 compound file) through libfreexl. The clinic
// database layer presents them as tables (data/jet_database.h); this is the reader beneath.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "data/jet_database.h"

namespace hisconv::data {

// True when the file starts as an OLE2 compound file (the container of .xls workbooks).
bool LooksLikeXls(const std::filesystem::path& path);

class XlsWorkbook {
 public:
  // Opens the workbook. Throws Error(kNotFound) for a missing file, Error(kFormat) for a file
  // that is not an .xls workbook and Error(kCorrupt) for a damaged one, naming the file.
  explicit XlsWorkbook(const std::filesystem::path& path);
  ~XlsWorkbook();
  XlsWorkbook(const XlsWorkbook&) = delete;
  XlsWorkbook& operator=(const XlsWorkbook&) = delete;

  // Sheet names (UTF-8) in workbook order.
  const std::vector<std::string>& SheetNames() const { return sheet_names_; }
  // Calls `row` for every row of sheet `index` from the first, with one cell per column of the
  // sheet's used range: null, integer, floating or text (UTF-8; dates as "yyyy-mm-dd" and
  // date-times as "yyyy-mm-dd hh:mm:ss", as the workbook's cell format gives them). Throws
  // Error(kCorrupt) naming the file and sheet when a cell cannot be read.
  void ReadSheet(std::size_t index, const std::function<void(const std::vector<Cell>&)>& row) const;

 private:
  std::filesystem::path path_;
  const void* handle_ = nullptr;
  std::vector<std::string> sheet_names_;
};

}  // namespace hisconv::data

#endif  // HISCONV_DATA_XLS_WORKBOOK_H_
