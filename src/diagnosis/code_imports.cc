/*
 * Fills the diagnosis master database from code lists and maintains its DX table. ICD-10-CM and
 * ICD-10-PCS lists replace the ICD10 and ICD10PCS tables. RebuildDx regenerates DX from the leaf
 * codes of ICD10, MergeDx folds in the DX rows of another database, and ImportPcsMapping refills
 * PCS from tab-separated text. Each import fills the caller's ImportReport and updates the UI
 * count every kProgressEvery rows, checking for a stop at those same points. RebuildDx and MergeDx
 * back the master up with BackupMaster before their first change.
 */
#include "diagnosis/code_imports.h"

#include <algorithm>
#include <set>

#include "common/error.h"
#include "common/files.h"
#include "common/text.h"
#include "data/csv_text.h"
#include "data/jet_database.h"
#include "diagnosis/code_file.h"
#include "diagnosis/code_table.h"

namespace hisconv::diagnosis {

namespace fs = std::filesystem;
using data::JetDatabase;
using data::Recordset;
using data::Value;
using namespace hisconv::literals;

namespace {

// Progress display and stop checks both happen once per this many rows.
constexpr std::int64_t kProgressEvery = 1000;

std::string PathText(const fs::path& path) { return common::Utf8ToCp950(path.string()); }

// The stop button was pressed: everything written is undone.
bool StopNow(const MasterContext& context, JetDatabase& db, common::UiPort& ui) {
  // StopNow rolls back the database it is given, so it must be the handle the caller has been
  // writing through.
  if (!context.StopRequested()) return false;
  db.Rollback();
  ui.Log("已停止,ICD10CM.MDB 未變更"_b5);
  return true;
}

// The lists are moved out, so `table.kept_utf8` and `table.padded` must not be read afterward.
void CopyCodeTableReport(CodeTable& table, ImportReport& report) {
  report.rows_read = table.rows_read;
  report.duplicated = table.duplicated;
  report.skipped = table.skipped;
  report.kept_utf8 = std::move(table.kept_utf8);
  report.padded = std::move(table.padded);
}

// Writes the rows of a code table into `table` (emptied first) in one transaction.
bool WriteCodeTable(const MasterContext& context, const CodeTable& codes, std::string_view table,
                    std::string_view code_column, common::UiPort& ui, ImportReport& report) {
  // The delete and the inserts go through the handle that StopNow rolls back.
  JetDatabase db = JetDatabase::Open(MasterPath(context));
  db.Execute("delete * from " + std::string(table));
  std::string insert = "INSERT INTO " + std::string(table) + " (" + std::string(code_column) +
                       ", Ename, Cname) VALUES (?, ?, ?)";
  for (const CodeRow& row : codes.rows) {
    // Checks run when imported is 0, 1000, 2000 and so on, so the first check comes before any
    // insert.
    if (report.imported % kProgressEvery == 0 && StopNow(context, db, ui)) return false;
    db.Execute(insert, {Value(row.code), Value::Utf8(row.ename), Value::Utf8(row.cname)});
    ++report.imported;
    ShowInputCount(ui, report.imported, kProgressEvery);
  }
  db.Close();
  ShowInputCount(ui, report.imported, 0, true);
  return true;
}

// Upper-cased code of an ICD10 text, the way like patterns compare.
std::string Key(std::string_view code) { return common::ToUpperAscii(common::Trim(code)); }

// True when a longer code in the sorted `codes` starts with `code` (so `code` is a heading).
bool HasLongerCode(const std::set<std::string>& codes, const std::string& code) {
  // upper_bound gives the first key greater than `code`, and any key extending `code` sorts right
  // after it. For example, "A01" with keys {A01, A010, B20} yields A010, which is longer and
  // starts with A01, so A01 is a heading.
  auto next = codes.upper_bound(code);
  return next != codes.end() && next->size() > code.size() && next->rfind(code, 0) == 0;
}

// A DX row counts as edited when any of Sname, Scode, clinicTypes or keyword holds non-blank text,
// or any of bList, common or status is non-zero. Columns the table lacks count as unedited.
bool HasEdits(const Recordset& dx) {
  auto text = [&](std::string_view column) {
    std::optional<data::Field> f = dx.FindField(column);
    return f && !common::Trim(f->AsUtf8()).empty();
  };
  auto number = [&](std::string_view column) {
    std::optional<data::Field> f = dx.FindField(column);
    return f && !f->IsNull() && f->AsInteger() != 0;
  };
  return text("Sname") || text("Scode") || text("clinicTypes") || text("keyword") ||
         number("bList") || number("common") || number("status");
}

std::string BackupMessage(const fs::path& backup) {
  return "轉檔完成\r\n原診斷資料庫已備份為 "_b5 + PathText(backup);
}

// Splits at `separator`, trimmed, dropping empty pieces.
std::vector<std::string> SplitTrimmed(std::string_view text, char separator) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Using <= reads the piece after the last separator. For example, "a, ,b," gives {a, b}: the
  // blank and the final empty piece are dropped.
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = common::Trim(text.substr(start, end - start));
    if (!piece.empty()) out.emplace_back(piece);
    start = end + 1;
  }
  return out;
}

