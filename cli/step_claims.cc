// `hisconv convert --steps claims`: the 用健保申報檔修正病歷 button.

#include "app/claims_step.h"
#include "cli/convert_steps.h"

namespace hisconv::cli {
namespace {

const ConvertStepRegistrar kStep(
    {"claims", "用健保申報檔修正病歷: corrects the charts from the claim archives",
     app::CRSfixbyINSUClick});

}  // namespace
}  // namespace hisconv::cli
