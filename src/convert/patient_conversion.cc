/*
 * Converts the source patient table into patient record files and then snapshots the whole target
 * root. The source is opened and its columns are checked before anything changes. Then the DUPID
 * section of data.ini is cleared, the earlier patient files are deleted, and a fresh working copy
 * of the table is read row by row. Each named row takes its ID from IDFIX or from its own column;
 * it is recorded in DUPID if that ID was already accepted, without regard to case, and is
 * otherwise written through PatientFileWriter. The writer is flushed and data.ini saved before
 * TakeSnapshot, so the snapshot holds the finished files.
 */
#include "convert/patient_conversion.h"

#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "common/date_time.h"
#include "common/error.h"
#include "common/files.h"
#include "common/folders.h"
#include "common/ini_file.h"
#include "common/roc_date.h"
#include "common/text.h"
#include "data/dbf_table.h"
#include "source/schema.h"
#include "store/patient_file.h"

namespace hisconv::convert {
namespace {

namespace fs = std::filesystem;
using namespace hisconv::literals;

// The source table path is relative to the source folder, while the working copy name is relative
// to the target root.
constexpr std::string_view kSourceTable = "S\\PATDB.DBF";
constexpr std::string_view kWorkingCopy = "PATDB.DBF";
// DUPID is erased and rewritten by every run; IDFIX is only read here.
constexpr std::string_view kDupIdSection = "DUPID";
constexpr std::string_view kIdFixSection = "IDFIX";
constexpr std::string_view kSnapshotFolder = "InitBak";
// IDs shorter than this are no IDs at all and get a generated one.
constexpr std::size_t kShortestId = 5;

// The columns of PATDB.DBF the conversion reads, resolved once.
struct PatientColumns {
  // Every column is resolved at construction, so building one of these in ConvertPatients checks
  // the table's fields before any earlier result is touched.
  explicit PatientColumns(const data::DbfTable& table)
      : name(table.FieldIndex(source::patdb::kName.name)),
        id(table.FieldIndex(source::patdb::kId.name)),
        birth(table.FieldIndex(source::patdb::kBirth.name)),
        sex(table.FieldIndex(source::patdb::kSex.name)),
        tel(table.FieldIndex(source::patdb::kTel.name)),
        addr(table.FieldIndex(source::patdb::kAddress.name)),
        warn(table.FieldIndex(source::patdb::kWarning.name)),
        pass(table.FieldIndex(source::patdb::kHistory.name)) {}

  std::size_t name, id, birth, sex, tel, addr, warn, pass;
};

// The patient files of a run, written in rising chart-number order: one file image is held at a
// time and written whole when the next file begins, so a large table needs the memory of one
// file, not of all of them.
class PatientFileWriter {
 public:
  explicit PatientFileWriter(fs::path folder) : folder_(std::move(folder)) {}

  // Records must come in rising file order: a record of another file flushes the held image and
  // starts an empty one, so returning to an earlier file would start it again from empty. A number
  // with no slot is skipped without a word.
  void Save(store::PatientRecord& record, std::string_view note) {
    std::optional<store::PatientSlot> slot = store::PatientSlotOf(record.number());
    if (!slot) return;
    if (!image_ || image_->file_number() != slot->file_number) {
      Flush();
      image_ = store::PatientFileImage::CreateEmpty(
          folder_ / store::PatientFileName(slot->file_number), slot->file_number);
    }
    image_->Save(record, note);
  }

  // Must follow the last Save, or the file image still held is never written.
  void Flush() {
    if (image_) image_->Write();
    image_.reset();
  }

 private:
  fs::path folder_;
  std::optional<store::PatientFileImage> image_;
};

// The name is compared upper-cased, so "ptdata.dat" and "PTDATA" match but "PTDATA2" does not.
bool IsPatientFileName(const fs::path& name) {
  std::string upper = common::ToUpperAscii(name.string());
  // "PtData.*" as the system matches it, which also takes the name without an extension.
  return upper == "PTDATA" || upper.starts_with("PTDATA.");
}

// Deletes the earlier patient files of the folder (files only, any letter case).
void DeletePatientFiles(const fs::path& folder) {
  // Every path is collected before any is removed, so the deletions never disturb the directory
  // walk; the walk stops at the first listing error.
  std::error_code ec;
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec)) continue;
    if (IsPatientFileName(it->path().filename())) doomed.push_back(it->path());
  }
  if (ec) {
    throw Error(ErrorKind::kIo, "Cannot list the patient folder \"" +
                                    common::PathForMessage(folder) + "\": " + ec.message());
  }
  for (const fs::path& path : doomed) {
    // remove returns false without an error when the file is already gone; only a set error code
    // throws.
    if (!fs::remove(path, ec) && ec) {
      throw Error(ErrorKind::kIo, "Cannot delete the earlier patient file \"" +
                                      common::PathForMessage(path) + "\": " + ec.message());
    }
  }
}

