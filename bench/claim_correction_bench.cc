// Claim correction throughput: writes a clinic of VISITS visits (2 diagnoses, 6 orders each)
// over 24 months for PATIENTS patients with the store's writers, one claim archive per month
// claiming every visit with its 6 orders, then times the correction over all of them. The chart
// writing is timed too, as the scale the correction is compared with. Prints the peak resident
// memory of the process.
//
// usage: claim_correction_bench [VISITS (default 500000)] [PATIENTS (default 50000)]

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_util.h"
#include "common/clock.h"
#include "common/date_time.h"
#include "common/roc_date.h"
#include "common/text.h"
#include "convert/claim_correction.h"
#include "data/zip_archive.h"
#include "store/chart_file.h"
#include "store/day_link.h"
#include "store/patient_file.h"

namespace {

namespace fs = std::filesystem;
using namespace hisconv;
using Clock = bench::SteadyClock;
using bench::CpuSeconds;
using bench::Seconds;

// Patient 42 gives A000000042. The same text goes into the patient record and into each claim's
// d3.
std::string Id(int patient) {
  char text[16];
  std::snprintf(text, sizeof text, "A%09d", patient);
  return text;
}

// Sequences run from 0001 to 9999 and repeat after 9999 visits. Visit k gets the same one in its
// chart header and in its claim's d29.
std::string Sequence(long k) {
  char text[8];
  std::snprintf(text, sizeof text, "%04ld", k % 9999 + 1);
  return text;
}

// The six codes AC10000000 … AC10000005 are written both as chart orders and as claim p4.
std::string OrderCode(int j) { return "AC" + std::to_string(10000000 + j); }

}  // namespace

