/*
 * Implements the source-folder step of the conversion page. DetectSourceSystem classifies a folder
 * by its marker files. CRSselectPathClick runs the dialog, accepts only one system, records the
 * folder in DataEdit.ini, reads the clinic's name and code from the title table, builds the output
 * folders and loads the clinic's data.ini settings. MakeTargetFolders is shared with the mode
 * radio click, so both build the dated folder the same way; it needs ClinicFolder and CRSclinicID
 * set first.
 */
#include "app/source_selection.h"

#include <filesystem>

#include "common/error.h"
#include "common/files.h"
#include "common/ini_file.h"
#include "common/roc_date.h"
#include "common/text.h"
#include "data/dbf_table.h"
#include "source/schema.h"
#include "source/source_files.h"

namespace hisconv::app {

using namespace hisconv::literals;
namespace fs = std::filesystem;

namespace {

// True only for an entry that exists and is not a folder; an empty optional or a filesystem error
// counts as no file.
bool IsFile(const std::optional<fs::path>& path) {
  std::error_code ec;
  return path && fs::exists(*path, ec) && !fs::is_directory(*path, ec);
}

// Blank text, or an error while checking, counts as no folder.
bool IsFolderText(std::string_view folder) {
  if (common::Trim(folder).empty()) return false;
  std::error_code ec;
  return fs::is_directory(common::PathFromText(folder), ec);
}

struct ClinicTitle {
  std::string name;  // blanks removed
  std::string code;  // trimmed
};

// Every blank inside the clinic name is dropped, not just those at its ends: "A B Clinic" becomes
// "ABClinic". The code becomes a folder name under RS, so one that fails IsUsableFolderName throws
// kFormat.
ClinicTitle ReadClinicTitle(const fs::path& title_dbf) {
  data::DbfTable table = data::DbfTable::OpenPath(title_dbf);
  ClinicTitle title;
  for (char ch : common::Trim(table.View(table.FieldIndex(source::title::kClinicName.name)))) {
    if (ch != ' ') title.name.push_back(ch);
  }
  title.code =
      std::string(common::Trim(table.View(table.FieldIndex(source::title::kClinicCode.name))));
  if (!common::IsUsableFolderName(title.code)) {
    throw Error(ErrorKind::kFormat, common::PathForMessage(title_dbf) +
                                        ": the clinic code H_NO of the first row (\"" +
                                        common::Cp950ToUtf8(title.code) +
                                        "\") is empty or not usable as a folder name");
  }
  return title;
}

// Creates TargetRoot of today and the page's mode, with Kestro\ and Vornelo\, and VorneloFolder.
void MakeTargetFolders(const ProgramState& state, RsPage& page) {
  // The dated folder is ClinicFolder + today's ROC date + "_1" for mode 0, or "_2" for any other
  // mode value.
  std::string dated = page.ClinicFolder + common::DateToRoc(state.Clock.Today()) +
                      (page.CmakeDateMode == 0 ? "_1" : "_2");
  common::CreateFolders(common::PathFromText(dated));
  common::CreateFolders(common::PathFromText(dated + "\\Vornelo"));
  common::CreateFolders(common::PathFromText(dated + "\\Kestro"));
  page.CRSorvDir = dated + "\\";
  page.VorneloFolder =
      page.TargetRoot() + "Vornelo\\" + std::string(common::Trim(page.CRSclinicID)) + "\\";
  common::CreateFolders(common::PathFromText(page.VorneloFolder));
}

}  // namespace

// The checks run in a fixed order and the first match wins, so a folder holding several marker
// files is reported as the earliest system in the list.
std::string DetectSourceSystem(std::string_view folder) {
  if (common::Trim(folder).empty()) return "不明系統"_b5;
  fs::path base = common::PathFromText(folder);
  if (IsFile(common::ResolveIgnoreCase(base, "VISPARA.DBF"))) return "展望"_b5;
  if (IsFile(common::ResolveIgnoreCase(base, "MAINDATA/BASICSET.DBF"))) return "常誠"_b5;
  if (IsFile(source::FindSourceFile(base, source::kTitleTable))) return "耀聖"_b5;
  return "不明系統"_b5;
}

bool CRSselectPathClick(ProgramState& state, RsPage& page, common::UiPort& ui) {
  // The dialog starts at CRSdir only when that text names an existing folder.
  std::string start = IsFolderText(page.CRSdir) ? page.CRSdir : state.ProgramFolder;
  std::optional<fs::path> chosen =
      ui.ChooseFolder("選擇原系統檔案夾"_b5, common::PathFromText(start));
  // A cancelled dialog changes nothing: typed fields stay as the engineer left them.
  if (!chosen) return false;
  page.CRSdir = common::FolderTextFromPath(*chosen);

  std::string system = DetectSourceSystem(page.CRSdir);
  // Any other detected system, including an unknown one, is refused with its name in the message.
  // No settings file or folder is written in that case.
  if (system != "耀聖"_b5) {
    ui.ShowMessage("你選取的系統是"_b5 + system + ",與目前設定要耀聖系統不合"_b5);
    return false;
  }

  fs::path program_folder = common::PathFromText(state.ProgramFolder);
  // DataEdit.ini is written before TITLE.DBF is read, so a title that fails to read still leaves
  // the new folder recorded.
  common::WriteIniString(common::ResolveForWrite(program_folder, kDataEditIni), "Rsystem",
                         "一轉目錄"_b5, page.CRSdir);

  fs::path source = common::PathFromText(page.CRSdir);
  ClinicTitle title = ReadClinicTitle(
      source::FindSourceFile(source, source::kTitleTable).value_or(source / source::kTitleTable));
  page.CRSclinicName = title.name;
  page.CRSclinicID = title.code;
  page.CRSHIS = "耀聖"_b5;

  common::CreateFolders(common::PathFromText(state.ProgramFolder + "RS"));
  // No separator is inserted after ProgramFolder, so its text must already end with a backslash.
  page.ClinicFolder = state.ProgramFolder + "RS\\" + page.CRSclinicID + "\\";
  common::CreateFolders(common::PathFromText(page.ClinicFolder));
  MakeTargetFolders(state, page);

  // A data.ini copied from Windows may be spelled DATA.INI; the path keeps the spelling found so
  // that the steps write the same file.
  fs::path clinic_folder = common::PathFromText(page.ClinicFolder);
  std::optional<fs::path> found = common::FindEntryIgnoreCase(clinic_folder, "data.ini");
  page.DataIniPath =
      page.ClinicFolder + (found ? common::TextFromPath(found->filename()) : "data.ini");
  common::IniFile data_ini = common::IniFile::Load(common::PathFromText(page.DataIniPath));
  // A missing key reads as empty, which triggers the notices below.
  page.CstartDate = data_ini.ReadString("system", "開業日期"_b5, "");
  page.CRSPharmacistName = data_ini.ReadString("system", "PharmacistName", "");
  page.CRSPharmacistID = data_ini.ReadString("system", "PharmacistID", "");

  // Only an empty name and an empty date get a notice. The pharmacist ID is not checked, and
  // neither notice stops the selection.
  if (page.CRSPharmacistName.empty()) ui.ShowMessage("沒有藥師資料,無藥師請忽略"_b5);
  if (page.CstartDate.empty()) ui.ShowMessage("尚未設定開業日期"_b5);
  return true;
}

void CmakeDateModeClick(ProgramState& state, RsPage& page, common::UiPort&) {
  // Without a clinic code there is no clinic folder to build under, so the click does nothing.
  if (common::Trim(page.CRSclinicID).empty()) return;
  MakeTargetFolders(state, page);
}

// AskText is called with an empty title and prompt, and its answer is discarded.
void CRSListClick(std::string_view line, common::UiPort& ui) { ui.AskText("", "", line); }

}  // namespace hisconv::app
