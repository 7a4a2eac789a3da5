// Converts a generated PATDB.DBF (every tenth patient a duplicate ID, every fiftieth a long
// note, every hundredth a placeholder ID) and prints the time of the whole step: the working
// copy, the patient files, data.ini and the InitBak snapshot.
//
//   build/bench/patient_conversion_bench [PATIENTS]   (default 100000)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_util.h"
#include "common/clock.h"
#include "common/conversion_folders.h"
#include "convert/patient_conversion.h"
#include "data/dbf_table.h"

namespace {

namespace fs = std::filesystem;
using hisconv::bench::Seconds;
using hisconv::bench::SteadyClock;

void WriteTable(const fs::path& path, int patients) {
  hisconv::data::DbfWriter writer(path, {{"NAME", 'C', 12},
                                         {"ID", 'C', 10},
                                         {"BIRTH", 'C', 6},
                                         {"SEX", 'C', 1},
                                         {"TEL", 'C', 15},
                                         {"ADDR", 'C', 60},
                                         {"WARN", 'C', 120},
                                         {"PASS", 'C', 60}});
  const std::string name = "\xA4\xFD\xA4\x70\xA9\xFA";  // 王小明
  const std::string address = "\xA5\x78\xA5\x5F\xA5\xAB" + std::string(30, '1');
  const std::string long_warn(110, 'w');
  // The first row written is entirely blank; patient rows follow, numbered from n = 2.
  writer.AppendRow({"", "", "", "", "", "", "", ""});
  for (int n = 2; n <= patients + 1; ++n) {
    char id[32];
    // When n is a multiple of 10, the row reuses the ID of row n-1: n = 10 takes person 9, 'A' + 9
    // = 'J', and 9 × 7919 = 71271, so rows 9 and 10 both get J000071271.
    int person = n % 10 == 0 ? n - 1 : n;
    std::snprintf(id, sizeof(id), "%c%09d", 'A' + person % 26, person * 7919 % 1000000000);
    char birth[32];
    // For n = 12, this gives 'B' (n % 3 == 0), then 2, then month 01 and day 13, so "B20113",
    // which fits the six-wide BIRTH column.
    std::snprintf(birth, sizeof(birth), "%c%d%02d%02d", n % 3 == 0 ? 'B' : '7', n % 10, 1 + n % 12,
                  1 + n % 28);
    std::string tel = (n % 2 ? "09" : "02") + std::to_string(10000000 + n);
    // Every hundredth row has a blank ID, which overrides its duplicate ID since it is also a
    // multiple of 10; every fiftieth has the 110-character WARN, and every seventh has PASS set.
    writer.AppendRow({name, n % 100 == 0 ? "" : id, birth, n % 2 ? "+" : "-", tel, address,
                      n % 50 == 0 ? long_warn : "", n % 7 == 0 ? "pass" : ""});
  }
  writer.Finish();
}

}  // namespace

int main(int argc, char** argv) {
  const int patients = argc > 1 ? std::atoi(argv[1]) : 100000;
  // A zero, negative or non-numeric count prints the usage and exits with 2 before any folder is
  // made.
  if (patients <= 0) {
    std::fprintf(stderr, "usage: patient_conversion_bench [PATIENTS]\n");
    return 2;
  }
  hisconv::bench::ScratchFolder scratch("hisconv-patient-bench");
  const fs::path& root = scratch.path();
  hisconv::common::ConversionFolders folders;
  folders.source_folder = root / "src";
  // The target and Vornelo folders nest under the clinic folder, and data.ini lies in the clinic
  // folder.
  folders.clinic_folder = root / "RS" / "3501200000";
  folders.target_root = folders.clinic_folder / "1151212_1";
  folders.vornelo_folder = folders.target_root / "Vornelo" / "3501200000";
  folders.data_ini = folders.clinic_folder / "data.ini";
  fs::create_directories(folders.source_folder / "S");
  fs::create_directories(folders.target_root);

  auto start = SteadyClock::now();
  WriteTable(folders.source_folder / "S" / "PATDB.DBF", patients);
  std::printf("generate PATDB.DBF  %d patients  %.3f s\n", patients, Seconds(start));

  hisconv::common::FixedClock clock(46000);
  hisconv::bench::QuietUi ui;
  start = SteadyClock::now();
  hisconv::convert::PatientConversionResult result =
      hisconv::convert::ConvertPatients(folders, {}, clock, ui);
  double seconds = Seconds(start);
  std::printf(
      "convert patients    %lld written, %lld duplicates, %lld generated IDs, "
      "%ld log lines  %.3f s\n",
      static_cast<long long>(result.written), static_cast<long long>(result.duplicates),
      static_cast<long long>(result.generated_ids), ui.lines, seconds);
  return 0;
}
