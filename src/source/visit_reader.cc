/*
 * Opens the source's DBF tables and copies their fields into plain structs. Each reader resolves
 * field indexes when a table is opened and reads an absent optional field as empty text or 0.
 * DetailTables and NewbornIcTables keep each month's table in a map after first use, storing
 * misses as well, so later lookups of that month open nothing. FirstIcMonth and ReadIcTimes scan
 * the IC folder instead, and ReadIcTimes opens each month's table for one pass.
 */
#include "source/visit_reader.h"

#include <algorithm>
#include <utility>

#include "common/files.h"
#include "common/text.h"
#include "source/source_files.h"

namespace hisconv::source {

namespace fs = std::filesystem;

namespace {

// A field the table lacks reads as empty text.
std::string TextOf(const data::DbfTable& table, const std::optional<std::size_t>& index) {
  return index ? table.Text(*index) : std::string();
}

std::optional<std::size_t> FieldOf(const data::DbfTable& table, const SourceField& field) {
  return table.FindField(field.name);
}

}  // namespace

// The Z folder and the table name are both matched without regard to case; a missing folder ends
// the series just as a missing table does.
std::optional<fs::path> FindVisitTable(const fs::path& source_folder, int n) {
  std::optional<fs::path> z = FindSourceFile(source_folder, kVisitFolder);
  return z ? common::FindEntryIgnoreCase(*z, VisitTableName(n)) : std::nullopt;
}

VisitTable VisitTable::Open(const fs::path& path) {
  return VisitTable(data::DbfTable::OpenPath(path));
}

VisitTable::VisitTable(data::DbfTable table) : table_(std::move(table)) {
  // Only CODE_F and DATE are taken with FieldIndex as plain indexes; every other field is
  // optional.
  code_f_ = table_.FieldIndex(plut::kCodeF.name);
  date_ = table_.FieldIndex(plut::kDate.name);
  type_ = FieldOf(table_, plut::kType);
  bp_ = FieldOf(table_, plut::kBp);
  dorname_ = FieldOf(table_, plut::kDoctorName);
  desc_ = {FieldOf(table_, plut::kComplaint1), FieldOf(table_, plut::kComplaint2),
           FieldOf(table_, plut::kComplaint3)};
  sick_code_ = FieldOf(table_, plut::kDiagnosis1);
  sic2_ = FieldOf(table_, plut::kDiagnosis2);
  sic3_ = FieldOf(table_, plut::kDiagnosis3);
  // Item j + 1 of each series goes to slot j, so slot 0 holds DRUG1, NO1, PS1 and QTY1.
  for (int j = 0; j < plut::kOrderFields; ++j) {
    auto k = static_cast<std::size_t>(j);
    drug_[k] = table_.FindField(plut::OrderFieldName(plut::kOrderCode, j + 1));
    no_[k] = table_.FindField(plut::OrderFieldName(plut::kUsage, j + 1));
    ps_[k] = table_.FindField(plut::OrderFieldName(plut::kDays, j + 1));
    qty_[k] = table_.FindField(plut::OrderFieldName(plut::kQuantity, j + 1));
  }
}

void VisitTable::Read(SourceVisit& row) const {
  row.code_f = table_.Text(code_f_);
  row.type = TextOf(table_, type_);
  row.bp = TextOf(table_, bp_);
  row.dorname = TextOf(table_, dorname_);
  for (std::size_t i = 0; i < 3; ++i) row.desc[i] = TextOf(table_, desc_[i]);
  row.sick_code = TextOf(table_, sick_code_);
  row.sic2 = TextOf(table_, sic2_);
  row.sic3 = TextOf(table_, sic3_);
  for (std::size_t j = 0; j < plut::kOrderFields; ++j) {
    row.drug[j] = TextOf(table_, drug_[j]);
    // A code of only blanks ends the orders: codes from this slot on are cleared, and usage, days
    // and quantity of these slots are not written here.
    if (common::Trim(row.drug[j]).empty()) {
      // Later fields are not read once an order code is empty.
      for (std::size_t k = j; k < plut::kOrderFields; ++k) row.drug[k].clear();
      break;
    }
    row.usage[j] = TextOf(table_, no_[j]);
    // A missing field or a value that does not parse gives 0.
    row.days[j] = ps_[j] ? table_.TryInteger(*ps_[j]).value_or(0) : 0;
    row.quantity[j] = qty_[j] ? table_.TryDecimal(*qty_[j]).value_or(0) : 0;
  }
}

// A monthly detail table with its fields resolved.
struct DetailTables::Table {
  std::string name;
  data::DbfTable table;
  // Optional indexes, nullopt for a field the table lacks, such as CARD1 in older tables.
  std::optional<std::size_t> transout, back6, days, s_days, h_type, kind, card, pay_code, type,
      date_serno, card1;

