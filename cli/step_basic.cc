// `hisconv convert --steps basic`: the 製作基本資料及OPD.MDB button.

#include "app/basic_data_step.h"
#include "cli/convert_steps.h"

namespace hisconv::cli {
namespace {

const ConvertStepRegistrar kStep({"basic",
                                  "製作基本資料及OPD.MDB: KESTRO.INI, OPD.mdb, PERSONAL.mdb, "
                                  "ANTCHECK.MDB, MEMBER.SCR and the clinic's data.ini settings",
                                  app::CRSmakeMXClick});

}  // namespace
}  // namespace hisconv::cli
