#ifndef HISCONV_CONVERT_CHART_CONTEXT_H_
#define HISCONV_CONVERT_CHART_CONTEXT_H_

// What the builders of one converted visit share during a chart conversion run: the clinic's
// settings, the catalogues held in memory, the lists of codes already reported, and the source
// visit as read from its row. Texts are cp950 unless said.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/clock.h"
#include "common/ini_file.h"
#include "common/ui_port.h"
#include "data/dbf_table.h"
#include "data/jet_database.h"
#include "reference/hospital_list.h"
#include "reference/normalize.h"
#include "source/visit_reader.h"
#include "store/chart_file.h"
#include "store/patient_file.h"

namespace hisconv::convert {

// A name=value section of an INI file, looked up as the profile functions do (letter case of
// the name ignored, the first of repeated names wins), keeping the file order.
class NameValueList {
 public:
  NameValueList() = default;
  explicit NameValueList(std::vector<common::IniEntry> entries);
  // The value of `name` (trimmed), or nullptr.
  const std::string* Find(std::string_view name) const;
  bool empty() const { return entries_.empty(); }
  const std::vector<common::IniEntry>& entries() const { return entries_; }

 private:
  std::vector<common::IniEntry> entries_;
  std::unordered_map<std::string, std::size_t> index_;  // upper-cased name -> entry
};

// The integer of a text made of decimal digits only (blanks around it allowed), or nullopt
// (empty text, other characters, or beyond int32).
std::optional<std::int32_t> DigitsValue(std::string_view text);

// The clinic's settings for one run (data.ini and the program's KESTRO.INI).
struct ChartSettings {
  NameValueList dupid;
  NameValueList doctor;
  NameValueList dupmx;
  NameValueList dxfix;
  NameValueList use_method_fix;
  std::string pharmacist_name;
  std::string pharmacist_id;
  std::string clinic_type_no;
  bool convert_complaint = true;  // 轉換主訴 is not "N"
  reference::UsageRateList usage_rates;
};

// The run's record of one patient (the link table).
struct PatientLink {
  store::VisitRef latest;        // the patient's latest converted visit
  double first_visit = 0;        // date-time of the first visit
  double last_visit = 0;         // date-time of the latest visit
  std::string pending_mark;      // sequence mark of a pending first-stage health check
  std::uint8_t copay_class = 0;  // copayment class of the latest visit
};

inline constexpr int kOrderFields = source::plut::kOrderFields;
using source::SourceVisit;
using source::VisitDetail;

struct DxRow {
  std::string icd10;
  std::string sname;
  std::string scode;
};

struct SickRow {
  std::string eng_name;
  std::string icd;
  std::string s_code;
};

struct MxRow {
  std::string tname;
  std::string insucode;
  std::string scode;
  std::string ocode;
  std::string sname;
  std::string mx_class;
  std::int64_t unit = 0;
  std::int64_t status = 0;
  std::string dxtype;
  double cost = 0;
  double insuprice = 0;
  double selfprice = 0;
  std::string insumark;
  std::string p2;
  std::string p24;
};

// The clinic's diagnosis table DX, looked up by the source code (refText) and by ICD10 (letter
// case ignored, as the database compares them; the first row wins).
class DxCatalogue {
 public:
  // Reads table DX of `opd`. Throws what the database throws.
  static DxCatalogue Load(data::JetDatabase& opd);
  void Add(std::string ref_text, DxRow row);
  const DxRow* ByRefText(std::string_view ref_text) const;
  const DxRow* ByIcd10(std::string_view icd10) const;

 private:
  std::vector<DxRow> rows_;
  std::unordered_map<std::string, std::size_t> by_ref_;
  std::unordered_map<std::string, std::size_t> by_icd_;
};

// The source's diagnosis table SICK.DBF by CODE (first row wins).
class SickTable {
 public:
  // Reads the table. Throws what DbfTable throws.
  static SickTable Load(data::DbfTable& table);
  void Add(std::string code, SickRow row) { rows_.emplace(std::move(code), std::move(row)); }
  const SickRow* Find(std::string_view code) const;

 private:
  std::unordered_map<std::string, SickRow> rows_;
};

// The clinic's order catalogue MX by Tname and by INSUcode (letter case ignored; first row
// wins).
class MxCatalogue {
 public:
  static MxCatalogue Load(data::JetDatabase& opd);
  void Add(MxRow row);
  const MxRow* ByTname(std::string_view tname) const;
  const MxRow* ByInsuCode(std::string_view code) const;

 private:
  std::vector<MxRow> rows_;
  std::unordered_map<std::string, std::size_t> by_tname_;
  std::unordered_map<std::string, std::size_t> by_code_;
};

// A change of data.ini that a builder asks for.
struct DataIniChange {
  enum class Kind {
    kSetWhenDifferent,  // write the value unless the key already holds it
    kSet,               // write the value
    kDelete,            // remove the key
  };
  Kind kind = Kind::kSetWhenDifferent;
  std::string section;
  std::string key;
  std::string value;
};

// Everything the builders of one visit read and change during a run.
struct ChartContext {
  ChartContext(common::UiPort& ui_port, const common::Clock& run_clock)
      : ui(ui_port), clock(run_clock) {}

  common::UiPort& ui;
  const common::Clock& clock;
  std::filesystem::path source_folder;  // S
  std::filesystem::path target_root;
  std::filesystem::path program_folder;  // hospbsc.txt
  ChartSettings settings;
  // The data.ini changes the builders of the current visit ask for (UseMethodFix, DUPID, IDFIX);
  // the run applies them after building the visit, so that no builder writes a file.
  std::vector<DataIniChange> data_ini_changes;
  store::PatientFileSet* patients = nullptr;         // birth dates, national IDs
  source::PatientTable* patdb = nullptr;             // TargetRoot PATDB.DBF; null when absent
  std::optional<reference::HospitalList> hospitals;  // read at the first referral
  DxCatalogue dx;
  SickTable sick;
  MxCatalogue mx;
  std::vector<std::string> doctors_found;  // CRSdrlist
  std::unordered_set<std::string> reported_diagnoses;
  std::unordered_set<std::string> reported_orders;
  // IC tables of the newborn check, opened once per month.
  std::optional<source::NewbornIcTables> newborn_ic_tables;
};

// The name of the referral hospital `code` from the program folder's hospbsc.txt, read on first
// use; the code itself when the list does not hold it. Throws Error(kNotFound)/Error(kIo) when
// the file is missing or unreadable.
std::string HospitalName(ChartContext& context, std::string_view code);

// Asks for `key` = `value` in `section` of data.ini unless it already holds that value. Keys that
// an INI line cannot carry are left out.
void WriteDataIni(ChartContext& context, std::string_view section, std::string_view key,
                  std::string_view value);

// Applies the changes asked for to `data_ini` in order, saves it when one of them changed it, and
// forgets them. Throws what IniFile::Save throws.
void ApplyDataIniChanges(ChartContext& context, common::IniFile& data_ini);

}  // namespace hisconv::convert

#endif  // HISCONV_CONVERT_CHART_CONTEXT_H_
