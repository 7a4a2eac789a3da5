/*
 * Reads an ICD-10-CM or ICD-10-PCS code file sheet by sheet into a CodeTable, writing nothing.
 * ReadCodeFile drives two callbacks: a new sheet finishes the previous SheetReader and starts
 * another, and each row goes to the current reader. The reader finds the header, picks the one-row
 * or two-row layout, and buffers its rows and log lines. Only when Finish says the sheet fits are
 * its log lines shown and its rows merged into the table, where codes repeated across sheets are
 * dropped. A malformed code throws BadCodeStop out of the callbacks, ending the whole read with
 * bad_code set.
 */
#include "diagnosis/code_table.h"

#include <cmath>
#include <cstdio>
#include <unordered_set>
#include <variant>

#include "common/error.h"
#include "common/text.h"
#include "diagnosis/code_file.h"
#include "diagnosis/dx_master.h"

namespace hisconv::diagnosis {

namespace fs = std::filesystem;
using namespace hisconv::literals;

namespace {

// The code column of the ICD10 and ICD10PCS tables holds at most this many characters.
constexpr std::size_t kMaxCodeLength = 10;

struct Cell {
  std::string text;  // UTF-8, blanks trimmed
  bool number = false;
};

// Turns a cell into trimmed text and marks numbers, so a PCS code stored as a number can be padded
// later. Whole finite doubles below 1e15 print without a fraction, so 16070.0 becomes "16070";
// other doubles print with up to 15 significant digits. A cell holding none of string, integer or
// double gives empty text with number false.
Cell CellText(const data::Cell& cell) {
  Cell out;
  if (const auto* s = std::get_if<std::string>(&cell)) {
    out.text = std::string(common::Trim(*s));
  } else if (const auto* i = std::get_if<std::int64_t>(&cell)) {
    out.text = std::to_string(*i);
    out.number = true;
  } else if (const auto* d = std::get_if<double>(&cell)) {
    char buffer[32];
    if (std::isfinite(*d) && *d == std::floor(*d) && std::fabs(*d) < 1e15) {
      std::snprintf(buffer, sizeof buffer, "%.0f", *d);
    } else {
      std::snprintf(buffer, sizeof buffer, "%.15g", *d);
    }
    out.text = buffer;
    out.number = true;
  }
  return out;
}

// Length in bytes as the system counts it: in cp950.
std::size_t Cp950Length(std::string_view utf8) { return common::Utf8ToCp950(utf8).size(); }

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool IsUpperOrDigit(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A letter, a digit, a digit or A or B, then up to four letters or digits, with or without the
// dot after the third character.
bool IsCmCode(std::string_view c) {
  // Examples: "A01.04" and "A0104" pass; "A0" is too short; "A01." fails because a dot must be
  // followed by something; "A01.12345" fails with five characters after the dot.
  if (c.size() < 3 || c[0] < 'A' || c[0] > 'Z' || c[1] < '0' || c[1] > '9' ||
      !((c[2] >= '0' && c[2] <= '9') || c[2] == 'A' || c[2] == 'B')) {
    return false;
  }
  std::string_view rest = c.substr(3);
  if (!rest.empty() && rest[0] == '.') {
    rest.remove_prefix(1);
    if (rest.empty()) return false;
  }
  if (rest.size() > 4) return false;
  for (char ch : rest) {
    if (!IsUpperOrDigit(ch)) return false;
  }
  return true;
}

std::string Utf8ToCp950(std::string_view utf8) { return common::Utf8ToCp950(utf8); }

// Thrown from the row callback to end the reading at a malformed code.
struct BadCodeStop {};

enum class Layout { kUnknown, kTwoRows, kOneRow };

// One sheet's reading: rows and log lines are kept until the sheet is known to fit.
class SheetReader {
 public:
  SheetReader(CodeSystem system, std::string sheet, CodeTable& table)
      : system_(system), sheet_(std::move(sheet)), table_(table) {}

  // Every row is counted, even after the sheet failed, so last_row tells how far the sheet went.
  // width_ keeps the rightmost filled cell of any row; a row whose third cell is its last filled
  // one makes it at least 3. Until a header is found, each row is tested as one; after that, rows
  // go to the layout's handler.
  void Row(const std::vector<data::Cell>& raw) {
    ++row_number_;
    if (failed_) return;
    std::vector<Cell> cells;
    cells.reserve(raw.size());
    for (const data::Cell& c : raw) cells.push_back(CellText(c));
    for (std::size_t i = cells.size(); i > 0; --i) {
      if (!cells[i - 1].text.empty()) {
        width_ = std::max(width_, i);
        break;
      }
    }
    if (layout_ == Layout::kUnknown) {
      FindHeader(cells);
    } else if (layout_ == Layout::kTwoRows) {
      TwoRowData(cells);
    } else {
      OneRowData(cells);
    }
  }

  // Ends the sheet; true when it fits (its rows then belong to the table).
  bool Finish(common::UiPort& ui) {
    // A two-row code still waiting for its Chinese name at the sheet's end is completed with an
    // empty name, so it is counted and skipped with a log line rather than dropped unseen.
    if (!failed_ && pending_) {
      Complete(std::move(*pending_), "");
      pending_.reset();
    }
    if (!failed_ && layout_ == Layout::kUnknown) {
      Fail(row_number_, "沒有[代碼]或[ICD-10-CM/PCS]標題列"_b5);
    }
    if (width_ < 2) {
      // The narrower sheet explains any other failure too (no name column at all).
      failed_ = false;
      Fail(row_number_, "少於兩欄"_b5);
    }
    // failures_ keeps a UTF-8 copy of the reason for the error ReadCodeTable throws when no sheet
    // fits. The buffered log_ lines of a failed sheet are never shown.
    if (failed_) {
      std::string line = "略過工作表["_b5 + Utf8ToCp950(sheet_) + "] 第"_b5 +
                         std::to_string(fail_row_) + "列: "_b5 + fail_reason_;
      ui.Log(line);
      table_.sheets_skipped.push_back(sheet_);
      failures_ = "sheet \"" + sheet_ + "\", row " + std::to_string(fail_row_) + ": " +
                  common::Cp950ToUtf8(fail_reason_);
      return false;
    }
    for (const std::string& line : log_) ui.Log(line);
    return true;
  }

  const std::string& failure() const { return failures_; }
  std::vector<std::pair<CodeRow, std::int64_t>>& rows() { return rows_; }
  std::int64_t rows_read() const { return rows_read_; }
  std::int64_t skipped() const { return skipped_; }
  std::vector<std::string>& kept_utf8() { return kept_utf8_; }
  std::vector<std::string>& padded() { return padded_; }
  std::int64_t last_row() const { return row_number_; }

 private:
  struct Pending {
    std::string code;
    std::string ename;
    std::int64_t row;
  };

  // The name columns are tested before the code column because the open-data name headers also
  // contain "ICD-10-CM/PCS". In the other order, "ICD-10-CM/PCS英文名稱" would be taken as the code
  // column. The one-row layout needs all three columns; failing that, a first cell holding "代碼"
  // selects the two-row layout.
  void FindHeader(const std::vector<Cell>& cells) {
    std::optional<std::size_t> code, ename, cname;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const std::string& t = cells[i].text;
      if (Contains(t, "英文名稱")) {
        ename = i;
      } else if (Contains(t, "中文名稱")) {
        cname = i;
      } else if (Contains(t, "ICD-10-CM/PCS")) {
        code = i;
      }
    }
    if (code && ename && cname) {
      layout_ = Layout::kOneRow;
      code_column_ = *code;
      ename_column_ = *ename;
      cname_column_ = *cname;
      return;
    }
    std::string first = cells.empty() ? std::string() : cells[0].text;
    if (Contains(first, "代碼")) {
      layout_ = Layout::kTwoRows;
      code_column_ = 0;
      ename_column_ = cname_column_ = 1;
      return;
    }
    // A row before any header passes as a title when its first cell is empty, is 9 or more cp950
    // bytes long, or holds "第" together with "冊" or "章". Any other row makes the sheet fail.
    bool title = first.empty() || Cp950Length(first) >= 9 ||
                 (Contains(first, "第") && (Contains(first, "冊") || Contains(first, "章")));
    if (!title) Fail(row_number_, "標題列之前就有資料"_b5);
  }

  // CM codes are returned as they stand. A PCS number of fewer than 7 digits gets 7 minus its
  // length zeros in front: 16070 gets 2 and becomes "0016070". The padding is logged and listed in
  // padded_.
  std::string CodeOf(const std::vector<Cell>& cells) {
    if (code_column_ >= cells.size()) return {};
    const Cell& cell = cells[code_column_];
    if (system_ == CodeSystem::kCm) return cell.text;
    std::string code = common::ToUpperAscii(cell.text);
    // A PCS code such as 0016070 that the sheet stores as the number 16070.
    if (cell.number && !code.empty() && code.size() < 7 &&
        code.find_first_not_of("0123456789") == std::string::npos) {
      std::string padded = std::string(7 - code.size(), '0') + code;
      log_.push_back("ICD "_b5 + code + " 是數字,補零為 "_b5 + padded);
      padded_.push_back(padded);
      code = padded;
    }
    return code;
  }

  static std::string NameAt(const std::vector<Cell>& cells, std::size_t column) {
    return column < cells.size() ? cells[column].text : std::string();
  }

  // The code is malformed when the system's rule says so: the reading ends.
  void CheckCode(const std::string& code) {
    // PCS codes are checked only when exactly 7 characters long. A PCS code of another length
    // passes here, and a longer one is refused only by the length limit in Complete.
    bool bad = false;
    if (system_ == CodeSystem::kCm) {
      bad = !IsCmCode(code);
    } else if (code.size() == 7) {
      for (char c : code) bad = bad || !IsUpperOrDigit(c);
    }
    if (bad) {
      // The throw leaves through ReadCodeFile to ReadCodeTable, so this sheet is never finished
      // and its buffered rows and log lines are dropped.
      table_.bad_code = Utf8ToCp950(code);
      table_.bad_code_where = "sheet \"" + sheet_ + "\", row " + std::to_string(row_number_);
      throw BadCodeStop{};
    }
  }

  // A code row waits in pending_ until the next row supplies the Chinese name from column 1. If
  // that next row has a code of its own, the layout is wrong and the sheet fails. Codes of two
  // cp950 bytes or fewer are passed over, so blank rows between codes do no harm.
  void TwoRowData(const std::vector<Cell>& cells) {
    std::string code = CodeOf(cells);
    if (pending_) {
      if (!code.empty()) {
        Fail(row_number_,
             "代碼"_b5 + Utf8ToCp950(pending_->code) + "的下一列也有代碼,不是一碼兩列的格式"_b5);
        return;
      }
      Complete(std::move(*pending_), NameAt(cells, 1));
      pending_.reset();
      return;
    }
    if (Cp950Length(code) <= 2) return;
    CheckCode(code);
    pending_ = Pending{code, NameAt(cells, 1), row_number_};
  }

  void OneRowData(const std::vector<Cell>& cells) {
    std::string code = CodeOf(cells);
    if (Cp950Length(code) <= 2) return;
    CheckCode(code);
    Complete(Pending{code, NameAt(cells, ename_column_), row_number_},
             NameAt(cells, cname_column_));
  }

  // For CM the dot is dropped, so "A01.04" becomes "A0104", and the Chinese name is cut before its
  // first run of three blanks and trimmed. Codes longer than kMaxCodeLength and rows missing
  // either name are counted as skipped with a log line. Names that cp950 cannot spell are kept,
  // only logged and listed.
  void Complete(Pending p, std::string cname) {
    ++rows_read_;
    std::string code = p.code;
    std::string where =
        " (工作表["_b5 + Utf8ToCp950(sheet_) + "] 第"_b5 + std::to_string(p.row) + "列)"_b5;
    if (system_ == CodeSystem::kCm) {
      if (std::size_t dot = code.find('.'); dot != std::string::npos) code.erase(dot, 1);
      if (std::size_t blanks = cname.find("   "); blanks != std::string::npos) {
        cname = std::string(common::Trim(std::string_view(cname).substr(0, blanks)));
      }
    }
    if (code.size() > kMaxCodeLength) {
      log_.push_back("ICD碼過長 "_b5 + Utf8ToCp950(code) + where + ",未轉入"_b5);
      ++skipped_;
      return;
    }
    if (p.ename.empty() || cname.empty()) {
      if (system_ == CodeSystem::kPcs) {
        if (p.ename.empty()) log_.push_back(code + "  Ename空白"_b5);
        if (cname.empty()) log_.push_back(code + "  Cname空白"_b5);
      } else {
        log_.push_back("名稱空白 "_b5 + code + where + ",未轉入"_b5);
      }
      ++skipped_;
      return;
    }
    if (LacksCp950Spelling(p.ename) || LacksCp950Spelling(cname)) {
      log_.push_back("ICD "_b5 + code + " 的名稱有Big5沒有的字,以UTF-8保存"_b5 + where);
      kept_utf8_.push_back(code);
    }
    // Each row keeps its sheet row number so that ReadCodeTable can say where a repeated code
    // stands.
    rows_.push_back({CodeRow{code, std::move(p.ename), std::move(cname)}, p.row});
  }

  // Only the first failure of a sheet is kept; later calls change nothing.
  void Fail(std::int64_t row, std::string reason) {
    if (failed_) return;
    failed_ = true;
    fail_row_ = row;
    fail_reason_ = std::move(reason);
  }

  CodeSystem system_;
  std::string sheet_;
  CodeTable& table_;
  Layout layout_ = Layout::kUnknown;
  // The defaults put the code in column 0 and both names in column 1, the positions of the two-row
  // layout.
  std::size_t code_column_ = 0, ename_column_ = 1, cname_column_ = 1;
  std::size_t width_ = 0;
  std::int64_t row_number_ = 0;
  std::optional<Pending> pending_;
  bool failed_ = false;
  std::int64_t fail_row_ = 0;
  std::string fail_reason_;  // cp950
  std::string failures_;     // UTF-8, for the error when no sheet fits
  std::vector<std::string> log_;
  std::vector<std::pair<CodeRow, std::int64_t>> rows_;
  std::int64_t rows_read_ = 0;
  std::int64_t skipped_ = 0;
  std::vector<std::string> kept_utf8_;
  std::vector<std::string> padded_;
};

}  // namespace

CodeTable ReadCodeTable(const fs::path& file, CodeSystem system, common::UiPort& ui) {
  CodeTable table;
  std::string where = "\"" + common::PathForMessage(file) + "\"";
  bool workbook = SniffCodeFile(file) != CodeFileKind::kCsv;
  // seen holds upper-cased codes across all sheets, so a code repeated in a later sheet, or in
  // another case, is dropped and the first one is kept.
  std::unordered_set<std::string> seen;
  std::optional<SheetReader> sheet;
  std::vector<std::string> failures;
  int sheets_fitting = 0;
  std::string last_sheet;
  std::int64_t last_row = 0;

  // A failed sheet contributes only its failure text; a fitting one adds its counts and lists,
  // then its rows minus repeats. This runs from the new-sheet callback before last_sheet is
  // replaced, so the duplicate log line names the sheet the rows came from.
  auto finish_sheet = [&] {
    if (!sheet) return;
    last_row = sheet->last_row();
    if (!sheet->Finish(ui)) {
      failures.push_back(sheet->failure());
      sheet.reset();
      return;
    }
    ++sheets_fitting;
    table.rows_read += sheet->rows_read();
    table.skipped += sheet->skipped();
    for (auto& code : sheet->kept_utf8()) table.kept_utf8.push_back(std::move(code));
    for (auto& code : sheet->padded()) table.padded.push_back(std::move(code));
    for (auto& [row, number] : sheet->rows()) {
      if (!seen.insert(common::ToUpperAscii(row.code)).second) {
        ui.Log("重複ICD "_b5 + row.code + " (工作表["_b5 + Utf8ToCp950(last_sheet) + "] 第"_b5 +
               std::to_string(number) + "列),未轉入"_b5);
        ++table.duplicated;
        continue;
      }
      table.rows.push_back(std::move(row));
    }
    sheet.reset();
  };

  try {
    ReadCodeFile(
        file,
        [&](const std::string& name) {
          finish_sheet();
          last_sheet = name;
          // Only workbooks pass sheets over by name; the sheet of a CSV file is always read. While
          // no reader exists, the row callback ignores that sheet's rows.
          bool passed_over =
              workbook && Contains(name, system == CodeSystem::kCm ? "FilterDatabase" : "_");
          if (!passed_over) sheet.emplace(system, name, table);
        },
        [&](const std::vector<data::Cell>& row) {
          if (sheet) sheet->Row(row);
        });
  } catch (const BadCodeStop&) {
    return table;
  }
  // The last sheet is not followed by another sheet callback, so it is finished here.
  finish_sheet();

  // Reached when every sheet failed or was passed over; the detail joins the failures with "; ".
  if (sheets_fitting == 0) {
    std::string detail;
    for (const std::string& f : failures) detail += (detail.empty() ? "" : "; ") + f;
    throw Error(ErrorKind::kFormat, where + ": no sheet holds ICD-10 codes" +
                                        (detail.empty() ? std::string() : " (" + detail + ")"));
  }
  if (table.rows.empty()) {
    throw Error(ErrorKind::kFormat, where + ": no code rows with both names (sheet \"" +
                                        last_sheet + "\" read to row " + std::to_string(last_row) +
                                        ")");
  }
  return table;
}

}  // namespace hisconv::diagnosis
