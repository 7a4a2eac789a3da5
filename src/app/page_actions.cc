/*
 * Builds the table that maps each window control name to its page, its log list and, where one
 * exists, the function that runs it. It also builds the field binding tables of the conversion
 * page and the item window. The two templates adapt click functions that take one page struct to
 * the common signature taking the whole PageSet, so one table can hold the buttons of every page.
 * The front end finds a clicked control with FindPageAction and calls its run pointer; a null
 * pointer marks a button with no operation. InstallRootMenuClick fits the signature directly and
 * ignores the pages.
 */
#include "app/page_actions.h"

#include <filesystem>
#include <optional>

#include "app/basic_data_step.h"
#include "app/chart_step.h"
#include "app/claims_step.h"
#include "app/one_shot.h"
#include "app/patient_step.h"
#include "app/screening_step.h"
#include "app/session.h"
#include "app/source_selection.h"
#include "common/files.h"
#include "common/text.h"

namespace hisconv::app {

namespace fs = std::filesystem;
using namespace hisconv::literals;

namespace {

// kClick is a function given as a non-type template argument, so each instantiation is a separate
// plain function whose address fits PageAction::run. It passes on only the conversion page's
// struct.
template <auto kClick>
bool OnRs(ProgramState& state, PageSet& pages, common::UiPort& ui) {
  return kClick(state, pages.rs, ui);
}

// The same adapter for the item window's struct.
template <auto kClick>
bool OnItem(ProgramState& state, PageSet& pages, common::UiPort& ui) {
  return kClick(state, pages.item, ui);
}

// Wraps CmakeDateModeClick, whose result is not passed on, so that this table entry always reports
// true.
bool ModeClick(ProgramState& state, RsPage& page, common::UiPort& ui) {
  CmakeDateModeClick(state, page, ui);
  return true;
}

}  // namespace

std::span<const PageAction> PageActions() {
  // A function-local static is built once on the first call, and the returned span points into it
  // for the rest of the program. The log list is CHISlist for "his", CcombineList for "merge" and
  // CRSList for every other page.
  static const PageAction kActions[] = {
      // 耀聖: the conversion page.
      {"CRSselectPath", "rs", "CRSList", OnRs<CRSselectPathClick>},
      {"CmakeDateMode", "rs", "CRSList", OnRs<ModeClick>},
      {"CRSmakeMX", "rs", "CRSList", OnRs<CRSmakeMXClick>},
      {"CRScreateAnt", "rs", "CRSList", OnRs<CRScreateAntClick>},
      {"CRSdoKestroChart", "rs", "CRSList", OnRs<CRSdoKestroChartClick>},
      {"CRSscreenMXDX", "rs", "CRSList", OnRs<CRSscreenMXDXClick>},
      {"CRSfixbyINSU", "rs", "CRSList", OnRs<CRSfixbyINSUClick>},
      {"CRSmakeall", "rs", "CRSList", OnRs<CRSmakeallClick>},
      {"CRSreplaceNow", "rs", "CRSList", OnRs<CRSreplaceNowClick>},
      {"CRSreturnInit", "rs", "CRSList", OnRs<CRSreturnInitClick>},
      // 診斷: the diagnosis master editor; 預覽視窗 opens the item window.
      {"CDXGrid", "dx", "CRSList", nullptr},
      {"CDXgoto", "dx", "CRSList", nullptr},
      {"CDXgetallICDhead", "dx", "CRSList", nullptr},
      {"CDXgetAllSname", "dx", "CRSList", nullptr},
      {"CkeyAdd", "dx", "CRSList", nullptr},
      {"CkeyDel", "dx", "CRSList", nullptr},
      {"CshowKeywordList", "dx", "CRSList", nullptr},
      {"CselListDel", "dx", "CRSList", nullptr},
      {"CselListClear", "dx", "CRSList", nullptr},
      {"CDXok", "dx", "CRSList", nullptr},
      {"CDXpreView", "dx", "CRSList", OnItem<CDXpreViewClick>},
      // 設定: code table imports and the anonymiser.
      {"CICD10txttoMDB", "set", "CRSList", nullptr},
      {"CICD10toDX", "set", "CRSList", nullptr},
      {"CDXsetInDXset", "set", "CRSList", nullptr},
      {"CsetLongDX", "set", "CRSList", nullptr},
      {"CreadICD10_PCS", "set", "CRSList", nullptr},
      {"CcreatePCStable", "set", "CRSList", nullptr},
      {"CreplacePTdata", "set", "CRSList", nullptr},
      // 家醫群轉檔: HIS detection.
      {"CHiSselectPath", "his", "CHISlist", nullptr},
      {"CHISsearch", "his", "CHISlist", nullptr},
      // 檔案融合: merge of two converted data sets.
      {"CsetNewPath", "merge", "CcombineList", nullptr},
      {"CsetOldPath", "merge", "CcombineList", nullptr},
      {"Ccombine", "merge", "CcombineList", nullptr},
      {"CcombineTouse", "merge", "CcombineList", nullptr},
      // The item window.
      {"CitemLetter", "item", "CRSList", OnItem<ItemLetterClick>},
      {"Cgerenal", "item", "CRSList", OnItem<CgerenalClick>},
      // The 設定 menu.
      {"CmenuInstallRoot", "menu", "CRSList", InstallRootMenuClick},
  };
  return kActions;
}

// A linear scan where the first match wins, so an earlier entry shadows a later one with the same
// control name. For example, "CDXpreView" yields the entry running OnItem<CDXpreViewClick>, and an
// unknown name yields nullptr.
const PageAction* FindPageAction(std::span<const PageAction> actions, std::string_view control) {
  for (const PageAction& a : actions) {
    if (a.control == control) return &a;
  }
  return nullptr;
}

std::span<const FieldBinding<RsPage>> RsPageFields() {
  // The fourth value is editable and the fifth marks a folder text. CRSdir through CRSfileSize are
  // editable; CRSdir and CRSorvDir are folder fields. The three check marks and CRSdrlist are
  // display only.
  static const FieldBinding<RsPage> kFields[] = {
      {"CRSdir", "原始目錄:", &RsPage::CRSdir, true, true},
      {"CRSPharmacistName", "藥師姓名:", &RsPage::CRSPharmacistName, true},
      {"CRSPharmacistID", "藥師身分證:", &RsPage::CRSPharmacistID, true},
      {"CstartDate", "開業日期", &RsPage::CstartDate, true},
      {"CRSsplitDate", "切割日期", &RsPage::CRSsplitDate, true},
      {"CmakeDateMode", "製作方式", &RsPage::CmakeDateMode, true},
      {"CRSfileSize", "單一檔案大小:", &RsPage::CRSfileSize, true},
      {"CRSorvDir", "轉檔後澄岳資料夾:", &RsPage::CRSorvDir, false, true},
      {"CRSclinicName", "診所名稱:", &RsPage::CRSclinicName, false},
      {"CRSclinicID", "健保代碼:", &RsPage::CRSclinicID, false},
      {"CRSHIS", "HIS系統:", &RsPage::CRSHIS, false},
      {"CRSmakeMXcheck", "", &RsPage::CRSmakeMXcheck, false},
      {"CRScreateAntcheck", "", &RsPage::CRScreateAntcheck, false},
      {"CRSdoKestroChartcheck", "", &RsPage::CRSdoKestroChartcheck, false},
      {"CRSdrlist", "有發現的醫師", &RsPage::CRSdrlist, false},
  };
  return kFields;
}

std::span<const FieldBinding<ItemWindowPage>> ItemWindowFields() {
  // The control names differ from some member names here (CitemLetter binds letter, TFitemVisible
  // binds visible); only the first two fields are editable.
  static const FieldBinding<ItemWindowPage> kFields[] = {
      {"CclinicTypesList", "使用科別", &ItemWindowPage::CclinicTypesList, true},
      {"CitemLetter", "字母", &ItemWindowPage::letter, true},
      {"Citem", "項目", &ItemWindowPage::Citem, false},
      {"TFitemVisible", "", &ItemWindowPage::visible, false},
      {"TFitemCaption", "", &ItemWindowPage::caption, false},
  };
  return kFields;
}

bool InstallRootMenuClick(ProgramState& state, PageSet&, common::UiPort& ui) {
  // An empty install root falls back to the program folder. For example, InstallRoot "" and
  // ProgramFolder "D:\prog\" open the dialog at the program folder's path.
  std::string start = state.InstallRoot.empty() ? state.ProgramFolder : state.InstallRoot;
  std::optional<fs::path> chosen = ui.ChooseFolder("選擇套用目錄"_b5, common::PathFromText(start));
  // Cancel returns before anything is written.
  if (!chosen) return false;
  // SaveInstallRoot writes DataEdit.ini before it sets state.InstallRoot, so a failed write leaves
  // the state's install root unchanged.
  SaveInstallRoot(state, common::FolderTextFromPath(*chosen));
  return true;
}

}  // namespace hisconv::app
