/*
 * Loads the NHI drug, service and material lists into the reference tables of MX.mdb, and reports
 * on what those tables hold. LoadNhiLists reads and checks every list file first. A Loader then
 * opens one TableLoad per target table, which snapshots the rows already there, and ChooseRows
 * keeps one row per code. Only after a backup copy of the database exists does Loader::Write
 * replace and insert the rows, after which RecordLoads logs each file in LoadLog.
 * ReadNhiReferenceStatus and FindNhiCode only read those tables, and WarnWhenNoNhiDrugs logs a
 * warning when medicine is empty.
 */
#include "reference/mx_loader.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <unordered_map>

#include "common/date_time.h"
#include "common/error.h"
#include "common/files.h"
#include "common/text.h"

namespace hisconv::reference {
namespace {

namespace fs = std::filesystem;
using namespace hisconv::literals;

// Rows per INSERT and codes per DELETE: few statements, well below the engine's limit of
// values per statement.
constexpr std::size_t kRowsPerInsert = 100;
// Both limits bound the number of ? parameters in one statement: a DELETE takes up to 2000 codes,
// and an INSERT takes 100 rows times the table's column count.
constexpr std::size_t kCodesPerDelete = 2000;

// Oral liquids dispensed by the bottle: the dosage forms of the drug list that say so.
constexpr std::string_view kOralLiquidForms[] = {"液劑",   "內服液劑", "口服液劑", "糖漿劑",
                                                 "懸液劑", "懸浮液劑", "乳劑",     "酏劑"};

// Only ASCII letters change case, so cp950 or UTF-8 bytes of Chinese text pass through unchanged.
std::string Upper(std::string_view text) { return common::ToUpperAscii(text); }

// Counts code points of UTF-8 text by counting every byte that is not a continuation byte
// (10xxxxxx). A two-character Chinese name of six bytes counts 2, and this is the unit the column
// widths are compared in.
std::size_t Utf8Length(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Zero-pads `value` to `width` digits, e.g. Digits(7, 3) is "007"; wider values keep all their
// digits.
std::string Digits(int value, int width) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*d", width, value);
  return buffer;
}

// ROC yyymmdd to Gregorian yyyymmdd by adding 1911 to the year part: 1130101 gives (113 + 1911) *
// 10000 + 101 = 20240101. Zero stays zero, meaning no date.
int GregorianOfRoc(int roc) { return roc == 0 ? 0 : (roc / 10000 + 1911) * 10000 + roc % 10000; }

// The calendar day of a serial date/time as the yyyymmdd integer that ChooseRows compares.
int GregorianDay(double day) {
  common::DateTimeParts p = common::DecodeDateTime(day);
  return p.year * 10000 + p.month * 100 + p.day;
}

// An empty figure or "-" counts as price 0. Any other text goes to std::stod, which throws when
// the text does not start with a number.
double PriceValue(std::string_view figure) {
  if (figure.empty() || figure == "-") return 0;
  return std::stod(std::string(figure));
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// ---- Which row of a code ----------------------------------------------------------------------

// A candidate row: code (upper-cased) and validity as Gregorian yyyymmdd (end 0: none).
struct Candidate {
  // Upper-cased code, so rows differing only in letter case compete for one slot.
  std::string key;
  int start = 0;
  int end = 0;
};

// Both ends are inclusive. With start 20240101 and end 20241231, every today from 20240101 to
// 20241231 is in force, and end 0 leaves the row open-ended.
bool InForce(const Candidate& c, int today) {
  return c.start <= today && (c.end == 0 || today <= c.end);
}

// For each code, in the order of its first row, the index of the row kept: the row in force on
// `today` (of several, the latest start), else the latest start; of equal rows the later one.
std::vector<std::size_t> ChooseRows(const std::vector<Candidate>& rows, int today) {
  // slot maps each code to its position in `chosen`, so `chosen` keeps the order in which codes
  // first appear.
  std::unordered_map<std::string, std::size_t> slot;
  std::vector<std::size_t> chosen;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // try_emplace stores the next position only for a code not seen before; for a repeated code it
    // returns the existing slot.
    auto [it, fresh] = slot.try_emplace(rows[i].key, chosen.size());
    if (fresh) {
      chosen.push_back(i);
      continue;
    }
    std::size_t& current = chosen[it->second];
    const bool now_in = InForce(rows[i], today);
    const bool was_in = InForce(rows[current], today);
    // An in-force row beats one that is not, whatever the starts. Otherwise the later or equal
    // start wins. Example with today 20240601: a row starting 20200101 with no end stays ahead of
    // a later row starting 20250101, because only the first is in force.
    if (now_in != was_in ? now_in : rows[i].start >= rows[current].start) current = i;
  }
  return chosen;
}

// ---- One table of MX.mdb ----------------------------------------------------------------------

// A row to write: its code and the values of the table's load columns, in their order.
struct OutRow {
  std::string code;
  std::vector<data::Value> values;
};

// A reference table being loaded: its columns as the file declares them, the rows it holds
// now (by code, for the columns a load keeps), and the rows to write.
class TableLoad {
 public:
  // Throws Error(kNotFound) when the table lacks any declared column. Opening the table also
  // records each column's text width and a snapshot of the existing rows, so every later Kept and
  // Write works from the table as it was before this load.
  TableLoad(data::JetDatabase& db, std::string table, std::vector<std::string_view> columns,
            std::vector<std::string_view> kept)
      : db_(db), table_(std::move(table)), columns_(std::move(columns)), kept_(std::move(kept)) {
    data::Recordset rs = db_.OpenTable(table_);
    for (std::string_view c : columns_) {
      if (!rs.HasField(c)) {
        throw Error(ErrorKind::kNotFound, common::PathForMessage(db_.path()) + ": table " + table_ +
                                              " has no column " + std::string(c));
      }
      for (std::size_t i = 0; i < rs.FieldCount(); ++i) {
        if (common::EqualsIgnoreCase(rs.Column(i).name_utf8, c)) {
          // Non-text columns get width 0, which Misfit and Width treat as no limit. widths_
          // follows columns_ by index.
          widths_.push_back(rs.Column(i).type == data::JetType::kText ? rs.Column(i).width : 0);
        }
      }
    }
    // Keeps the first stored row of each upper-cased INSUcode, with only the `kept` columns, in
    // the order `kept` lists them.
    for (; !rs.AtEnd(); rs.Next()) {
      std::string key = Upper(rs.FieldByName("INSUcode").AsUtf8());
      if (existing_.contains(key)) continue;
      std::vector<data::Cell> values;
      for (std::string_view k : kept_) values.push_back(rs.FieldByName(k).cell());
      existing_.emplace(std::move(key), std::move(values));
    }
  }

