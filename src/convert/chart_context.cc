/*
 * Builds the lookup objects and helpers a chart conversion works with. These are case-insensitive
 * name/value lists, diagnosis and medication catalogues read by SQL from a JetDatabase, the sick
 * table read from a DbfTable, a lazily loaded hospital list, and a queue of data-ini changes. Each
 * catalogue keeps its rows in insertion order, with indexes from upper-cased keys to row
 * positions, and lookups return pointers to those rows. WriteDataIni only queues changes in the
 * context; ApplyDataIniChanges later writes them to the ini file in queued order and saves once.
 */
#include "convert/chart_context.h"

#include <cctype>
#include <limits>
#include <utility>

#include "common/error.h"
#include "common/files.h"
#include "common/text.h"
#include "source/schema.h"

namespace hisconv::convert {

using namespace hisconv::literals;

// Find applies the same Trim and ToUpperAscii, so " key" and "KEY" both reach the entry stored
// under "Key".
NameValueList::NameValueList(std::vector<common::IniEntry> entries) : entries_(std::move(entries)) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    index_.emplace(common::ToUpperAscii(common::Trim(entries_[i].key)), i);
  }
}

const std::string* NameValueList::Find(std::string_view name) const {
  auto it = index_.find(common::ToUpperAscii(common::Trim(name)));
  return it == index_.end() ? nullptr : &entries_[it->second].value;
}

// Allowing at most ten digits keeps the int64 accumulator from overflowing before the range check.
// "2147483648" is rejected there; signs, inner blanks and an empty text fail earlier; "  42 "
// gives 42.
std::optional<std::int32_t> DigitsValue(std::string_view text) {
  text = common::Trim(text);
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::int64_t value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + (ch - '0');
  }
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

namespace {

std::string Upper(std::string_view text) { return common::ToUpperAscii(text); }

}  // namespace

DxCatalogue DxCatalogue::Load(data::JetDatabase& opd) {
  DxCatalogue catalogue;
  // The FieldAt positions below follow this column list, so the two must change together; the same
  // holds for the MX query.
  data::Recordset rows = opd.Select("SELECT refText, ICD10, Sname, Scode FROM DX");
  for (; !rows.AtEnd(); rows.Next()) {
    catalogue.Add(rows.FieldAt(0).AsText(),
                  {rows.FieldAt(1).AsText(), rows.FieldAt(2).AsText(), rows.FieldAt(3).AsText()});
  }
  return catalogue;
}

// The index is taken before push_back, so it is the new row's position. Both keys are upper-cased
// because ByRefText and ByIcd10 upper-case theirs.
void DxCatalogue::Add(std::string ref_text, DxRow row) {
  std::size_t index = rows_.size();
  by_ref_.emplace(Upper(ref_text), index);
  by_icd_.emplace(Upper(row.icd10), index);
  rows_.push_back(std::move(row));
}

const DxRow* DxCatalogue::ByRefText(std::string_view ref_text) const {
  auto it = by_ref_.find(Upper(ref_text));
  return it == by_ref_.end() ? nullptr : &rows_[it->second];
}

const DxRow* DxCatalogue::ByIcd10(std::string_view icd10) const {
  auto it = by_icd_.find(Upper(icd10));
  return it == by_icd_.end() ? nullptr : &rows_[it->second];
}

SickTable SickTable::Load(data::DbfTable& table) {
  SickTable sick;
  // Columns are located once by name, so their order in the file does not matter.
  std::size_t code = table.FieldIndex(source::sick::kCode.name);
  std::size_t eng_name = table.FieldIndex(source::sick::kEnglishName.name);
  std::size_t icd = table.FieldIndex(source::sick::kIcd.name);
  std::size_t s_code = table.FieldIndex(source::sick::kChronicCode.name);
  for (table.First(); !table.Eof(); table.Next()) {
    sick.Add(table.Text(code), {std::string(common::Trim(table.View(eng_name))), table.Text(icd),
                                table.Text(s_code)});
  }
  return sick;
}

// Unlike the catalogues, Find does no trimming or case folding on the code.
const SickRow* SickTable::Find(std::string_view code) const {
  auto it = rows_.find(std::string(code));
  return it == rows_.end() ? nullptr : &it->second;
}