// The length of the first UTF-8 character of `text`.
std::size_t FirstCharLength(std::string_view text) {
  if (text.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(text[0]);
  // The length is judged from the lead byte alone. For example, 0xE4 gives 3 and 'a' gives 1. The
  // result is capped at the text's size.
  std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  return std::min(n, text.size());
}

}  // namespace

bool ImportIcd10Cm(const MasterContext& context, const fs::path& file, common::UiPort& ui,
                   ImportReport& report) {
  CodeTable codes = ReadCodeTable(file, CodeSystem::kCm, ui);
  // Counters are copied even when a bad code rejects the file, so the report shows how far reading
  // got.
  CopyCodeTableReport(codes, report);
  // One bad code rejects the whole file before the database is opened, so ICD10 stays as it was.
  if (codes.bad_code) {
    ui.Log(PathText(file) + ", " + common::Utf8ToCp950(codes.bad_code_where) + ": " + "錯誤ICD"_b5 +
           *codes.bad_code);
    ui.ShowMessage("錯誤ICD"_b5 + *codes.bad_code);
    return false;
  }
  // A false result here means the user stopped. The completion message is shown only on success.
  if (!WriteCodeTable(context, codes, "ICD10", "ICDcode", ui, report)) return false;
  ui.ShowMessage("轉檔完成"_b5);
  return true;
}

bool ImportIcd10Pcs(const MasterContext& context, const fs::path& file, common::UiPort& ui,
                    ImportReport& report) {
  // Same flow as ImportIcd10Cm, but the target is ICD10PCS, whose code column is ICD10.
  CodeTable codes = ReadCodeTable(file, CodeSystem::kPcs, ui);
  CopyCodeTableReport(codes, report);
  if (codes.bad_code) {
    ui.Log(PathText(file) + ", " + common::Utf8ToCp950(codes.bad_code_where) + ": " +
           "錯誤ICD: "_b5 + *codes.bad_code);
    ui.ShowMessage("錯誤ICD: "_b5 + *codes.bad_code);
    return false;
  }
  if (!WriteCodeTable(context, codes, "ICD10PCS", "ICD10", ui, report)) return false;
  ui.ShowMessage("轉檔完成"_b5);
  return true;
}

