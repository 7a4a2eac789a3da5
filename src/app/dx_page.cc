/*
 * Binds the diagnosis buttons to the diagnosis module. Each handler builds a MasterContext from
 * the program state, asks any file dialog or confirmation its button needs, and then hands the
 * work and the caller's report to one diagnosis operation. The handlers keep no state of their
 * own. Cancelling a dialog or declining the question returns false before the operation runs.
 */
#include "app/dx_page.h"

#include "common/text.h"
#include "diagnosis/dx_ranges.h"

namespace hisconv::app {

namespace fs = std::filesystem;
using namespace hisconv::literals;

namespace {

// The program folder is held as cp950 text, so it goes through PathFromText before the UTF-8 file
// name is joined on.
fs::path InProgramFolder(const ProgramState& state, const char* utf8_name) {
  return common::PathFromText(state.ProgramFolder) / fs::path(utf8_name);
}

}  // namespace

diagnosis::MasterContext MasterContextOf(const ProgramState& state) {
  // The context holds pointers to the state's clock and stop flag, so the state must outlive the
  // operation, and a stop set during the run is seen through the pointer.
  return diagnosis::MasterContext{state.ProgramFolder, &state.Clock, &state.StopRequested};
}

bool CICD10txttoMDBClick(ProgramState& state, common::UiPort& ui, diagnosis::ImportReport& report) {
  std::optional<fs::path> file =
      ui.ChooseFile("ICD10的EXCEL檔"_b5, "ICD10的EXCEL檔|*.xls;*.xlsx;*.csv"_b5);
  if (!file) return false;
  return diagnosis::ImportIcd10Cm(MasterContextOf(state), *file, ui, report);
}

bool CICD10toDXClick(ProgramState& state, common::UiPort& ui, diagnosis::ImportReport& report) {
  if (!ui.Confirm("以ICD10資料表重建診斷資料庫,所有短名與設定都會移除(會先備份),要繼續嗎?"_b5)) {
    return false;
  }
  return diagnosis::RebuildDx(MasterContextOf(state), ui, report);
}

bool CDXsetInDXsetClick(ProgramState& state, common::UiPort& ui, diagnosis::ImportReport& report) {
  std::optional<fs::path> file = ui.ChooseFile("ICD10的MDB檔"_b5, "ICD10的MDB檔|*.MDB"_b5);
  if (!file) return false;
  return diagnosis::MergeDx(MasterContextOf(state), *file, ui, report);
}

bool CreadICD10_PCSClick(ProgramState& state, common::UiPort& ui,
                         const std::optional<fs::path>& file, diagnosis::ImportReport& report) {
  // A file passed by the caller wins; otherwise the workbook is looked for under its fixed name in
  // the program folder.
  return diagnosis::ImportIcd10Pcs(
      MasterContextOf(state), file.value_or(InProgramFolder(state, diagnosis::kPcsWorkbookName)),
      ui, report);
}

bool CcreatePCStableClick(ProgramState& state, common::UiPort& ui,
                          const std::optional<fs::path>& file, diagnosis::ImportReport& report) {
  return diagnosis::ImportPcsMapping(
      MasterContextOf(state), file.value_or(InProgramFolder(state, diagnosis::kPcsMappingName)), ui,
      report);
}

bool CsetLongDXClick(ProgramState& state, common::UiPort& ui, diagnosis::ImportReport& report) {
  return diagnosis::ApplyChronicRanges(MasterContextOf(state), ui, report);
}

bool CDXokClick(ProgramState& state, DxPage& page, common::UiPort& ui) {
  return diagnosis::ConfirmGroup(MasterContextOf(state), page, ui);
}

int CDXgetallICDheadClick(ProgramState& state, DxPage& page, common::UiPort& ui) {
  return diagnosis::TakeRowsByIcdHead(MasterContextOf(state), page, ui);
}

int CDXgetAllSnameClick(ProgramState& state, DxPage& page, common::UiPort& ui) {
  return diagnosis::TakeRowsBySname(MasterContextOf(state), page, ui);
}

void CDXpreViewClick(ProgramState& state, DxPage& page, common::UiPort& ui) {
  diagnosis::Preview(MasterContextOf(state), page, ui);
}

}  // namespace hisconv::app
