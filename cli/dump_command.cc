/*
 * Keeps the dump kinds that static DumpRegistrar objects register, sorted by name, and supplies
 * the helpers every dump uses to put cp950 texts, day-count date-times and float32 values into a
 * JsonObject.
 */
#include "cli/dump_command.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/date_time.h"
#include "common/text.h"

namespace hisconv::cli {

namespace {
// A function-local static is built on first use, so it exists whichever file's static registrar
// runs first.
std::vector<DumpKind>& Registry() {
  static std::vector<DumpKind> kinds;
  return kinds;
}
}  // namespace

DumpRegistrar::DumpRegistrar(const DumpKind& kind) {
  auto& kinds = Registry();
  // lower_bound on the name keeps the list sorted whatever order the files' statics run in; a
  // duplicate name goes in before the existing entry.
  auto at = std::lower_bound(kinds.begin(), kinds.end(), kind,
                             [](const DumpKind& a, const DumpKind& b) { return a.name < b.name; });
  kinds.insert(at, kind);
}

const std::vector<DumpKind>& DumpKinds() { return Registry(); }

std::string HexText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    // High nibble then low nibble, e.g. byte 0xA4 gives "a4".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

void AddText(JsonObject& object, std::string_view key, std::string_view cp950) {
  object.Add(key, common::Cp950ToUtf8(cp950));
  if (!common::IsCp950(cp950)) object.Add(std::string(key) + "_hex", HexText(cp950));
}

void AddDateTime(JsonObject& object, std::string_view key, double days) {
  // Zero, NaN, infinity and magnitudes over 2.9e6 give null text, but the raw day count is still
  // written under "<key>_days".
  if (days == 0 || !std::isfinite(days) || std::fabs(days) > 2.9e6) {
    object.AddNull(key);
  } else {
    object.Add(key, common::FormatIsoDateTime(days));
  }
  object.AddNumber(std::string(key) + "_days", days);
}

void AddFloat(JsonObject& object, std::string_view key, float value) {
  if (!std::isfinite(value)) {
    object.AddNull(key);
    return;
  }
  char buffer[32];
  // Without a precision, to_chars gives the shortest text that reads back as the same float, e.g.
  // 0.1f gives "0.1"; AddRaw keeps it a JSON number.
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  object.AddRaw(key, std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

}  // namespace hisconv::cli
