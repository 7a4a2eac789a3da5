/*
 * Reads reference codes out of program files for the sample generator. Two readers open a file
 * read-only as an SQLite database through Connection and fetch rows by column name with
 * SelectColumns; the third scans a quoted text file line by line. ReadReferenceOrders walks four
 * tables in a fixed order and sorts each table's rows by code before appending them, so its result
 * is grouped by table. ReadMasterDiagnosisCodes returns sorted, distinct codes, ready for binary
 * search, while ReadHospitalCodes keeps file order. A path that is not a regular file gives an
 * empty list.
 */
#include "sample/program_codes.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "common/files.h"
#include "common/text.h"

namespace hisconv::sample {

namespace {

// A read-only connection that closes itself; nullptr when the file is absent or not SQLite.
struct Connection {
  // Stays nullptr unless the open succeeded, and that is the only failure signal the readers test;
  // sqlite3_close accepts nullptr, so the destructor needs no check.
  sqlite3* db = nullptr;
  explicit Connection(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return;
    // sqlite3_open_v2 can hand back a handle even when it fails, so the handle is closed here
    // before it is reset.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      db = nullptr;
    }
  }
  ~Connection() { sqlite3_close(db); }
  // Two copies would close the same handle twice, so copying is deleted.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
};

// Rows of "select * from <table>" as texts of the named columns (UTF-8 as stored); a column that
// the table lacks reads as empty. nullopt when the table cannot be read.
std::optional<std::vector<std::vector<std::string>>> SelectColumns(
    sqlite3* db, const std::string& table, const std::vector<std::string>& names) {
  sqlite3_stmt* stmt = nullptr;
  // The table name is one of this file's constants, never data.
  std::string sql = "select * from \"" + table + "\"";
  // Preparing fails for a table the database lacks, and the caller then skips that table.
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::nullopt;
  }
  // index[n] is the result column of names[n], or -1 when the table lacks it; the first
  // case-insensitive match wins. Example: names {"INSUcode", "price"} against columns (id,
  // insucode, PRICE) give {1, 2}.
  std::vector<int> index(names.size(), -1);
  int columns = sqlite3_column_count(stmt);
  for (std::size_t n = 0; n < names.size(); ++n) {
    for (int c = 0; c < columns; ++c) {
      const char* col = sqlite3_column_name(stmt, c);
      if (col != nullptr && common::EqualsIgnoreCase(col, names[n])) {
        index[n] = c;
        break;
      }
    }
  }
  std::vector<std::vector<std::string>> rows;
  // Stepping ends at SQLITE_DONE and at any error alike, and the rows read so far are returned.
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<std::string> row(names.size());
    for (std::size_t n = 0; n < names.size(); ++n) {
      if (index[n] < 0) continue;
      const unsigned char* text = sqlite3_column_text(stmt, index[n]);
      // A NULL value reads as empty, just like a column the table lacks.
      if (text != nullptr) row[n] = reinterpret_cast<const char*>(text);
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  return rows;
}

std::string TrimCopy(std::string_view text) { return std::string(common::Trim(text)); }

}  // namespace

std::vector<ReferenceOrder> ReadReferenceOrders(const std::filesystem::path& mx_mdb) {
  std::vector<ReferenceOrder> out;
  Connection conn(mx_mdb);
  if (conn.db == nullptr) return out;
  for (const char* table : {"medicine", "OPD", "material", "Vaccine"}) {
    auto rows = SelectColumns(conn.db, table, {"INSUcode", "price", "ENAME", "Cname", "DXtype"});
    if (!rows) continue;
    std::vector<ReferenceOrder> part;
    for (const auto& r : *rows) {
      ReferenceOrder o;
      o.table = table;
      o.code = TrimCopy(r[0]);
      // Blank codes and codes longer than 12 bytes are dropped.
      if (o.code.empty() || o.code.size() > 12) continue;
      // strtod yields 0 for an empty or non-numeric price, and the catalogue later treats a price
      // of 0 or less as none.
      o.price = std::strtod(r[1].c_str(), nullptr);
      // The English name is used; the Chinese name only when the English one is blank.
      std::string name = TrimCopy(r[2]).empty() ? TrimCopy(r[3]) : TrimCopy(r[2]);
      o.name = common::Utf8ToCp950(name);
      o.dosage_form = common::Utf8ToCp950(TrimCopy(r[4]));
      part.push_back(std::move(o));
    }
    // Sorting is by code alone and within one table, so the tables keep the loop's order in the
    // result.
    std::sort(part.begin(), part.end(),
              [](const ReferenceOrder& a, const ReferenceOrder& b) { return a.code < b.code; });
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

std::vector<std::string> ReadMasterDiagnosisCodes(const std::filesystem::path& icd10cm_mdb) {
  std::vector<std::string> out;
  Connection conn(icd10cm_mdb);
  if (conn.db == nullptr) return out;
  auto rows = SelectColumns(conn.db, "DX", {"ICD10"});
  if (!rows) return out;
  for (const auto& r : *rows) {
    std::string code = TrimCopy(r[0]);
    if (!code.empty()) out.push_back(code);
  }
  // Sorted and made distinct so that callers can binary_search the list.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> ReadHospitalCodes(const std::filesystem::path& hospbsc_txt) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(hospbsc_txt, ec)) return out;
  std::ifstream in(hospbsc_txt, std::ios::binary);
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (first) {  // the header line
      first = false;
      continue;
    }
    // Data values are quoted: "1","0101090517","name",...; the code is the second value.
    std::size_t q1 = line.find("\",\"");
    if (q1 == std::string::npos) continue;
    std::size_t start = q1 + 3;
    std::size_t end = line.find('"', start);
    if (end == std::string::npos) continue;
    std::string code = line.substr(start, end - start);
    // Only values of exactly ten characters are kept; the header line was skipped above.
    if (code.size() == 10) out.push_back(code);
  }
  return out;
}

}  // namespace hisconv::sample
