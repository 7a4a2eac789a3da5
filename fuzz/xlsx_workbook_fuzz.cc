// .xlsx workbooks from outside: opening and reading every sheet never crashes, hangs or grows
// without bound; damage ends in an Error. Rows come in order and never wider than XFD.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/error.h"
#include "data/xlsx_workbook.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  static const fs::path file =
      fs::temp_directory_path() / ("xlsx_workbook_fuzz_" + std::to_string(::getpid()) + ".xlsx");
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    hisconv::data::XlsxWorkbook book(file,
                                     hisconv::data::XlsxLimits{.max_part_size = 8 << 20,
                                                               .max_shared_strings = 1 << 16,
                                                               .max_shared_string_bytes = 4 << 20});
    for (std::size_t s = 0; s < book.SheetNames().size(); ++s) {
      try {
        book.ReadSheet(s, [](const std::vector<hisconv::data::Cell>& row) {
          if (row.size() > 16384) std::abort();
        });
      } catch (const hisconv::Error&) {
      }
    }
  } catch (const hisconv::Error&) {
  }
  fs::remove(file);
  return 0;
}