  const std::string& table() const { return table_; }

  // Characters a text column takes (0: no limit).
  int Width(std::string_view column) const {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (columns_[i] == column) return widths_[i];
    }
    return 0;
  }

  // Why `values` do not fit the columns; empty when they do.
  std::string Misfit(const std::vector<data::Value>& values) const {
    for (std::size_t i = 0; i < values.size(); ++i) {
      const auto* text = std::get_if<std::string>(&values[i].cell());
      if (text != nullptr && widths_[i] > 0 &&
          Utf8Length(*text) > static_cast<std::size_t>(widths_[i])) {
        return std::string(columns_[i]) + " is longer than the " + std::to_string(widths_[i]) +
               " characters of " + table_ + "." + std::string(columns_[i]);
      }
    }
    return {};
  }

  // The value that the table's row of `code` holds in kept column `column`; nullopt when the
  // table has no row of the code.
  std::optional<data::Value> Kept(std::string_view code, std::string_view column) const {
    auto row = existing_.find(Upper(code));
    if (row == existing_.end()) return std::nullopt;
    for (std::size_t k = 0; k < kept_.size(); ++k) {
      if (kept_[k] == column) return data::Value::FromCell(row->second[k]);
    }
    return std::nullopt;
  }

  void Add(OutRow row) { rows_.push_back(std::move(row)); }

