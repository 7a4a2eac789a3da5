/*
 * Implements the benchmark helpers: wall-clock and CPU timing through getrusage, timing of shell
 * commands (which the `cat` and `dd` reference figures are built on), a folder size sum, a front
 * end that absorbs every call, a per-process scratch folder and a generator of linked chart
 * visits. TimeCat and TimeDd both go through TimeShell, so their figures include starting the
 * shell. WriteLinkedVisits keeps every patient's chain head and the day-link image in memory while
 * it appends. It saves the day index only after closing the writer, so the recorded end of store
 * is the writer's final position.
 */
#include "bench_util.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "common/text.h"
#include "store/day_link.h"

namespace hisconv::bench {

using namespace hisconv::literals;

namespace fs = std::filesystem;

double Seconds(SteadyClock::time_point since) {
  return std::chrono::duration<double>(SteadyClock::now() - since).count();
}

namespace {

// User and system time are summed separately for seconds and microseconds. For example, 1 s 600000
// µs of user time plus 0 s 500000 µs of system time gives 1 + 1.1 = 2.1 s.
double CpuSecondsOf(int who) {
  struct rusage u {};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

double CpuSeconds() { return CpuSecondsOf(RUSAGE_SELF); }

// RUSAGE_CHILDREN counts only children that have been waited for, which std::system does before it
// returns. A difference taken around TimeShell therefore covers that command's shell and
// everything it ran.
double ChildCpuSeconds() { return CpuSecondsOf(RUSAGE_CHILDREN); }

double PeakRssMegabytes() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  // ru_maxrss is in kibibytes on Linux, so dividing by 1024 gives MiB; 204800 gives 200.0.
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

double TimeShell(const std::string& command) {
  SteadyClock::time_point start = SteadyClock::now();
  // std::system returns the raw wait status, so the printed number is not the command's exit code;
  // on Linux, exit code 1 shows as 256.
  int status = std::system(command.c_str());
  double seconds = Seconds(start);
  if (status != 0) std::fprintf(stderr, "failed (%d): %s\n", status, command.c_str());
  return seconds;
}

double TimeCat(const std::vector<fs::path>& files) {
  std::string command = "cat";
  // Each path is put in single quotes so spaces do not split it. All files go to one `cat`, so
  // only one shell start is counted.
  for (const fs::path& file : files) command += " '" + file.string() + "'";
  return TimeShell(command + " > /dev/null");
}

double TimeDd(const fs::path& file, std::uint64_t bytes, bool durable) {
  // The byte count is rounded up to whole MiB by adding 2^20−1 before shifting right by 20: 1 byte
  // gives count=1, and exactly 3 MiB gives count=3.
  double seconds = TimeShell("dd if=/dev/zero of='" + file.string() +
                             "' bs=1M count=" + std::to_string((bytes + (1 << 20) - 1) >> 20) +
                             " status=none" + (durable ? " conv=fdatasync" : ""));
  std::error_code ec;
  // The file is removed after the timing ends. The error_code overload keeps a missing file from
  // throwing.
  fs::remove(file, ec);
  return seconds;
}

std::uint64_t FolderBytes(const fs::path& folder) {
  std::uint64_t total = 0;
  // Walks the whole tree, adding only regular files, so directories add nothing. The iterator
  // throws if the folder cannot be opened.
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) total += e.file_size();
  }
  return total;
}

void QuietUi::ShowMessage(std::string_view text) {
  ++messages;
  // The message is counted even when it is not printed. The text is converted from cp950 to UTF-8
  // for the terminal.
  if (print_messages_) std::fprintf(stderr, "message: %s\n", common::Cp950ToUtf8(text).c_str());
}

ScratchFolder::ScratchFolder(std::string_view name)
    : path_(fs::temp_directory_path() /
            (std::string(name) + "-" + std::to_string(static_cast<long>(::getpid())))) {
  // A leftover folder with the same name is cleared first, so the benchmark starts from an empty
  // folder.
  fs::remove_all(path_);
  fs::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  // Uses the non-throwing overload because the cleanup runs in a destructor; whatever cannot be
  // removed is left in place.
  fs::remove_all(path_, ec);
}

store::NewVisit RealisticVisit() {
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

std::vector<store::VisitRef> WriteLinkedVisits(const fs::path& folder, store::NewVisit visit,
                                               std::int32_t patients, long visits, int per_day) {
  constexpr std::int32_t kOpeningDay = 40000;
  // The last day the day index has to cover, one past the last visit's day. For example, 500000
  // visits at 200 a day give 40000 + 2500 + 1 = 42501.
  const auto today = static_cast<std::int32_t>(kOpeningDay + visits / per_day + 1);
  // One slot per patient number, so numbers index the vector directly and slot 0 stays unused. A
  // default VisitRef stands for a patient with no visit yet.
  std::vector<store::VisitRef> heads(static_cast<std::size_t>(patients) + 1);
  store::DayLinkImage days = store::DayLinkImage::ForConversion(kOpeningDay, today);
  store::ChartWriter writer = store::ChartWriter::CreateNew(folder, 0, 6'000'000);
  std::uint32_t random = 12345;
  for (long i = 0; i < visits; ++i) {
    // A 32-bit linear congruential step with unsigned wraparound and a fixed seed, so every run
    // draws the same patients. Dropping the low 8 bits before the modulo discards the bits with
    // the shortest cycles. `patients` must be above zero.
    random = random * 1103515245u + 12345u;
    auto patient =
        static_cast<std::int32_t>(1 + (random >> 8) % static_cast<std::uint32_t>(patients));
    // Visit i falls on day i / per_day, with the remainder as the time of day. With per_day 200, i
    // = 450 gives 40002.25.
    double time = kOpeningDay + static_cast<double>(i) / per_day;
    // The position is taken before Append, so it refers to the visit about to be written.
    store::VisitRef at = writer.position();
    visit.link.set_patient_number(patient);
    visit.link.set_visit_time(time);
    visit.link.set_previous_visit(heads[static_cast<std::size_t>(patient)]);
    // The same-day link is whatever LinkVisit returns for this time and position, or an empty
    // reference when it returns nothing.
    visit.link.set_previous_same_day(days.LinkVisit(time, at).value_or(store::VisitRef{}));
    visit.header.set_patient_number(patient);
    visit.header.set_visit_time(time);
    for (auto& o : visit.orders) o.entry.set_visit_time(time);
    // The head is replaced only after the link was set from the old head, so each visit points
    // back to that patient's previous one.
    heads[static_cast<std::size_t>(patient)] = at;
    writer.Append(visit);
  }
  writer.Close();
  // Set after Close, so the day index records the store's final end.
  days.set_end_of_store(writer.position());
  days.Save(store::DayLinkPath(folder));
  return heads;
}

}  // namespace hisconv::bench