bool RebuildDx(const MasterContext& context, common::UiPort& ui, ImportReport& report) {
  JetDatabase db = JetDatabase::Open(MasterPath(context));
  struct Source {
    std::string code;  // cp950 (ASCII)
    std::string key;
    std::string ename, cname;  // UTF-8
  };
  std::vector<Source> sources;
  {
    // Codes are trimmed, and blank ones are skipped. Each source also keeps an upper-cased key for
    // ordering and prefix tests.
    Recordset icd = db.Select("select ICDcode, Ename, Cname from ICD10");
    for (; !icd.AtEnd(); icd.Next()) {
      std::string code(common::Trim(icd.FieldByName("ICDcode").AsText()));
      if (code.empty()) continue;
      sources.push_back(
          {code, Key(code), icd.FieldByName("Ename").AsUtf8(), icd.FieldByName("Cname").AsUtf8()});
    }
  }
  if (sources.empty()) {
    ui.ShowMessage("ICD10資料表是空的,請先將ICD10.xls檔轉入資料庫"_b5);
    return false;
  }
  // Sorting is by the upper-cased key, not the stored code, so codes differing only in case still
  // group. Sources that share a key are not merged.
  std::sort(sources.begin(), sources.end(),
            [](const Source& a, const Source& b) { return a.key < b.key; });
  // rows_read counts non-blank ICD10 codes, not DX rows.
  report.rows_read = static_cast<std::int64_t>(sources.size());
  {
    // Edited DX rows are only recorded, not kept: every DX row is deleted below, and these codes
    // are logged as having lost their settings.
    Recordset dx = db.Select("select * from DX ORDER by ICD10");
    for (; !dx.AtEnd(); dx.Next()) {
      if (HasEdits(dx)) report.lost_edits.push_back(dx.FieldByName("ICD10").AsText());
    }
  }
  report.backup = BackupMaster(context);
  ui.Log("原診斷資料庫已備份為 "_b5 + PathText(report.backup));

  db.Execute("delete * from DX");
  ui.SetLabel("CinputNo", "0");
  // One timestamp, taken once, is stamped on every inserted row.
  double now = context.Now();
  Value rec_time = Value::DateTime(now);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const Source& s = sources[i];
    // In code order every code that starts with this one follows it directly.
    if (i + 1 < sources.size() && sources[i + 1].key.size() > s.key.size() &&
        sources[i + 1].key.rfind(s.key, 0) == 0) {
      // For keys A00, A000, A001, A00 is skipped because A000 follows and extends it, while A000
      // and A001 are inserted. Only leaf codes reach DX.
      continue;
    }
    // A stop here returns false, but the backup file already made by BackupMaster remains.
    if (report.imported % kProgressEvery == 0 && StopNow(context, db, ui)) return false;
    db.Execute("INSERT INTO DX (ICD10, Cname, Ename, recTime) VALUES (?, ?, ?, ?)",
               {Value(s.code), Value::Utf8(s.cname), Value::Utf8(s.ename), rec_time});
    ++report.imported;
    ShowInputCount(ui, report.imported, kProgressEvery);
  }
  db.Close();
  ShowInputCount(ui, report.imported, 0, true);
  for (const std::string& code : report.lost_edits) {
    ui.Log("重建移除了 "_b5 + code + " 的短名與設定"_b5);
  }
  ui.ShowMessage(BackupMessage(report.backup));
  return true;
}

