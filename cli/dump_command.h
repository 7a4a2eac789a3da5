#ifndef HISCONV_CLI_DUMP_COMMAND_H_
#define HISCONV_CLI_DUMP_COMMAND_H_

// `hisconv dump KIND ...`: each kind of file registers itself here with a static
// DumpRegistrar in its own file (cli/cmd_dump_<kind>.cc), as commands do with
// CommandRegistrar. Output is JSON Lines in UTF-8: one object per record.
//
// Value conventions shared by every dump: texts (cp950 in the files) are written as UTF-8;
// a text that is not valid cp950 also gets "<key>_hex" with its raw bytes; a date-time is
// written as ISO text ("2026-12-12 10:00:00.000", null for 0) under its key and as the raw
// day count under "<key>_days".

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/json.h"

namespace hisconv::cli {

struct DumpKind {
  std::string_view name;   // "patients", "visits", …
  std::string_view usage;  // "dump patients FOLDER [--number N]"
  // Arguments after the kind; writes JSON lines to `out`; returns the exit status.
  int (*run)(const std::vector<std::string>& argv, std::ostream& out);
};

class DumpRegistrar {
 public:
  explicit DumpRegistrar(const DumpKind& kind);
};

const std::vector<DumpKind>& DumpKinds();

// `cp950` under `key` as UTF-8, plus "<key>_hex" when it is not valid cp950.
void AddText(JsonObject& object, std::string_view key, std::string_view cp950);
// A date-time: ISO text (null for 0 and for values outside the calendar) and "<key>_days".
void AddDateTime(JsonObject& object, std::string_view key, double days);
// A float32 field by its shortest decimal form.
void AddFloat(JsonObject& object, std::string_view key, float value);
// Bytes as lower-case hex.
std::string HexText(std::string_view bytes);

}  // namespace hisconv::cli

#endif  // HISCONV_CLI_DUMP_COMMAND_H_
