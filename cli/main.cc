// hisconv: the command line of the conversion tool.
//
// Exit status: 0 success, 1 bad input or a failed operation (one line on stderr naming the file
// and what is wrong), 2 wrong usage.

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "common/error.h"

namespace {

// Commands appear in the order Commands() gives them. Each name is padded to at least 12
// characters and always gets two spaces before its summary, e.g. "dump" gets 8 spaces and a
// 14-character name gets 2.
void PrintHelp(std::ostream& out) {
  out << "hisconv " HISCONV_VERSION " - moves a 耀聖 clinic into the 澄岳 data layout\n\n"
      << "usage: hisconv COMMAND [ARGS...]\n"
      << "       hisconv --version | --help\n\n"
      << "commands:\n";
  for (const auto& c : hisconv::cli::Commands()) {
    std::string name(c.name);
    name.resize(std::max<std::size_t>(name.size() + 2, 12), ' ');
    out << "  " << name << c.summary << "\n";
  }
  out << "\n'hisconv COMMAND --help' shows a command's usage.\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // No arguments at all is wrong usage: help goes to stderr with status 2, whereas an explicit
  // --help prints to stdout with status 0.
  if (args.empty()) {
    PrintHelp(std::cerr);
    return 2;
  }
  if (args[0] == "--version") {
    std::cout << "hisconv " HISCONV_VERSION "\n";
    return 0;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    PrintHelp(std::cout);
    return 0;
  }
  const hisconv::cli::Command* command = nullptr;
  for (const auto& c : hisconv::cli::Commands()) {
    // The loop does not stop at a match, so if two commands share a name the later one is run.
    if (c.name == args[0]) command = &c;
  }
  if (command == nullptr) {
    std::cerr << "hisconv: unknown command \"" << args[0] << "\" (see hisconv --help)\n";
    return 2;
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  // Only --help or -h directly after the command name is caught here; later in the arguments it
  // reaches the command's own parser.
  if (!rest.empty() && (rest[0] == "--help" || rest[0] == "-h")) {
    std::cout << "usage: " << command->usage << "\n";
    return 0;
  }
  try {
    return command->run(rest);
  } catch (const hisconv::cli::UsageError& e) {
    std::cerr << "hisconv " << command->name << ": " << e.what() << "\nusage: " << command->usage
              << "\n";
    return 2;
  } catch (const hisconv::Error& e) {
    std::cerr << "hisconv " << command->name << ": " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "hisconv " << command->name << ": " << e.what() << "\n";
    return 1;
  }
}
