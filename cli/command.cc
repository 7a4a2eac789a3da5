/*
 * Parses command-line arguments into named options and positionals, and keeps the process-wide
 * list of commands. Each command's run function builds an Args from its argv, naming its
 * value-less flags, then calls CheckKnown before reading options with Get or GetInt. The registrar
 * each command file declares adds its command to the list, sorted by name, during static
 * initialisation.
 */
#include "cli/command.h"

#include <algorithm>

namespace hisconv::cli {

// An argument longer than "--" that starts with it is an option. "--a=b" sets a to b, a declared
// flag is set to empty, and any other option takes the next argument, even one that starts with
// "--". A repeated option keeps its last value, and a bare "--" or "-x" is a positional.
Args::Args(const std::vector<std::string>& argv, const std::set<std::string>& flags) {
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a.size() > 2 && a.rfind("--", 0) == 0) {
      std::string name = a.substr(2);
      std::size_t eq = name.find('=');
      if (eq != std::string::npos) {
        options_[name.substr(0, eq)] = name.substr(eq + 1);
      } else if (flags.count(name)) {
        options_[name] = "";
      } else if (i + 1 < argv.size()) {
        options_[name] = argv[++i];
      } else {
        throw UsageError("option --" + name + " needs a value");
      }
    } else {
      positionals_.push_back(a);
    }
  }
}

const std::string& Args::Positional(std::size_t index, std::string_view what) const {
  if (index >= positionals_.size()) throw UsageError("missing " + std::string(what));
  return positionals_[index];
}

std::optional<std::string> Args::Get(const std::string& name) const {
  auto it = options_.find(name);
  if (it == options_.end()) return std::nullopt;
  return it->second;
}

// The whole text must be a number: "12" gives 12. "12x" parses only two characters, and "x" or an
// out-of-range value throws inside stoll; all of these end in the same usage error.
std::optional<long long> Args::GetInt(const std::string& name) const {
  std::optional<std::string> text = Get(name);
  if (!text) return std::nullopt;
  try {
    std::size_t used = 0;
    long long v = std::stoll(*text, &used);
    if (used == text->size()) return v;
  } catch (const std::exception&) {
  }
  throw UsageError("option --" + name + " needs a whole number, not \"" + *text + "\"");
}

// Any unknown option is refused first, then the first surplus positional is named in the error.
void Args::CheckKnown(const std::set<std::string>& known, std::size_t max_positionals) const {
  for (const auto& [name, value] : options_) {
    if (!known.count(name)) throw UsageError("unknown option --" + name);
  }
  if (positionals_.size() > max_positionals) {
    throw UsageError("unexpected argument \"" + positionals_[max_positionals] + "\"");
  }
}

namespace {
// A function-local static, so the list exists before the first registrar of any file uses it,
// whatever the order of static initialisation.
std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}
}  // namespace

// lower_bound by name keeps the list sorted in any initialisation order; a duplicate name is
// inserted before the existing entry.
CommandRegistrar::CommandRegistrar(const Command& command) {
  auto& commands = Registry();
  auto at = std::lower_bound(commands.begin(), commands.end(), command,
                             [](const Command& a, const Command& b) { return a.name < b.name; });
  commands.insert(at, command);
}

const std::vector<Command>& Commands() { return Registry(); }

}  // namespace hisconv::cli