bool MergeDx(const MasterContext& context, const fs::path& other_path, common::UiPort& ui,
             ImportReport& report) {
  fs::path master = MasterPath(context);
  std::error_code ec;
  // With `ec`, equivalent returns false when a path cannot be resolved, so only an existing
  // identical file is refused here.
  if (fs::equivalent(master, other_path, ec)) {
    ui.ShowMessage("不能把診斷資料庫融入它自己,請選另一個ICD10CM.MDB"_b5);
    return false;
  }
  JetDatabase other = JetDatabase::Open(other_path);
  bool has_dx = false;
  for (const std::string& t : other.TableNames())
    has_dx = has_dx || common::EqualsIgnoreCase(t, "DX");
  bool has_columns = false;
  if (has_dx) {
    // The false condition returns no rows and serves only to expose the column names.
    Recordset probe = other.Select("select * from DX where 1=0");
    has_columns = probe.HasField("ICD10") && probe.HasField("Sname");
  }
  if (!has_columns) {
    ui.ShowMessage("它檔沒有DX資料表或其ICD10、Sname欄位,不能融入"_b5);
    return false;
  }
  std::optional<Recordset> rows(other.Select("select * from DX where Sname<>NULL "));

  JetDatabase db = JetDatabase::Open(master);
  std::set<std::string> icd10;
  {
    Recordset icd = db.Select("select ICDcode from ICD10");
    // These keys are used only to warn when a merged code is absent from ICD10.
    for (; !icd.AtEnd(); icd.Next()) icd10.insert(Key(icd.FieldAt(0).AsText()));
  }
  Recordset dx = db.OpenTable("DX");
  std::set<std::string> present;
  // present holds the keys of codes already in DX, plus each code appended below, for the heading
  // test.
  for (dx.First(); !dx.AtEnd(); dx.Next()) present.insert(Key(dx.FieldByName("ICD10").AsText()));
  // Columns matched by name: other column index -> this column index.
  std::vector<std::pair<std::size_t, std::size_t>> mapped;
  // Each column of the other DX maps to the first DX column with the same name, ignoring case.
  // Unmatched columns are ignored both when comparing and when copying.
  for (std::size_t i = 0; i < rows->FieldCount(); ++i) {
    for (std::size_t j = 0; j < dx.FieldCount(); ++j) {
      if (common::EqualsIgnoreCase(rows->Column(i).name, dx.Column(j).name)) {
        mapped.emplace_back(i, j);
        break;
      }
    }
  }

  report.backup = BackupMaster(context);
  ui.Log("原診斷資料庫已備份為 "_b5 + PathText(report.backup));
  ui.SetLabel("CinputNo", "0");
  double now = context.Now();
  for (; !rows->AtEnd(); rows->Next()) {
    std::string code(common::Trim(rows->FieldByName("ICD10").AsText()));
    // Every fetched row is counted in rows_read, including rows later skipped.
    if (report.rows_read % kProgressEvery == 0 && StopNow(context, db, ui)) return false;
    ++report.rows_read;
    ShowInputCount(ui, report.rows_read, kProgressEvery);
    if (code.empty()) {
      ui.Log("它檔有一列沒有ICD10碼,未融入"_b5);
      ++report.skipped;
      continue;
    }
    // Locate uses the trimmed code as stored, while present and icd10 use upper-cased keys. A row
    // whose mapped columns all equal is left untouched and is not counted as edited.
    if (dx.Locate("ICD10", Value(code))) {
      bool differs = false;
      for (auto [i, j] : mapped)
        differs = differs || rows->FieldAt(i).cell() != dx.FieldAt(j).cell();
      if (!differs) continue;
      auto other_field = [&](std::string_view column) { return rows->FindField(column); };
      // Flags only ever turn on: a true bList or common in the other row sets it here, and a false
      // one never clears it.
      auto flag = [&](std::string_view column) {
        std::optional<data::Field> f = other_field(column);
        if (f && !f->IsNull() && f->AsBoolean() && dx.HasField(column)) dx.SetBoolean(column, true);
      };
      flag("bList");
      flag("common");
      if (std::optional<data::Field> s = other_field("status"); s && dx.HasField("status")) {
        // Status bits are OR-ed, so a bit set in either database stays set; for example, 1 here
        // and 2 there give 3.
        dx.SetInteger("status", dx.FieldByName("status").AsInteger() | s->AsInteger());
        // A chronic mark needs its code: without one here, the other's comes along.
        std::optional<data::Field> scode = other_field("Scode");
        if ((s->AsInteger() & 1) != 0 && scode && dx.HasField("Scode") &&
            common::Trim(dx.FieldByName("Scode").AsText()).empty()) {
          dx.SetUtf8("Scode", scode->AsUtf8());
        }
      }
      std::optional<data::Field> other_sname = other_field("Sname");
      std::string mine = dx.FieldByName("Sname").AsText();
      // An existing short name is never overwritten. A differing one is logged and added to
      // conflicts, and an empty one is filled from the other row.
      if (!common::Trim(mine).empty()) {
        if (other_sname && other_sname->AsText() != mine) {
          std::string line = "請記錄 "_b5 + code + "短名不一致,原為"_b5 + mine + "\r\n" +
                             "新加入為"_b5 + other_sname->AsText();
          ui.Log(line);
          report.conflicts.push_back(line);
        }
      } else if (other_sname) {
        dx.SetUtf8("Sname", other_sname->AsUtf8());
      }
      if (std::optional<data::Field> types = other_field("clinicTypes");
          types && !types->IsNull() && dx.HasField("clinicTypes")) {
        std::string text = dx.FieldByName("clinicTypes").AsUtf8();
        // Each comma-separated clinic type not found in the text is appended with a trailing
        // comma.
        for (const std::string& d : SplitTrimmed(types->AsUtf8(), ',')) {
          if (text.find(d) == std::string::npos) text += d + ",";
        }
        dx.SetUtf8("clinicTypes", text);
      }
      if (std::optional<data::Field> words = other_field("keyword");
          words && !words->IsNull() && dx.HasField("keyword")) {
        std::string text = dx.FieldByName("keyword").AsUtf8();
        // Keywords split at ']' and lose their first character. For example, "[ab][cd]" gives
        // "[ab" and "[cd", which become "[ab]" and "[cd]". A piece of one character is skipped,
        // and a word already present is not added again.
        for (const std::string& piece : SplitTrimmed(words->AsUtf8(), ']')) {
          std::size_t first = FirstCharLength(piece);
          if (piece.size() <= first) continue;
          std::string word = "[" + piece.substr(first) + "]";
          if (text.find(word) == std::string::npos) text += word;
        }
        dx.SetUtf8("keyword", text);
      }
      // recTime changes only on rows that actually differed.
      if (dx.HasField("recTime")) dx.SetDateTime("recTime", now);
      dx.Post();
      ++report.edited;
      continue;
    }
    std::string key = Key(code);
    // A prefix of a longer code already in DX is a heading and is skipped, keeping DX to leaf
    // codes as RebuildDx builds it.
    if (HasLongerCode(present, key)) {
      ui.Log("ICD "_b5 + code + " 是本診斷資料庫其他碼的上層碼,未融入"_b5);
      ++report.skipped;
      continue;
    }
    dx.Append();
    // Only mapped columns are copied; the other DX columns stay at their new-row values.
    for (auto [i, j] : mapped) dx.SetFieldAt(j, rows->FieldAt(i));
    dx.Post();
    // Adding the key skips a later heading of this code from the same file. A repeat of the code
    // itself is found by Locate and takes the merge path.
    present.insert(key);
    ++report.imported;
    // A code absent from ICD10 is still appended, but it is logged and listed in the report.
    if (!icd10.count(key)) {
      ui.Log("融入的 "_b5 + code + " 不在ICD10資料表"_b5);
      report.absent_from_icd10.push_back(code);
    }
  }
  dx.Close();
  db.Close();
  ShowInputCount(ui, report.rows_read, 0, true);
  ui.ShowMessage(BackupMessage(report.backup));
  return true;
}

