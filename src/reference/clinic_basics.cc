/*
 * Builds a clinic's basic data in two calls that must run in order. ReplaceClientTemplates first
 * puts fresh template copies of KESTRO.INI and ANTCHECK.MDB in place. BuildClinicBasics then makes
 * or copies the clinic databases, writes the client settings and the department code, and creates
 * or updates the staff file. Files of an earlier build found in the clinic folder (matched in any
 * letter case) are used instead of building from the source table S\TITLE.DBF. data.ini is loaded
 * once after the database builders have run, shared by both staff steps, and saved once at the
 * end.
 */
#include "reference/clinic_basics.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "common/error.h"
#include "common/files.h"
#include "common/folders.h"
#include "common/ini_file.h"
#include "common/tables.h"
#include "common/text.h"
#include "data/dbf_table.h"
#include "reference/staff_file.h"
#include "source/schema.h"

namespace hisconv::reference {

using namespace hisconv::literals;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kKestroIni = "KESTRO.INI";
constexpr std::string_view kAntcheck = "ANTCHECK.MDB";
constexpr std::string_view kAntcheckTemplate = "ANTCHECK_BLANK.MDB";
constexpr std::string_view kOpdMdb = "OPD.mdb";
// Two spellings of one name: the clinic folder is searched for PERSONAL.MDB, and PERSONAL.mdb is
// the spelling a new copy gets in Kestro. Lookups ignore case, so the spelling only matters when
// no file is there yet.
constexpr std::string_view kPersonalMdb = "PERSONAL.mdb";
constexpr std::string_view kClinicPersonalMdb = "PERSONAL.MDB";

// Levels and passwords of the accounts a new staff file starts with.
constexpr std::string_view kDoctorLevel = "DP0AAA";
// UpdateStaffFile gives this level to the row whose ID matches [system] MainDrID. The first letter
// of each level ('D' or 'P') is what UpdateStaffFile uses to tell doctors from pharmacists.
constexpr std::string_view kMainDoctorLevel = "DPMAAA";
constexpr std::string_view kPharmacistLevel = "P00AAA";
constexpr std::string_view kDoctorPassword = "6382";
constexpr std::string_view kStaffPassword = "3659";

// False for nullopt, a folder, or a path whose status cannot be read; the error_code overload
// reports a failure in `ec` instead of throwing.
bool IsFile(const std::optional<fs::path>& path) {
  std::error_code ec;
  return path && fs::is_regular_file(*path, ec);
}

// The file `name` of `folder` as it is spelled there, or with the system's spelling when it is
// not there yet, so that a copy replaces the file the clinic has instead of adding a second one.
fs::path FileToWrite(const fs::path& folder, std::string_view name) {
  // For example, when the folder holds "kestro.ini", that path is returned; when it holds neither
  // spelling, folder/"KESTRO.INI" is returned.
  return common::FindEntryIgnoreCase(folder, name).value_or(folder / name);
}

// Copies `source` over `destination` through a temporary file, so a failed copy leaves no half
// file under the final name.
void CopyFileOver(const fs::path& source, const fs::path& destination) {
  // The whole source file is read into memory before the write begins.
  common::WriteFileAtomically(destination, common::ReadFileBytes(source));
}

// Deletes every spelling of `name` in `folder`, then copies the program's template over the
// system's spelling. A file that stays (held open by another program, or a folder in its place)
// is tried again a few times with the front end running in between, then reported.
void ReplaceFromTemplate(const fs::path& program_folder, std::string_view template_name,
                         const fs::path& folder, std::string_view name, common::UiPort& ui) {
  // The folder is created first, so that the copy below has somewhere to write even in a fresh
  // data set.
  common::CreateFolders(folder);
  // Ten tries with a 50 ms pause between them. ProcessEvents runs between tries so the window
  // stays responsive while another program lets go of the file.
  const common::RetryPolicy policy{.attempts = kReplaceAttempts,
                                   .pause = std::chrono::milliseconds(kReplacePauseMs),
                                   .between_tries = [&ui] { ui.ProcessEvents(); },
                                   .describe_stuck = {}};
  // The lookup is repeated after every delete until no spelling is left, so that, for example,
  // both "kestro.ini" and "KESTRO.INI" on a case-sensitive volume are removed.
  while (std::optional<fs::path> found = common::FindEntryIgnoreCase(folder, name)) {
    common::DeleteFileRetrying(*found, policy);
  }
  // When no spelling of the template exists, the system spelling is passed on, and the missing
  // source is left for ReplaceFileWithCopy to handle.
  std::optional<fs::path> source = common::FindEntryIgnoreCase(program_folder, template_name);
  common::ReplaceFileWithCopy(source.value_or(program_folder / template_name), folder / name,
                              policy);
}

// Step 5: the databases of an earlier build when the clinic folder holds both, else new ones.
void MakeClinicDatabases(const common::ConversionFolders& folders,
                         const ClinicDatabaseBuilders& builders, const common::Clock& clock,
                         common::UiPort& ui) {
  std::optional<fs::path> opd = common::FindEntryIgnoreCase(folders.clinic_folder, kOpdMdb);
  std::optional<fs::path> personal =
      common::FindEntryIgnoreCase(folders.clinic_folder, kClinicPersonalMdb);
  // Both files must be regular files. When only one is present, both databases are built anew
  // rather than mixing an old file with a new one.
  if (IsFile(opd) && IsFile(personal)) {
    fs::path kestro = folders.target_root / "Kestro";
    CopyFileOver(*opd, FileToWrite(kestro, kOpdMdb));
    CopyFileOver(*personal, FileToWrite(kestro, kPersonalMdb));
    // Returning here skips all three builders: the copied databases already hold the orders, the
    // order sets and the packages.
    return;
  }
  ui.Log("製作OPD.MDB檔"_b5);
  // The three builders run in the order ClinicDatabaseBuilders documents, each with the same
  // folders, clock and front end.
  builders.build_order_database(folders, clock, ui);
  builders.build_order_sets(folders, clock, ui);
  ui.Log("案件分類套件安裝"_b5);
  builders.install_packages(folders, clock, ui);
}

data::DbfTable OpenTitle(const fs::path& source_folder) {
  return data::DbfTable::Open(source_folder, "S\\TITLE.DBF");
}

std::string TrimmedField(const data::DbfTable& table, std::string_view field) {
  // Reads the field from the record the table is positioned on after Open, with blanks trimmed
  // from both ends.
  return std::string(common::Trim(table.View(table.FieldIndex(field))));
}

// Step 6: the client settings file and the department code.
std::string WriteClientSettings(const common::ConversionFolders& folders, common::UiPort& ui) {
  fs::path kestro_ini = FileToWrite(folders.target_root / "Kestro", kKestroIni);
  std::optional<std::string> code;
  std::optional<fs::path> earlier = common::FindEntryIgnoreCase(folders.clinic_folder, kKestroIni);
  // An earlier settings file is copied unchanged. Only its stored department text is read back,
  // and it must equal a table name exactly.
  if (IsFile(earlier)) {
    CopyFileOver(*earlier, kestro_ini);
    code = DepartmentCodeNamed(common::ReadIniString(kestro_ini, "System", "就醫科別"_b5, ""));
  } else {
    data::DbfTable title = OpenTitle(folders.source_folder);
    // Loads the file that ReplaceClientTemplates placed there, so the keys below are added to the
    // template's content rather than to an empty file.
    common::IniFile ini = common::IniFile::Load(kestro_ini);
    ini.WriteString("System", "診所名稱"_b5,
                    common::RemoveBlanks(TrimmedField(title, source::title::kClinicName.name)));
    ini.WriteString("System", "診所健保代碼"_b5,
                    TrimmedField(title, source::title::kClinicCode.name));
    ini.WriteString("System", "診所電話"_b5, TrimmedField(title, source::title::kTel.name));
    ini.WriteString("System", "診所地址"_b5, TrimmedField(title, source::title::kAddress.name));
    std::string department = TrimmedField(title, source::title::kDepartment.name);
    // The code comes from a search for a department name contained in the text, but the full text
    // is what gets stored.
    code = DepartmentCodeContaining(department);
    ini.WriteString("System", "就醫科別"_b5, department);
    ini.WriteString("Kestro", "HostName", common::ComputerNameText());
    ini.Save();
  }
  // A missing code is reported but does not stop the build; the caller receives an empty string.
  if (!code) ui.ShowMessage("沒有就醫科別"_b5);
  return code.value_or("");
}

// A [DOCTOR] key names the doctor; an account without a name has nothing to note there.
void NoteDoctor(common::IniFile& data_ini, std::string_view name, std::string_view id) {
  // An empty name is skipped, since a key with no text cannot be stored in the file.
  if (!name.empty()) data_ini.WriteString("DOCTOR", name, id);
}

// Step 8: the staff file of an earlier build, updated.
void UpdateStaffFile(const common::ConversionFolders& folders, const fs::path& earlier,
                     const ClinicBasicsSettings& settings, std::string_view department_code,
                     std::string_view main_doctor_id, common::IniFile& data_ini,
                     common::UiPort& ui) {
  CopyFileOver(earlier, FileToWrite(folders.vornelo_folder, kStaffFileName));
  // The copy is loaded from the vornelo folder rather than from the clinic folder, so the clinic's
  // own file is never changed.
  StaffTable staff = LoadStaffFile(folders.vornelo_folder);
  for (std::size_t i = 0; i < staff.size(); ++i) {
    StaffRecord& row = staff.Row(i);
    std::string level = row.IdLevel();
    std::string name(common::Trim(row.Name()));
    std::string id(common::Trim(row.Id()));
    // The pharmacist keys are overwritten for each 'P' row, so the last such row in the file is
    // the one data.ini keeps.
    if (level.starts_with('D')) {
      NoteDoctor(data_ini, name, id);
    } else if (level.starts_with('P')) {
      data_ini.WriteString("system", "Pharmacistname", name);
      data_ini.WriteString("system", "PharmacistID", id);
    }
    // The stored ID is compared as it stands, without trimming. When data.ini has no MainDrID, the
    // default "noMainDrID" is used.
    if (row.Id() == main_doctor_id) row.SetText(StaffColumn::kIdLevel, kMainDoctorLevel);
  }
  // Written even when the department code is empty.
  data_ini.WriteString("system", "ClinicTypeNo", department_code);

  // The page's texts take precedence over data.ini. The resulting pair only decides whether the
  // missing-pharmacist message is logged.
  std::string pharmacist_name(common::Trim(settings.pharmacist_name));
  if (pharmacist_name.empty())
    pharmacist_name = data_ini.ReadString("system", "PharmacistName", "");
  std::string pharmacist_id(common::Trim(settings.pharmacist_id));
  if (pharmacist_id.empty()) pharmacist_id = data_ini.ReadString("system", "PharmacistID", "");
  // The file is saved after the loop, so the level changes made above reach disk.
  SaveStaffFile(staff, folders.vornelo_folder);
  if (pharmacist_name.empty() || pharmacist_id.empty()) ui.Log("***無藥師紀錄***"_b5);
}

void AppendAccount(StaffTable& staff, std::string_view name, std::string_view id,
                   std::string_view password, std::string_view level, std::string_view department3,
                   double now) {
  StaffRecord& row = staff.Append();
  row.SetText(StaffColumn::kName, name);
  row.SetText(StaffColumn::kId, id);
  row.SetText(StaffColumn::kIdPassword, password);
  // The birthday column receives the current clock time.
  row.SetBirthday(now);
  row.SetText(StaffColumn::kDepartment3, department3);
  // Computed from the ID as the row stores it, after SetText, not from the text passed in.
  row.SetText(StaffColumn::kSex, StaffSexOf(row.Id()));
  row.SetText(StaffColumn::kOpdNo, "1");
  row.SetText(StaffColumn::kIdLevel, level);
}

// Step 9: a new staff file of the clinic record's doctors and the pharmacist of data.ini.
void CreateClinicStaffFile(const common::ConversionFolders& folders,
                           std::string_view department_code, const common::Clock& clock,
                           common::IniFile& data_ini, common::UiPort& ui) {
  data::DbfTable title = OpenTitle(folders.source_folder);
  StaffTable staff = CreateStaffTable();
  double now = clock.Now();
  // The clinic type from the title table fills the department column of both doctor accounts.
  std::string clinic_type = TrimmedField(title, source::title::kClinicType.name);

  std::string doctor_name =
      common::RemoveBlanks(TrimmedField(title, source::title::kDoctorName.name));
  std::string doctor_id = TrimmedField(title, source::title::kDoctorId.name);
  // The first doctor is appended even when the title table's name or ID is empty.
  AppendAccount(staff, doctor_name, doctor_id, kDoctorPassword, kDoctorLevel, clinic_type, now);
  NoteDoctor(data_ini, doctor_name, doctor_id);
  data_ini.WriteString("system", "ClinicTypeNo", department_code);
  // Read from data.ini as the earlier steps left it; the first doctor only adds a [DOCTOR] key and
  // does not change these values.
  std::string pharmacist_name = data_ini.ReadString("system", "Pharmacistname", "");
  std::string pharmacist_id = data_ini.ReadString("system", "PharmacistID", "");

  std::string second_name = TrimmedField(title, source::title::kSecondDoctorName.name);
  // The check uses the trimmed name before blanks are removed. This skips a second person who is
  // the pharmacist of data.ini, since the pharmacist gets an account of his own below.
  if (!second_name.empty() && second_name != pharmacist_name) {
    AppendAccount(staff, common::RemoveBlanks(second_name),
                  TrimmedField(title, source::title::kSecondDoctorId.name), kStaffPassword,
                  kPharmacistLevel, clinic_type, now);
  }
  if (!pharmacist_name.empty() && !pharmacist_id.empty()) {
    // The pharmacist's account gets an empty department column, unlike the doctors' accounts.
    AppendAccount(staff, pharmacist_name, pharmacist_id, kStaffPassword, kPharmacistLevel, "", now);
  } else {
    ui.Log("***無藥師紀錄***"_b5);
  }
  SaveStaffFile(staff, folders.vornelo_folder);
}

}  // namespace

