#include "convert/chart_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include "common/date_time.h"
#include "common/error.h"
#include "common/files.h"
#include "common/folders.h"
#include "common/ini_file.h"
#include "common/roc_date.h"
#include "common/text.h"
#include "common/time_left.h"
#include "convert/chart_context.h"
#include "convert/diagnoses.h"
#include "convert/order_lines.h"
#include "convert/visit_header.h"
#include "data/dbf_table.h"
#include "data/jet_database.h"
#include "source/source_files.h"
#include "source/visit_reader.h"
#include "store/chart_file.h"
#include "store/day_link.h"
#include "store/patient_file.h"

namespace hisconv::convert {

using namespace hisconv::literals;

namespace {

namespace fs = std::filesystem;

using hisconv::Error;
using hisconv::ErrorKind;

std::string Num(std::int64_t value) { return std::to_string(value); }

// (ROC year) × 100 + month of a date-time.
int RocMonthOf(double date_time) {
  common::DateTimeParts parts = common::DecodeDateTime(date_time);
  return (parts.year - 1911) * 100 + parts.month;
}

// The IC card time index: the first date-time text of each visit key, in the order read.
class IcTimeIndex {
 public:
  void Add(std::string key, std::string time) { times_.emplace(std::move(key), std::move(time)); }
  const std::string* Find(std::string_view key) const {
    auto it = times_.find(std::string(key));
    return it == times_.end() ? nullptr : &it->second;
  }

 private:
  std::unordered_map<std::string, std::string> times_;
};

struct RunState {
  explicit RunState(common::UiPort& ui, const common::Clock& clock) : context(ui, clock) {}
  ChartContext context;
  std::int32_t highest = 0;  // N
  std::vector<PatientLink> links;
  std::optional<store::DayLinkImage> day_link;
  IcTimeIndex ic_times;
  std::int32_t opening_day = 0;
  std::optional<source::PatientTable> patdb;      // the data set's PATDB.DBF, when there
  std::optional<store::PatientFileSet> patients;  // birth dates, national IDs, visit heads
};

// The patient number that a source chart number stands for: itself, or its DUPID value.
std::int32_t PatientOf(const ChartSettings& settings, std::int32_t chart) {
  if (const std::string* merged = settings.dupid.Find(Num(chart))) {
    return DigitsValue(*merged).value_or(0);
  }
  return chart;
}

void BuildIcTimeIndex(RunState& run, const fs::path& source, const std::string& split_date,
                      int mode, double now) {
  common::UiPort& ui = run.context.ui;
  ui.Log("製作門診日期時間連結資料"_b5);
  int first = 0;
  int last = 0;
  const int cut_month = RocMonthOf(common::RocToDate(split_date));
  if (mode == 1) {
    if (std::optional<int> found = source::FirstIcMonth(source)) {
      first = *found;
      last = cut_month;
    }
  } else {
    first = cut_month;
    last = RocMonthOf(now);
  }
  source::ReadIcTimes(
      source, first, last, [&](const std::string& name) { ui.SetLabel("CRSgono", name); },
      [&](std::string key, std::string when) {
        std::int32_t patient = PatientOf(
            run.context.settings, DigitsValue(std::string_view(key).substr(0, 6)).value_or(0));
        if (patient >= 0 && patient <= run.highest) {
          double t = common::RocToDateTime(when);
          PatientLink& link = run.links[static_cast<std::size_t>(patient)];
          if (link.first_visit == 0 || std::floor(link.first_visit) > std::floor(t)) {
            link.first_visit = t;
          }
        }
        run.ic_times.Add(std::move(key), std::move(when));
      });
  ui.Log("製作門診日期時間連結資料完成"_b5);
}

// Reports the gauge of one visit table when the shown tenth of a percent changes, and with it the
// time left on all the tables (`rows_before` rows of earlier tables, `total_rows` in all).
class Gauge {
 public:
  Gauge(common::UiPort& ui, std::int64_t rows, common::TimeLeftLabel& time_left,
        std::int64_t rows_before, std::int64_t total_rows)
      : ui_(ui),
        max_(std::max<std::int64_t>(rows - 1, 0)),
        time_left_(time_left),
        rows_before_(rows_before),
        total_rows_(total_rows) {
    ui_.SetProgress("CRSGauge", 0, max_);
  }
  void Set(std::int64_t position) {
    std::int64_t shown = max_ > 0 ? position * 1000 / max_ : 0;
    if (shown != shown_) {
      shown_ = shown;
      ui_.SetProgress("CRSGauge", position, max_);
      time_left_.Update(static_cast<double>(rows_before_ + position),
                        static_cast<double>(total_rows_));
    }
  }

