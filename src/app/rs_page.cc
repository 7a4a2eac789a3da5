/*
 * Converts the conversion page's folder texts and the program folder into the path bundle the
 * conversion steps take.
 */
#include "app/rs_page.h"

#include "app/program_state.h"
#include "common/text.h"

namespace hisconv::app {

common::ConversionFolders FoldersOf(const ProgramState& state, const RsPage& page) {
  common::ConversionFolders folders;
  folders.program_folder = common::PathFromText(state.ProgramFolder);
  folders.source_folder = common::PathFromText(page.CRSdir);
  folders.clinic_folder = common::PathFromText(page.ClinicFolder);
  // The target root comes from CRSorvDir, through TargetRoot.
  folders.target_root = common::PathFromText(page.TargetRoot());
  folders.vornelo_folder = common::PathFromText(page.VorneloFolder);
  folders.data_ini = common::PathFromText(page.DataIniPath);
  return folders;
}

}  // namespace hisconv::app
