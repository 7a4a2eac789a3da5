// CSV texts from outside (code lists, NHI lists): any bytes decode and split without crashing or
// are refused with an Error, and the records written back with full quoting split into the same
// records again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/error.h"
#include "data/csv_text.h"

namespace {

std::vector<std::vector<std::string>> Split(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  hisconv::data::ForEachCsvRecord(
      text, "fuzz input", [&](const hisconv::data::CsvRecord& r) { out.push_back(r.fields); });
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string text;
  try {
    text = hisconv::data::OutsideTextAsUtf8(bytes, "fuzz input");
  } catch (const hisconv::Error&) {
    return 0;
  }
  std::vector<std::vector<std::string>> rows;
  try {
    rows = Split(text);
  } catch (const hisconv::Error&) {
    return 0;  // an unclosed quote or text after a closing quote
  }
  std::string written;
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      std::string field;
      for (char c : row[i]) field += c == '"' ? std::string("\"\"") : std::string(1, c);
      written += (i ? "," : "") + ("\"" + field + "\"");
    }
    written += "\n";
  }
  if (Split(written) != rows) std::abort();
  return 0;
}
