// Chart store throughput: writes visits of realistic size (2 diagnoses, 6 order lines) with the
// chart writer, linking patient and day chains as the chart conversion does, then walks every
// day chain back through the chart reader. For scale it times dd writing the same number of
// bytes to the same disk, both as buffered writes and including the flush to disk (the chart
// files fdatasync'ed, dd with conv=fdatasync); the page cache is synced before each timing.
//
// With FOLDER given the written clinic folder stays (`hisconv check FOLDER` reports it clean).
//
// usage: chart_write_bench [VISITS (default 1000000)] [FOLDER (default a new folder in /tmp)]

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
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

namespace {

namespace fs = std::filesystem;
using namespace hisconv;
using namespace hisconv::literals;
using Clock = bench::SteadyClock;
using bench::Seconds;

void SyncAll() { bench::TimeShell("sync"); }

double RunDd(const fs::path& file, std::uint64_t bytes, bool durable) {
  SyncAll();
  return bench::TimeDd(file, bytes, durable);
}

}  // namespace

int main(int argc, char** argv) {
  const long visits = argc > 1 ? std::atol(argv[1]) : 1'000'000;
  const bool own_folder = argc <= 2;
  fs::path folder =
      own_folder ? fs::temp_directory_path() / "hisconv-chart-bench" : fs::path(argv[2]);
  fs::remove_all(folder / "CHART");
  fs::create_directories(folder);

  constexpr std::int32_t kPatients = 60'000;

  // Write, linking as the conversion does: patient chain heads in memory, the day index image.
  SyncAll();
  auto start = Clock::now();
  std::vector<store::VisitRef> heads =
      bench::WriteLinkedVisits(folder, bench::RealisticVisit(), kPatients, visits, 500);
  double write_seconds = Seconds(start);
  std::uint64_t bytes = 0;
  for (const auto& [code, path] : store::ChartFiles(folder)) {
    bytes += fs::file_size(path);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ::fdatasync(fd);
      ::close(fd);
    }
  }
  double durable_seconds = Seconds(start);

  // The patient records with the heads of their chains, as the conversion finishes (timed apart:
  // dd is compared with the chart bytes only).
  auto patients_start = Clock::now();
  store::PatientFileSet patients(folder);
  for (std::int32_t n = 1; n <= kPatients; ++n) {
    store::PatientRecord r;
    r.set_number(n);
    r.set_name("王小明"_b5);
    r.set_last_visit(heads[static_cast<std::size_t>(n)]);
    patients.Save(r, "");
  }
  patients.Flush();
  double patient_seconds = Seconds(patients_start);

  // Walk every day chain back.
  store::DayLinkImage days = store::DayLinkImage::Load(store::DayLinkPath(folder));
  start = Clock::now();
  store::ChartReader reader(folder);
  long walked = 0;
  for (std::size_t k = 1; k < days.size(); ++k) {
    store::ChainEnd end = store::WalkDayChain(reader, days.record(k).visit(),
                                              [&](store::VisitRef, const store::VisitBlock&) {
                                                ++walked;
                                                return true;
                                              });
    if (!end.fault.empty()) {
      std::fprintf(stderr, "day chain fault: %s\n", end.fault.c_str());
      return 1;
    }
  }
  double read_seconds = Seconds(start);
  if (walked != visits) {
    std::fprintf(stderr, "walked %ld visits of %ld\n", walked, visits);
    return 1;
  }

  double dd_durable_seconds = RunDd(folder / "dd.bin", bytes, true);
  double dd_seconds = RunDd(folder / "dd.bin", bytes, false);

  double mb = static_cast<double>(bytes) / 1e6;
  std::printf("visits:            %ld (%.0f bytes each, %zu chart files, %.1f MB)\n", visits,
              static_cast<double>(bytes) / static_cast<double>(visits),
              store::ChartFiles(folder).size(), mb);
  auto line = [&](const char* what, double seconds, double dd) {
    std::printf("%-24s %7.2f s  %8.0f visits/s  %6.0f MB/s   dd %7.2f s  %6.0f MB/s   %.2fx dd\n",
                what, seconds, static_cast<double>(visits) / seconds, mb / seconds, dd, mb / dd,
                seconds / dd);
  };
  line("write+link (buffered)", write_seconds, dd_seconds);
  line("write+link (on disk)", durable_seconds, dd_durable_seconds);
  std::printf("%-24s %7.2f s  (%d records in %zu files)\n", "patient records", patient_seconds,
              kPatients, store::PatientFiles(folder).size());
  std::printf("%-24s %7.2f s  %8.0f visits/s\n", "day chain walk", read_seconds,
              static_cast<double>(visits) / read_seconds);

  if (own_folder) fs::remove_all(folder);
  return 0;
}