  // Replaces the rows of the loaded codes and appends the new ones.
  NhiTableLoad Write() {
    NhiTableLoad report;
    report.table = table_;
    report.codes = rows_.size();
    std::vector<data::Value> replaced;
    for (const OutRow& r : rows_) {
      // Each replaced row is removed before the insert, so the table ends with one row per loaded
      // code. Codes not loaded stay untouched.
      if (existing_.contains(Upper(r.code))) replaced.push_back(data::Value::Utf8(r.code));
    }
    report.replaced = replaced.size();
    report.added = rows_.size() - replaced.size();
    for (std::size_t at = 0; at < replaced.size(); at += kCodesPerDelete) {
      std::size_t n = std::min(kCodesPerDelete, replaced.size() - at);
      std::string marks;
      for (std::size_t k = 0; k < n; ++k) marks += k ? ",?" : "?";
      // collate nocase makes the delete match stored codes whatever their letter case, as the
      // snapshot key does.
      db_.Execute("delete from [" + table_ + "] where INSUcode collate nocase in (" + marks + ")",
                  std::vector<data::Value>(replaced.begin() + static_cast<std::ptrdiff_t>(at),
                                           replaced.begin() + static_cast<std::ptrdiff_t>(at + n)));
    }
    std::string names;
    for (std::string_view c : columns_) names += (names.empty() ? "" : ", ") + std::string(c);
    std::string one_row = "(";
    for (std::size_t k = 0; k < columns_.size(); ++k) one_row += k ? ",?" : "?";
    one_row += ")";
    // One multi-row INSERT per block of up to 100 rows. The parameters are laid out row by row in
    // column order, matching the ? groups.
    for (std::size_t at = 0; at < rows_.size(); at += kRowsPerInsert) {
      std::size_t n = std::min(kRowsPerInsert, rows_.size() - at);
      std::string sql = "insert into [" + table_ + "] (" + names + ") values ";
      std::vector<data::Value> params;
      params.reserve(n * columns_.size());
      for (std::size_t k = 0; k < n; ++k) {
        sql += (k ? "," : "") + one_row;
        for (data::Value& v : rows_[at + k].values) params.push_back(std::move(v));
      }
      db_.Execute(sql, params);
    }
    rows_.clear();
    return report;
  }

