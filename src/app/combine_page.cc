/*
 * Backs the combine page. Two folder pickers read a data set's identity into the page fields and
 * propose an output folder named after its clinic code. The merge button merges the past and
 * recent sets into CcombinePath, and the install button applies the merged set to InstallRoot.
 * Both results stay on the page as LastMerge and LastInstall. SetFields binds one set's four text
 * fields by reference, so the same helpers serve both the recent and the past set.
 */
#include "app/combine_page.h"

#include <filesystem>
#include <optional>

#include "app/source_selection.h"
#include "common/files.h"
#include "common/roc_date.h"
#include "common/text.h"

namespace hisconv::app {

namespace fs = std::filesystem;
using namespace hisconv::literals;

std::vector<std::string> CombinePage::CombineChecklist() {
  return {"融合前準備工作"_b5, "1.備好 Kestro.ini  OPD.mdb   personal.mdb "_b5,
          "   Vornelo.ini Member.scr 五個檔案"_b5, "2.做最後一個月耀盛申報"_b5};
}

// Built once, on the first call, and shared by every later caller.
const std::vector<CombineControl>& CombineControls() {
  static const std::vector<CombineControl> controls = {
      {"CnewPath", "text", "近期病歷目錄:"_b5},
      {"CnewName", "text", "診所名稱:"_b5},
      {"CnewID", "text", "健保代碼:"_b5},
      {"CnewSplitDate", "text", "切割日期(包含當日)"_b5},
      {"CsetNewPath", "button", "選取目錄"_b5},
      {"ColdPath", "text", "過去病歷目錄:"_b5},
      {"ColdName", "text", "診所名稱:"_b5},
      {"ColdID", "text", "健保代碼:"_b5},
      {"ColdSplitDate", "text", "切割日期(不包含當日)"_b5},
      {"CsetOldPath", "button", "選取目錄"_b5},
      {"CcombinePath", "text", "融合後資料夾:"_b5},
      {"Ccombine", "button", "融合病歷"_b5},
      {"CcombineList", "list", ""},
      {"CcombineGauge", "gauge", ""},
      {"CcombineTotalNo", "label", "總筆數:"_b5},
      {"CCombineChartNo", "label", "病歷號:"_b5},
      {"CcombineTouse", "button", "融合後套用"_b5},
      {"CcombineBakPath", "text", "原本病歷資料夾的套用後備份位置:"_b5},
      {"Memo4", "memo", ""},
  };
  return controls;
}

namespace {

// The fields of one data set on the page.
struct SetFields {
  // Each member refers into a CombinePage, so writes through a SetFields change the page itself
  // and are valid only while that page lives.
  std::string& path;
  std::string& name;
  std::string& id;
  std::string& split_date;
};

void ShowIdentity(const std::optional<merge::DataSetIdentity>& identity, SetFields fields) {
  // A missing identity clears name, code and split date rather than leaving the previous set's
  // values on show.
  fields.name = identity ? identity->clinic_name : std::string();
  fields.id = identity ? identity->clinic_code : std::string();
  fields.split_date = identity ? identity->split_date : std::string();
}

bool ChooseDataSet(ProgramState& state, CombinePage& page, common::UiPort& ui,
                   std::string_view caption, SetFields fields) {
  std::error_code ec;
  fs::path start = common::PathFromText(fields.path);
  // The dialog opens at the program folder when the field is blank or not an existing folder;
  // passing ec means a failing check counts as "not a folder" instead of throwing.
  if (common::Trim(fields.path).empty() || !fs::is_directory(start, ec)) {
    start = common::PathFromText(state.ProgramFolder);
  }
  std::optional<fs::path> chosen = ui.ChooseFolder(caption, start);
  // Cancelling changes no field and returns false.
  if (!chosen) return false;
  fields.path = common::FolderTextFromPath(*chosen);
  // ShowIdentity then clears the fields when the chosen folder yields no identity.
  std::optional<merge::DataSetIdentity> identity = merge::ReadDataSetIdentity(*chosen);
  ShowIdentity(identity, fields);
  // The code becomes a folder name of the output; one that cannot be leaves the output as it was.
  if (!fields.id.empty() && common::IsUsableFolderName(fields.id)) {
    page.CcombinePath = state.ProgramFolder + "VVV\\" + fields.id + "\\" +
                        common::DateToRoc(state.Clock.Today()) + "\\";
  }
  return true;
}

}  // namespace

bool CsetNewPathClick(ProgramState& state, CombinePage& page, common::UiPort& ui) {
  return ChooseDataSet(state, page, ui, "選擇近期病歷資料夾"_b5,
                       {page.CnewPath, page.CnewName, page.CnewID, page.CnewSplitDate});
}

bool CsetOldPathClick(ProgramState& state, CombinePage& page, common::UiPort& ui) {
  return ChooseDataSet(state, page, ui, "選擇過去病歷資料夾"_b5,
                       {page.ColdPath, page.ColdName, page.ColdID, page.ColdSplitDate});
}

bool CcombineClick(ProgramState& state, CombinePage& page, common::UiPort& ui) {
  // Cleared first, so a stop requested before this click does not end the merge at once.
  state.StopRequested = false;
  merge::MergeRequest request;
  request.past_root = common::PathFromText(page.ColdPath);
  request.recent_root = common::PathFromText(page.CnewPath);
  request.output = common::PathFromText(page.CcombinePath);
  // install_root is set only for a non-blank InstallRoot; otherwise the request keeps its default.
  if (!common::Trim(state.InstallRoot).empty()) {
    request.install_root = common::PathFromText(state.InstallRoot);
  }
  page.LastMerge = merge::MergeDataSets(request, state.Clock, ui, state.StopRequested);
  // The sets as the merge read them, not as the fields last showed them.
  if (!page.LastMerge.recent.clinic_code.empty() || !page.LastMerge.past.clinic_code.empty()) {
    ShowIdentity(page.LastMerge.recent,
                 {page.CnewPath, page.CnewName, page.CnewID, page.CnewSplitDate});
    ShowIdentity(page.LastMerge.past,
                 {page.ColdPath, page.ColdName, page.ColdID, page.ColdSplitDate});
  }
  // A merge that finished but lost visits still reports false.
  return page.LastMerge.complete && page.LastMerge.visits_lost() == 0;
}

bool CcombineTouseClick(ProgramState& state, CombinePage& page, common::UiPort& ui) {
  // Resetting first means a refused click never shows the report of an earlier install.
  page.LastInstall = merge::InstallReport{};
  if (common::Trim(state.InstallRoot).empty()) {
    ui.ShowMessage("沒有設定套用目錄"_b5);
    page.LastInstall.refused = true;
    page.LastInstall.refusal = "沒有設定套用目錄"_b5;
    return false;
  }
  page.LastInstall =
      merge::InstallMergedSet(common::PathFromText(page.CcombinePath),
                              common::PathFromText(state.InstallRoot), state.Clock, ui);
  // The backup path changes only when the install made a backup folder; otherwise the field keeps
  // its old text.
  if (!page.LastInstall.backup_folder.empty()) {
    page.CcombineBakPath = common::FolderTextFromPath(page.LastInstall.backup_folder);
  }
  return page.LastInstall.installed;
}

}  // namespace hisconv::app
