// Walks a visit-shaped dBase table of 500,000 rows (120 fields, about 900-byte records) reading
// three fields per row by index, and compares the time with `cat FILE > /dev/null` on the same
// warm file. The chart conversion walks tables of this size once per run.
//
// usage: dbf_read_bench [ROWS]   (default 500000; the table goes to a fresh folder under $TMPDIR)

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "common/error.h"
#include "data/dbf_table.h"

namespace {

namespace fs = std::filesystem;
using hisconv::bench::Seconds;
using hisconv::data::DbfFieldSpec;
using hisconv::data::DbfTable;
using hisconv::data::DbfWriter;

std::vector<DbfFieldSpec> VisitFields() {
  std::vector<DbfFieldSpec> fields = {
      {"CODE_F", 'C', 9, 0}, {"DATE", 'C', 7, 0}, {"DORNAME", 'C', 10, 0}, {"DAYS", 'N', 3, 0}};
  const DbfFieldSpec pattern[] = {
      {"", 'C', 10, 0}, {"", 'N', 5, 0}, {"", 'C', 7, 0}, {"", 'C', 8, 0}};
  for (int i = 5; fields.size() < 120; ++i) {
    DbfFieldSpec f = pattern[i % 4];
    f.name = "F" + std::to_string(i);
    fields.push_back(f);
  }
  return fields;
}

void WriteTable(const fs::path& path, std::uint32_t rows) {
  std::vector<DbfFieldSpec> fields = VisitFields();
  DbfWriter writer(path, fields);
  std::vector<std::string> texts(fields.size());
  std::vector<std::string_view> values(fields.size());
  for (std::uint32_t r = 0; r < rows; ++r) {
    char code[16];
    std::snprintf(code, sizeof(code), "%06u%03u", (r / 3) % 1000000, r % 3 + 1);
    texts[0] = code;
    texts[1] = "1130" + std::to_string(101 + r % 28);
    texts[2] = r % 2 ? "DOCTOR A" : "DOCTOR B";
    texts[3] = std::to_string(r % 30);
    for (std::size_t i = 4; i < fields.size(); ++i) {
      texts[i] = fields[i].type == 'N' ? std::to_string((r + i) % 9999) : "V" + std::to_string(i);
    }
    for (std::size_t i = 0; i < fields.size(); ++i) values[i] = texts[i];
    writer.AppendRow(values, /*deleted=*/r % 1000 == 999);
  }
  writer.Finish();
}

// The walk the chart conversion does: every row, three fields resolved by name once.
double Walk(const fs::path& path, std::uint64_t& checksum) {
  auto start = std::chrono::steady_clock::now();
  DbfTable table = DbfTable::OpenPath(path);
  std::size_t code = table.FieldIndex("CODE_F");
  std::size_t date = table.FieldIndex("DATE");
  std::size_t days = table.FieldIndex("DAYS");
  for (table.First(); !table.Eof(); table.Next()) {
    std::string c = table.Text(code);
    std::string d = table.Text(date);
    checksum += c.size() + static_cast<unsigned char>(d.back()) +
                static_cast<std::uint64_t>(table.Integer(days));
  }
  return Seconds(start);
}

double Cat(const fs::path& path) { return hisconv::bench::TimeCat({path}); }

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t rows = argc > 1 ? static_cast<std::uint32_t>(std::stoul(argv[1])) : 500000;
  hisconv::bench::ScratchFolder folder("dbf-bench");
  fs::path path = folder / "PLUT1.DBF";
  int status = 0;
  try {
    auto start = std::chrono::steady_clock::now();
    WriteTable(path, rows);
    double write_seconds = Seconds(start);
    double megabytes = static_cast<double>(fs::file_size(path)) / 1e6;
    std::printf("table: %u rows, 120 fields, %.1f MB, written in %.2f s\n", rows, megabytes,
                write_seconds);

    Cat(path);  // warm the page cache
    double best_walk = 1e9, best_cat = 1e9;
    std::uint64_t checksum = 0;
    for (int round = 0; round < 3; ++round) {
      best_walk = std::min(best_walk, Walk(path, checksum));
      best_cat = std::min(best_cat, Cat(path));
    }
    std::printf("walk, 3 fields a row: %.3f s (%.0f MB/s)  [checksum %llu]\n", best_walk,
                megabytes / best_walk, static_cast<unsigned long long>(checksum));
    std::printf("cat FILE > /dev/null: %.3f s (%.0f MB/s)\n", best_cat, megabytes / best_cat);
    std::printf("ratio walk/cat: %.2f (target: at most 3)\n", best_walk / best_cat);
  } catch (const hisconv::Error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    status = 1;
  }
  return status;
}