 private:
  data::JetDatabase& db_;
  std::string table_;
  std::vector<std::string_view> columns_;
  std::vector<std::string_view> kept_;
  std::vector<int> widths_;
  std::unordered_map<std::string, std::vector<data::Cell>> existing_;
  std::vector<OutRow> rows_;
};

data::Value Text(std::string_view utf8) { return data::Value::Utf8(std::string(utf8)); }

// ---- From the lists to the tables -------------------------------------------------------------

bool IsVaccine(const NhiDrugRow& r) {
  // With an ATC code, only ATC group J07 counts. Without one, the word 疫苗 in the Chinese name or
  // group name decides.
  if (!r.atc.empty()) return Upper(r.atc).starts_with("J07");
  return Contains(r.chinese_name, "疫苗") || Contains(r.group_name, "疫苗");
}

// Never true for a vaccine: with an ATC code the J07 and N07BA prefixes exclude each other, and
// without one this test is false.
bool IsQuitSmoking(const NhiDrugRow& r) { return Upper(r.atc).starts_with("N07BA"); }

// The list's own mark wins. Otherwise only a liquid dosage form measured in mL gets "a1".
std::string OralMark(const NhiDrugRow& r) {
  if (!r.oral_mark.empty()) return r.oral_mark;
  bool liquid = std::find(std::begin(kOralLiquidForms), std::end(kOralLiquidForms),
                          r.dosage_form) != std::end(kOralLiquidForms);
  return liquid && Upper(r.spec_unit) == "ML" ? "a1" : "";
}

// Amount and unit joined by one space, e.g. "500" and "MG" give "500 MG". Either one alone is
// returned as is.
std::string Strength(const NhiDrugRow& r) {
  if (r.spec_amount.empty()) return r.spec_unit;
  return r.spec_unit.empty() ? r.spec_amount : r.spec_amount + " " + r.spec_unit;
}

// The ingredient text when it fits `width` (0 means any length), else the strength. A long
// ingredient therefore never causes a misfit in the content column.
std::string Content(const NhiDrugRow& r, int width) {
  if (r.ingredient.empty() ||
      (width > 0 && Utf8Length(r.ingredient) > static_cast<std::size_t>(width))) {
    return Strength(r);
  }
  return r.ingredient;
}

// A default note used only when the Vaccine table holds no MEMONOTE for the code.
std::string VaccineNote(const NhiDrugRow& r) {
  std::string atc = Upper(r.atc);
  if (atc.starts_with("J07BB")) return "流感疫苗";
  if (atc.starts_with("J07AL")) return "肺炎鏈球菌疫苗";
  return {};
}

// ROC dates as seven digits (990101 gives "0990101"); zero gives an empty text.
std::string RocText(int roc) { return roc == 0 ? "" : Digits(roc, 7); }
std::string GregorianText(int date) { return date == 0 ? "" : Digits(date, 8); }
// 1130101 gives "113/01/01".
std::string SlashedRocText(int roc) {
  if (roc == 0) return "";
  return Digits(roc / 10000, 3) + "/" + Digits(roc / 100 % 100, 2) + "/" + Digits(roc % 100, 2);
}

// A source row with where it came from.
template <typename Row>
struct Sourced {
  // Points into the NhiList vectors of LoadNhiLists, which must outlive the Loader.
  const Row* row;
  std::size_t file;  // index into the report's files
};

class Loader {
 public:
  // `today` is a Gregorian yyyymmdd integer, as ChooseRows expects.
  Loader(data::JetDatabase& db, NhiLoadReport& report, int today)
      : db_(db), report_(report), today_(today) {}

  // Reading and choosing: nothing is written until Write().
  void Drugs(const std::vector<Sourced<NhiDrugRow>>& rows) {
    // Opening all three tables before any row is checked means a missing column throws before
    // anything is chosen.
    TableLoad& medicine = Table("medicine",
                                {"INSUcode", "Cname", "ENAME", "price", "DXTYPE", "oral", "content",
                                 "complex", "StartDate", "EndDate", "ATCcode"},
                                {});
    TableLoad& vaccine = Table("Vaccine",
                               {"INSUcode", "Sname", "ENAME", "price", "selfprice", "DXtype",
                                "StartDate", "MEMONOTE", "DXSALES", "SPECIFICATION", "SPEUNIT"},
                               {"selfprice", "MEMONOTE"});
    TableLoad& quit = Table("QuitSmoke", {"INSUcode", "CNAME", "ENAME", "PRICE", "content"}, {});
    // The medicine content width also bounds QuitSmoke content, since QuitRow uses the same value.
    const int content_width = medicine.Width("content");
    std::vector<Candidate> candidates;
    std::vector<const Sourced<NhiDrugRow>*> fitting;
    for (const Sourced<NhiDrugRow>& s : rows) {
      const NhiDrugRow& r = *s.row;
      // Each row is checked against every table it would go to. A misfit skips the whole row, so a
      // drug never lands in medicine without its QuitSmoke row.
      std::string fault = IsVaccine(r) ? vaccine.Misfit(VaccineRow(r, vaccine).values)
                                       : medicine.Misfit(MedicineRow(r, content_width).values);
      if (fault.empty() && IsQuitSmoking(r)) fault = quit.Misfit(QuitRow(r, content_width).values);
      if (!fault.empty()) {
        Skip(s.file, r.line, fault);
        continue;
      }
      candidates.push_back({Upper(r.code), GregorianOfRoc(r.start), GregorianOfRoc(r.end)});
      fitting.push_back(&s);
    }
    // Only rows that fit compete, and each kept code adds one to the count of the file it came
    // from.
    for (std::size_t i : ChooseRows(candidates, today_)) {
      const NhiDrugRow& r = *fitting[i]->row;
      ++report_.files[fitting[i]->file].codes;
      if (IsVaccine(r)) {
        vaccine.Add(VaccineRow(r, vaccine));
        continue;
      }
      medicine.Add(MedicineRow(r, content_width));
      if (IsQuitSmoking(r)) quit.Add(QuitRow(r, content_width));
    }
  }

