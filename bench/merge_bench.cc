// The merge of a clinic of VISITS visits and PATIENTS patients converted in two halves: the
// past set holds the first half of the visits (before the split day), the recent set the second
// half; every visit has a complaint, two diagnoses and three to eight order lines, as the chart
// conversion writes them. Prints the merge's time beside `cp -r` of both inputs (the floor of
// building a merged set from them), wall-clock and CPU (on a shared machine the wall-clock time
// mostly measures waiting), the time of the store check the merge runs on its result, and the
// process's peak resident memory.
//
// usage: merge_bench [VISITS [PATIENTS]]   (default 500000 20000; the sets go to a fresh folder
// under $TMPDIR and are removed afterwards)

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_util.h"
#include "common/clock.h"
#include "common/error.h"
#include "common/files.h"
#include "common/roc_date.h"
#include "common/text.h"
#include "merge/chart_merge.h"
#include "store/chart_file.h"
#include "store/day_link.h"
#include "store/patient_file.h"
#include "store/store_check.h"

namespace {

namespace fs = std::filesystem;
using hisconv::bench::Seconds;
using namespace hisconv::literals;
namespace store = hisconv::store;

constexpr char kCode[] = "3501200000";
constexpr std::int32_t kOpeningDay = 43466;  // 2019-01-01
constexpr double kSpanDays = 6 * 365.0;

struct Half {
  fs::path root;
  int first_visit = 0;  // visit numbers first … last - 1 of the whole clinic
  int last_visit = 0;
  std::int32_t today = 0;
  std::string split_date;
};

// CPU seconds (user + system) of the child processes that have ended: the copy's.
double ChildCpuSeconds() {
  struct rusage u {};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double VisitTime(int v, int visits) {
  // Spread over the span, at a time of day between 08:00 and 20:00.
  double day = kOpeningDay + static_cast<double>(static_cast<long long>(v) * kSpanDays / visits);
  return static_cast<double>(static_cast<long long>(day)) + (8 + v % 12) / 24.0;
}

void WriteHalf(const Half& half, int visits, int patients) {
  const fs::path clinic = half.root / "Vornelo" / kCode;
  fs::create_directories(clinic);
  fs::create_directories(half.root / "Kestro");
  hisconv::common::WriteFileAtomically(half.root / "Kestro" / "KESTRO.INI",
                                       "[System]\r\n"_b5 + "診所名稱=測試診所\r\n診所健保代碼="_b5 +
                                           kCode + "\r\n" + "切割日期="_b5 + half.split_date +
                                           "\r\n");
  for (const char* name : {"OPD.mdb", "PERSONAL.mdb"}) {
    hisconv::common::WriteFileAtomically(half.root / "Kestro" / name, std::string(4 << 20, 'd'));
  }
  hisconv::common::WriteFileAtomically(clinic / "MEMBER.SCR", std::string(4096, 'm'));

  store::DayLinkImage days = store::DayLinkImage::ForConversion(kOpeningDay, half.today);
  store::ChartWriter writer = store::ChartWriter::CreateNew(clinic, 0, 6'000'000);
  std::vector<store::VisitRef> heads(static_cast<std::size_t>(patients) + 1);
  store::NewVisit visit;
  for (int v = half.first_visit; v < half.last_visit; ++v) {
    const std::int32_t patient =
        1 + static_cast<std::int32_t>((static_cast<long long>(v) * 7919) % patients);
    const double time = VisitTime(v, visits);
    visit = store::NewVisit{};
    visit.link.set_patient_number(patient);
    visit.link.set_visit_time(time);
    visit.header.set_patient_number(patient);
    visit.header.set_sequence_mark("0001");
    visit.header.set_doctor_name("王醫師"_b5);
    visit.header.set_visit_time(time);
    visit.header.set_visit_flags(store::VisitHeader::kFlagsAsWritten);
    visit.header.set_case_type("01");
    visit.complaint = "<CC><name>頭痛</name></CC><CC><name>咳嗽 流鼻水</name></CC>"_b5;
    for (int d = 0; d < 2; ++d) {
      store::DiagnosisEntry e;
      e.set_name("Acute upper respiratory infection");
      e.set_code("J069");
      e.set_origin(6);
      visit.diagnoses.push_back(e);
    }
    for (int o = 0; o < 3 + v % 6; ++o) {
      store::OrderEntry e;
      e.set_code("A0" + std::to_string(1000 + (v * 13 + o * 31) % 300));
      e.set_usage("TID");
      e.set_class_word(0x002);
      e.set_visit_time(time);
      visit.orders.push_back({e, ""});
    }
    store::VisitRef at = writer.position();
    visit.link.set_previous_visit(heads[static_cast<std::size_t>(patient)]);
    visit.link.set_previous_same_day(days.LinkVisit(time, at).value_or(store::VisitRef{}));
    heads[static_cast<std::size_t>(patient)] = writer.Append(visit);
  }
  writer.Close();
  days.set_end_of_store(writer.position());
  days.Save(clinic / "DayLink.Dat");

  store::PatientFileSet set(clinic);
  for (std::int32_t p = 1; p <= patients; ++p) {
    store::PatientRecord r;
    r.set_number(p);
    r.set_national_id("A" + std::to_string(100000000 + p));
    r.set_name("病人"_b5 + std::to_string(p));
    r.set_birth_date(kOpeningDay - 365.0 * (p % 80));
    r.set_last_visit(heads[static_cast<std::size_t>(p)]);
    set.Save(r, "");
  }
  set.Flush();
}

}  // namespace

int main(int argc, char** argv) {
  const int visits = argc > 1 ? std::atoi(argv[1]) : 500000;
  const int patients = argc > 2 ? std::atoi(argv[2]) : 20000;
  hisconv::bench::ScratchFolder scratch("merge_bench");
  const fs::path& root = scratch.path();
  try {
    const int half_point = visits / 2;
    const auto split_day = static_cast<std::int32_t>(VisitTime(half_point, visits));
    // The first half ends before the split day, the second starts on it.
    int first_recent = half_point;
    while (first_recent > 0 && VisitTime(first_recent - 1, visits) >= split_day) --first_recent;
    const std::string split = hisconv::common::DateToRoc(split_day);
    const auto last_day = static_cast<std::int32_t>(VisitTime(visits - 1, visits));
    Half past{root / "past", 0, first_recent, split_day - 1, split};
    Half recent{root / "recent", first_recent, visits, last_day, split};

    auto gen_start = std::chrono::steady_clock::now();
    WriteHalf(past, visits, patients);
    WriteHalf(recent, visits, patients);
    std::printf("generated %d visits of %d patients, split at %s, in %.1f s\n", visits, patients,
                split.c_str(), Seconds(gen_start));

    const std::uint64_t input_bytes =
        hisconv::bench::FolderBytes(past.root) + hisconv::bench::FolderBytes(recent.root);
    // The copy of both inputs, once to warm the page cache as the merge will find it.
    const std::string copy = "cp -r '" + past.root.string() + "' '" + recent.root.string() + "' '" +
                             (root / "copy").string() + "'";
    fs::create_directories(root / "copy");
    hisconv::bench::TimeShell(copy);
    fs::remove_all(root / "copy");
    fs::create_directories(root / "copy");
    const double copy_cpu_start = ChildCpuSeconds();
    const double copy_seconds = hisconv::bench::TimeShell(copy);
    const double copy_cpu = ChildCpuSeconds() - copy_cpu_start;
    fs::remove_all(root / "copy");

    hisconv::common::FixedClock clock(last_day + 1.5);
    hisconv::bench::QuietUi ui(/*print_messages=*/true);
    std::atomic<bool> stop{false};
    hisconv::merge::MergeRequest request;
    request.past_root = past.root;
    request.recent_root = recent.root;
    request.output = root / "VVV" / "merged";
    const double cpu_start = hisconv::bench::CpuSeconds();
    auto start = std::chrono::steady_clock::now();
    hisconv::merge::MergeReport report = hisconv::merge::MergeDataSets(request, clock, ui, stop);
    const double merge_seconds = Seconds(start);
    const double merge_cpu = hisconv::bench::CpuSeconds() - cpu_start;
    if (!report.complete) {
      std::fprintf(stderr, "the merge did not complete\n");
      return 1;
    }
    std::printf("visits copied %lld of %lld, before split %lld, damaged %lld, unreached %lld\n",
                static_cast<long long>(report.visits_copied),
                static_cast<long long>(report.recent_visits),
                static_cast<long long>(report.visits_before_split),
                static_cast<long long>(report.visits_damaged),
                static_cast<long long>(report.visits_unreached));
    std::printf("inputs %.0f MB, merged set %.0f MB\n", static_cast<double>(input_bytes) / 1e6,
                static_cast<double>(hisconv::bench::FolderBytes(request.output)) / 1e6);
    // The merge checks its result once; a second check shows what that takes.
    const double check_cpu_start = hisconv::bench::CpuSeconds();
    auto check_start = std::chrono::steady_clock::now();
    store::CheckStore(request.output / "Vornelo" / kCode);
    const double check_seconds = Seconds(check_start);
    const double check_cpu = hisconv::bench::CpuSeconds() - check_cpu_start;
    std::printf(
        "merge %.2f s (cpu %.2f s); cp -r of both inputs %.2f s (cpu %.2f s); ratio "
        "%.2fx (cpu %.2fx)\n",
        merge_seconds, merge_cpu, copy_seconds, copy_cpu, merge_seconds / copy_seconds,
        merge_cpu / copy_cpu);
    std::printf("of which the store check of the result: %.2f s (cpu %.2f s)\n", check_seconds,
                check_cpu);
    std::printf("peak RSS %.0f MB\n", hisconv::bench::PeakRssMegabytes());
  } catch (const hisconv::Error& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
  return 0;
}
