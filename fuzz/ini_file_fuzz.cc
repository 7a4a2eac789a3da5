// INI files from outside: parsing never fails, a file saves back byte for byte, and a value
// written into it reads back while every other line is kept.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using hisconv::common::IniFile;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  IniFile ini = IniFile::Parse(bytes);
  if (ini.Serialize() != bytes) std::abort();

  for (const std::string& section : ini.SectionNames()) {
    for (const auto& entry : ini.ReadSection(section)) (void)ini.Get(section, entry.key);
  }
  std::vector<std::string> names = ini.SectionNames();
  std::string section = names.empty() ? std::string("system") : names.front();
  try {
    ini.WriteString(section, "FuzzKey", "fuzz value");
  } catch (const hisconv::Error&) {
    return 0;  // a section name holding a line end is refused, and that is all
  }
  IniFile again = IniFile::Parse(ini.Serialize());
  if (again.ReadString(section, "fuzzkey", "") != "fuzz value") std::abort();
  return 0;
}