MxCatalogue MxCatalogue::Load(data::JetDatabase& opd) {
  MxCatalogue catalogue;
  data::Recordset rows = opd.Select(
      "SELECT Tname, INSUcode, Scode, Ocode, Sname, class, unit, status, DXtype, cost, INSUprice, "
      "selfprice, INSUmark, p2, p24 FROM MX");
  for (; !rows.AtEnd(); rows.Next()) {
    MxRow row;
    row.tname = rows.FieldAt(0).AsText();
    row.insucode = rows.FieldAt(1).AsText();
    row.scode = rows.FieldAt(2).AsText();
    row.ocode = rows.FieldAt(3).AsText();
    row.sname = rows.FieldAt(4).AsText();
    row.mx_class = rows.FieldAt(5).AsText();
    row.unit = rows.FieldAt(6).AsInteger();
    row.status = rows.FieldAt(7).AsInteger();
    row.dxtype = rows.FieldAt(8).AsText();
    row.cost = rows.FieldAt(9).AsCurrency();
    row.insuprice = rows.FieldAt(10).AsCurrency();
    row.selfprice = rows.FieldAt(11).AsCurrency();
    row.insumark = rows.FieldAt(12).AsText();
    row.p2 = rows.FieldAt(13).AsText();
    row.p24 = rows.FieldAt(14).AsText();
    catalogue.Add(std::move(row));
  }
  return catalogue;
}

void MxCatalogue::Add(MxRow row) {
  std::size_t index = rows_.size();
  by_tname_.emplace(Upper(row.tname), index);
  by_code_.emplace(Upper(row.insucode), index);
  rows_.push_back(std::move(row));
}

const MxRow* MxCatalogue::ByTname(std::string_view tname) const {
  auto it = by_tname_.find(Upper(tname));
  return it == by_tname_.end() ? nullptr : &rows_[it->second];
}

const MxRow* MxCatalogue::ByInsuCode(std::string_view code) const {
  auto it = by_code_.find(Upper(code));
  return it == by_code_.end() ? nullptr : &rows_[it->second];
}

// The hospital list is read from the program folder on the first call and kept in the context for
// later calls.
std::string HospitalName(ChartContext& context, std::string_view code) {
  if (!context.hospitals) {
    context.hospitals = reference::HospitalList::LoadFromProgramFolder(context.program_folder);
  }
  return context.hospitals->HospitalName(code);
}

void WriteDataIni(ChartContext& context, std::string_view section, std::string_view key,
                  std::string_view value) {
  std::string_view name = common::Trim(key);
  // Keys an ini line could not hold are dropped silently: empty keys, keys containing "=", keys
  // starting like a section header or a comment, and keys with CR, LF or NUL. The explicit length
  // 3 keeps the NUL in the set, since a view built from the literal alone would stop before it.
  if (name.empty() || name.find('=') != std::string_view::npos || name.front() == '[' ||
      name.front() == ';' || name.find_first_of(std::string_view("\r\n\0", 3)) != name.npos) {
    return;
  }
  context.data_ini_changes.push_back({DataIniChange::Kind::kSetWhenDifferent, std::string(section),
                                      std::string(name), std::string(value)});
}

void ApplyDataIniChanges(ChartContext& context, common::IniFile& data_ini) {
  bool changed = false;
  for (const DataIniChange& c : context.data_ini_changes) {
    switch (c.kind) {
      case DataIniChange::Kind::kSetWhenDifferent: {
        std::optional<std::string> current = data_ini.Get(c.section, c.key);
        // An equal value skips the write and, through continue, leaves changed unset.
        if (current && *current == c.value) continue;
        data_ini.WriteString(c.section, c.key, c.value);
        break;
      }
      case DataIniChange::Kind::kSet:
        data_ini.WriteString(c.section, c.key, c.value);
        break;
      case DataIniChange::Kind::kDelete:
        data_ini.DeleteKey(c.section, c.key);
        break;
    }
    changed = true;
  }
  // Clearing the queue keeps a later call from replaying these changes; Save runs only when
  // something was written.
  context.data_ini_changes.clear();
  if (changed) data_ini.Save();
}

}  // namespace hisconv::convert
