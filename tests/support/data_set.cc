/*
 * Lays out a conversion's folders under a root for tests. Template files from HISCONV_BIN_DIR are
 * copied into the program and target folders, and empty source and clinic folders are created. The
 * ConversionFolders returned point at them.
 */
#include "support/data_set.h"

#include <string>

namespace hisconv::testing {

namespace {

void Copy(const std::filesystem::path& from, const std::filesystem::path& to) {
  // copy_file does not create folders, so the parents are made first.
  std::filesystem::create_directories(to.parent_path());
  // Overwriting lets a test call MakeDataSet again on the same root.
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace

common::ConversionFolders MakeDataSet(const std::filesystem::path& root) {
  const std::filesystem::path bin = HISCONV_BIN_DIR;
  common::ConversionFolders folders;
  folders.program_folder = root / "program";
  folders.source_folder = root / "source";
  folders.clinic_folder = root / "clinic";
  folders.target_root = root / "target";
  // Only named here; neither this folder nor data_ini is created.
  folders.vornelo_folder = root / "target" / "Vornelo" / "3501010000";
  folders.data_ini = root / "clinic" / "data.ini";
  for (const char* name : {"KESTRO.INI", "MXsetup.ini", "MX.mdb", "ICD10CM.MDB"}) {
    Copy(bin / name, folders.program_folder / name);
  }
  std::filesystem::create_directories(folders.source_folder / "Z");
  std::filesystem::create_directories(folders.clinic_folder);
  // Templates are renamed on copy, so the target holds the working names the steps expect.
  Copy(bin / "ANTCHECK_BLANK.MDB", folders.target_root / "ANTCHECK.MDB");
  Copy(bin / "OPDbak.mdb", folders.target_root / "Kestro" / "OPD.mdb");
  Copy(bin / "PERSONALbak.mdb", folders.target_root / "Kestro" / "PERSONAL.mdb");
  Copy(bin / "KESTRO.INI", folders.target_root / "Kestro" / "KESTRO.INI");
  return folders;
}

}  // namespace hisconv::testing