// Replaces the earlier working copy by a fresh copy of the source table, waiting for a program
// that still holds the old one open to let go; gives up after the attempts of `settings` naming
// the file.
void ReplaceWorkingCopy(const fs::path& source, const fs::path& target,
                        const PatientConversionSettings& settings, common::UiPort& ui) {
  // Between tries the UI processes its events so the window stays responsive; with the default
  // settings that is 50 tries 100 ms apart.
  const common::RetryPolicy policy{
      .attempts = settings.delete_attempts,
      .pause = settings.delete_retry_wait,
      .between_tries = [&ui] { ui.ProcessEvents(); },
      .describe_stuck =
          [](const fs::path& path, int tries, const std::error_code& reason) {
            return "Cannot delete the earlier working copy \"" + common::PathForMessage(path) +
                   "\" after " + std::to_string(tries) + " attempts" +
                   (reason ? ": " + reason.message() : std::string()) +
                   "; close the program that holds it and run the step again";
          }};
  // A false return is reported as the source file not being found.
  if (!common::ReplaceFileWithCopy(source, target, policy)) {
    throw Error(ErrorKind::kIo,
                "Cannot copy \"" + common::PathForMessage(source) + "\" to \"" +
                    common::PathForMessage(target) +
                    "\": " + std::make_error_code(std::errc::no_such_file_or_directory).message());
  }
}

// ClinicFolder/InitBak := everything TargetRoot holds now.
void TakeSnapshot(const common::ConversionFolders& folders) {
  fs::path snapshot = folders.clinic_folder / kSnapshotFolder;
  std::error_code ec;
  // symlink_status tests the entry itself, so a link there is deleted rather than followed.
  if (fs::exists(fs::symlink_status(snapshot, ec)) && !common::DeleteFolder(snapshot)) {
    throw Error(ErrorKind::kIo,
                "Cannot delete the earlier snapshot \"" + common::PathForMessage(snapshot) + "\"");
  }
  common::CreateFolders(snapshot);
  if (!common::CopyFolderContents(folders.target_root, snapshot)) {
    throw Error(ErrorKind::kIo, "Cannot copy \"" + common::PathForMessage(folders.target_root) +
                                    "\" into the snapshot \"" + common::PathForMessage(snapshot) +
                                    "\"; the snapshot is incomplete");
  }
}

// warn "X" with an empty pass gives "<HA>X</HA>"; both empty give an empty note.
std::string PatientNote(std::string_view warn, std::string_view pass) {
  std::string note;
  if (!warn.empty()) {
    note += "<HA>";
    note += warn;
    note += "</HA>";
  }
  if (!pass.empty()) {
    note += "<HS>";
    note += pass;
    note += "</HS>";
  }
  return note;
}

}  // namespace

// n = 7 gives "@000000007"; a number past nine digits simply widens the text.
std::string GeneratedNationalId(std::int64_t n) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "@%09lld", static_cast<long long>(n));
  return buffer;
}

