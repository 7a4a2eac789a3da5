// The chart conversion of a generated clinic: PATIENTS patients, VISITS visits over five years
// in plut tables of 100,000 rows, their monthly detail tables and IC tables, 300 catalogue
// orders and 300 diagnoses; every visit with a complaint, two diagnoses and three to eight
// order lines. Prints the run's time beside `cat` of its input tables and `dd` of its output
// bytes, and the process's peak resident memory.
//
// usage: chart_conversion_bench [VISITS [PATIENTS]]   (default 500000 20000; the clinic goes to
// a fresh folder under $TMPDIR and is removed afterwards; OPDbak.mdb is taken from the build
// folder above this executable)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "common/clock.h"
#include "common/conversion_folders.h"
#include "common/date_time.h"
#include "common/error.h"
#include "common/files.h"
#include "common/roc_date.h"
#include "common/text.h"
#include "convert/chart_conversion.h"
#include "data/dbf_table.h"
#include "data/jet_database.h"
#include "store/patient_file.h"

namespace {

namespace fs = std::filesystem;
using hisconv::data::DbfFieldSpec;
using hisconv::data::DbfWriter;
using namespace hisconv::literals;

using hisconv::bench::Seconds;

void Write(const fs::path& path, std::string_view text) {
  hisconv::common::WriteFileAtomically(path, text);
}

// Holds the plut, xp and ic table paths in the order they were created. main sums their sizes and
// passes them to `cat`.
struct Generated {
  std::vector<fs::path> inputs;
};

Generated Generate(const hisconv::common::ConversionFolders& f, int visits, int patients,
                   double first_day) {
  Generated g;
  const fs::path source = f.source_folder;
  fs::create_directories(source / "S");
  fs::create_directories(source / "Z");
  fs::create_directories(source / "IC");
  fs::create_directories(f.vornelo_folder);
  fs::create_directories(f.target_root / "Kestro");
  // data.ini gives clinic type 01, opening date 1080101 and one doctor, with Big5 text and CRLF
  // line ends.
  Write(f.data_ini, "[system]\r\nClinicTypeNo=01\r\n開業日期=1080101\r\n[DOCTOR]\r\n"_b5 +
                        "王醫師=A111111111\r\n"_b5);
  Write(f.program_folder / "KESTRO.INI", "[MXuseMethod]\r\nASORDER=1000\r\n");
  Write(f.target_root / "Kestro" / "KESTRO.INI", "[System]\r\n");
  Write(f.program_folder / "hospbsc.txt", "x\r\n");

  {
    // Patient records 1 … patients get IDs A100000001 and up, with birth dates p % 80 years of 365
    // days before first_day. The block ends the set before the database is opened.
    hisconv::store::PatientFileSet set(f.vornelo_folder);
    for (int p = 1; p <= patients; ++p) {
      hisconv::store::PatientRecord r;
      r.set_number(p);
      r.set_national_id("A" + std::to_string(100000000 + p));
      r.set_birth_date(first_day - 365.0 * (p % 80));
      set.Save(r, "");
    }
    set.Flush();
  }
  {
    // Fills the copied OPD.mdb with 300 catalogue orders, D1000 … D1299, and 300 diagnoses, S0 …
    // S299 with ICD J0 … J299. Every order code and diagnosis that the plut rows below use falls
    // in these ranges.
    hisconv::data::JetDatabase db =
        hisconv::data::JetDatabase::Open(f.target_root / "Kestro" / "OPD.mdb");
    static const char* kClasses[] = {"oral", "oral", "topical", "inj", "OPD", "material"};
    for (int i = 0; i < 300; ++i) {
      std::string code = "D" + std::to_string(1000 + i);
      db.Execute(
          "INSERT INTO MX (Tname, INSUcode, Sname, class, INSUprice, unit, status) "
          "VALUES (?, ?, ?, ?, ?, 1, 0)",
          {code, "A" + std::to_string(100000 + i), "Drug " + std::to_string(i), kClasses[i % 6],
           1.5 + i % 7});
      db.Execute("INSERT INTO DX (refText, ICD10, Sname, Scode) VALUES (?, ?, ?, '')",
                 {"S" + std::to_string(i), "J" + std::to_string(i), "Dx " + std::to_string(i)});
    }
    db.Close();
  }
  {
    DbfWriter sick(source / "Z" / "SICK.DBF",
                   {{"CODE", 'C', 8}, {"ENG_NAME", 'C', 40}, {"ICD", 'C', 8}, {"S_CODE", 'C', 2}});
    sick.AppendRow({"S999", "Other", "R69", ""});
    sick.Finish();
  }

  // Eleven fixed fields are followed by 28 groups of four per order line, 123 fields in all. Line
  // j's drug is therefore field 11 + 4j, and texts uses the same indices.
  std::vector<DbfFieldSpec> plut = {{"CODE_F", 'C', 9}, {"DATE", 'C', 6},     {"TYPE", 'C', 1},
                                    {"BP", 'C', 3},     {"DORNAME", 'C', 10}, {"DESC1", 'C', 40},
                                    {"DESC2", 'C', 40}, {"DESC3", 'C', 40},   {"SICK_CODE", 'C', 8},
                                    {"SIC2", 'C', 8},   {"SIC3", 'C', 8}};
  for (int j = 1; j <= 28; ++j) {
    plut.push_back({"DRUG" + std::to_string(j), 'C', 10});
    plut.push_back({"NO" + std::to_string(j), 'C', 8});
    plut.push_back({"PS" + std::to_string(j), 'N', 3});
    plut.push_back({"QTY" + std::to_string(j), 'N', 6, 2});
  }
  // Thirteen fields, in the order of the values that each AppendRow below passes.
  const std::vector<DbfFieldSpec> xp = {
      {"CODE", 'C', 6},     {"REQ", 'C', 3},    {"TRANSOUT", 'C', 1},   {"BACK6", 'C', 10},
      {"DAYS", 'N', 3},     {"H_TYPE", 'C', 2}, {"KIND", 'C', 2},       {"CARD", 'C', 4},
      {"PAY_CODE", 'C', 3}, {"TYPE", 'C', 1},   {"DATE_SERNO", 'C', 7}, {"S_DAYS", 'N', 3},
      {"CARD1", 'C', 4}};
  const std::vector<DbfFieldSpec> ic = {{"CODE_F", 'C', 9}, {"DATETIME", 'C', 13}};

  // Visits in date order, 5 years from first_day; each patient's REQ counts up.
  std::vector<int> req(static_cast<std::size_t>(patients) + 1, 0);
  // A new plut table starts every 100000 visits: plut1.dbf, plut2.dbf and so on.
  const int per_table = 100000;
  const double span = 5 * 365.0;
  std::unique_ptr<DbfWriter> plut_writer;
  std::unique_ptr<DbfWriter> xp_writer;
  std::unique_ptr<DbfWriter> ic_writer;
  int month_open = -1;
  std::vector<std::string> texts(plut.size());
  std::vector<std::string_view> views(plut.size());
  static const char* kUsages[] = {"TID", "BID", "QD", "HS", "QIDX", "TIDS", "PRN"};
  for (int v = 0; v < visits; ++v) {
    if (v % per_table == 0) {
      if (plut_writer) plut_writer->Finish();
      fs::path path = source / "Z" / ("plut" + std::to_string(v / per_table + 1) + ".dbf");
      plut_writer = std::make_unique<DbfWriter>(path, plut);
      g.inputs.push_back(path);
    }
    // Visits are spread evenly over 1825 days, and the time of day is kept. With 500000 visits, v
    // = 1000 gives first_day + 3.65.
    const double day = first_day + static_cast<double>(static_cast<long long>(v) * span / visits);
    std::string roc = hisconv::common::DateToRoc(day);  // "1080101"
    hisconv::common::DateTimeParts parts = hisconv::common::DecodeDateTime(day);
    // The month key is the ROC year times 100 plus the month, so March 2019 gives 10803. The dates
    // only increase, so each month's xp and ic pair is opened once and closed when the month
    // changes.
    int month = (parts.year - 1911) * 100 + parts.month;
    if (month != month_open) {
      if (xp_writer) xp_writer->Finish();
      if (ic_writer) ic_writer->Finish();
      fs::path xp_path = source / "S" / ("xp" + std::to_string(month) + ".DBF");
      fs::path ic_path = source / "IC" / ("ic" + std::to_string(month) + ".dbf");
      xp_writer = std::make_unique<DbfWriter>(xp_path, xp);
      ic_writer = std::make_unique<DbfWriter>(ic_path, ic);
      g.inputs.push_back(xp_path);
      g.inputs.push_back(ic_path);
      month_open = month;
    }
    // Visit v goes to patient 1 + (v·7919 mod patients). The long long product keeps v·7919 from
    // overflowing int once v passes about 271000.
    const int patient = 1 + static_cast<int>((static_cast<long long>(v) * 7919) % patients);
    // Counts each patient's visits and keeps three digits, so that patient's 1000th visit gets REQ
    // 000.
    const int r = ++req[static_cast<std::size_t>(patient)] % 1000;
    char chart[16], reqt[16];
    std::snprintf(chart, sizeof chart, "%06d", patient);
    std::snprintf(reqt, sizeof reqt, "%03d", r);
    // Six-character source date: years from 100 with the decade letter.
    int year = (parts.year - 1911);
    // For ROC year 108, the letter is 'A' + (10 − 10) = 'A'; adding the digit 8 and "0101" from
    // the ROC date gives "A80101", six characters for DATE. Years 110–119 would take 'B'.
    std::string date = std::string(1, static_cast<char>('A' + (year / 10 - 10))) +
                       std::to_string(year % 10) + roc.substr(3);
    // texts is reused for every row. Without clearing it, a visit with fewer order lines would
    // carry the extra lines of the row before.
    std::fill(texts.begin(), texts.end(), std::string());
    texts[0] = std::string(chart) + reqt;
    texts[1] = date;
    texts[4] = "王醫師"_b5;
    texts[5] = "頭痛"_b5;
    texts[6] = "咳嗽 流鼻水 100 Y"_b5;
    // Two diagnoses go in SICK_CODE and SIC2, and SIC3 stays empty.
    texts[8] = "S" + std::to_string(v % 300);
    texts[9] = "S" + std::to_string((v * 7) % 300);
    // Gives 3 to 8 order lines, well within the 28 groups.
    const int lines = 3 + v % 6;
    for (int j = 0; j < lines; ++j) {
      texts[11 + 4 * j] = "D" + std::to_string(1000 + (v * 13 + j * 31) % 300);
      texts[12 + 4 * j] = kUsages[(v + j) % 7];
      texts[13 + 4 * j] = std::to_string(1 + (v + j) % 7);
      texts[14 + 4 * j] = "1.5";
    }
    // The views point into texts, so texts must stay unchanged until AppendRow has taken the row.
    for (std::size_t i = 0; i < texts.size(); ++i) views[i] = texts[i];
    plut_writer->AppendRow(views);
    // The xp row carries the same chart number and REQ. KIND is 04 on every tenth visit, and
    // PAY_CODE is 003 on every fifth visit and D10 otherwise.
    xp_writer->AppendRow({chart, reqt, "", "", "3", "01", v % 10 == 0 ? "04" : "01", "0001",
                          v % 5 == 0 ? "003" : "D10", "", "", "0", ""});
    // The ROC date plus 093000 gives 13 characters, the width of DATETIME.
    std::string when = roc + "093000";
    ic_writer->AppendRow({texts[0], when});
  }
  // Closes the last tables still open, since the loop closes a table only when it opens the next
  // one.
  if (plut_writer) plut_writer->Finish();
  if (xp_writer) xp_writer->Finish();
  if (ic_writer) ic_writer->Finish();
  return g;
}

}  // namespace

