/*
 * Reads generated outputs back into plain structures for assertions. ReadDbf copies every record,
 * deleted ones included, into maps keyed by field name. ReadZipMember extracts one archive member,
 * and XmlElements cuts out element texts by string search. Except for OpenPath's throw, failures
 * are reported through gtest rather than thrown.
 */
#include "support/sample_reader.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "data/dbf_table.h"
#include "data/zip_archive.h"

namespace hisconv::testing {

bool DbfTable::Has(const std::string& name) const {
  return std::find(names.begin(), names.end(), name) != names.end();
}

DbfTable ReadDbf(const std::filesystem::path& path) {
  DbfTable t;
  data::DbfTable table = data::DbfTable::OpenPath(path);
  for (const auto& f : table.fields()) t.names.push_back(f.name);
  // Set before First so the loop also walks deleted records. That lets the row total be compared
  // with RecordCount.
  table.IncludeDeleted(true);
  for (table.First(); !table.Eof(); table.Next()) {
    DbfRow row;
    row.deleted = table.IsDeleted();
    for (std::size_t i = 0; i < t.names.size(); ++i) row.fields[t.names[i]] = table.Text(i);
    t.rows.push_back(std::move(row));
  }
  EXPECT_EQ(t.rows.size(), table.RecordCount()) << path;
  return t;
}

std::string ReadZipMember(const std::filesystem::path& path, const std::string& member) {
  data::ZipReader zip(path);
  const data::ZipEntry* entry = zip.FindEntry(member);
  if (entry == nullptr) {
    ADD_FAILURE() << path << " lacks " << member;
    return "";
  }
  EXPECT_EQ(entry->name, member) << path;
  return zip.ReadEntry(*entry, std::uint64_t{1} << 30);
}

std::vector<std::string> XmlElements(const std::string& xml, const std::string& tag) {
  std::vector<std::string> out;
  std::string open = "<" + tag + ">", close = "</" + tag + ">";
  // Plain search, no parsing: "<a>1</a><a>2</a>" with tag "a" gives {"1", "2"}. An open tag with
  // attributes does not match.
  for (std::size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at)) {
    std::size_t end = xml.find(close, at);
    // An element with no close tag stops the search; later elements are dropped.
    if (end == std::string::npos) break;
    out.push_back(xml.substr(at + open.size(), end - at - open.size()));
    at = end + close.size();
  }
  return out;
}

}  // namespace hisconv::testing
