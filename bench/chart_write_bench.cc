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

store::NewVisit TemplateVisit() {
  store::NewVisit v;
  v.header.set_sequence_mark("0001");
  v.header.set_doctor_name("李醫師"_b5);
  v.header.set_doctor_id("A123456789");
  v.header.set_pharmacist_name("釋出處方箋"_b5);
  v.header.set_copay_code("D10");
  v.header.set_visit_flags(0x1001);
  v.header.set_case_type("01");
  v.header.set_department("01");
  v.complaint = "<主訴>咳嗽三天,有痰,喉嚨痛</主訴><PE>咽喉紅腫</PE>"_b5;
  for (const char* code : {"J00", "J209"}) {
    store::DiagnosisEntry d;
    d.set_name("急性鼻咽炎(感冒)"_b5);
    d.set_code(code);
    d.set_origin(6);
    v.diagnoses.push_back(d);
  }
  for (int i = 0; i < 6; ++i) {
    store::OrderEntry o;
    o.set_code("A0" + std::to_string(12345100 + i));
    o.set_short_name("Acetaminophen 500mg");
    o.set_dose(100);
    o.set_dose_unit("tab");
    o.set_rate_index(3000.0f);
    o.set_usage("TID");
    o.set_payment_rate(10000);
    o.set_route("PO");
    o.set_days(3);
    o.set_quantity(9.0f);
    o.set_quantity_unit("tab");
    o.set_unit_price(1.5f);
    o.set_class_word(2);
    v.orders.push_back({o, ""});
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  const long visits = argc > 1 ? std::atol(argv[1]) : 1'000'000;
  const bool own_folder = argc <= 2;
  fs::path folder =
      own_folder ? fs::temp_directory_path() / "hisconv-chart-bench" : fs::path(argv[2]);
  fs::remove_all(folder / "CHART");
  fs::create_directories(folder);

  constexpr std::int32_t kOpeningDay = 40000;
  constexpr std::int32_t kPatients = 60'000;
  const std::int32_t days_used = static_cast<std::int32_t>(visits / 500 + 1);
  const std::int32_t today = kOpeningDay + days_used;

  // Write, linking as the conversion does: patient chain heads in memory, the day index image.
  SyncAll();
  auto start = Clock::now();
  std::vector<store::VisitRef> heads(kPatients + 1);
  store::DayLinkImage days = store::DayLinkImage::ForConversion(kOpeningDay, today);
  store::ChartWriter writer = store::ChartWriter::CreateNew(folder, 0, 6'000'000);
  store::NewVisit v = TemplateVisit();
  std::uint32_t random = 12345;
  for (long i = 0; i < visits; ++i) {
    random = random * 1103515245u + 12345u;
    auto patient = static_cast<std::int32_t>(1 + (random >> 8) % kPatients);
    double time = kOpeningDay + static_cast<double>(i) / 500.0;
    store::VisitRef at = writer.position();
    v.link.set_patient_number(patient);
    v.link.set_visit_time(time);
    v.link.set_previous_visit(heads[static_cast<std::size_t>(patient)]);
    v.link.set_previous_same_day(days.LinkVisit(time, at).value_or(store::VisitRef{}));
    v.header.set_patient_number(patient);
    v.header.set_visit_time(time);
    for (auto& o : v.orders) o.entry.set_visit_time(time);
    heads[static_cast<std::size_t>(patient)] = at;
    writer.Append(v);
  }
  writer.Close();
  days.set_end_of_store(writer.position());
  days.Save(store::DayLinkPath(folder));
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
