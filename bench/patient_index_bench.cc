// Builds the patient index of a generated clinic and looks every patient up, in two shapes:
// national IDs spread over the buckets, and placeholder IDs that all fall into bucket 1000 (the
// longest chain the build can meet). Prints the times and the peak memory.
//
//   build/bench/patient_index_bench [PATIENTS]   (default 100000)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_util.h"
#include "store/patient_file.h"
#include "store/patient_index.h"

namespace {

namespace fs = std::filesystem;
using Clock = hisconv::bench::SteadyClock;
using hisconv::bench::Seconds;

std::string IdOf(int number, bool placeholders) {
  char id[16];
  if (placeholders) {
    std::snprintf(id, sizeof(id), "X%08dZ", number);  // not ending in digits: bucket 1000
  } else {
    std::snprintf(id, sizeof(id), "%c%09d", 'A' + number % 26, number * 7919 % 1000000000);
  }
  return id;
}

void Run(const fs::path& folder, int patients, bool placeholders) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  {
    hisconv::store::PatientFileSet files(folder);
    for (int n = 1; n <= patients; ++n) {
      hisconv::store::PatientRecord r;
      r.set_number(n);
      r.set_national_id(IdOf(n, placeholders));
      r.set_name("\xA4\xFD\xA4\x70\xA9\xFA");
      r.set_birth_date(25000 + n % 20000);
      r.set_telephone("02-2" + std::to_string(1000000 + n));
      files.Save(r, "");
    }
    files.Flush();
  }
  hisconv::bench::QuietUi ui;
  auto start = Clock::now();
  hisconv::store::PatientIndexBuildResult result =
      hisconv::store::BuildPatientIndex(folder, folder / "PTdata.ind", ui);
  double build = Seconds(start);

  start = Clock::now();
  const int lookups = placeholders ? 2000 : patients;
  long long found = 0;
  for (int i = 0; i < lookups; ++i) {
    int n = 1 + static_cast<int>((static_cast<long long>(i) * 7877) % patients);
    found += hisconv::store::FindPatientById(folder / "PTdata.ind", IdOf(n, placeholders)) == n;
  }
  double lookup = Seconds(start);
  std::printf(
      "%-24s patients %d  index %.1f MB  build %.3f s  lookups %d (%lld found) %.3f s"
      " = %.1f us each\n",
      placeholders ? "ids in one bucket" : "ids spread", patients,
      static_cast<double>(result.file_size) / 1e6, build, lookups, found, lookup,
      lookup * 1e6 / lookups);
}

}  // namespace

int main(int argc, char** argv) {
  int patients = argc > 1 ? std::atoi(argv[1]) : 100000;
  hisconv::bench::ScratchFolder scratch("hisconv-patient-index-bench");
  const fs::path folder = scratch / "clinic";
  Run(folder, patients, false);
  Run(folder, patients, true);
  std::printf("peak memory %.1f MB\n", hisconv::bench::PeakRssMegabytes());
  return 0;
}
