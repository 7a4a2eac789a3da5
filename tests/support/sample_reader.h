#ifndef HISCONV_TESTS_SUPPORT_SAMPLE_READER_H_
#define HISCONV_TESTS_SUPPORT_SAMPLE_READER_H_

// Helpers for checking generated sample folders: a table read whole through the DBF engine
// (deleted rows included), a member of a zip archive, the elements of a claim XML text.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace hisconv::testing {

struct DbfRow {
  bool deleted = false;
  std::map<std::string, std::string> fields;  // trailing blanks removed
  const std::string& operator[](const std::string& name) const { return fields.at(name); }
};

struct DbfTable {
  std::vector<std::string> names;
  std::vector<DbfRow> rows;
  bool Has(const std::string& name) const;
};

// Reads `path` with data::DbfTable; throws as data::DbfTable::OpenPath.
DbfTable ReadDbf(const std::filesystem::path& path);

// The bytes of `member` in the zip archive `path`; empty with a test failure when absent.
std::string ReadZipMember(const std::filesystem::path& path, const std::string& member);

// The text of each element `tag` (with its children) in `xml`, in order.
std::vector<std::string> XmlElements(const std::string& xml, const std::string& tag);

}  // namespace hisconv::testing

#endif  // HISCONV_TESTS_SUPPORT_SAMPLE_READER_H_
