/*
 * Builds the file names of the source system's serial tables from sequence and month numbers,
 * parses the month back out of an IC table's name, and passes case-insensitive lookup to
 * common::ResolveIgnoreCase.
 */
#include "source/source_files.h"

#include <cstdio>

#include "common/files.h"
#include "common/text.h"

namespace hisconv::source {

std::string VisitTableName(int n) { return "plut" + std::to_string(n) + ".dbf"; }

std::string DetailMonthKey(int roc_month) {
  char key[16];
  // Below 10000 the key is padded to four digits (9912 gives "9912", 812 gives "0812"); from 10000
  // on it has five (11301 gives "11301").
  if (roc_month < 10000) {
    std::snprintf(key, sizeof key, "%04d", roc_month % 10000);
  } else {
    std::snprintf(key, sizeof key, "%05d", roc_month);
  }
  return key;
}

std::string DetailMonthKeyOfDate(std::string_view roc_date) {
  // A text shorter than five characters is returned unchanged as the key.
  if (roc_date.size() < 5) return std::string(roc_date);
  // "0991205" gives "9912" and "1130105" gives "11301", matching DetailMonthKey for the same
  // month.
  return std::string(roc_date[0] == '0' ? roc_date.substr(1, 4) : roc_date.substr(0, 5));
}

std::string DetailTableName(std::string_view month_key) {
  return "xp" + std::string(month_key) + ".DBF";
}

std::string IcTableName(int roc_year, int month) {
  char name[32];
  std::snprintf(name, sizeof name, "ic%d%02d.dbf", roc_year, month);
  return name;
}

std::optional<int> IcTableMonth(std::string_view file_name) {
  std::string name = common::ToUpperAscii(file_name);
  if (name.size() < 6 || name.compare(0, 2, "IC") != 0 ||
      name.compare(name.size() - 4, 4, ".DBF") != 0) {
    return std::nullopt;
  }
  std::size_t end = 2;
  while (end < name.size() - 4 && end < 9 && name[end] >= '0' && name[end] <= '9') ++end;
  if (end == 2) return std::nullopt;
  return std::stoi(name.substr(2, end - 2));
}

std::string ClaimArchiveName(std::string_view month_key) {
  return std::string(month_key) + "XML.zip";
}

std::optional<std::filesystem::path> FindSourceFile(const std::filesystem::path& source_folder,
                                                    std::string_view relative) {
  return common::ResolveIgnoreCase(source_folder, relative);
}

}  // namespace hisconv::source
