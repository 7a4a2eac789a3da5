#ifndef HISCONV_REFERENCE_CLINIC_BASICS_H_
#define HISCONV_REFERENCE_CLINIC_BASICS_H_

// The clinic's basic data in a new data set: the client settings file Kestro\KESTRO.INI, the
// work database ANTCHECK.MDB, the clinic databases Kestro\OPD.mdb and Kestro\PERSONAL.mdb (built
// from the source system, or copied from an earlier build kept in the clinic folder), the staff
// file MEMBER.SCR, and the doctor, pharmacist and department settings in the clinic's data.ini
// that the later steps read. Texts are cp950.

#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/conversion_folders.h"
#include "common/ui_port.h"

namespace hisconv::reference {

// The page's texts that the build reads besides its folders.
struct ClinicBasicsSettings {
  std::string pharmacist_name;  // 藥師姓名 as typed (untrimmed)
  std::string pharmacist_id;    // 藥師身分證 as typed (untrimmed)
};

// The routines that build new clinic databases, run in this order when the clinic folder holds
// no earlier OPD.mdb and PERSONAL.MDB. The step passes BuildOrderDatabase, BuildOrderSets and
// InstallPackages.
struct ClinicDatabaseBuilders {
  using Builder = void (*)(const common::ConversionFolders&, const common::Clock&, common::UiPort&);
  Builder build_order_database;
  Builder build_order_sets;
  Builder install_packages;
};

// How often a file that stands in the way of a template copy is tried to be deleted before the
// step gives up on it, and the pause between the tries.
inline constexpr int kReplaceAttempts = 10;
inline constexpr int kReplacePauseMs = 50;

// Replaces TargetRoot's Kestro\KESTRO.INI by a copy of the program's KESTRO.INI and TargetRoot's
// ANTCHECK.MDB by a copy of ANTCHECK_BLANK.MDB. The old file (in any letter case) is deleted
// first, letting the front end run between tries; a missing template leaves the target deleted
// and copies nothing. Throws Error(kIo) naming the file that could not be deleted after
// kReplaceAttempts tries, or a copy that failed.
void ReplaceClientTemplates(const common::ConversionFolders& folders, common::UiPort& ui);

// The rest of the basic-data build, after the templates are in place:
// - databases: the clinic folder's OPD.mdb and PERSONAL.MDB copied into Kestro\ when both exist,
//   else logs "製作OPD.MDB檔", runs the order-database and order-set builders, logs
//   "案件分類套件安裝" and runs the package installer;
// - KESTRO.INI: the clinic folder's copy when it exists (its 就醫科別 compared exactly with the
//   department names), else the clinic's name, code, telephone, address and department from
//   S\TITLE.DBF written into Kestro\KESTRO.INI with this machine's name as the host; shows
//   "沒有就醫科別" when no department code was found and goes on;
// - staff: the clinic folder's MEMBER.SCR copied and updated (doctors and the pharmacist noted in
//   data.ini, the main doctor of [system] MainDrID given level "DPMAAA"), else a new staff file of
//   the first doctor, the second person and the pharmacist of data.ini; logs "***無藥師紀錄***"
//   when the pharmacist's name or ID is missing.
// data.ini (folders.data_ini) gets [system] ClinicTypeNo, PharmacistName, PharmacistID and the
// [DOCTOR] keys, saved once. Returns the department code (empty when none was found). Throws
// Error when a file, table or database cannot be read or written; what was written stays.
std::string BuildClinicBasics(const common::ConversionFolders& folders,
                              const ClinicBasicsSettings& settings,
                              const ClinicDatabaseBuilders& builders, const common::Clock& clock,
                              common::UiPort& ui);

// The department code for a clinic record's department text: the code of the last row of the
// department table (searching from row 39 up to row 1) whose name occurs in `text`, so that
// 神經外科 is found before 外科. nullopt when no name occurs in it.
std::optional<std::string> DepartmentCodeContaining(std::string_view text);

// The department code of the first row (from row 1 down) whose name equals `text` exactly;
// nullopt when none does.
std::optional<std::string> DepartmentCodeNamed(std::string_view text);

// The SEX column of a staff account: "M" when the second character of the stored ID is "1",
// else "F" (also for an ID shorter than two characters).
std::string StaffSexOf(std::string_view stored_id);

}  // namespace hisconv::reference

#endif  // HISCONV_REFERENCE_CLINIC_BASICS_H_