int main(int argc, char** argv) {
  long visits = argc > 1 ? std::atol(argv[1]) : 500000;
  int patients = argc > 2 ? std::atoi(argv[2]) : 50000;
  bench::ScratchFolder scratch("claim_bench");
  const fs::path& root = scratch.path();
  common::ConversionFolders folders;
  folders.source_folder = root / "src";
  folders.target_root = root / "T";
  folders.vornelo_folder = root / "T" / "Vornelo" / "3501234567";
  fs::create_directories(folders.source_folder / "02");
  fs::create_directories(folders.vornelo_folder);

  double first_day = *common::TryEncodeDate(2023, 1, 1);
  // Two years of 730 days starting on 2023-01-01.
  const double span = 730;
  std::vector<double> times(static_cast<std::size_t>(visits));
  std::vector<int> owner(static_cast<std::size_t>(visits));
  for (long k = 0; k < visits; ++k) {
    // Each visit falls on a whole day plus 0.375 (09:00). With 500000 visits, k = 1000 gives
    // floor(1.46) = 1, so first_day + 1.375.
    times[k] =
        first_day + std::floor(static_cast<double>(k) * span / static_cast<double>(visits)) + 0.375;
    // k is long, so k·7919 cannot overflow int before the modulo.
    owner[k] = static_cast<int>((k * 7919) % patients) + 1;
  }

  // The chart files, as the chart conversion links them.
  auto write_start = Clock::now();
  double write_cpu = CpuSeconds();
  // Records are first saved without a last visit; the pass after the writer closes fills in the
  // chain heads.
  store::PatientFileSet people(folders.vornelo_folder);
  for (int n = 1; n <= patients; ++n) {
    store::PatientRecord r;
    r.set_number(n);
    r.set_national_id(Id(n));
    r.set_name("Patient");
    people.Save(r, "");
  }
  // The day index reaches 30 days past the span, beyond the last visit day of first_day + 729.
  store::DayLinkImage days = store::DayLinkImage::ForConversion(
      static_cast<std::int32_t>(first_day), static_cast<std::int32_t>(first_day + span + 30));
  store::ChartWriter writer = store::ChartWriter::CreateNew(folders.vornelo_folder, 0, 6'000'000);
  std::vector<store::VisitRef> heads(static_cast<std::size_t>(patients) + 1);
  for (long k = 0; k < visits; ++k) {
    store::NewVisit v;
    v.link.set_patient_number(owner[k]);
    v.link.set_visit_time(times[k]);
    v.header.set_patient_number(owner[k]);
    v.header.set_sequence_mark(Sequence(k));
    v.header.set_visit_time(times[k]);
    v.header.set_case_type("01");
    for (int d = 0; d < 2; ++d) {
      store::DiagnosisEntry e;
      e.set_code(d == 0 ? "J00" : "I10");
      v.diagnoses.push_back(e);
    }
    for (int j = 0; j < 6; ++j) {
      store::OrderEntry o;
      o.set_code(OrderCode(j));
      o.set_class_word(2);
      o.set_quantity(9);
      v.orders.push_back({o, ""});
    }
    store::VisitRef at = writer.position();
    v.link.set_previous_visit(heads[owner[k]]);
    v.link.set_previous_same_day(*days.LinkVisit(times[k], at));
    // Here the head is Append's return value, while the link above used the position taken before
    // it.
    heads[owner[k]] = writer.Append(v);
  }
  writer.Close();
  days.set_end_of_store(writer.position());
  days.Save(folders.vornelo_folder / "DayLink.Dat");
  // Each record is loaded again, given its chain head and a recomputed checksum because its
  // content changed, then written back into its own file and slot.
  for (int n = 1; n <= patients; ++n) {
    store::PatientRecord r;
    people.Load(n, r);
    r.set_last_visit(heads[n]);
    r.set_checksum(store::PatientChecksum(r));
    people.File(store::PatientSlotOf(n)->file_number)->PutRecord(store::PatientSlotOf(n)->slot, r);
  }
  people.Flush();
  // The write time includes both passes over the patient records.
  double write_seconds = Seconds(write_start);
  write_cpu = CpuSeconds() - write_cpu;

  // One archive per month claiming every visit of the month.
  std::map<std::string, std::string> months;
  for (long k = 0; k < visits; ++k) {
    std::string roc = common::DateToRoc(times[k]);
    // Visits are grouped by the first five characters of the ROC date, year and month, so March
    // 2023 gives 11203 and the archive 11203XML.zip.
    std::string& xml = months[roc.substr(0, 5)];
    // A new month's entry is empty, so it gets the XML declaration and the opening tag once.
    if (xml.empty()) xml = "<?xml version=\"1.0\" encoding=\"Big5\"?>\r\n<outpatient>\r\n";
    xml += "<ddata>\r\n<dhead>\r\n<d1>01</d1>\r\n<d2>1</d2>\r\n</dhead>\r\n<dbody>\r\n<d3>" +
           Id(owner[k]) + "</d3>\r\n<d8>01</d8>\r\n<d9>" + roc +
           "</d9>\r\n<d14>4</d14>\r\n<d15>D10</d15>\r\n<d27>3</d27>\r\n<d29>" + Sequence(k) +
           "</d29>\r\n<d30>B123456789</d30>\r\n<d32>120</d32>\r\n<d33>300</d33>\r\n";
    for (int j = 0; j < 6; ++j) {
      // Each claimed visit lists the same six orders, numbered 1 to 6 in p13.
      xml += "<pdata>\r\n<p1>3</p1>\r\n<p2>1</p2>\r\n<p3>1</p3>\r\n<p4>" + OrderCode(j) +
             "</p4>\r\n<p5>1.00</p5>\r\n<p7>TID</p7>\r\n<p8>100.00</p8>\r\n<p9>PO</p9>\r\n"
             "<p10>9.0</p10>\r\n<p11>2.00</p11>\r\n<p12>18</p12>\r\n<p13>" +
             std::to_string(j + 1) + "</p13>\r\n</pdata>\r\n";
    }
    xml += "</dbody>\r\n</ddata>\r\n";
  }
  std::size_t claim_bytes = 0;
  // The outpatient element is closed, the XML size is added to the total, and each month is zipped
  // as TOTFA.XML into the 02 folder.
  for (auto& [key, xml] : months) {
    xml += "</outpatient>\r\n";
    claim_bytes += xml.size();
    data::ZipWriter zip(folders.source_folder / "02" / (key + "XML.zip"));
    zip.AddBytes("TOTFA.XML", xml);
    zip.Close();
  }
  // The XML text is freed so it is not held while the correction runs.
  months.clear();

  // The clock is fixed 14.5 days after the last day of the span, so every run sees the same
  // "today".
  common::FixedClock clock(first_day + span + 14.5);
  convert::ClaimCorrectionSettings settings;
  // The split date is the first day of the visits.
  settings.split_date = first_day;
  bench::QuietUi ui;
  std::atomic<bool> stop{false};
  auto claim_start = Clock::now();
  double claim_cpu = CpuSeconds();
  convert::ClaimCorrectionResult r =
      convert::CorrectChartsFromClaims(folders, settings, clock, ui, stop);
  double claim_seconds = Seconds(claim_start);
  claim_cpu = CpuSeconds() - claim_cpu;

  std::printf("visits %ld, patients %d, claim archives %lld (%.1f MB of claim XML)\n", visits,
              patients, static_cast<long long>(r.months), static_cast<double>(claim_bytes) / 1e6);
  std::printf("chart writing (reference):  %.2f s (%.2f s CPU)\n", write_seconds, write_cpu);
  std::printf(
      "claim correction:           %.2f s (%.2f s CPU)  (%lld cases, %lld visits and %lld orders "
      "rewritten, %ld log lines, %ld messages)\n",
      claim_seconds, claim_cpu, static_cast<long long>(r.cases),
      static_cast<long long>(r.visits_changed), static_cast<long long>(r.orders_changed), ui.lines,
      ui.messages);
  std::printf("peak resident memory:       %.0f MB\n", bench::PeakRssMegabytes());
  return 0;
}