  void Services(const std::vector<Sourced<NhiServiceRow>>& rows) {
    TableLoad& opd =
        Table("OPD", {"INSUcode", "CNAME", "ENAME", "price", "StartDate", "EndDate", "INSUmark"},
              {"INSUmark"});
    auto out = [&](const NhiServiceRow& r) {
      return OutRow{r.code,
                    {Text(r.code), Text(r.chinese_name), Text(r.english_name), Text(r.points),
                     Text(GregorianText(r.start)), Text(GregorianText(r.end)),
                     opd.Kept(r.code, "INSUmark").value_or(Text(""))}};
    };
    // Service dates are already Gregorian yyyymmdd, so they feed the candidate without conversion.
    // The key is filled in by Choose.
    Choose(rows, opd, out, [](const NhiServiceRow& r) { return Candidate{"", r.start, r.end}; });
  }

  void Materials(const std::vector<Sourced<NhiMaterialRow>>& rows) {
    TableLoad& material =
        Table("material",
              {"INSUcode", "Cname", "OBJECTNAME", "price", "StartDate", "EndDate", "INSUmark"},
              {"INSUmark"});
    auto out = [&](const NhiMaterialRow& r) {
      // The list names an item once, in Chinese and English together: both name columns.
      return OutRow{
          r.code,
          {Text(r.code), Text(r.name), Text(r.name), Text(r.points), Text(SlashedRocText(r.start)),
           Text(SlashedRocText(r.end)), material.Kept(r.code, "INSUmark").value_or(Text(""))}};
    };
    // Material dates are ROC and are converted so that they compare with today.
    Choose(rows, material, out, [](const NhiMaterialRow& r) {
      return Candidate{"", GregorianOfRoc(r.start), GregorianOfRoc(r.end)};
    });
  }

  // Writes every table read, in the order read.
  void Write() {
    // Tables are written in the order Drugs, Services and Materials opened them. Kinds that were
    // not loaded have no TableLoad and are left as they are.
    for (const auto& t : tables_) report_.tables.push_back(t->Write());
  }

 private:
  TableLoad& Table(std::string table, std::vector<std::string_view> columns,
                   std::vector<std::string_view> kept) {
    // unique_ptr keeps each TableLoad at a fixed address, so the references handed out stay valid
    // as tables_ grows.
    tables_.push_back(
        std::make_unique<TableLoad>(db_, std::move(table), std::move(columns), std::move(kept)));
    return *tables_.back();
  }

  OutRow MedicineRow(const NhiDrugRow& r, int content_width) const {
    return {
        r.code,
        {Text(r.code), Text(r.chinese_name), Text(r.english_name), Text(r.price),
         Text(r.dosage_form), Text(OralMark(r)), Text(Content(r, content_width)),
         Text(r.compound ? "Y" : ""), Text(RocText(r.start)), Text(RocText(r.end)), Text(r.atc)}};
  }

  // The price is a number here, not text as in MedicineRow. When the table has no row of the code,
  // selfprice defaults to 0.0.
  OutRow VaccineRow(const NhiDrugRow& r, const TableLoad& vaccine) const {
    return {r.code,
            {Text(r.code), Text(r.chinese_name), Text(r.english_name), PriceValue(r.price),
             vaccine.Kept(r.code, "selfprice").value_or(0.0), Text(r.dosage_form),
             Text(GregorianText(GregorianOfRoc(r.start))),
             vaccine.Kept(r.code, "MEMONOTE").value_or(Text(VaccineNote(r))), Text(r.vendor),
             Text(r.spec_amount), Text(r.spec_unit)}};
  }

  OutRow QuitRow(const NhiDrugRow& r, int content_width) const {
    return {r.code,
            {Text(r.code), Text(r.chinese_name), Text(r.english_name), PriceValue(r.price),
             Text(Content(r, content_width))}};
  }

