// Locate speed on the clinic database tables the chart conversion looks up once per visit:
// MX by Tname and by INSUcode, DX by refText and by ICD10; and the row filter that builds the
// order sets (one per diagnosis and group number).
//
// Usage: jet_locate_bench [ROWS] [LOCATES]   (defaults 20000 rows per table, 100000 locates)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_util.h"
#include "data/jet_database.h"

namespace {

using Clock = hisconv::bench::SteadyClock;
using hisconv::bench::Seconds;

// Zero-pads to six digits, for example Code("AC", 42) gives AC000042.
std::string Code(const char* prefix, int n) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%s%06d", prefix, n);
  return buffer;
}

}  // namespace

int main(int argc, char** argv) {
  using hisconv::data::JetDatabase;
  using hisconv::data::Recordset;
  int rows = argc > 1 ? std::atoi(argv[1]) : 20000;
  int locates = argc > 2 ? std::atoi(argv[2]) : 100000;
  hisconv::bench::ScratchFolder folder("jet_locate_bench");
  std::filesystem::path path = folder / "OPD.mdb";

  // The build time covers creating the file, both tables and all appends. The block closes this
  // handle before the database is opened again below.
  auto start = Clock::now();
  {
    JetDatabase db = JetDatabase::Create(path);
    db.Execute(
        "CREATE TABLE MX (INSUcode TEXT(12), Tname TEXT(20), Sname TEXT(26), "
        "cost CURRENCY, common INTEGER)");
    db.Execute(
        "CREATE TABLE DX (ICD10 TEXT(10), refText TEXT(20), Sname TEXT(40), "
        "common YESNO)");
    Recordset mx = db.OpenTable("MX");
    Recordset dx = db.OpenTable("DX");
    for (int i = 0; i < rows; ++i) {
      mx.Append();
      mx.SetText("INSUcode", Code("AC", i));
      mx.SetText("Tname", Code("D", i));
      mx.SetText("Sname", "item");
      mx.SetCurrency("cost", i * 0.25);
      mx.Post();
      dx.Append();
      dx.SetText("ICD10", Code("J", i));
      dx.SetText("refText", Code("R", i));
      dx.SetBoolean("common", false);
      dx.Post();
    }
    db.Close();
  }
  double build = Seconds(start);

  start = Clock::now();
  JetDatabase db = JetDatabase::Open(path);
  Recordset mx = db.OpenTable("MX");
  Recordset dx = db.OpenTable("DX");
  double open = Seconds(start);

  start = Clock::now();
  int found = 0;
  for (int i = 0; i < locates; ++i) {
    // n runs over 0 to 1.1 × rows − 1; every n of rows or more has no row. With 20,000 rows that
    // is 2,000 of 22,000 values, about one in eleven.
    int n = (i * 7919) % (rows + rows / 10);  // about one in eleven misses
    // The four lookups take turns, so each column gets a quarter of the locates.
    switch (i % 4) {
      case 0:
        found += mx.Locate("Tname", Code("d", n));
        break;
      case 1:
        found += mx.Locate("INSUcode", Code("AC", n));
        break;
      case 2:
        found += dx.Locate("refText", Code("R", n));
        break;
      default:
        found += dx.Locate("ICD10", Code("J", n));
        break;
    }
  }
  double locate = Seconds(start);

  // Order sets: the staging rows filtered per diagnosis and group number.
  db.Execute("CREATE TABLE MXquick (INSUcode TEXT(12), DXname TEXT(40), SubSetNo INTEGER)");
  Recordset staging = db.OpenTable("MXquick");
  // Ten staging rows per diagnosis: row i belongs to diagnosis i % diagnoses.
  int diagnoses = rows / 10;
  for (int i = 0; i < rows; ++i) {
    staging.Append();
    staging.SetText("INSUcode", Code("AC", i));
    staging.SetText("DXname", Code("N", i % diagnoses));
    // Group numbers cycle 1 to 3 while the filter loop tries 1 to 8. Filters for groups 4 to 8
    // match no rows and measure the cost of an empty filter.
    staging.SetInteger("SubSetNo", 1 + i % 3);
    staging.Post();
  }
  start = Clock::now();
  std::size_t filtered_rows = 0;
  for (int d = 0; d < diagnoses; ++d) {
    for (int k = 1; k <= 8; ++k) {
      // Each staging row matches exactly one of these diagnosis and group filter strings.
      staging.SetFilter("DXname='" + Code("N", d) + "' and SubSetNo=" + std::to_string(k));
      for (; !staging.AtEnd(); staging.Next()) ++filtered_rows;
    }
  }
  double filter = Seconds(start);
  db.Close();

  std::printf("tables: MX and DX with %d rows each\n", rows);
  std::printf("build (append+post, one transaction): %.3f s\n", build);
  std::printf("open both tables: %.3f s\n", open);
  std::printf(
      "%d locates (%d found): %.3f s, %.2f us each (first locate per column builds its "
      "index)\n",
      locates, found, locate, locate * 1e6 / locates);
  std::printf("%d filters on %d staging rows (%zu rows passed): %.3f s\n", diagnoses * 8, rows,
              filtered_rows, filter);
  return 0;
}