 private:
  common::UiPort& ui_;
  std::int64_t max_;
  std::int64_t shown_ = 0;
  common::TimeLeftLabel& time_left_;
  std::int64_t rows_before_;
  std::int64_t total_rows_;
};

// The rows of every visit table of the source, for the estimate of the time left.
std::int64_t VisitRows(const fs::path& source_folder) {
  std::int64_t rows = 0;
  for (int n = 1;; ++n) {
    std::optional<fs::path> path = source::FindVisitTable(source_folder, n);
    if (!path) return rows;
    rows += source::VisitTable::Open(*path).table().RecordCount();
  }
}

void WritePatientHeads(RunState& run, store::PatientFileSet& patients) {
  for (int file_number = 0;; ++file_number) {
    store::PatientFileImage* image = patients.File(file_number);
    if (image == nullptr) break;
    bool changed = false;
    for (int slot = 0; slot < store::kPatientsPerFile; ++slot) {
      store::PatientRecord record = image->Record(slot);
      const std::int32_t number = record.number();
      if (number == 0) continue;
      // A slot holding a number outside the run's patients has nothing to receive.
      if (number < 0 || number > run.highest) continue;
      const PatientLink& link = run.links[static_cast<std::size_t>(number)];
      if (link.copay_class != ' ' && link.copay_class != 0)
        record.set_copay_class(link.copay_class);
      record.set_last_visit(link.latest);
      record.set_checksum(store::PatientChecksum(record));
      if (!(record == image->Record(slot))) {
        image->PutRecord(slot, record);
        changed = true;
      }
    }
    if (changed) image->Write();
  }
}

}  // namespace

namespace {

// The settings of the run from data.ini and the page: the name=value sections, the clinic's
// department, the opening day D0 and the pharmacist ("釋出處方箋" without a full name and ID).
void ReadRunSettings(const common::IniFile& data_ini, const ChartConversionSettings& page,
                     RunState& run) {
  ChartSettings& settings = run.context.settings;
  settings.dupid = NameValueList(data_ini.ReadSection("DUPID"));
  settings.doctor = NameValueList(data_ini.ReadSection("DOCTOR"));
  settings.dupmx = NameValueList(data_ini.ReadSection("DUPMX"));
  settings.dxfix = NameValueList(data_ini.ReadSection("DXfix"));
  settings.use_method_fix = NameValueList(data_ini.ReadSection("UseMethodFix"));
  settings.clinic_type_no = data_ini.ReadString("system", "ClinicTypeNo", "");
  settings.convert_complaint = data_ini.ReadString("system", "轉換主訴"_b5, "Y") != "N";
  double opening = std::floor(common::RocToDate(data_ini.ReadString("system", "開業日期"_b5, "")));
  if (opening == 0) opening = std::floor(common::RocToDate(page.start_date));
  if (opening == 0) opening = std::floor(common::RocToDate("0800101"));
  run.opening_day = static_cast<std::int32_t>(opening);
  std::string pharmacist_name(common::Trim(page.pharmacist_name));
  std::string pharmacist_id(common::Trim(page.pharmacist_id));
  if (pharmacist_name.empty())
    pharmacist_name = data_ini.ReadString("system", "PharmacistName", "");
  if (pharmacist_id.empty()) pharmacist_id = data_ini.ReadString("system", "PharmacistID", "");
  if (pharmacist_name != "釋出處方箋"_b5 && (pharmacist_name.empty() || pharmacist_id.empty())) {
    pharmacist_name = "釋出處方箋"_b5;
    pharmacist_id.clear();
  }
  settings.pharmacist_name = pharmacist_name;
  settings.pharmacist_id = pharmacist_id;
}

// Refuses a run, with its message, without the clinic's doctors or department.
bool SettingsComplete(const ChartSettings& settings, common::UiPort& ui) {
  if (settings.doctor.empty()) {
    ui.ShowMessage("沒有診所醫師名字記錄"_b5);
    return false;
  }
  if (settings.clinic_type_no.size() < 2) {
    ui.ShowMessage("沒有診所科別代碼(如小兒科代碼是04)資料"_b5);
    return false;
  }
  return true;
}

// The tables the builders read besides the visit: the data set's copy of PATDB.DBF (when
// there), the source's IC tables for newborns and the patient records.
void OpenVisitSources(const common::ConversionFolders& folders, RunState& run) {
  if (std::optional<fs::path> path =
          common::FindEntryIgnoreCase(folders.target_root, "PATDB.DBF")) {
    run.patdb = source::PatientTable::Open(*path);
    run.context.patdb = &*run.patdb;
  }
  run.context.newborn_ic_tables.emplace(folders.source_folder);
  run.patients.emplace(folders.vornelo_folder);
  run.context.patients = &*run.patients;
}

// DX and MX of the data set's OPD.mdb, and the source's SICK.DBF (copied beside the data set
// when it is not there yet).
void LoadCatalogues(const common::ConversionFolders& folders, ChartContext& context) {
  std::optional<fs::path> opd = common::ResolveIgnoreCase(folders.target_root, "Kestro/OPD.mdb");
  if (!opd) {
    throw Error(ErrorKind::kNotFound,
                "no Kestro/OPD.mdb in " + common::PathForMessage(folders.target_root));
  }
  data::JetDatabase database = data::JetDatabase::Open(*opd);
  context.dx = DxCatalogue::Load(database);
  context.mx = MxCatalogue::Load(database);
  database.Close();
  std::optional<fs::path> sick = common::FindEntryIgnoreCase(folders.target_root, "SICK.DBF");
  if (!sick) {
    std::optional<fs::path> source =
        source::FindSourceFile(folders.source_folder, source::kSickTable);
    if (!source) {
      throw Error(ErrorKind::kNotFound,
                  "no Z/SICK.DBF in " + common::PathForMessage(folders.source_folder));
    }
    fs::path target = folders.target_root / "SICK.DBF";
    common::WriteFileAtomically(target, common::ReadFileBytes(*source));
    sick = target;
  }
  data::DbfTable table = data::DbfTable::OpenPath(*sick);
  context.sick = SickTable::Load(table);
}

// Deletes the CHART folder with every visit of an earlier run and starts chart file 0.
store::ChartWriter ResetChartFolder(const common::ConversionFolders& folders, int file_size_mb) {
  if (std::optional<fs::path> chart =
          common::FindEntryIgnoreCase(folders.vornelo_folder, "CHART")) {
    if (!common::DeleteFolder(*chart)) {
      throw Error(ErrorKind::kIo, "cannot delete " + common::PathForMessage(*chart));
    }
  }
  common::CreateFolders(folders.vornelo_folder / "CHART");
  const std::uint64_t limit = static_cast<std::uint64_t>(std::max(file_size_mb, 1)) * 1000000;
  return store::ChartWriter::CreateNew(folders.vornelo_folder, 0, limit);
}

// The current row of a visit table as a visit to convert, or nullopt when the row is skipped
// (logging why where the system does): no date, before the opening or outside the cut date's
// side, a month without details, a visit time before D0 or in the future, a chart number above
// the highest patient. Reads the row into `row` and its detail into `detail` (`found` tells).
std::optional<VisitPlace> PlaceRow(RunState& run, const ChartConversionSettings& page, double now,
                                   source::VisitTable& visits, source::DetailTables& details,
                                   SourceVisit& row, VisitDetail& detail, bool& found) {
  common::UiPort& ui = run.context.ui;
  std::string_view date = common::Trim(visits.DateField());
  if (date.empty()) return std::nullopt;
  std::string_view code_f = visits.CodeField();
  const std::string chart_text(code_f.substr(0, std::min<std::size_t>(6, code_f.size())));
  const std::string u = common::SourceDateToRoc(date);
  if (u.empty()) {
    ui.Log("門診日期錯誤:"_b5 + chart_text + " " + std::string(date));
    return std::nullopt;
  }
  if (u < page.start_date) return std::nullopt;
  if (page.make_date_mode == 0 ? u < page.split_date : !(u < page.split_date)) return std::nullopt;
  const std::string month_key = source::DetailMonthKeyOfDate(u);
  if (!details.HasMonth(month_key)) return std::nullopt;

  visits.Read(row);
  VisitPlace place;
  place.date_text = u;
  if (const std::string* t = run.ic_times.Find(std::string(common::Trim(row.code_f)))) {
    place.visit_time = t->compare(0, 7, u) == 0 && t->size() >= 7
                           ? common::RocToDateTime(*t)
                           : common::RocToDateTime(u + (t->size() > 7 ? t->substr(7, 6) : ""));
  } else {
    place.visit_time = common::RocToDate(u);
  }
  if (std::floor(place.visit_time) < run.opening_day || place.visit_time > now) {
    ui.Log("門診日期錯誤:"_b5 + chart_text + " " + common::DateToRoc(place.visit_time));
    return std::nullopt;
  }
  const std::int32_t c = DigitsValue(chart_text).value_or(0);
  if (c > run.highest) {
    ui.Log("病歷號過大:"_b5 + Num(c) + ">" + Num(run.highest));
    return std::nullopt;
  }
  const std::int32_t p = PatientOf(run.context.settings, c);
  if (p > run.highest) {
    ui.Log("病歷號過大:"_b5 + Num(p) + ">" + Num(run.highest));
    return std::nullopt;
  }
  place.source_chart = c;
  place.patient = p;
  const std::string_view req = code_f.size() > 6 ? code_f.substr(6, 3) : std::string_view();
  found = details.Find(month_key, chart_text, req, detail);
  return place;
}

// Links the built visit into its patient's chain (first visit or revisit, the latest visit and
// its copayment class) and its day's chain, and appends it to the chart files.
void LinkAndAppend(RunState& run, const VisitPlace& place, PatientLink& link,
                   store::NewVisit& visit, store::ChartWriter& writer) {
  const store::VisitRef here = writer.position();
  visit.link.set_previous_visit(link.latest);
  const double v = place.visit_time;
  if (link.first_visit == 0 || !(std::floor(link.first_visit) < std::floor(v))) {
    link.first_visit = v;
  } else {
    visit.header.set_visit_flags(visit.header.visit_flags() | store::VisitHeader::kFlagRevisit);
  }
  if (v > link.last_visit) {
    link.last_visit = v;
    link.copay_class = visit.header.copay_class();
  }
  link.latest = here;
  if (std::optional<store::VisitRef> same_day = run.day_link->LinkVisit(v, here)) {
    visit.link.set_previous_same_day(*same_day);
  }
  const store::VisitRef written = writer.Append(visit);
  if (writer.position().file_code != written.file_code) {
    run.context.ui.SetLabel("CRSfilecode", Num(writer.position().file_code));
  }
}

}  // namespace

ChartConversionResult ConvertCharts(const common::ConversionFolders& folders,
                                    const ChartConversionSettings& page, const common::Clock& clock,
                                    common::UiPort& ui, const std::atomic<bool>& stop) {
  ChartConversionResult result;
  auto run_ptr = std::make_unique<RunState>(ui, clock);
  RunState& run = *run_ptr;
  ChartContext& context = run.context;
  context.source_folder = folders.source_folder;
  context.target_root = folders.target_root;
  context.program_folder = folders.program_folder;

  // Settings.
  common::IniFile data_ini = common::IniFile::Load(folders.data_ini);
  ReadRunSettings(data_ini, page, run);
  if (!SettingsComplete(context.settings, ui)) return result;
  result.started = true;
  context.settings.usage_rates =
      reference::UsageRateList::Load(common::ResolveIgnoreCase(folders.program_folder, "KESTRO.INI")
                                         .value_or(folders.program_folder / "KESTRO.INI"));
  run.highest = store::LastPatientNumber(folders.vornelo_folder);
  run.links.assign(static_cast<std::size_t>(run.highest) + 1, PatientLink{});
  const double now = clock.Now();
  run.day_link = store::DayLinkImage::ForConversion(
      run.opening_day, static_cast<std::int32_t>(std::floor(clock.Today())));
  BuildIcTimeIndex(run, folders.source_folder, page.split_date, page.make_date_mode, now);

  // Catalogues and the source tables the builders read.
  ui.Log("製作病歷"_b5);
  LoadCatalogues(folders, context);
  OpenVisitSources(folders, run);
  store::ChartWriter writer = ResetChartFolder(folders, page.file_size_mb);

  // Each source visit: build, link, append.
  source::DetailTables details(folders.source_folder);
  SourceVisit row;
  VisitDetail detail;
  store::NewVisit visit;
  common::TimeLeftLabel time_left(ui, clock);
  const std::int64_t total_rows = VisitRows(folders.source_folder);
  std::int64_t rows_before = 0;
  for (int n = 1;; ++n) {
    std::optional<fs::path> path = source::FindVisitTable(folders.source_folder, n);
    if (!path) break;
    ui.SetLabel("CRSgono", source::VisitTableName(n));
    source::VisitTable visits = source::VisitTable::Open(*path);
    data::DbfTable& table = visits.table();
    ui.SetLabel("CRStotalNo", Num(table.RecordCount()));
    Gauge gauge(ui, table.RecordCount(), time_left, rows_before, total_rows);
    rows_before += table.RecordCount();
    std::int64_t position = 0;
    for (table.First(); !table.Eof(); table.Next(), gauge.Set(++position)) {
      ui.ProcessEvents();
      if (stop.load()) {
        result.stopped = true;
        break;
      }
      bool found = false;
      std::optional<VisitPlace> place =
          PlaceRow(run, page, now, visits, details, row, detail, found);
      if (!place) continue;
      visit = store::NewVisit{};
      visit.header.set_patient_number(place->patient);
      PatientLink& link = run.links[static_cast<std::size_t>(place->patient)];
      HeaderResult header =
          BuildVisitHeader(context, row, found ? &detail : nullptr, *place, link, visit);
      visit.complaint = BuildComplaint(row, context.settings.convert_complaint);
      visit.diagnoses = BuildDiagnoses(context, row, visit.header.sequence_mark(), place->patient);
      BuildOrderLines(context, row, *place, header, visit);
      ApplyDataIniChanges(context, data_ini);
      LinkAndAppend(run, *place, link, visit, writer);
      ++result.visits;
    }
  }
  writer.Close();

  // Closing work, also after a stop.
  result.end_of_store = writer.position();
  run.day_link->set_end_of_store(result.end_of_store);
  ui.Log("開始寫入ANT.FDB"_b5);
  WritePatientHeads(run, *run.patients);
  run.day_link->Save(store::DayLinkPath(folders.vornelo_folder));
  common::WriteIniString(common::ResolveForWrite(folders.target_root, "Kestro/KESTRO.INI"),
                         "System", "切割日期"_b5, page.split_date);
  result.doctors_found = context.doctors_found;
  return result;
}

}  // namespace hisconv::convert
