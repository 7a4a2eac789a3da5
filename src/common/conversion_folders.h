#ifndef HISCONV_COMMON_CONVERSION_FOLDERS_H_
#define HISCONV_COMMON_CONVERSION_FOLDERS_H_

#include <filesystem>

namespace hisconv::common {

// The folders of one conversion as file-system paths, made from the conversion page's cp950
// folder texts (app::FoldersOf). The steps below app/ take this instead of the page, so they can
// be run and tested without it.
struct ConversionFolders {
  std::filesystem::path program_folder;  // ProgramFolder: program files, DataEdit.ini, RS/
  std::filesystem::path source_folder;   // CRSdir: the 耀聖 system's folder (S/, Z/, IC/, 02/)
  std::filesystem::path clinic_folder;   // ClinicFolder: data.ini, InitBak/, earlier builds
  std::filesystem::path target_root;     // TargetRoot (CRSorvDir): Kestro/, Vornelo/
  std::filesystem::path vornelo_folder;  // VorneloFolder: PTdata.NNN, CHART/, DayLink.Dat, ...
  std::filesystem::path data_ini;        // the clinic's data.ini, in the spelling found on disk
};

}  // namespace hisconv::common

#endif  // HISCONV_COMMON_CONVERSION_FOLDERS_H_
