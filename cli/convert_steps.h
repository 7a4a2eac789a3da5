#ifndef HISCONV_CLI_CONVERT_STEPS_H_
#define HISCONV_CLI_CONVERT_STEPS_H_

// The steps that `hisconv convert --steps` can run after the source folder has been selected:
// each is one button of the conversion page. A step registers itself from its own file with a
// static ConvertStepRegistrar, so adding one touches no other file:
//
//   const ConvertStepRegistrar kStep({"basics", "製作基本資料及OPD.MDB", RunBasics});

#include <string_view>
#include <vector>

#include "app/program_state.h"
#include "app/rs_page.h"
#include "common/ui_port.h"

namespace hisconv::cli {

// Runs the step's operation. Returns false when the operation refused to start (it has shown its
// precondition message and changed nothing); throws what the operation throws.
using ConvertStepFunction = bool (*)(app::ProgramState& state, app::RsPage& page,
                                     common::UiPort& ui);

struct ConvertStep {
  std::string_view name;     // ASCII, as given to --steps
  std::string_view summary;  // one line for the usage text (UTF-8)
  ConvertStepFunction run;
};

class ConvertStepRegistrar {
 public:
  explicit ConvertStepRegistrar(const ConvertStep& step);
};

// The registered steps, in registration order.
const std::vector<ConvertStep>& ConvertSteps();

}  // namespace hisconv::cli

#endif  // HISCONV_CLI_CONVERT_STEPS_H_
