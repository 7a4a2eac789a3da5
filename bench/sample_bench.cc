// Generates the benchmark clinic (20000 patients, 500000 visits) and reports the time of the
// model and of the files, and the size of the folder.
//
// usage: sample_bench [OUT_DIR] [PATIENTS] [VISITS]   (default: a folder under /tmp, removed after)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/date_time.h"
#include "common/files.h"
#include "sample/sample_model.h"
#include "sample/sample_writer.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  fs::path out = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "hisconv_sample_bench";
  // The output is removed afterwards only when no OUT_DIR was given, so a named folder is kept for
  // inspection.
  bool remove_after = argc <= 1;
  hisconv::sample::SampleOptions o;
  o.patients = argc > 2 ? std::atoi(argv[2]) : 20000;
  o.visits = argc > 3 ? std::atoi(argv[3]) : 500000;
  o.seed = 1;
  o.now = *hisconv::common::ParseIsoDateTime("2026-12-12T10:00:00");
  // The output folder is cleared first so that files from an earlier run do not enter the size
  // count.
  fs::remove_all(out);

  using Clock = std::chrono::steady_clock;
  auto t0 = Clock::now();
  hisconv::sample::SampleClinic clinic = hisconv::sample::BuildSampleClinic(o);
  auto t1 = Clock::now();
  hisconv::sample::WriteSampleFolder(clinic, out);
  hisconv::common::WriteFileAtomically(out / "sample.json", hisconv::sample::SummaryJson(clinic));
  auto t2 = Clock::now();

  std::uintmax_t bytes = 0, files = 0;
  // The walk counts only regular files, including sample.json written above.
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    if (e.is_regular_file()) {
      bytes += e.file_size();
      ++files;
    }
  }
  // secs turns two steady_clock points into seconds as a double.
  auto secs = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
  std::printf("sample_bench: %d patients, %zu visits\n", o.patients, clinic.visits.size());
  std::printf("  model  %.2f s\n  files  %.2f s\n  total  %.2f s\n", secs(t0, t1), secs(t1, t2),
              secs(t0, t2));
  std::printf("  folder %ju files, %.1f MB (claims %.1f MB of XML before compression)\n", files,
              static_cast<double>(bytes) / 1e6,
              static_cast<double>(clinic.summary.counts["claim_bytes"]) / 1e6);
  if (remove_after) fs::remove_all(out);
  return 0;
}
