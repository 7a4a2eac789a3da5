/*
 * Opens .xls workbooks through libfreexl and streams a sheet's cells to a callback as Cell values.
 * The constructor checks that the path is a regular file and starts with the OLE2 signature before
 * calling freexl_open, then reads every sheet name once. The handle stays open for the object's
 * lifetime and is closed in the destructor. ReadSheet selects a sheet on that handle, checks its
 * dimensions against the BIFF8 limits and converts each cell by its freexl type, passing text,
 * date and time cells on as text.
 */
#include "data/xls_workbook.h"

#include <freexl.h>

#include <array>
#include <fstream>

#include "common/error.h"
#include "common/text.h"

namespace hisconv::data {
namespace {

// A sheet of BIFF8 holds at most 65536 rows and 256 columns; anything claiming more is damaged.
constexpr unsigned int kMaxRows = 65536;
constexpr unsigned int kMaxColumns = 256;

// Wraps the path in double quotes, so every error message names the file.
std::string Describe(const std::filesystem::path& path) {
  return "\"" + common::PathForMessage(path) + "\"";
}

}  // namespace

// A missing or unreadable file, or one shorter than 8 bytes, leaves gcount below 8 and gives
// false.
bool LooksLikeXls(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<unsigned char, 8> head{};
  in.read(reinterpret_cast<char*>(head.data()), head.size());
  constexpr std::array<unsigned char, 8> kOle2 = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  return in.gcount() == 8 && head == kOle2;
}

XlsWorkbook::XlsWorkbook(const std::filesystem::path& path) : path_(path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    throw Error(ErrorKind::kNotFound, Describe(path) + ": no such workbook");
  }
  if (!LooksLikeXls(path)) {
    throw Error(ErrorKind::kFormat, Describe(path) + ": not an Excel 97-2003 (.xls) workbook");
  }
  int rc = freexl_open(path.c_str(), &handle_);
  if (rc != FREEXL_OK) {
    // freexl_open may leave a handle even when it fails, so the handle is closed here; the
    // destructor does not run for a constructor that throws.
    if (handle_ != nullptr) freexl_close(handle_);
    handle_ = nullptr;
    throw Error(ErrorKind::kCorrupt,
                Describe(path) + ": damaged workbook (reader error " + std::to_string(rc) + ")");
  }
  unsigned int count = 0;
  // The count is capped at 65535 because each sheet index is passed to freexl as an unsigned
  // short. On this failure and the next, the handle is closed before throwing for the same reason
  // as above.
  if (freexl_get_info(handle_, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK || count > 65535) {
    freexl_close(handle_);
    throw Error(ErrorKind::kCorrupt, Describe(path) + ": damaged workbook (sheet list)");
  }
  for (unsigned int i = 0; i < count; ++i) {
    const char* name = nullptr;
    if (freexl_get_worksheet_name(handle_, static_cast<unsigned short>(i), &name) != FREEXL_OK ||
        name == nullptr) {
      freexl_close(handle_);
      throw Error(ErrorKind::kCorrupt, Describe(path) + ": damaged workbook (sheet " +
                                           std::to_string(i + 1) + " has no name)");
    }
    sheet_names_.emplace_back(name);
  }
}

XlsWorkbook::~XlsWorkbook() {
  if (handle_ != nullptr) freexl_close(handle_);
}

void XlsWorkbook::ReadSheet(std::size_t index,
                            const std::function<void(const std::vector<Cell>&)>& row) const {
  std::string where = Describe(path_) + ", sheet " + std::to_string(index + 1);
  unsigned int rows = 0;
  unsigned short columns = 0;
  // Selecting the worksheet changes the active sheet of the shared handle even in this const
  // method. So the callback must not read another sheet of this workbook, or the rows that follow
  // would come from that sheet.
  if (index >= sheet_names_.size() ||
      freexl_select_active_worksheet(handle_, static_cast<unsigned short>(index)) != FREEXL_OK ||
      freexl_worksheet_dimensions(handle_, &rows, &columns) != FREEXL_OK) {
    throw Error(ErrorKind::kCorrupt, where + ": damaged workbook (sheet cannot be read)");
  }
  if (rows > kMaxRows || columns > kMaxColumns) {
    throw Error(ErrorKind::kCorrupt, where + ": damaged workbook (" + std::to_string(rows) +
                                         " rows, " + std::to_string(columns) + " columns)");
  }
  // One vector is reused for every row, and each column is overwritten on each row, so nothing
  // carries over from the row before. A callback that keeps cells must copy them. A sheet with
  // zero rows never calls it.
  std::vector<Cell> cells(columns);
  for (unsigned int r = 0; r < rows; ++r) {
    for (unsigned short c = 0; c < columns; ++c) {
      FreeXL_CellValue value{};
      int rc = freexl_get_cell_value(handle_, r, c, &value);
      if (rc != FREEXL_OK) {
        throw Error(ErrorKind::kCorrupt,
                    where + ", row " + std::to_string(r + 1) + ", column " + std::to_string(c + 1) +
                        ": damaged cell (reader error " + std::to_string(rc) + ")");
      }
      switch (value.type) {
        case FREEXL_CELL_INT:
          cells[c] = std::int64_t{value.value.int_value};
          break;
        case FREEXL_CELL_DOUBLE:
          cells[c] = value.value.double_value;
          break;
        case FREEXL_CELL_TEXT:
        case FREEXL_CELL_SST_TEXT:
        case FREEXL_CELL_DATE:
        case FREEXL_CELL_DATETIME:
        case FREEXL_CELL_TIME:
          // A null text pointer becomes the empty string, not a null cell.
          cells[c] = std::string(value.value.text_value != nullptr ? value.value.text_value : "");
          break;
        default:
          // Blank cells and every other freexl type become null.
          cells[c] = std::monostate{};
      }
    }
    row(cells);
  }
}

}  // namespace hisconv::data
