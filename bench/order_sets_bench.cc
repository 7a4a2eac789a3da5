// Order-set build speed: TREAT.DBF lines translated against MX and DX, staged, grouped per
// diagnosis and written as MXset, MXquick and DXtoMX rows.
//
// Usage: order_sets_bench [LINES] [PROGRAM_FOLDER]
//   (defaults 10000 lines; the program files beside the build, one folder above this binary)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_util.h"
#include "common/clock.h"
#include "common/conversion_folders.h"
#include "data/dbf_table.h"
#include "data/jet_database.h"
#include "reference/order_sets.h"

namespace {

using Clock = hisconv::bench::SteadyClock;

// Numbered("AC", 7) gives "AC00007"; numbers of six or more digits widen the result instead of
// being cut.
std::string Numbered(const char* prefix, int n) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%s%05d", prefix, n);
  return buffer;
}

}  // namespace

int main(int argc, char** argv) {
  using hisconv::data::JetDatabase;
  namespace fs = std::filesystem;
  int lines = argc > 1 ? std::atoi(argv[1]) : 10000;
  // /proc/self/exe exists only on Linux; canonical resolves it to the binary's real path, and two
  // parent_path calls step from the binary to its folder and then one folder up.
  fs::path program =
      argc > 2 ? fs::path(argv[2]) : fs::canonical("/proc/self/exe").parent_path().parent_path();
  hisconv::bench::ScratchFolder scratch("order_sets_bench");
  const fs::path& root = scratch.path();

  hisconv::common::ConversionFolders folders;
  folders.program_folder = program;
  folders.source_folder = root / "source";
  folders.clinic_folder = root / "clinic";
  folders.target_root = root / "target";
  folders.data_ini = root / "clinic" / "data.ini";
  fs::create_directories(folders.source_folder / "Z");
  fs::create_directories(folders.clinic_folder);
  fs::create_directories(folders.target_root / "Kestro");
  // The blank copies are written under the live names, ANTCHECK.MDB, OPD.mdb and PERSONAL.mdb,
  // that the build opens in the target.
  fs::copy_file(program / "ANTCHECK_BLANK.MDB", folders.target_root / "ANTCHECK.MDB");
  fs::copy_file(program / "OPDbak.mdb", folders.target_root / "Kestro" / "OPD.mdb");
  fs::copy_file(program / "PERSONALbak.mdb", folders.target_root / "Kestro" / "PERSONAL.mdb");

  constexpr int kItems = 3000;
  constexpr int kDiagnoses = 600;
  {
    JetDatabase opd = JetDatabase::Open(folders.target_root / "Kestro" / "OPD.mdb");
    const char* classes[] = {"oral", "inj", "topical", "OPD", "material", "drop"};
    for (int i = 0; i < kItems; ++i) {
      // The class cycles through the six entries, unit alternates between 1 and 8, and status is 2
      // on every seventh item (i % 7 == 0).
      opd.Execute(
          "insert into MX (INSUcode, Tname, Sname, class, unit, status, INSUprice, selfprice) "
          "values (?, ?, ?, ?, ?, ?, ?, ?)",
          {Numbered("AC", i), Numbered("D", i), "item " + std::to_string(i), classes[i % 6],
           i % 2 == 0 ? 1 : 8, i % 7 == 0 ? 2 : 0, 1.25, 10.0});
    }
    for (int i = 0; i < kDiagnoses; ++i) {
      // DX row i pairs J code i with refText S code i; TREAT.DBF's SICK_CODE uses the same S
      // numbers.
      opd.Execute("insert into DX (ICD10, refText, Sname) values (?, ?, ?)",
                  {Numbered("J", i), Numbered("S", i), "diagnosis " + std::to_string(i)});
    }
    opd.Close();
  }
  {
    hisconv::data::DbfWriter treat(folders.source_folder / "Z" / "TREAT.DBF",
                                   {{"DRUG_NO", 'C', 10},
                                    {"NO", 'C', 10},
                                    {"PS", 'N', 3},
                                    {"QTY", 'N', 8, 2},
                                    {"MEMO", 'C', 40},
                                    {"SICK_CODE", 'C', 10},
                                    {"SEQ", 'N', 2}});
    const char* usages[] = {"TID", "BID", "QID", "HS", "Q8H", "tid pc"};
    for (int i = 0; i < lines; ++i) {
      std::string code = Numbered("D", (i * 7) % kItems);
      // The diagnosis changes every 16 lines and wraps after 16 × 600 = 9600 lines, so 10000 lines
      // give diagnoses 0 to 24 a second batch of lines.
      std::string sick = Numbered("S", (i / 16) % kDiagnoses);
      std::string seq = std::to_string(1 + (i / 2) % 9);
      // The usage text goes into the NO column, and every sixth line uses the lower-case, spaced
      // form "tid pc".
      treat.AppendRow({code, usages[i % 6], "3", "1.5", "", sick, seq});
    }
    treat.Finish();
  }

  hisconv::bench::QuietUi ui;
  // Unlike the other builds here, this one runs on the system clock.
  hisconv::common::SystemClock clock;
  auto start = Clock::now();
  double cpu_start = hisconv::bench::CpuSeconds();
  hisconv::reference::BuildOrderSets(folders, clock, ui);
  double seconds = hisconv::bench::Seconds(start);
  double cpu_seconds = hisconv::bench::CpuSeconds() - cpu_start;

  JetDatabase personal = JetDatabase::Open(folders.target_root / "Kestro" / "PERSONAL.mdb");
  // Each count selects the whole table and takes its record count.
  auto count = [&personal](const char* table) {
    return personal.Select(std::string("select * from ") + table).RecordCount();
  };
  std::printf(
      "order sets from %d TREAT.DBF lines: %.3f s wall, %.3f s CPU "
      "(%zu MXset, %zu MXquick, %zu DXtoMX, %ld log lines)\n",
      lines, seconds, cpu_seconds, count("MXset"), count("MXquick"), count("DXtoMX"), ui.lines);
  personal.Close();
  return 0;
}
