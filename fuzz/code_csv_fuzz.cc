// CSV code lists from outside: any bytes decode and split without crashing, and the records
// written back with full quoting split into the same records again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/error.h"
#include "diagnosis/code_file.h"

namespace {

std::vector<std::vector<std::string>> Split(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  hisconv::diagnosis::ReadCsvRows(text, [&](const std::vector<hisconv::data::Cell>& cells) {
    std::vector<std::string> row;
    for (const auto& c : cells) row.push_back(std::get<std::string>(c));
    out.push_back(std::move(row));
  });
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string text;
  try {
    text = hisconv::diagnosis::TextAsUtf8(bytes, "fuzz input");
  } catch (const hisconv::Error&) {
    return 0;
  }
  auto rows = Split(text);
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
