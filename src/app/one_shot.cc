/*
 * Drives the conversion page's whole-run buttons. RunOneShot walks a table of step handlers in
 * order over the shared state and page, after filling in a missing pharmacist and cut date and
 * marking the run through OneShotRun and StopRequested. CRSreplaceNowClick backs up the install
 * root's Kestro and Vornelo folders before copying the converted ones over them.
 * CRSreturnInitClick rebuilds the output folder from the clinic's InitBak snapshot. Every handler
 * first requires a selected source through RequireRsSource, and a failed copy surfaces as
 * Error(kIo).
 */
#include "app/one_shot.h"

#include <filesystem>
#include <optional>
#include <string>

#include "app/basic_data_step.h"
#include "app/chart_step.h"
#include "app/claims_step.h"
#include "app/patient_step.h"
#include "app/run_control.h"
#include "app/screening_step.h"
#include "app/source_selection.h"
#include "common/date_time.h"
#include "common/error.h"
#include "common/files.h"
#include "common/folders.h"
#include "common/ini_file.h"
#include "common/text.h"

namespace hisconv::app {

namespace fs = std::filesystem;
using namespace hisconv::literals;

std::span<const OneShotStep> OneShotSteps() {
  // The table is a function-local static, so the returned span stays valid for the life of the
  // program.
  static const OneShotStep kSteps[] = {
      {"basic", CRSmakeMXClick},         {"patients", CRScreateAntClick},
      {"charts", CRSdoKestroChartClick}, {"screen", CRSscreenMXDXClick},
      {"claims", CRSfixbyINSUClick},
  };
  return kSteps;
}

bool RunOneShot(ProgramState& state, RsPage& page, common::UiPort& ui,
                std::span<const OneShotStep> steps, OneShotObserver* observer) {
  if (!RequireRsSource(page, ui)) return false;
  if (common::Trim(page.CRSPharmacistName).empty()) {
    // The clinic releases its prescriptions.
    page.CRSPharmacistName = "釋出處方箋"_b5;
    page.CRSPharmacistID.clear();
  }
  if (common::Trim(page.CRSsplitDate).empty()) {
    page.CmakeDateMode = 1;
    // Switching the date mode through its own handler re-derives the output folders. ProcessEvents
    // lets the front end show the change before the steps start.
    CmakeDateModeClick(state, page, ui);
    ui.ProcessEvents();
  }
  double start = state.Clock.Now();
  state.OneShotRun = true;
  // The flag is cleared here, so a stop pressed during an earlier run does not end this one before
  // its first step.
  state.StopRequested = false;
  // However the sequence ends (completed, stopped or failed), the steps started alone afterwards
  // show their completion messages again.
  struct ResetOneShotRun {
    ProgramState& state;
    // This local guard's destructor resets the flag both on a normal return and when a step
    // throws.
    ~ResetOneShotRun() { state.OneShotRun = false; }
  } reset_one_shot_run{state};
  page.ClinicFolder =
      state.ProgramFolder + "RS\\" + std::string(common::Trim(page.CRSclinicID)) + "\\";
  for (const OneShotStep& step : steps) {
    // A stop returns true without the elapsed-time label or the completion message. The flag is
    // read only between steps, so a running step finishes first.
    if (state.StopRequested.load()) return true;
    if (step.run == nullptr) continue;
    if (observer != nullptr) observer->StepStarting(step.name);
    // A step that returns false is reported to the observer but does not end the loop.
    bool ran = step.run(state, page, ui);
    if (observer != nullptr) observer->StepEnded(step.name, ran);
  }
  // The last step has run, whatever it did: the sequence is complete.
  ui.SetLabel("CRSuseTime", "耗時:"_b5 + common::FormatElapsed(state.Clock.Now() - start));
  ui.ShowMessage("澄岳病歷資料製作完成"_b5);
  return true;
}

bool CRSmakeallClick(ProgramState& state, RsPage& page, common::UiPort& ui) {
  return RunOneShot(state, page, ui, OneShotSteps());
}

namespace {

bool IsFolder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

void CopyOrThrow(const fs::path& source, const fs::path& destination) {
  if (!common::CopyFolder(source, destination)) {
    throw Error(ErrorKind::kIo, "Cannot copy the folder \"" + common::PathForMessage(source) +
                                    "\" into \"" + common::PathForMessage(destination) + "\"");
  }
}

}  // namespace

bool CRSreplaceNowClick(ProgramState& state, RsPage& page, common::UiPort& ui) {
  if (!RequireRsSource(page, ui)) return false;
  if (common::Trim(state.InstallRoot).empty()) {
    ui.ShowMessage("沒有設定套用目錄"_b5);
    return false;
  }
  fs::path target = common::PathFromText(page.TargetRoot());
  std::optional<fs::path> kestro = common::FindEntryIgnoreCase(target, "Kestro");
  std::optional<fs::path> vornelo = common::FindEntryIgnoreCase(target, "Vornelo");
  // Both folders must exist in the target, matched without regard to case, before anything is
  // asked or copied.
  if (!kestro || !vornelo || !IsFolder(*kestro) || !IsFolder(*vornelo)) {
    ui.ShowMessage(page.CRSorvDir + "資料夾未含澄岳病歷檔"_b5);
    return false;
  }
  ui.ShowMessage("請先關閉澄岳系統門診及伺服器程式"_b5);
  // The install root holds the clinic's live data: the engineer names it knowingly.
  if (!ui.Confirm("要將轉檔後資料套用到"_b5 + state.InstallRoot + "嗎?(原有資料會先備份)"_b5)) {
    return false;
  }

  fs::path root = common::PathFromText(state.InstallRoot);
  // The root is created when missing, so a first install into an empty folder skips the backup
  // branch.
  common::CreateFolders(root);
  std::optional<fs::path> installed_kestro = common::FindEntryIgnoreCase(root, "Kestro");
  std::optional<fs::path> installed_vornelo = common::FindEntryIgnoreCase(root, "Vornelo");
  bool has_kestro = installed_kestro && IsFolder(*installed_kestro);
  bool has_vornelo = installed_vornelo && IsFolder(*installed_vornelo);
  if (has_kestro || has_vornelo) {
    // What the clinic ran until now stays recoverable: an apply never overwrites the only copy.
    fs::path backup = common::NewBackupFolder(root, "KestroVorneloBak", state.Clock.Now());
    common::CreateFolders(backup);
    // Both folders go into the same backup folder. A copy that throws ends the handler before any
    // converted data reaches the root.
    if (has_kestro) CopyOrThrow(*installed_kestro, backup);
    if (has_vornelo) CopyOrThrow(*installed_vornelo, backup);
    ui.Log("套用前備份:"_b5 + common::FolderTextFromPath(backup));
  }
  // Copied as the folders' names on the install side, so a differently spelled existing folder
  // receives the files instead of a second folder beside it.
  CopyOrThrow(*kestro, root);
  CopyOrThrow(*vornelo, root);
  fs::path installed = common::FindEntryIgnoreCase(root, "Kestro").value_or(root / "Kestro");
  fs::path ini =
      common::FindEntryIgnoreCase(installed, "KESTRO.INI").value_or(installed / "KESTRO.INI");
  // HostName is written after the copy, so this computer's name replaces whatever value the
  // converted KESTRO.INI carried.
  common::WriteIniString(ini, "Kestro", "HostName", common::ComputerNameText());
  ui.ShowMessage("已經套用"_b5);
  return true;
}

bool CRSreturnInitClick(ProgramState& state, RsPage& page, common::UiPort& ui) {
  if (!RequireRsSource(page, ui)) return false;
  std::string snapshot_text =
      state.ProgramFolder + "RS\\" + std::string(common::Trim(page.CRSclinicID)) + "\\InitBak\\";
  fs::path clinic = common::PathFromText(state.ProgramFolder + "RS\\" +
                                         std::string(common::Trim(page.CRSclinicID)));
  std::optional<fs::path> snapshot = common::FindEntryIgnoreCase(clinic, "InitBak");
  if (!snapshot || !IsFolder(*snapshot)) {
    // Without the snapshot the output folder would be emptied with nothing to put back.
    ui.ShowMessage("沒有前二階段資料備份:"_b5 + snapshot_text);
    return false;
  }
  fs::path target = common::PathFromText(page.TargetRoot());
  // The target is deleted whole and recreated, so no file outside the snapshot survives the reset.
  if (IsFolder(target) && !common::DeleteFolder(target)) {
    throw Error(ErrorKind::kIo,
                "Cannot empty the folder \"" + common::PathForMessage(target) + "\"");
  }
  common::CreateFolders(target);
  for (const fs::directory_entry& entry : fs::directory_iterator(*snapshot)) {
    // Subfolders are copied as folders; every other entry is copied as a file, overwriting one of
    // the same name.
    if (entry.is_directory() && !entry.is_symlink()) {
      CopyOrThrow(entry.path(), target);
    } else {
      std::error_code ec;
      fs::copy_file(entry.path(), target / entry.path().filename(),
                    fs::copy_options::overwrite_existing, ec);
      if (ec) {
        throw Error(ErrorKind::kIo, "Cannot copy \"" + common::PathForMessage(entry.path()) +
                                        "\": " + ec.message());
      }
    }
  }
  // These tick the checks of the basic and patient steps, whose output the snapshot has just put
  // back.
  page.CRSmakeMXcheck = true;
  page.CRScreateAntcheck = true;
  ui.ShowMessage("返還完成,可以直接[製作澄岳病歷檔]"_b5);
  return true;
}

}  // namespace hisconv::app
