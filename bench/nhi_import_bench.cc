// Loading the NHI drug list into MX.mdb: a list of 50,000 rows in the 20-column CSV form (codes
// with one to four price periods each) written by the sample's list writer, loaded into a copy
// of the generated MX.mdb, then loaded again over itself (every code replaced).
//
// Usage: nhi_import_bench [PROGRAM_FOLDER] [ROWS]
//   PROGRAM_FOLDER holds the generated program files (default: the build folder above this
//   executable); 50000 rows by default.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/program_files.h"
#include "bench_util.h"
#include "common/clock.h"
#include "common/date_time.h"
#include "reference/mx_loader.h"
#include "sample/nhi_lists_writer.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using hisconv::bench::CpuSeconds;
  using hisconv::bench::Seconds;
  using hisconv::bench::SteadyClock;
  const fs::path bin =
      argc > 1 ? fs::path(argv[1]) : hisconv::app::ExecutableFolder().parent_path();
  const std::size_t rows = argc > 2 ? static_cast<std::size_t>(std::atol(argv[2])) : 50000;
  hisconv::bench::ScratchFolder scratch("nhi_import_bench");
  const fs::path list = scratch / "drug_items.csv";
  const fs::path mx = scratch / "MX.mdb";
  fs::copy_file(bin / "MX.mdb", mx);

  auto start = SteadyClock::now();
  const std::size_t codes = hisconv::sample::WriteSyntheticDrugList(list, rows, 1);
  const double write_s = Seconds(start);
  const double list_mib = static_cast<double>(fs::file_size(list)) / 1048576.0;

  hisconv::common::FixedClock clock(*hisconv::common::TryEncodeDate(2026, 12, 12) + 0.5);
  std::printf("list: %zu rows, %zu codes, %.1f MiB, written in %.2f s\n", rows, codes, list_mib,
              write_s);
  std::printf("cat of the list: %.3f s\n", hisconv::bench::TimeCat({list}));
  bool ok = true;
  for (const char* pass : {"into the shipped MX.mdb", "again (every code replaced)"}) {
    start = SteadyClock::now();
    const double cpu = CpuSeconds();
    hisconv::reference::NhiLoadReport report = hisconv::reference::LoadNhiLists(
        mx, {{list, hisconv::reference::NhiListKind::kDrugs}}, clock);
    const double wall = Seconds(start);
    // Every code lands in medicine or Vaccine; smoking-cessation drugs also in QuitSmoke.
    std::size_t loaded = 0;
    std::string tables;
    for (const auto& t : report.tables) {
      if (t.table != "QuitSmoke") loaded += t.codes;
      tables += " " + t.table + " " + std::to_string(t.codes);
    }
    ok = ok && loaded == codes && report.skipped.empty();
    std::printf("load %s: %.3f s wall, %.3f s CPU (%.0f rows/s);%s; %zu skipped\n", pass, wall,
                CpuSeconds() - cpu, static_cast<double>(rows) / wall, tables.c_str(),
                report.skipped.size());
  }
  std::printf("MX.mdb %.1f MiB, peak memory %.0f MiB\n",
              static_cast<double>(fs::file_size(mx)) / 1048576.0,
              hisconv::bench::PeakRssMegabytes());
  return ok ? 0 : 1;
}
