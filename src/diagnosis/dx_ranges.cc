/*
 * Lists, loads and applies the chronic-code ranges of table DXlong. LoadChronicRanges parses a CSV
 * text and checks each line with CheckRange; only when every line passes does it copy the master
 * and replace DXlong. ApplyChronicRanges loads every DX code into a list sorted by upper-cased
 * code, checks all ranges and finds each range's first code by binary search. It then copies the
 * master and walks the ranges in orderNo order, writing status and Scode, and a stop between
 * ranges rolls the writes back.
 */
#include "diagnosis/dx_ranges.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "common/error.h"
#include "common/files.h"
#include "common/text.h"
#include "data/csv_text.h"
#include "data/jet_database.h"
#include "diagnosis/code_file.h"

namespace hisconv::diagnosis {

namespace fs = std::filesystem;
using data::JetDatabase;
using data::Recordset;
using data::Value;
using namespace hisconv::literals;

namespace {

struct Checked {
  std::string code;   // "XX", "??" or two digits
  std::string begin;  // upper case
  std::string end;
  std::string memo;
};

bool ValidRangeCode(const std::string& code) {
  return code == "XX" || code == "??" || TwoDigitChronicCode(code).has_value();
}

// The system's checks of one range, without looking at the master: the message when it fails.
std::optional<std::string> CheckRange(const ChronicRange& r, Checked& out) {
  out.code = common::ToUpperAscii(common::Trim(r.Scode));
  out.begin = common::ToUpperAscii(common::Trim(r.begCode));
  out.end = common::ToUpperAscii(common::Trim(r.endCOde));
  out.memo = std::string(common::Trim(r.memoNote));
  if (!ValidRangeCode(out.code)) return "慢性病碼錯誤 "_b5 + out.code;
  // Order is plain byte order, not numeric: begin "A9" with end "A10" is refused, because "A9"
  // sorts after "A10".
  if (out.begin > out.end) {
    return "慢性病碼"_b5 + out.code + "  起始碼"_b5 + out.begin + "大於  結束碼"_b5 + out.end;
  }
  // The code is made two digits only after the checks, so messages show it as typed; "7" becomes
  // "07".
  if (auto two = TwoDigitChronicCode(out.code)) out.code = *two;
  return std::nullopt;
}

}  // namespace

bool PassesRangeRule(std::string_view code, std::string_view memo) {
  if (memo.find("rule7") == std::string_view::npos) return true;
  // The letters are the memo from its sixth character on. "rule7AD" accepts "S72001A", whose
  // seventh character is A. A memo of just "rule7" leaves no letters, so every code fails. The
  // code's own letter is not upper-cased.
  std::string letters = common::ToUpperAscii(memo.size() > 5 ? memo.substr(5) : "");
  return code.size() > 6 && letters.find(code[6]) != std::string::npos;
}

std::vector<ChronicRange> ListChronicRanges(const MasterContext& context) {
  JetDatabase db = JetDatabase::Open(MasterPath(context));
  std::vector<ChronicRange> out;
  Recordset rows = db.Select("select * from DXlong ORDER BY orderNo");
  for (; !rows.AtEnd(); rows.Next()) {
    out.push_back({rows.FieldByName("orderNo").AsInteger(), rows.FieldByName("Scode").AsText(),
                   rows.FieldByName("begCode").AsText(), rows.FieldByName("endCOde").AsText(),
                   rows.FieldByName("memoNote").AsText()});
  }
  rows.Close();
  db.Close();
  return out;
}

bool LoadChronicRanges(const MasterContext& context, const fs::path& file, common::UiPort& ui,
                       ImportReport& report) {
  std::string where = "\"" + common::PathForMessage(file) + "\"";
  const std::string text = data::OutsideTextAsUtf8(common::ReadFileText(file), where);
  std::vector<ChronicRange> ranges;
  std::optional<std::string> refusal;
  bool first_record = true;
  ReadCsvRows(text, where, [&](std::size_t line, const std::vector<data::Cell>& cells) {
    // The first record of any kind, a blank one included, is the only place a header is skipped.
    const bool header_place = std::exchange(first_record, false);
    // Once a line is refused, later lines are ignored, so the message names the first bad line.
    if (refusal) return;
    auto cell = [&](std::size_t i) {
      return i < cells.size() ? common::Utf8ToCp950(common::Trim(std::get<std::string>(cells[i])))
                              : std::string();
    };
    std::string first = cell(0);
    if (cells.size() == 1 && first.empty()) return;  // a line of blanks
    std::int64_t order = 0;
    auto [end, ec] = std::from_chars(first.data(), first.data() + first.size(), order);
    if (ec != std::errc() || end != first.data() + first.size()) {
      if (header_place) return;  // the header
      refusal = "第"_b5 + std::to_string(line) + "行的orderNo不是數字: "_b5 + first;
      return;
    }
    // Missing cells come back empty. Cells are stored as typed: "7" is saved as "7" and becomes
    // two digits only when applied.
    ChronicRange r{order, cell(1), cell(2), cell(3), cell(4)};
    Checked checked;
    if (auto message = CheckRange(r, checked)) {
      refusal = "第"_b5 + std::to_string(line) + "行: "_b5 + *message;
    } else if (r.Scode.size() > 2 || r.begCode.size() > 10 || r.endCOde.size() > 10 ||
               r.memoNote.size() > 50) {
      refusal = "第"_b5 + std::to_string(line) + "行的欄位太長"_b5;
    }
    // The refused line is pushed too, so rows_read counts the lines up to and including it.
    ranges.push_back(std::move(r));
  });
  report.rows_read = static_cast<std::int64_t>(ranges.size());
  if (refusal) {
    ui.ShowMessage(*refusal);
    return false;
  }
  // The copy is made only after every line has passed.
  report.backup = BackupMaster(context);
  JetDatabase db = JetDatabase::Open(MasterPath(context));
  db.Execute("delete * from DXlong");
  for (const ChronicRange& r : ranges) {
    db.Execute(
        "INSERT INTO DXlong (orderNo, Scode, begCode, endCOde, memoNote) VALUES (?, ?, ?, ?, ?)",
        {Value(r.orderNo), Value(r.Scode), Value(r.begCode), Value(r.endCOde), Value(r.memoNote)});
    ++report.imported;
  }
  db.Close();
  ui.ShowMessage("輸入完成"_b5);
  return true;
}

bool ApplyChronicRanges(const MasterContext& context, common::UiPort& ui, ImportReport& report) {
  JetDatabase db = JetDatabase::Open(MasterPath(context));
  // Keys are upper-cased to match the upper-cased range bounds. The stored spelling is kept for
  // the UPDATE's WHERE and for the rule check.
  std::vector<std::pair<std::string, std::string>> codes;  // upper-cased key, stored code
  {
    Recordset dx = db.Select("select ICD10 from DX ORDER BY ICD10");
    for (; !dx.AtEnd(); dx.Next()) {
      std::string code = dx.FieldAt(0).AsText();
      codes.emplace_back(common::ToUpperAscii(code), code);
    }
  }
  // The list is sorted by upper-cased key because lower_bound and the walk below rely on that byte
  // order.
  std::sort(codes.begin(), codes.end());
  std::vector<std::pair<ChronicRange, Checked>> ranges;
  {
    Recordset rows = db.Select("select * from DXlong ORDER BY orderNo");
    for (; !rows.AtEnd(); rows.Next()) {
      ChronicRange r{rows.FieldByName("orderNo").AsInteger(), rows.FieldByName("Scode").AsText(),
                     rows.FieldByName("begCode").AsText(), rows.FieldByName("endCOde").AsText(),
                     rows.FieldByName("memoNote").AsText()};
      ranges.push_back({r, Checked{}});
    }
  }
  report.rows_read = static_cast<std::int64_t>(ranges.size());
  // Every range is checked before the first is applied, so a bad one changes nothing.
  std::vector<std::size_t> starts;
  for (auto& [r, c] : ranges) {
    if (auto message = CheckRange(r, c)) {
      ui.ShowMessage(*message);
      return false;
    }
    // Paired with an empty text, begin sorts before every entry with that key, so start is the
    // first code not below begin.
    auto start =
        std::lower_bound(codes.begin(), codes.end(), std::make_pair(c.begin, std::string()));
    // The first code at or after begin must start with it. With codes "E109" and "E1100", begin
    // "E11" finds "E1100"; begin "E115" reaching "E116" is refused.
    if (start == codes.end() || start->first.rfind(c.begin, 0) != 0) {
      ui.ShowMessage("慢性病碼"_b5 + c.code + "  起始碼"_b5 + c.begin + " 找不到"_b5);
      return false;
    }
    starts.push_back(static_cast<std::size_t>(start - codes.begin()));
  }
  // The copy is taken only once every range has passed, so a refusal leaves no copy behind.
  report.backup = BackupMaster(context);
  ui.Log("原診斷資料庫已備份為 "_b5 + common::Utf8ToCp950(report.backup.string()));
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    const auto& [r, c] = ranges[k];
    if (c.code != "??") {
      bool clear = c.code == "XX";
      // The end bound is inclusive and compared as text: end "E11" stops before "E1100".
      for (std::size_t i = starts[k]; i < codes.size() && codes[i].first <= c.end; ++i) {
        if (!PassesRangeRule(codes[i].second, c.memo)) continue;
        db.Execute(
            "UPDATE DX SET status=?, Scode=? WHERE ICD10=?",
            {Value(clear ? 0 : 1), Value(clear ? std::string() : c.code), Value(codes[i].second)});
        // A code written by two ranges is counted twice.
        ++report.edited;
      }
    }
    ui.SetLabel("CinputNo", std::to_string(r.orderNo));
    ui.ProcessEvents();
    // Stop is checked only after a whole range. The rollback undoes the earlier ranges too, but
    // the backup copy stays.
    if (context.StopRequested()) {
      db.Rollback();
      ui.Log("已停止,ICD10CM.MDB 未變更"_b5);
      return false;
    }
  }
  db.Close();
  ui.ShowMessage("輸入完成"_b5);
  return true;
}

}  // namespace hisconv::diagnosis