  // Services and materials: fit, choose, add.
  template <typename Row, typename Out, typename Dates>
  void Choose(const std::vector<Sourced<Row>>& rows, TableLoad& table, Out out, Dates dates) {
    std::vector<Candidate> candidates;
    std::vector<const Sourced<Row>*> fitting;
    for (const Sourced<Row>& s : rows) {
      OutRow o = out(*s.row);
      if (std::string fault = table.Misfit(o.values); !fault.empty()) {
        Skip(s.file, s.row->line, fault);
        continue;
      }
      Candidate c = dates(*s.row);
      c.key = Upper(s.row->code);
      candidates.push_back(std::move(c));
      fitting.push_back(&s);
    }
    for (std::size_t i : ChooseRows(candidates, today_)) {
      ++report_.files[fitting[i]->file].codes;
      table.Add(out(*fitting[i]->row));
    }
  }

  // Each skipped row is logged with its file name, line and reason, and counted on that file.
  void Skip(std::size_t file, std::size_t line, const std::string& reason) {
    report_.skipped.push_back({report_.files[file].file, line, reason});
    ++report_.files[file].skipped;
  }

  data::JetDatabase& db_;
  NhiLoadReport& report_;
  int today_;
  std::vector<std::unique_ptr<TableLoad>> tables_;
};

// The first free backup name beside `mx_mdb` for `now`.
fs::path BackupPath(const fs::path& mx_mdb, double now) {
  common::DateTimeParts p = common::DecodeDateTime(now);
  std::string stem = "MXbak_" + Digits(p.year, 4) + Digits(p.month, 2) + Digits(p.day, 2) + "_" +
                     Digits(p.hour, 2) + Digits(p.minute, 2) + Digits(p.second, 2);
  fs::path folder = mx_mdb.parent_path();
  fs::path candidate = folder / (stem + ".mdb");
  for (int n = 2; common::FindEntryIgnoreCase(folder, candidate.filename().string()); ++n) {
    candidate = folder / (stem + "_" + std::to_string(n) + ".mdb");
  }
  return candidate;
}

constexpr std::string_view kLoadLog = "LoadLog";

bool HasTable(data::JetDatabase& db, std::string_view name) {
  for (const std::string& t : db.TableNames()) {
    if (common::EqualsIgnoreCase(t, name)) return true;
  }
  return false;
}

// Creates LoadLog on first use, then adds one row per file read. All rows share the same `now`,
// and the file is logged by its name without folder.
void RecordLoads(data::JetDatabase& db, const NhiLoadReport& report, double now) {
  if (!HasTable(db, kLoadLog)) {
    db.Execute(
        "CREATE TABLE LoadLog (loadedAt DATETIME, listKind TEXT(20), fileName MEMO, "
        "listForm TEXT(30), rowsRead INTEGER, codes INTEGER, rowsSkipped INTEGER)");
  }
  for (const NhiFileLoad& f : report.files) {
    db.Execute(
        "insert into LoadLog (loadedAt, listKind, fileName, listForm, rowsRead, codes, "
        "rowsSkipped) values (?,?,?,?,?,?,?)",
        {data::Value::DateTime(now), Text(KindName(f.kind)),
         Text(fs::path(f.file).filename().string()), Text(FormName(f.form)),
         static_cast<std::int64_t>(f.rows), static_cast<std::int64_t>(f.codes),
         static_cast<std::int64_t>(f.skipped)});
  }
}

}  // namespace

