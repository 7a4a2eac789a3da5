// .xls workbooks from outside: opening and reading every sheet never crashes; damage ends in an
// Error. Every row of a sheet has the sheet's width.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/error.h"
#include "data/xls_workbook.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  static const fs::path file =
      fs::temp_directory_path() / ("xls_workbook_fuzz_" + std::to_string(::getpid()) + ".xls");
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    hisconv::data::XlsWorkbook book(file);
    for (std::size_t s = 0; s < book.SheetNames().size(); ++s) {
      std::optional<std::size_t> width;
      try {
        book.ReadSheet(s, [&](const std::vector<hisconv::data::Cell>& row) {
          if (!width) width = row.size();
          if (row.size() != *width) std::abort();
        });
      } catch (const hisconv::Error&) {
      }
    }
  } catch (const hisconv::Error&) {
  }
  fs::remove(file);
  return 0;
}
