// hisconv convert --steps charts: the 製作澄岳病歷檔 button.

#include "app/chart_step.h"
#include "cli/convert_steps.h"

namespace hisconv::cli {
namespace {

const ConvertStepRegistrar kChartStep(
    {"charts", "製作澄岳病歷檔: the source visits into chart files, DayLink.Dat and visit heads",
     app::CRSdoKestroChartClick});

}  // namespace
}  // namespace hisconv::cli
