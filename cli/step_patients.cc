// `hisconv convert --steps patients`: the button 製作病人資料.

#include "app/patient_step.h"
#include "cli/convert_steps.h"

namespace hisconv::cli {
namespace {

const ConvertStepRegistrar kPatientsStep(
    {"patients", "製作病人資料: S\\PATDB.DBF into the patient files, DUPID, InitBak",
     app::CRScreateAntClick});

}  // namespace
}  // namespace hisconv::cli