bool ImportPcsMapping(const MasterContext& context, const fs::path& file, common::UiPort& ui,
                      ImportReport& report) {
  std::string where = "\"" + common::PathForMessage(file) + "\"";
  const std::string text = data::OutsideTextAsUtf8(common::ReadFileText(file), where);
  JetDatabase db = JetDatabase::Open(MasterPath(context));
  Recordset pcs = db.OpenTable("ICD10PCS");
  // An empty ICD10PCS table stops the import before PCS is cleared, because every line is looked
  // up there.
  if (pcs.RecordCount() == 0) {
    ui.ShowMessage("ICD10PCS資料表是空的,請先轉入ICD-10-PCS"_b5);
    return false;
  }
  db.Execute("delete * from PCS");
  ui.SetLabel("CinputNo", "0");
  std::size_t start = 0;
  // Lines split at '\n' with trailing '\r' removed, so CRLF and LF files read alike. A last line
  // without a newline is still read.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t tab = line.find('\t');
    // The code is the trimmed, upper-cased text before the first tab, and the untrimmed rest
    // becomes INSUcode. A line without a tab, a blank one included, has an empty code and is
    // counted as not found.
    std::string code = tab == std::string_view::npos
                           ? std::string()
                           : common::ToUpperAscii(common::Trim(line.substr(0, tab)));
    std::string orders(tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1));
    if (report.rows_read % kProgressEvery == 0 && StopNow(context, db, ui)) return false;
    ++report.rows_read;
    ShowInputCount(ui, report.rows_read, kProgressEvery);
    if (code.empty() || !pcs.Locate("ICD10", Value::Utf8(code))) {
      ui.Log("找不到"_b5 + common::Utf8ToCp950(code));
      report.not_found.push_back(common::Utf8ToCp950(code));
      ++report.skipped;
      continue;
    }
    // Ename and Cname come from the ICD10PCS row that Locate just positioned `pcs` on.
    db.Execute("INSERT INTO PCS (ICD10, ENAME, CNAME, INSUcode) VALUES (?, ?, ?, ?)",
               {Value::Utf8(code), Value::Utf8(pcs.FieldByName("Ename").AsUtf8()),
                Value::Utf8(pcs.FieldByName("Cname").AsUtf8()), Value::Utf8(orders)});
    ++report.imported;
  }
  pcs.Close();
  db.Close();
  ShowInputCount(ui, report.rows_read, 0, true);
  ui.Log("找不到 "_b5 + std::to_string(report.not_found.size()) + " 筆"_b5);
  ui.ShowMessage("完成"_b5);
  return true;
}

}  // namespace hisconv::diagnosis
