// The anonymiser on a converted set of realistic size: patient records with names, IDs,
// telephones, addresses and notes (some long), visits of 2 diagnoses and 5 order lines linked
// by patient and by day, the date index and PTdata.ind beside the clinic folder. For scale it
// times `cp -r` of the same folder (reading and writing its bytes once), also followed by
// `sync`, since the anonymiser syncs its staging before it swaps it in. The page cache is synced
// before each timing.
//
// usage: anonymise_bench [PATIENTS (default 20000)] [VISITS (default 500000)]

#include <sys/resource.h>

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

// CPU seconds (user + system) of the finished child processes, for the shell commands.
double ChildCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_CHILDREN, &u);
  auto s = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return s(u.ru_utime) + s(u.ru_stime);
}
using namespace hisconv;
using namespace hisconv::literals;
using Clock = bench::SteadyClock;
using bench::Seconds;

store::NewVisit TemplateVisit() {
  store::NewVisit v;
  v.header.set_sequence_mark("0001");
  v.header.set_doctor_name("李醫師"_b5);
  v.header.set_doctor_id("A123456789");
  v.header.set_pharmacist_name("陳藥師"_b5);
  v.header.set_pharmacist_id("B223456789");
  v.header.set_copay_code("D10");
  v.header.set_visit_flags(0x1001);
  v.header.set_case_type("01");
  v.complaint = "<主訴>咳嗽三天,有痰,喉嚨痛</主訴><PE>咽喉紅腫</PE>"_b5;
  for (const char* code : {"J00", "J209"}) {
    store::DiagnosisEntry d;
    d.set_name("急性鼻咽炎(感冒)"_b5);
    d.set_code(code);
    d.set_origin(6);
    v.diagnoses.push_back(d);
  }
  for (int i = 0; i < 5; ++i) {
    store::OrderEntry o;
    o.set_code("A0" + std::to_string(12345100 + i));
    o.set_short_name("Acetaminophen 500mg");
    o.set_dose(100);
    o.set_usage("TID");
    o.set_quantity(9.0f);
    o.set_class_word(i == 4 ? 0x210 : 2);
    v.orders.push_back({o, i == 4 ? "<醫院>台大醫院</醫院><科別>耳鼻喉科</科別>"_b5 : ""});
  }
  return v;
}

void WriteSet(const fs::path& folder, std::int32_t patients, long visits) {
  constexpr std::int32_t kOpeningDay = 40000;
  const auto today = static_cast<std::int32_t>(kOpeningDay + visits / 200 + 1);
  std::vector<store::VisitRef> heads(static_cast<std::size_t>(patients) + 1);
  store::DayLinkImage days = store::DayLinkImage::ForConversion(kOpeningDay, today);
  store::ChartWriter writer = store::ChartWriter::CreateNew(folder, 0, 6'000'000);
  store::NewVisit v = TemplateVisit();
  std::uint32_t random = 12345;
  for (long i = 0; i < visits; ++i) {
    random = random * 1103515245u + 12345u;
    auto patient =
        static_cast<std::int32_t>(1 + (random >> 8) % static_cast<std::uint32_t>(patients));
    double time = kOpeningDay + static_cast<double>(i) / 200.0;
    store::VisitRef at = writer.position();
    v.link.set_patient_number(patient);
    v.link.set_visit_time(time);
    v.link.set_previous_visit(heads[static_cast<std::size_t>(patient)]);
    v.link.set_previous_same_day(days.LinkVisit(time, at).value_or(store::VisitRef{}));
    v.header.set_patient_number(patient);
    v.header.set_visit_time(time);
    heads[static_cast<std::size_t>(patient)] = at;
    writer.Append(v);
  }
  writer.Close();
  days.set_end_of_store(writer.position());
  days.Save(store::DayLinkPath(folder));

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

  bench::TimeShell("sync");
  double child_cpu = ChildCpuSeconds();
  const double cp =
      bench::TimeShell("cp -r '" + folder.string() + "' '" + (scratch / "copy").string() + "'");
  const double cp_cpu = ChildCpuSeconds() - child_cpu;
  fs::remove_all(scratch / "copy");
  bench::TimeShell("sync");
  const double cp_sync = bench::TimeShell("cp -r '" + folder.string() + "' '" +
                                          (scratch / "copy").string() + "' && sync");
  fs::remove_all(scratch / "copy");

  bench::TimeShell("sync");
  tools::AnonymiseOptions options;
  options.seed = 1;
  options.now = 46368.5;
  std::atomic<bool> stop{false};
  bench::QuietUi ui(true);
  auto phase_start = Clock::now();
  std::string last_phase = "start";
  // Where the time goes: printed per phase when HISCONV_BENCH_PHASES is set.
  if (std::getenv("HISCONV_BENCH_PHASES") != nullptr) {
    options.checkpoint = [&](std::string_view point) {
      if (point.rfind("staging:", 0) == 0 && point.find("PtData") == std::string_view::npos) return;
      std::printf("  %-20s %.2f s\n", std::string(point).c_str(), Seconds(phase_start));
    };
  }
  const double cpu_before = bench::CpuSeconds();
  start = Clock::now();
  tools::AnonymiseReport report = tools::AnonymiseClinicFolder(folder, options, stop, ui);
  const double anonymise = Seconds(start);
  const double cpu = bench::CpuSeconds() - cpu_before;
  if (report.refused || report.patients != patients || report.visits != visits) {
    std::fprintf(stderr, "anonymiser refused or missed records\n");
    return 1;
  }
  if (!store::CheckStore(folder).clean()) {
    std::fprintf(stderr, "the anonymised set does not check clean\n");
    return 1;
  }
  std::printf("%-26s %7.2f s  (cpu %.2f s)\n", "cp -r", cp, cp_cpu);
  std::printf("%-26s %7.2f s\n", "cp -r && sync", cp_sync);
  std::printf("%-26s %7.2f s  (cpu %.2f s)  %.2fx cp -r  %.2fx cp -r && sync  cpu %.2fx cp -r\n",
              "anonymise", anonymise, cpu, anonymise / cp, anonymise / cp_sync, cpu / cp_cpu);
  std::printf("peak memory %.1f MB\n", bench::PeakRssMegabytes());
  return 0;
}
