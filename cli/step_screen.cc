// `hisconv convert --steps screen`: the 篩選常用診斷及醫令 button.

#include "app/screening_step.h"
#include "cli/convert_steps.h"

namespace hisconv::cli {
namespace {

const ConvertStepRegistrar kStep({"screen",
                                  "篩選常用診斷及醫令: marks the most used diagnoses and orders "
                                  "common",
                                  app::CRSscreenMXDXClick});

}  // namespace
}  // namespace hisconv::cli