  Table(std::string table_name, data::DbfTable dbf)
      : name(std::move(table_name)), table(std::move(dbf)) {
    // Both indexes are taken with FieldIndex and discarded; Find locates rows by these names.
    table.FieldIndex(xp::kChart.name);
    table.FieldIndex(xp::kVisit.name);
    transout = FieldOf(table, xp::kTransferOut);
    back6 = FieldOf(table, xp::kHospital);
    days = FieldOf(table, xp::kDays);
    s_days = FieldOf(table, xp::kRefillDays);
    h_type = FieldOf(table, xp::kDepartment);
    kind = FieldOf(table, xp::kCaseType);
    card = FieldOf(table, xp::kCard);
    pay_code = FieldOf(table, xp::kCopayCode);
    type = FieldOf(table, xp::kType);
    date_serno = FieldOf(table, xp::kSerialDate);
    card1 = FieldOf(table, xp::kCard1);
  }

  void Read(VisitDetail& out) const {
    const data::DbfTable& t = table;
    out.table_name = name;
    out.transout = TextOf(t, transout);
    out.back6 = TextOf(t, back6);
    out.days = days ? t.TryInteger(*days).value_or(0) : 0;
    out.s_days = s_days ? t.TryInteger(*s_days).value_or(0) : 0;
    out.h_type = TextOf(t, h_type);
    out.kind = TextOf(t, kind);
    out.card = TextOf(t, card);
    out.pay_code = TextOf(t, pay_code);
    out.type = TextOf(t, type);
    out.date_serno = TextOf(t, date_serno);
    // nullopt here tells a missing CARD1 column apart from an empty value.
    if (card1) {
      out.card1 = t.Text(*card1);
    } else {
      out.card1.reset();
    }
  }
};

DetailTables::DetailTables(const fs::path& source_folder)
    : folder_(FindSourceFile(source_folder, kDetailFolder)) {}
DetailTables::DetailTables(DetailTables&&) noexcept = default;
DetailTables& DetailTables::operator=(DetailTables&&) noexcept = default;
DetailTables::~DetailTables() = default;

// A month is opened on first request; a month without a table is stored as null, so its file is
// looked for only once.
DetailTables::Table* DetailTables::Month(const std::string& month_key) {
  auto it = tables_.find(month_key);
  if (it == tables_.end()) {
    const std::string name = DetailTableName(month_key);
    std::unique_ptr<Table> opened;
    if (std::optional<fs::path> path =
            folder_ ? common::FindEntryIgnoreCase(*folder_, name) : std::nullopt) {
      opened = std::make_unique<Table>(name, data::DbfTable::OpenPath(*path));
    }
    it = tables_.emplace(month_key, std::move(opened)).first;
  }
  return it->second.get();
}

bool DetailTables::HasMonth(const std::string& month_key) { return Month(month_key) != nullptr; }

bool DetailTables::Find(const std::string& month_key, std::string_view chart, std::string_view req,
                        VisitDetail& out) {
  Table* table = Month(month_key);
  if (table == nullptr) return false;
  // The names are joined by ";" with one value each, "CODE;REQ" matched against chart and req.
  const std::string fields = std::string(xp::kChart.name) + ";" + std::string(xp::kVisit.name);
  // On success the table's current row is the match, which Read copies.
  if (!table->table.Locate(fields, {chart, req})) return false;
  table->Read(out);
  return true;
}

std::optional<int> FirstIcMonth(const fs::path& source_folder) {
  std::optional<fs::path> ic_folder = FindSourceFile(source_folder, kIcFolder);
  if (!ic_folder) return std::nullopt;
  std::optional<int> first;
  std::error_code error;
  // With the error_code overload an unreadable folder yields no entries, and so nullopt, rather
  // than an exception; names that are not IC tables are skipped.
  for (const fs::directory_entry& entry : fs::directory_iterator(*ic_folder, error)) {
    std::optional<int> month = IcTableMonth(common::TextFromPath(entry.path().filename()));
    if (month && (!first || *month < *first)) first = month;
  }
  return first;
}

void ReadIcTimes(const fs::path& source_folder, int first, int last,
                 const std::function<void(const std::string& table_name)>& on_table,
                 const std::function<void(std::string key, std::string time)>& on_row) {
  std::optional<fs::path> ic_folder = FindSourceFile(source_folder, kIcFolder);
  // A `first` of 0 or less reads nothing.
  if (!ic_folder || first <= 0) return;
  int year = first / 100;
  // The month is kept within 1 to 12: 11200 starts at 11201.
  int month = std::clamp(first % 100, 1, 12);
  // The month is advanced before the year test runs, so December rolls over: 11212 is followed by
  // 11301. The loop stops once year × 100 + month passes `last`.
  for (; year * 100 + month <= last; month = month % 12 + 1, year += month == 1 ? 1 : 0) {
    const std::string name = IcTableName(year, month);
    std::optional<fs::path> path = common::FindEntryIgnoreCase(*ic_folder, name);
    // A missing month is skipped without calling on_table.
    if (!path) continue;
    on_table(name);
    data::DbfTable table = data::DbfTable::OpenPath(*path);
    std::optional<std::size_t> code_f = FieldOf(table, ic::kCodeF);
    std::optional<std::size_t> datetime = FieldOf(table, ic::kDateTime);
    std::optional<std::size_t> date = FieldOf(table, ic::kDate);
    std::optional<std::size_t> time = FieldOf(table, ic::kTime);
    // A table without CODE_F yields no rows, though on_table has already been told its name.
    for (table.First(); code_f && !table.Eof(); table.Next()) {
      std::string key(common::Trim(table.View(*code_f)));
      std::string when(datetime ? common::Trim(table.View(*datetime)) : std::string_view());
      // E.g. DATE "1130105" and TIME "093000" give "1130105093000".
      if (when.empty() && date && time) when = table.Text(*date) + table.Text(*time);
      if (key.empty() || when.empty()) continue;
      on_row(std::move(key), std::move(when));
    }
  }
}

NewbornIcTables::NewbornIcTables(const fs::path& source_folder) : source_folder_(source_folder) {}
NewbornIcTables::NewbornIcTables(NewbornIcTables&&) noexcept = default;
NewbornIcTables& NewbornIcTables::operator=(NewbornIcTables&&) noexcept = default;
NewbornIcTables::~NewbornIcTables() = default;

NewbornIcTables::Lookup NewbornIcTables::Find(int roc_year, int month, std::string_view chart,
                                              NewbornIcRow& out) {
  const int key = roc_year * 100 + month;
  auto it = tables_.find(key);
  if (it == tables_.end()) {
    std::optional<data::DbfTable> table;
    // The IC folder and the table name are matched without regard to case; a missing table is
    // stored as nullopt and gives kNoTable on every later call for the month.
    if (std::optional<fs::path> path = FindSourceFile(
            source_folder_, std::string(kIcFolder) + "/" + IcTableName(roc_year, month))) {
      table = data::DbfTable::OpenPath(*path);
    }
    it = tables_.emplace(key, std::move(table)).first;
  }
  if (!it->second) return Lookup::kNoTable;
  data::DbfTable& table = *it->second;
  std::optional<std::size_t> code_f = FieldOf(table, ic::kCodeF);
  std::optional<std::size_t> newb = FieldOf(table, ic::kNewborn);
  std::optional<std::size_t> no = FieldOf(table, ic::kNumber);
  // A table missing any of CODE_F, NEWB, NO or NEWBD is reported as having no row.
  if (!code_f || !newb || !no || !table.HasField(ic::kNewbornBirth.name)) return Lookup::kNoRow;
  table.SetFilter(std::string(ic::kNewbornBirth.name) + ">'0010101'");
  bool found = false;
  for (; !table.Eof(); table.Next()) {
    // The first six characters of CODE_F must equal `chart` exactly.
    if (table.View(*code_f).substr(0, 6) != chart) continue;
    // NEWB is compared as text: "1" or "2" passes, while "0" and an empty value do not.
    if (!(table.View(*newb) > std::string_view("0"))) continue;
    if (common::Trim(table.View(*no)).empty()) continue;
    found = true;
    break;
  }
  if (found) {
    out.order = std::string(table.View(*newb));
    out.birth = TextOf(table, FieldOf(table, ic::kNewbornBirth));
    out.parent_name = TextOf(table, FieldOf(table, ic::kParentName));
    out.parent_id = TextOf(table, FieldOf(table, ic::kId));
    out.parent_birth = TextOf(table, FieldOf(table, ic::kParentBirth));
  }
  // The filter is cleared whether or not a row was found, so the stored table is unfiltered for
  // the next lookup.
  table.ClearFilter();
  return found ? Lookup::kFound : Lookup::kNoRow;
}

PatientTable PatientTable::Open(const fs::path& path) {
  return PatientTable(data::DbfTable::OpenPath(path));
}

PatientTable::Row PatientTable::ByChart(std::int32_t chart) {
  // Row n holds chart n; negative charts go to row 0 like chart 0.
  table_.GoTo(chart > 0 ? static_cast<std::uint32_t>(chart) : 0);
  return {TextOf(table_, FieldOf(table_, patdb::kBirth)),
          TextOf(table_, FieldOf(table_, patdb::kSex))};
}

}  // namespace hisconv::source
