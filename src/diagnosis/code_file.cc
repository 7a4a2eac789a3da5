/*
 * Reads an NHI code file as sheets of cell rows, choosing the reader by the file's first bytes and
 * not its extension. A workbook goes sheet by sheet through ReadSheets. Any other file is checked
 * against a size cap, converted to UTF-8 and passed as one sheet named after the file. The sheet
 * callback always fires before that sheet's rows, so a caller can reset per-sheet state there.
 */
#include "diagnosis/code_file.h"

#include <array>
#include <fstream>

#include "common/error.h"
#include "common/files.h"
#include "common/text.h"
#include "data/csv_text.h"
#include "data/xls_workbook.h"
#include "data/xlsx_workbook.h"
#include "data/zip_archive.h"
#include "diagnosis/dx_master.h"

namespace hisconv::diagnosis {

namespace fs = std::filesystem;

namespace {

// A CSV code list is a few megabytes; anything far larger is not one.
constexpr std::uintmax_t kMaxCsvBytes = std::uintmax_t{256} << 20;

// Works for any workbook type with SheetNames() and ReadSheet(index, row). Sheets are read in the
// order SheetNames lists them.
template <typename Workbook>
void ReadSheets(const Workbook& book, const std::function<void(const std::string&)>& sheet,
                const std::function<void(const std::vector<data::Cell>&)>& row) {
  for (std::size_t s = 0; s < book.SheetNames().size(); ++s) {
    sheet(book.SheetNames()[s]);
    book.ReadSheet(s, row);
  }
}

}  // namespace

// The .xls test runs first. A zip signature is taken as .xlsx without looking inside. Everything
// else, an unreadable file included, falls to CSV.
CodeFileKind SniffCodeFile(const fs::path& path) {
  if (data::LooksLikeXls(path)) return CodeFileKind::kXls;
  if (data::IsZipArchive(path)) return CodeFileKind::kXlsx;
  return CodeFileKind::kCsv;
}

void ReadCsvRows(std::string_view utf8, std::string_view name,
                 const std::function<void(std::size_t, const std::vector<data::Cell>&)>& row) {
  // One cell vector is reused for every record, so `row` must not keep a reference to it past the
  // call.
  std::vector<data::Cell> cells;
  data::ForEachCsvRecord(utf8, name, [&](const data::CsvRecord& record) {
    cells.assign(record.fields.begin(), record.fields.end());
    row(record.line, cells);
  });
}

void ReadCodeFile(const fs::path& path, const std::function<void(const std::string&)>& sheet,
                  const std::function<void(const std::vector<data::Cell>&)>& row) {
  std::string where = "\"" + common::PathForMessage(path) + "\"";
  std::error_code ec;
  // Checked first, so a folder or missing path gives kNotFound rather than a reader's format
  // error. `ec` keeps the check from throwing.
  if (!fs::is_regular_file(path, ec)) {
    throw Error(ErrorKind::kNotFound, where + ": no such file");
  }
  switch (SniffCodeFile(path)) {
    case CodeFileKind::kXls:
      ReadSheets(data::XlsWorkbook(path), sheet, row);
      return;
    case CodeFileKind::kXlsx:
      ReadSheets(data::XlsxWorkbook(path), sheet, row);
      return;
    case CodeFileKind::kCsv:
      break;
  }
  // Only CSV is capped, before the whole text is read into memory. If the size cannot be read,
  // file_size with `ec` returns the largest uintmax_t, which also throws kLimit.
  if (fs::file_size(path, ec) > kMaxCsvBytes) {
    throw Error(ErrorKind::kLimit, where + ": larger than 256 MiB, not a code list");
  }
  const std::string text = data::OutsideTextAsUtf8(common::ReadFileText(path), where);
  sheet(path.filename().string());
  // The record line numbers that ReadCsvRows supplies are dropped here.
  ReadCsvRows(text, where, [&](std::size_t, const std::vector<data::Cell>& cells) { row(cells); });
}

}  // namespace hisconv::diagnosis
