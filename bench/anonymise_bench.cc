// The anonymiser on a converted set of realistic size: patient records with names, IDs,
// telephones, addresses and notes (some long), visits of 2 diagnoses and 6 order lines linked
// by patient and by day, the date index and PTdata.ind beside the clinic folder. For scale it
// times `cp -r` of the same folder (reading and writing its bytes once), also followed by
// `sync`, since the anonymiser syncs its staging before it swaps it in. The page cache is synced
// before each timing.
//
// usage: anonymise_bench [PATIENTS (default 20000)] [VISITS (default 500000)] [ROUNDS (3)]

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "common/text.h"
#include "store/chart_file.h"
#include "store/day_link.h"
#include "store/patient_file.h"
#include "store/patient_index.h"
#include "store/store_check.h"
#include "tools/anonymiser.h"

namespace {

namespace fs = std::filesystem;
using namespace hisconv;
using namespace hisconv::literals;
using Clock = bench::SteadyClock;
using bench::Seconds;

void WriteSet(const fs::path& folder, std::int32_t patients, long visits) {
  // A pharmacist of the clinic (rewritten) and a referral text after the last order.
  store::NewVisit visit = bench::RealisticVisit();
  visit.header.set_pharmacist_name("陳藥師"_b5);
  visit.header.set_pharmacist_id("B223456789");
  visit.orders.back().entry.set_class_word(0x210);
  visit.orders.back().text = "<醫院>台大醫院</醫院><科別>耳鼻喉科</科別>"_b5;
  std::vector<store::VisitRef> heads =
      bench::WriteLinkedVisits(folder, visit, patients, visits, 200);

  const std::string surnames[] = {"王"_b5, "陳"_b5, "林"_b5, "張"_b5, "李"_b5, "許"_b5};
  const std::string given[] = {"小明"_b5, "大文"_b5, "美玲"_b5, "志豪"_b5, "功蓋"_b5};
  store::PatientFileSet set(folder);
  for (std::int32_t n = 1; n <= patients; ++n) {
    store::PatientRecord r;
    r.set_number(n);
    char id[16];
    std::snprintf(id, sizeof id, "%c%d%08d", 'A' + n % 26, 1 + n % 2, n * 7919 % 100000000);
    r.set_national_id(id);
    r.set_name(surnames[n % 6] + given[n % 5]);
    r.set_birth_date(20000 + n % 20000);
    r.set_sex(n % 2 ? 'M' : 'F');
    r.set_telephone("04-2" + std::to_string(2000000 + n));
    r.set_mobile("0912" + std::to_string(100000 + n));
    r.set_address("台中市西屯區台灣大道三段"_b5 + std::to_string(n) + "號"_b5);
    r.set_last_visit(heads[static_cast<std::size_t>(n)]);
    std::string note = n % 10 == 0 ? std::string(300, 'n') : "<HA>盤尼西林過敏</HA>"_b5;
    set.Save(r, note);
  }
  set.Flush();
}

}  // namespace

int main(int argc, char** argv) {
  const auto patients = static_cast<std::int32_t>(argc > 1 ? std::atol(argv[1]) : 20000);
  const long visits = argc > 2 ? std::atol(argv[2]) : 500000;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  bench::ScratchFolder scratch("hisconv-anonymise-bench");
  const fs::path vornelo = scratch / "Vornelo";
  const fs::path folder = vornelo / "3501200000";
  fs::create_directories(folder);

  auto start = Clock::now();
  WriteSet(folder, patients, visits);
  bench::QuietUi quiet;
  store::BuildPatientIndex(folder, vornelo / "PTdata.ind", quiet);
  std::printf("set written in %.1f s: %d patients, %ld visits, %zu chart files, %.1f MB\n",
              Seconds(start), patients, visits, store::ChartFiles(folder).size(),
              static_cast<double>(bench::FolderBytes(folder)) / 1e6);

  // On a shared machine one timing says little: each figure is the best of ROUNDS, the three
  // measured in turn. Each round anonymises the result of the one before (the same work) and
  // removes the backup it made.
  tools::AnonymiseOptions options;
  options.seed = 1;
  options.now = 46368.5;
  std::atomic<bool> stop{false};
  bench::QuietUi ui;
  // Where the time goes: printed per phase when HISCONV_BENCH_PHASES is set.
  auto phase_start = Clock::now();
  if (std::getenv("HISCONV_BENCH_PHASES") != nullptr) {
    options.checkpoint = [&](std::string_view point) {
      if (point.rfind("staging:", 0) == 0 && point.find("PtData") == std::string_view::npos) return;
      std::printf("  %-20s %.2f s\n", std::string(point).c_str(), Seconds(phase_start));
    };
  }
  const std::string copy = "cp -r '" + folder.string() + "' '" + (scratch / "copy").string() + "'";
  struct Best {
    double wall = 1e300, cpu = 1e300;
    void Take(double w, double c) {
      wall = std::min(wall, w);
      cpu = std::min(cpu, c);
    }
  } cp, cp_sync, anonymise;
  for (int round = 0; round < rounds; ++round) {
    bench::TimeShell("sync");
    double child_cpu = bench::ChildCpuSeconds();
    double wall = bench::TimeShell(copy);
    cp.Take(wall, bench::ChildCpuSeconds() - child_cpu);
    fs::remove_all(scratch / "copy");
    bench::TimeShell("sync");
    child_cpu = bench::ChildCpuSeconds();
    wall = bench::TimeShell(copy + " && sync");
    cp_sync.Take(wall, bench::ChildCpuSeconds() - child_cpu);
    fs::remove_all(scratch / "copy");

    bench::TimeShell("sync");
    const double cpu_before = bench::CpuSeconds();
    phase_start = start = Clock::now();
    tools::AnonymiseReport report = tools::AnonymiseClinicFolder(folder, options, stop, ui);
    anonymise.Take(Seconds(start), bench::CpuSeconds() - cpu_before);
    if (report.refused || report.patients != patients || report.visits != visits) {
      std::fprintf(stderr, "anonymiser refused or missed records\n");
      return 1;
    }
    fs::remove_all(report.backup_folder);
  }
  if (!store::CheckStore(folder).clean()) {
    std::fprintf(stderr, "the anonymised set does not check clean\n");
    return 1;
  }
  std::printf("best of %d rounds:\n", rounds);
  std::printf("%-16s %7.2f s  (cpu %.2f s)\n", "cp -r", cp.wall, cp.cpu);
  std::printf("%-16s %7.2f s  (cpu %.2f s)\n", "cp -r && sync", cp_sync.wall, cp_sync.cpu);
  std::printf("%-16s %7.2f s  (cpu %.2f s)  %.2fx cp -r, %.2fx cp -r && sync; cpu %.2fx cp -r\n",
              "anonymise", anonymise.wall, anonymise.cpu, anonymise.wall / cp.wall,
              anonymise.wall / cp_sync.wall, anonymise.cpu / cp.cpu);
  std::printf("peak memory %.1f MB\n", bench::PeakRssMegabytes());
  return 0;
}
