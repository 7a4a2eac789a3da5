#ifndef HISCONV_TESTS_SUPPORT_RUN_HISCONV_H_
#define HISCONV_TESTS_SUPPORT_RUN_HISCONV_H_

// Runs the built `hisconv` binary (from HISCONV_BIN_DIR) so CLI tests check what a user sees:
// standard output, standard error and the exit status.

#include <string>
#include <string_view>
#include <vector>

namespace hisconv::testing {

struct CommandResult {
  int exit_code = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `hisconv` with `args` (each passed as one argument, no shell expansion) and `input` as its
// standard input, so a run never waits on the terminal and sees it is not interactive. Throws
// std::runtime_error when the binary cannot be started.
CommandResult RunHisconv(const std::vector<std::string>& args, std::string_view input = {});

}  // namespace hisconv::testing

#endif  // HISCONV_TESTS_SUPPORT_RUN_HISCONV_H_