PatientConversionResult ConvertPatients(const common::ConversionFolders& folders,
                                        const PatientConversionSettings& settings,
                                        const common::Clock& clock, common::UiPort& ui) {
  // Refuse a missing or unreadable source before the earlier results are cleared.
  fs::path source_path;
  {
    // The scope closes the source table before the run copies it.
    data::DbfTable source = data::DbfTable::Open(folders.source_folder, kSourceTable);
    PatientColumns check(source);
    source_path = source.path();
  }

  common::IniFile data_ini = common::IniFile::Load(folders.data_ini);
  // Saved at once, so a later failure can never leave an earlier run's DUPID entries behind.
  data_ini.EraseSection(kDupIdSection);
  data_ini.Save();

  double start = clock.Now();
  ui.Log("begin time" + common::FormatClockTime(start));

  common::CreateFolders(folders.vornelo_folder);
  // The folder is emptied first because the writer starts each file as an empty image.
  DeletePatientFiles(folders.vornelo_folder);

  fs::path working_copy = folders.target_root / kWorkingCopy;
  ReplaceWorkingCopy(source_path, working_copy, settings, ui);

  PatientConversionResult result;
  {
    data::DbfTable table = data::DbfTable::OpenPath(working_copy);
    PatientColumns column(table);
    // This count includes deleted rows and serves as the gauge's maximum.
    result.rows = table.RecordCount();
    const std::int64_t rows = result.rows;
    ui.SetProgress("CRSGauge", 0, rows);
    ui.SetLabel("CRStotalNo", std::to_string(rows));

    // Chart number text -> ID; the first entry of a key counts, as a front-to-back search finds.
    std::unordered_map<std::string, std::string> id_fix;
    // emplace keeps the first value of a key, so a repeated chart number in IDFIX takes its
    // earlier entry.
    for (const common::IniEntry& entry : data_ini.ReadSection(kIdFixSection)) {
      id_fix.emplace(common::ToUpperAscii(common::Trim(entry.key)), entry.value);
    }
    // Upper-cased stored ID -> the kept ID as stored and its chart number.
    std::unordered_map<std::string, std::pair<std::string, std::int64_t>> accepted;
    accepted.reserve(rows > 0 ? static_cast<std::size_t>(rows) : 0);

    PatientFileWriter writer(folders.vornelo_folder);
    for (table.First(); !table.Eof(); table.Next()) {
      // The first row of the table is not a patient.
      const std::uint32_t recno = table.RecNo();
      // Record numbers double as chart numbers, and record 1 is skipped.
      if (recno < 2) continue;
      // Chart numbers are stored as int32, so a larger record number stops the run with kLimit.
      if (recno > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
        throw Error(ErrorKind::kLimit, "Record " + std::to_string(recno) + " of \"" +
                                           common::PathForMessage(working_copy) +
                                           "\" lies beyond the range of chart numbers");
      }
      const auto chart = static_cast<std::int32_t>(recno);
      const std::string chart_text = std::to_string(chart);

      // A row whose trimmed name is empty is skipped without a DUPID entry or a count.
      std::string name = common::CutBytes(common::Trim(table.View(column.name)), 20);
      if (name.empty()) continue;

      std::string candidate;
      if (auto fix = id_fix.find(chart_text); fix != id_fix.end()) {
        candidate = fix->second;
      } else {
        candidate = std::string(common::Trim(table.View(column.id)));
      }
      // DUPID maps the dropped chart to the kept chart, and the log shows the kept patient's ID as
      // it was stored.
      if (auto kept = accepted.find(common::ToUpperAscii(candidate)); kept != accepted.end()) {
        ui.Log("身分證重複:病歷號"_b5 + chart_text + "身分證 "_b5 + kept->second.first);
        data_ini.WriteString(kDupIdSection, chart_text, std::to_string(kept->second.second));
        ++result.duplicates;
        continue;
      }

      ui.SetLabel("CRSchartNo", chart_text);
      ui.SetProgress("CRSGauge", chart, rows);

      store::PatientRecord record;
      record.set_number(chart);
      std::string national_id = common::CutBytes(candidate, 10);
      // An ID under 5 bytes or one starting "@@" is replaced; the counter is pre-incremented, so
      // the first replacement is "@000000001".
      if (national_id.size() < kShortestId || national_id.starts_with("@@")) {
        national_id = GeneratedNationalId(++result.generated_ids);
      }
      // The generated ID is also entered, keyed upper-case, for the duplicate check.
      accepted.emplace(common::ToUpperAscii(national_id), std::make_pair(national_id, chart));
      record.set_national_id(national_id);
      record.set_name(name);
      // Every record gets copayment class '3' and code "D10".
      record.set_copay_class('3');
      record.set_copay_code("D10");

      std::string_view birth = common::Trim(table.View(column.birth));
      // An empty birth field gives 0 directly; an unreadable one gives 0 too, so both are logged
      // and counted.
      double birth_date = birth.empty() ? 0 : common::SourceDateToDate(birth);
      if (birth_date == 0) {
        ui.Log("生日記錄錯誤:病歷號"_b5 + chart_text + " [" + std::string(birth) + "]");
        ++result.no_birth_date;
      }
      record.set_birth_date(birth_date);
      record.set_last_visit({0, 0});
      // Only "+" gives 'M'; a blank or any other value gives 'F'.
      record.set_sex(table.View(column.sex) == "+" ? 'M' : 'F');

      std::string telephone = common::CutBytes(common::Trim(table.View(column.tel)), 15);
      record.set_telephone(telephone);
      // A number starting "09" is stored as the mobile number as well.
      if (telephone.starts_with("09")) record.set_mobile(telephone);
      record.set_address(common::CutBytes(common::Trim(table.View(column.addr)), 60));

      writer.Save(record, PatientNote(common::Trim(table.View(column.warn)),
                                      common::Trim(table.View(column.pass))));
      ++result.written;
      ui.ProcessEvents();
    }
    // The last file image is written here, then data.ini is saved with this run's DUPID entries.
    writer.Flush();
    data_ini.Save();

    double end = clock.Now();
    ui.Log("end time" + common::FormatClockTime(end));
    ui.SetProgress("CRSGauge", rows, rows);
    ui.SetLabel("CRSuseTime", "耗時: "_b5 + common::FormatElapsed(end - start));
  }

  // Runs after the table's scope ends, so the working copy is closed when the target root is
  // copied.
  TakeSnapshot(folders);
  return result;
}

}  // namespace hisconv::convert
