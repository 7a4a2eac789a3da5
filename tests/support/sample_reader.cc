#include "support/sample_reader.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>

#include "common/bytes.h"
#include "common/files.h"

namespace hisconv::testing {

bool DbfTable::Has(const std::string& name) const {
  return std::find(names.begin(), names.end(), name) != names.end();
}

DbfTable ReadDbf(const std::filesystem::path& path) {
  DbfTable t;
  std::vector<std::uint8_t> b = common::ReadFileBytes(path);
  if (b.size() < 33) {
    ADD_FAILURE() << path << " too short";
    return t;
  }
  std::uint32_t count = common::GetU32Le(b, 4);
  std::uint16_t header = common::GetU16Le(b, 8), record = common::GetU16Le(b, 10);
  struct Field {
    std::string name;
    std::size_t offset, length;
  };
  std::vector<Field> fields;
  std::size_t offset = 1;
  for (std::size_t d = 32; d + 32 <= header && b[d] != 0x0D; d += 32) {
    std::string name(reinterpret_cast<const char*>(&b[d]), 11);
    name.resize(name.find('\0') == std::string::npos ? 11 : name.find('\0'));
    fields.push_back({name, offset, b[d + 16]});
    offset += b[d + 16];
    t.names.push_back(name);
  }
  EXPECT_EQ(offset, record) << path;
  EXPECT_EQ(static_cast<std::size_t>(header) + count * record + 1, b.size()) << path;
  EXPECT_EQ(b.back(), 0x1A) << path;
  for (std::uint32_t r = 0; r < count && header + (r + 1) * std::size_t{record} <= b.size(); ++r) {
    const std::uint8_t* row = &b[header + r * std::size_t{record}];
    DbfRow out;
    out.deleted = row[0] == '*';
    for (const Field& f : fields) {
      std::string v(reinterpret_cast<const char*>(row + f.offset), f.length);
      v.erase(v.find_last_not_of(' ') + 1);
      out.fields[f.name] = v;
    }
    t.rows.push_back(std::move(out));
  }
  return t;
}

std::string ReadZipMember(const std::filesystem::path& path, const std::string& member) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (za == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    return "";
  }
  std::string out;
  zip_stat_t st;
  if (zip_stat(za, member.c_str(), 0, &st) == 0) {
    zip_file_t* f = zip_fopen(za, member.c_str(), 0);
    out.resize(st.size);
    if (f == nullptr || zip_fread(f, out.data(), st.size) != static_cast<zip_int64_t>(st.size)) {
      ADD_FAILURE() << "cannot read " << member << " of " << path;
    }
    if (f != nullptr) zip_fclose(f);
  } else {
    ADD_FAILURE() << path << " lacks " << member;
  }
  zip_close(za);
  return out;
}

std::vector<std::string> XmlElements(const std::string& xml, const std::string& tag) {
  std::vector<std::string> out;
  std::string open = "<" + tag + ">", close = "</" + tag + ">";
  for (std::size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at)) {
    std::size_t end = xml.find(close, at);
    if (end == std::string::npos) break;
    out.push_back(xml.substr(at + open.size(), end - at - open.size()));
    at = end + close.size();
  }
  return out;
}

}  // namespace hisconv::testing