void ReplaceClientTemplates(const common::ConversionFolders& folders, common::UiPort& ui) {
  // The first call targets Kestro\KESTRO.INI, and the second puts ANTCHECK_BLANK.MDB in TargetRoot
  // under the name ANTCHECK.MDB.
  ReplaceFromTemplate(folders.program_folder, kKestroIni, folders.target_root / "Kestro",
                      kKestroIni, ui);
  ReplaceFromTemplate(folders.program_folder, kAntcheckTemplate, folders.target_root, kAntcheck,
                      ui);
}

std::string BuildClinicBasics(const common::ConversionFolders& folders,
                              const ClinicBasicsSettings& settings,
                              const ClinicDatabaseBuilders& builders, const common::Clock& clock,
                              common::UiPort& ui) {
  MakeClinicDatabases(folders, builders, clock, ui);
  // This runs after the databases are made, because the builders may have written to the files
  // that come after.
  std::string department_code = WriteClientSettings(folders, ui);

  // Loaded only now: the database builders note replaced orders in the same file.
  common::IniFile data_ini = common::IniFile::Load(folders.data_ini);
  std::string main_doctor_id = data_ini.ReadString("system", "MainDrID", "noMainDrID");
  // The folders of data.ini and the staff file are created before either is written, since a fresh
  // target may lack them.
  common::CreateFolders(folders.data_ini.parent_path());
  common::CreateFolders(folders.vornelo_folder);
  std::optional<fs::path> earlier_staff =
      common::FindEntryIgnoreCase(folders.clinic_folder, kStaffFileName);
  if (IsFile(earlier_staff)) {
    UpdateStaffFile(folders, *earlier_staff, settings, department_code, main_doctor_id, data_ini,
                    ui);
  } else {
    CreateClinicStaffFile(folders, department_code, clock, data_ini, ui);
  }
  // The single save of data.ini also keeps what a staff step wrote before a later step failed,
  // provided this line is reached.
  data_ini.Save();
  return department_code;
}

std::optional<std::string> DepartmentCodeContaining(std::string_view text) {
  std::span<const common::Department> table = common::DepartmentTable();
  // Reverse order: for the text 神經外科, a later row named 神經外科 matches before an earlier row named
  // 外科 can.
  for (auto row = table.rbegin(); row != table.rend(); ++row) {
    if (common::ContainsText(text, row->name)) return row->code;
  }
  return std::nullopt;
}

std::optional<std::string> DepartmentCodeNamed(std::string_view text) {
  for (const common::Department& row : common::DepartmentTable()) {
    if (row.name == text) return row.code;
  }
  return std::nullopt;
}

std::string StaffSexOf(std::string_view stored_id) {
  // "A123456789" has '1' at index 1 and gives "M"; "A223456789" gives "F", and so do "" and "A".
  return stored_id.size() >= 2 && stored_id[1] == '1' ? "M" : "F";
}

}  // namespace hisconv::reference
