// The order catalogue and diagnosis list of a large clinic: DRUG.DBF with 5,000 items (half of
// them NHI drugs found in the reference, some repeated codes, self-pay items) and SICK.DBF with
// 3,000 codes, against a reference of 20,000 drugs and a master of 3,500 diagnoses.
//
// Usage: order_catalogue_bench [PROGRAM_FOLDER] [DRUGS] [DIAGNOSES]
//   PROGRAM_FOLDER holds the generated program files (default: the build folder above this
//   executable); defaults 5000 drugs, 3000 diagnoses.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/program_files.h"
#include "bench_util.h"
#include "common/clock.h"
#include "common/conversion_folders.h"
#include "data/dbf_table.h"
#include "data/jet_database.h"
#include "reference/order_catalogue.h"

namespace {

namespace fs = std::filesystem;
using hisconv::bench::Seconds;
using hisconv::bench::SteadyClock;

// Code("A", 42, "100") gives "A000042100": the number is zero-padded to six digits between prefix
// and suffix, and snprintf cuts anything past 31 characters.
std::string Code(const char* prefix, int n, const char* suffix = "") {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%s%06d%s", prefix, n, suffix);
  return buffer;
}

}  // namespace

int main(int argc, char** argv) {
  using hisconv::data::DbfWriter;
  using hisconv::data::JetDatabase;
  const fs::path bin =
      argc > 1 ? fs::path(argv[1]) : hisconv::app::ExecutableFolder().parent_path();
  // std::atoi returns 0 for text that is not a number, and a count of 0 writes an empty table.
  const int drugs = argc > 2 ? std::atoi(argv[2]) : 5000;
  const int diagnoses = argc > 3 ? std::atoi(argv[3]) : 3000;
  hisconv::bench::ScratchFolder scratch("order_catalogue_bench");
  const fs::path& root = scratch.path();
  hisconv::common::ConversionFolders folders;
  folders.program_folder = root / "prog";
  folders.source_folder = root / "src";
  folders.clinic_folder = root / "clinic";
  folders.target_root = root / "target";
  folders.data_ini = folders.clinic_folder / "data.ini";
  // Drug and diagnosis tables go into the source folder's Z subfolder, and the target needs its
  // Kestro subfolder in place before the build.
  for (const fs::path& p : {folders.program_folder, folders.source_folder / "Z",
                            folders.clinic_folder, folders.target_root / "Kestro"}) {
    fs::create_directories(p);
  }
  for (const char* name :
       {"OPDbak.mdb", "PERSONALbak.mdb", "MX.mdb", "ICD10CM.MDB", "KESTRO.INI"}) {
    // std::filesystem::copy_file throws when the destination already exists, so this relies on the
    // scratch folder starting empty.
    fs::copy_file(bin / name, folders.program_folder / name);
  }

  // Setup time covers the reference inserts and both DBF writes; it is printed apart from the
  // timed build.
  auto setup_start = SteadyClock::now();
  {
    JetDatabase ref = JetDatabase::Open(folders.program_folder / "MX.mdb");
    // The 20,000 reference codes run from A000000100 to A019999100, all with the same name, price
    // and validity fields.
    for (int i = 0; i < 20000; ++i) {
      ref.Execute(
          "insert into medicine (INSUcode, Cname, ENAME, price, DXTYPE, oral, content, complex, "
          "StartDate, EndDate, ATCcode) values (?,?,?,?,?,?,?,?,?,?,?)",
          {Code("A", i, "100"), "drug", "DRUG", "1.5", "tab", "", "500MG", "N", "1050101",
           "9991231", "N02BE01"});
    }
    ref.Close();
    // MX.mdb is closed before ICD10CM.MDB is opened, so only one database is open at a time.
    JetDatabase master = JetDatabase::Open(folders.program_folder / "ICD10CM.MDB");
    // The master gets diagnoses+500 codes, Z000000 upward, so each ICD10 written to SICK.DBF below
    // has a master row.
    for (int i = 0; i < diagnoses + 500; ++i) {
      master.Execute(
          "insert into DX (ICD10, Sname, Cname, Ename, keyword, department) values (?,?,?,?,?,?)",
          {Code("Z", i), "dx " + std::to_string(i), "c", "e", "[a][b][c][d][e]", "01"});
    }
    master.Close();
  }
  {
    DbfWriter drug(folders.source_folder / "Z" / "DRUG.DBF", {{"DRUG_NO", 'C', 10},
                                                              {"DRUG_NAME", 'C', 40},
                                                              {"DRUG_1AME", 'C', 12},
                                                              {"DRUG_NO1", 'C', 20},
                                                              {"DRUG_TYPE", 'C', 2},
                                                              {"DATE3", 'C', 8},
                                                              {"UNIT", 'C', 8},
                                                              {"COST", 'N', 10, 2},
                                                              {"SALE", 'N', 10, 2},
                                                              {"C_PRICE", 'N', 10, 2},
                                                              {"WARN", 'C', 20},
                                                              {"ATC_CODE", 'C', 10},
                                                              {"NO", 'C', 10}});
    for (int i = 0; i < drugs; ++i) {
      // Every 10th item repeats the code of the one before it; every 4th has none.
      const int code_number = i % 10 == 9 ? i - 1 : i;
      const std::string code = i % 4 == 3 ? std::string("E2") : Code("A", code_number, "100");
      const std::string no = Code("D", i);
      const std::string name = "item " + std::to_string(i);
      // Code("1", 42) gives "1000042", seven characters in the eight-wide DATE3 column.
      const std::string date = Code("1", i % 100);
      // DRUG_TYPE alternates between O for even i and H for odd i, and the last column, NO, gets
      // TID except on every third item (i % 3 == 0), which gets BIDPC.
      drug.AppendRow({no, name, code, "", i % 2 ? "H" : "O", date, "TAB", "1.5", "3", "2", "", "",
                      i % 3 ? "TID" : "BIDPC"});
    }
    drug.Finish();
    DbfWriter sick(
        folders.source_folder / "Z" / "SICK.DBF",
        {{"CODE", 'C', 8}, {"ICD10", 'C', 8}, {"ENG_NAME", 'C', 60}, {"S_CODE", 'C', 3}});
    for (int i = 0; i < diagnoses; ++i) {
      const std::string code = Code("S", i);
      // Every twentieth row repeats the ICD10 of the row before it: row 19 gets Z000018, the same
      // as row 18.
      const std::string icd = Code("Z", i % 20 == 19 ? i - 1 : i);
      // Names repeat every 2000 rows, so with 3000 diagnoses, rows 2000 to 2999 share names with
      // rows 0 to 999.
      const std::string name = "name " + std::to_string(i % 2000);
      // S_CODE is 01 on rows 0, 7, 14 and so on, and blank on the rest.
      sick.AppendRow({code, icd, name, i % 7 ? "" : "01"});
    }
    sick.Finish();
  }
  const double setup = Seconds(setup_start);

  hisconv::common::FixedClock clock(46000);
  hisconv::bench::QuietUi ui;
  auto start = SteadyClock::now();
  // Only this call falls inside the printed time; ui.lines counts what it logged.
  hisconv::reference::BuildOrderDatabase(folders, clock, ui);
  const double seconds = Seconds(start);
  std::printf(
      "BuildOrderDatabase: %d DRUG.DBF items, %d SICK.DBF codes: %.3f s (%ld log lines; "
      "setup %.1f s)\n",
      drugs, diagnoses, seconds, ui.lines, setup);
  return 0;
}
