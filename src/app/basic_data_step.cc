/*
 * Runs the first conversion step. After checking the source and the cut date, it derives the
 * clinic's folder paths from the clinic code and stores them on the page. It then puts the client
 * templates in place and builds the clinic basics with the order database, order set and package
 * builders. Last, it shows the timing and completion message and marks the step done.
 */
#include "app/basic_data_step.h"

#include <filesystem>
#include <optional>
#include <string>

#include "app/run_control.h"
#include "common/files.h"
#include "common/text.h"
#include "reference/clinic_basics.h"
#include "reference/order_catalogue.h"
#include "reference/order_sets.h"
#include "reference/packages.h"

namespace hisconv::app {

using namespace hisconv::literals;
namespace fs = std::filesystem;

namespace {

// The clinic folder of the page's clinic code, VorneloFolder below TargetRoot and the data.ini
// path in the spelling found in the clinic folder.
void SetClinicFolders(const ProgramState& state, RsPage& page) {
  // The code is trimmed so stray spaces from the text field stay out of the paths; " 1234 " gives
  // RS\1234\.
  std::string code(common::Trim(page.CRSclinicID));
  page.ClinicFolder = state.ProgramFolder + "RS\\" + code + "\\";
  page.VorneloFolder = page.TargetRoot() + "Vornelo\\" + code + "\\";
  // An existing file whose name differs only in case, such as DATA.INI, is used under its own
  // spelling; when none is found, the path falls back to data.ini.
  std::optional<fs::path> found =
      common::FindEntryIgnoreCase(common::PathFromText(page.ClinicFolder), "data.ini");
  page.DataIniPath =
      page.ClinicFolder + (found ? common::TextFromPath(found->filename()) : "data.ini");
}

}  // namespace

bool CRSmakeMXClick(ProgramState& state, RsPage& page, common::UiPort& ui) {
  if (!RequireRsSource(page, ui)) return false;
  // Only mode 1 works without a cut date; any other mode with an empty date is refused before
  // anything is written.
  if (common::Trim(page.CRSsplitDate).empty() && page.CmakeDateMode != 1) {
    ui.ShowMessage("沒有填寫切割日期,製作方式必須設為之前"_b5);
    return false;
  }

  SetClinicFolders(state, page);
  ui.Log("設定診所基本資料"_b5);
  common::ConversionFolders folders = FoldersOf(state, page);
  reference::ReplaceClientTemplates(folders, ui);

  // The timer starts here, so the elapsed time covers building the basics but not the template
  // replacement above.
  StepTiming timing(state.Clock, ui);
  ui.SetLabel("CRSgono", "0");
  reference::ClinicBasicsSettings settings{page.CRSPharmacistName, page.CRSPharmacistID};
  reference::ClinicDatabaseBuilders builders{
      &reference::BuildOrderDatabase, &reference::BuildOrderSets, &reference::InstallPackages};
  reference::BuildClinicBasics(folders, settings, builders, state.Clock, ui);

  timing.ShowElapsed("耗時: "_b5);
  ShowCompletion(state, ui, "診所基本資料及處置資料庫OPD.mdb完成"_b5);
  // The tick is reached only on this path; a throw from BuildClinicBasics leaves CRSmakeMXcheck
  // unset.
  page.CRSmakeMXcheck = true;
  return true;
}

}  // namespace hisconv::app