NhiLoadReport LoadNhiLists(const fs::path& mx_mdb, const std::vector<NhiListFile>& files,
                           const common::Clock& clock) {
  // Every list is read and checked first: a refused list changes nothing.
  std::vector<NhiList> lists;
  NhiLoadReport report;
  for (const NhiListFile& f : files) {
    std::vector<std::uint8_t> bytes = common::ReadFileBytes(f.path);
    const std::string name = f.path.string();
    NhiList list = ReadNhiList(bytes, name, f.kind);
    NhiFileLoad load;
    load.file = name;
    load.kind = KindOfForm(list.form);
    load.form = list.form;
    load.rows = list.rows_read;
    report.files.push_back(load);
    lists.push_back(std::move(list));
  }
  std::vector<Sourced<NhiDrugRow>> drugs;
  std::vector<Sourced<NhiServiceRow>> services;
  std::vector<Sourced<NhiMaterialRow>> materials;
  // lists is not changed after the previous loop, which keeps the row pointers stored below valid.
  for (std::size_t i = 0; i < lists.size(); ++i) {
    // Rows the list reader refused are reported and counted just like rows skipped for misfit.
    for (const NhiRowProblem& p : lists[i].skipped) {
      report.skipped.push_back({report.files[i].file, p.line, p.reason});
      ++report.files[i].skipped;
    }
    for (const NhiDrugRow& r : lists[i].drugs) drugs.push_back({&r, i});
    for (const NhiServiceRow& r : lists[i].services) services.push_back({&r, i});
    for (const NhiMaterialRow& r : lists[i].materials) materials.push_back({&r, i});
  }

  data::JetDatabase db = data::JetDatabase::Open(mx_mdb);
  Loader loader(db, report, GregorianDay(clock.Today()));
  // A kind with no rows opens no table, so its table is neither checked nor rewritten.
  if (!drugs.empty()) loader.Drugs(drugs);
  if (!services.empty()) loader.Services(services);
  if (!materials.empty()) loader.Materials(materials);
  // The tables are read and checked; nothing is written before the copy exists.
  report.backup = BackupPath(db.path(), clock.Now());
  // When the copy to the backup path cannot be made, Error(kIo) is thrown before any table is
  // written.
  if (!common::ReplaceFileWithCopy(db.path(), report.backup, common::RetryPolicy{})) {
    throw Error(ErrorKind::kIo, "\"" + common::PathForMessage(db.path()) + "\": not a file");
  }
  loader.Write();
  // LoadLog is written after the tables, with a second reading of the clock.
  RecordLoads(db, report, clock.Now());
  db.Close();
  return report;
}

// ---- State ------------------------------------------------------------------------------------

namespace {

struct ReferenceTable {
  std::string_view name;
  // The style in which StartDate is stored, which ParseNhiDate must be given to read it.
  std::optional<NhiDateStyle> start_style;  // nullopt: the table has no start date
};
// The order matters: ReadNhiReferenceStatus takes entry 1 as medicine.
constexpr ReferenceTable kReferenceTables[] = {
    {"OPD", NhiDateStyle::kGregorian},
    {"medicine", NhiDateStyle::kRoc},
    {"material", NhiDateStyle::kRocWithSlashes},
    {"Vaccine", NhiDateStyle::kGregorian},
    {"QuitSmoke", std::nullopt},
};

std::string IsoOfGregorian(int date) {
  return Digits(date / 10000, 4) + "-" + Digits(date / 100 % 100, 2) + "-" + Digits(date % 100, 2);
}

// The day six calendar months after `day` (the month's last day when the day does not exist).
double SixMonthsAfter(double day) {
  common::DateTimeParts p = common::DecodeDateTime(day);
  int month = p.month + 6, year = p.year;
  if (month > 12) {
    month -= 12;
    ++year;
  }
  int d = std::min(p.day, common::DaysInMonth(year, month));
  return common::TryEncodeDate(year, month, d).value_or(day);
}

}  // namespace

