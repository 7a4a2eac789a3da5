#ifndef HISCONV_CLI_COMMAND_H_
#define HISCONV_CLI_COMMAND_H_

// The subcommands of `hisconv`. Each lives in its own file and registers itself with a static
// CommandRegistrar, so adding a command touches no other file.

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace hisconv::cli {

// Wrong usage: main prints the message with the command's usage and exits with status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Arguments after the command name: positionals and "--name value" / "--name=value" options.
// Flags (options without a value) must be declared to the parser.
class Args {
 public:
  // `flags` names the options that take no value; every other "--x" takes the next argument.
  Args(const std::vector<std::string>& argv, const std::set<std::string>& flags);

  const std::vector<std::string>& positionals() const { return positionals_; }
  // The positional at `index`; UsageError naming `what` when absent.
  const std::string& Positional(std::size_t index, std::string_view what) const;
  bool Has(const std::string& name) const { return options_.count(name) != 0; }
  std::optional<std::string> Get(const std::string& name) const;
  // Option parsed as an integer; UsageError when it is not one.
  std::optional<long long> GetInt(const std::string& name) const;
  // UsageError for any option not in `known` and for more positionals than `max_positionals`.
  void CheckKnown(const std::set<std::string>& known, std::size_t max_positionals) const;

 private:
  std::vector<std::string> positionals_;
  std::map<std::string, std::string> options_;
};

struct Command {
  std::string_view name;
  std::string_view summary;                          // one line for `hisconv --help`
  std::string_view usage;                            // usage lines, shown with a UsageError
  int (*run)(const std::vector<std::string>& argv);  // argv after the command name
};

class CommandRegistrar {
 public:
  explicit CommandRegistrar(const Command& command);
};

const std::vector<Command>& Commands();

}  // namespace hisconv::cli

#endif  // HISCONV_CLI_COMMAND_H_
