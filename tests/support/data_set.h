#ifndef HISCONV_TESTS_SUPPORT_DATA_SET_H_
#define HISCONV_TESTS_SUPPORT_DATA_SET_H_

// A conversion's folders under a test folder, with the data set's databases made from the
// program's templates (HISCONV_BIN_DIR), for tests of the steps that fill them:
//   program/  KESTRO.INI, MXsetup.ini, MX.mdb, ICD10CM.MDB (copies, so tests may change them)
//   source/Z/ (empty: tests write their DBF tables)
//   clinic/   (data.ini is written by the step or the test)
//   target/   ANTCHECK.MDB, Kestro/OPD.mdb, Kestro/PERSONAL.mdb, Kestro/KESTRO.INI

#include <filesystem>

#include "common/conversion_folders.h"

namespace hisconv::testing {

common::ConversionFolders MakeDataSet(const std::filesystem::path& root);

}  // namespace hisconv::testing

#endif  // HISCONV_TESTS_SUPPORT_DATA_SET_H_