NhiReferenceStatus ReadNhiReferenceStatus(const fs::path& mx_mdb, double now) {
  data::JetDatabase db = data::JetDatabase::Open(mx_mdb);
  NhiReferenceStatus status;
  for (const ReferenceTable& t : kReferenceTables) {
    NhiTableStatus s;
    s.table = std::string(t.name);
    s.present = HasTable(db, t.name);
    if (s.present) {
      data::Recordset rs =
          db.Select("select " + std::string(t.start_style ? "StartDate" : "INSUcode") + " from [" +
                    s.table + "]");
      int newest = 0;
      for (; !rs.AtEnd(); rs.Next()) {
        ++s.rows;
        if (!t.start_style) continue;
        // Unparsable dates count as 0, so they never become the newest start.
        newest = std::max(newest, ParseNhiDate(rs.FieldAt(0).AsUtf8(), *t.start_style).value_or(0));
      }
      if (newest != 0) s.newest_start = IsoOfGregorian(newest);
    } else {
      status.warnings.push_back("MX.mdb has no table " + s.table);
    }
    status.tables.push_back(std::move(s));
  }
  // tables[1] is medicine by the order of kReferenceTables. The warning covers a present but empty
  // table; a missing one was already warned about above.
  if (status.tables[1].present && status.tables[1].rows == 0) {
    status.warnings.push_back(
        "table medicine holds no drugs: a clinic's NHI drugs would become self-pay items (load "
        "the NHI drug list with hisconv mx import)");
  }
  if (HasTable(db, kLoadLog)) {
    data::Recordset rs = db.Select("select * from LoadLog order by loadedAt");
    for (; !rs.AtEnd(); rs.Next()) {
      NhiLoadRecord r;
      r.loaded_at = rs.FieldByName("loadedAt").AsDateTime();
      r.kind = rs.FieldByName("listKind").AsUtf8();
      r.file = rs.FieldByName("fileName").AsUtf8();
      r.form = rs.FieldByName("listForm").AsUtf8();
      r.rows = rs.FieldByName("rowsRead").AsInteger();
      r.codes = rs.FieldByName("codes").AsInteger();
      r.skipped = rs.FieldByName("rowsSkipped").AsInteger();
      status.loads.push_back(std::move(r));
    }
  }
  if (status.loads.empty()) {
    status.warnings.push_back("no load of the NHI lists is recorded in MX.mdb");
  }
  std::map<std::string, double> latest;
  // The latest load time of each kind. A kind that is new to the map starts at 0, so the first
  // record always sets it.
  for (const NhiLoadRecord& r : status.loads)
    latest[r.kind] = std::max(latest[r.kind], r.loaded_at);
  for (const auto& [kind, at] : latest) {
    // Warns when the kind's last load is more than six calendar months before `now`.
    if (SixMonthsAfter(at) < now) {
      status.warnings.push_back("the list of " + kind + " was loaded on " +
                                common::FormatIsoDate(at) + ", more than six months ago");
    }
  }
  return status;
}

// Every row of every present reference table whose INSUcode equals the trimmed code, with all its
// fields, paired with the table name and in table order.
std::vector<std::pair<std::string, std::vector<data::Field>>> FindNhiCode(const fs::path& mx_mdb,
                                                                          std::string_view code) {
  data::JetDatabase db = data::JetDatabase::Open(mx_mdb);
  std::vector<std::pair<std::string, std::vector<data::Field>>> found;
  const std::string key(common::Trim(code));
  for (const ReferenceTable& t : kReferenceTables) {
    if (!HasTable(db, t.name)) continue;
    data::Recordset rs = db.Select("select * from [" + std::string(t.name) + "] where INSUcode=?",
                                   {data::Value::Utf8(key)});
    for (; !rs.AtEnd(); rs.Next()) {
      std::vector<data::Field> fields;
      for (std::size_t i = 0; i < rs.FieldCount(); ++i) fields.push_back(rs.FieldAt(i));
      found.emplace_back(std::string(t.name), std::move(fields));
    }
  }
  return found;
}

// A missing medicine table counts as zero drugs. The warning is logged when the count is zero, and
// the count is returned.
std::int64_t WarnWhenNoNhiDrugs(data::JetDatabase& mx, common::UiPort& ui) {
  std::int64_t drugs = 0;
  if (HasTable(mx, "medicine")) {
    drugs = mx.Select("select count(*) from medicine").FieldAt(0).AsInteger();
  }
  if (drugs == 0) {
    ui.Log(
        "警告:健保參考檔MX.mdb沒有藥品資料,診所的健保藥品都會成為自費項目;請先以hisconv mx import載入健保用藥品項"_b5);
  }
  return drugs;
}

}  // namespace hisconv::reference