int main(int argc, char** argv) {
  const int visits = argc > 1 ? std::atoi(argv[1]) : 500000;
  const int patients = argc > 2 ? std::atoi(argv[2]) : 20000;
  hisconv::bench::ScratchFolder scratch("chart_conversion_bench");
  const fs::path& root = scratch.path();
  hisconv::common::ConversionFolders f;
  f.program_folder = root / "prog";
  f.source_folder = root / "src";
  // The clinic folder lies below the program folder, and the target, the Vornelo folder and
  // data.ini lie below the clinic folder.
  f.clinic_folder = root / "prog" / "RS" / "X";
  f.target_root = f.clinic_folder / "1131231_1";
  f.vornelo_folder = f.target_root / "Vornelo" / "X";
  f.data_ini = f.clinic_folder / "data.ini";
  try {
    fs::create_directories(f.clinic_folder);
    fs::create_directories(f.target_root / "Kestro");
    // The build folder is the parent of the executable's folder. canonical resolves a relative
    // argv[0] against the current directory.
    fs::path build = fs::canonical(fs::path(argv[0])).parent_path().parent_path();
    // The template database is copied before Generate inserts the catalogue into it.
    fs::copy_file(build / "OPDbak.mdb", f.target_root / "Kestro" / "OPD.mdb");
    const double first_day = *hisconv::common::TryEncodeDate(2019, 1, 1);
    auto gen_start = std::chrono::steady_clock::now();
    Generated g = Generate(f, visits, patients, first_day);
    std::printf("generated %d visits of %d patients in %.1f s\n", visits, patients,
                Seconds(gen_start));

    std::uint64_t input_bytes = 0;
    for (const fs::path& p : g.inputs) input_bytes += fs::file_size(p);
    // The first `cat` fills the page cache and only the second is measured, so the figure is a
    // read from memory, which is how the conversion finds the tables it was just given.
    hisconv::bench::TimeCat(g.inputs);  // warm the page cache as the run will find it
    const double cat_seconds = hisconv::bench::TimeCat(g.inputs);

    // A fixed clock at noon on 2024-12-31 gives the conversion the same "today" on every run.
    hisconv::common::FixedClock clock(*hisconv::common::TryEncodeDate(2024, 12, 31) + 0.5);
    hisconv::bench::QuietUi ui(/*print_messages=*/true);
    std::atomic<bool> stop{false};
    hisconv::convert::ChartConversionSettings settings;
    // The split date is the same as the opening date written to data.ini.
    settings.split_date = "1080101";
    auto start = std::chrono::steady_clock::now();
    hisconv::convert::ChartConversionResult result =
        hisconv::convert::ConvertCharts(f, settings, clock, ui, stop);
    const double run_seconds = Seconds(start);

    // The Vornelo folder also holds the patient files that Generate wrote, so their bytes count as
    // output.
    const std::uint64_t output_bytes = hisconv::bench::FolderBytes(f.vornelo_folder);
    // This dd is buffered, without conv=fdatasync, to match a run that does not force its output
    // to disk.
    const double dd_seconds = hisconv::bench::TimeDd(root / "dd.out", output_bytes);
    std::printf("visits written %lld, log lines %ld\n", static_cast<long long>(result.visits),
                ui.lines);
    std::printf("input %.0f MB, output %.0f MB\n", static_cast<double>(input_bytes) / 1e6,
                static_cast<double>(output_bytes) / 1e6);
    // The ratio is the run time over cat plus dd: 12 s against 2 s + 1 s prints 4.00x.
    std::printf("conversion %.2f s; cat %.2f s + dd %.2f s = %.2f s; ratio %.2fx\n", run_seconds,
                cat_seconds, dd_seconds, cat_seconds + dd_seconds,
                run_seconds / (cat_seconds + dd_seconds));
    std::printf("peak RSS %.0f MB\n", hisconv::bench::PeakRssMegabytes());
  } catch (const hisconv::Error& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
  return 0;
}
