// Throughput of the usage and unit normalisation, which the chart conversion runs once per
// order line (tens of millions of lines in a large clinic).

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.h"
#include "common/text.h"
#include "reference/normalize.h"

// Usage texts are timed over 20 million calls and unit texts over 2 million, and a checksum of the
// results is printed with each rate; every list entry is indexed by i modulo the list size, so
// each text recurs in a fixed cycle.
int main() {
  using hisconv::bench::Seconds;
  using hisconv::common::Utf8ToCp950;
  // A mix as the source system's order lines carry it: mostly common frequencies, some free
  // text, some procedures.
  const std::vector<std::string> usages = {"TID",
                                           "tid",
                                           "BID",
                                           "QD",
                                           "QID",
                                           "HS",
                                           "Q8H",
                                           "PRN",
                                           "STAT",
                                           "TIDPC",
                                           "QDHS",
                                           "Q4H",
                                           "",
                                           Utf8ToCp950("處置"),
                                           Utf8ToCp950("飯後"),
                                           "1#",
                                           "x",
                                           "Q6H"};
  // Two of the unit texts are passed through Utf8ToCp950, so they reach UnitCode and PerUnitCode
  // as CP950 bytes, like the usage texts above.
  const std::vector<std::string> units = {"TAB",
                                          "Tab.",
                                          "cap",
                                          "ml",
                                          "BOT",
                                          "tube",
                                          "amp",
                                          "vial",
                                          Utf8ToCp950("錠"),
                                          Utf8ToCp950("粒"),
                                          "EA"};
  // The printed rate is kLines divided by the seconds and by 1e6; for example, 20,000,000 lines in
  // 2.5 s prints 8.0 million/s.
  constexpr long kLines = 20'000'000;

  auto start = std::chrono::steady_clock::now();
  long rate_sum = 0;
  for (long i = 0; i < kLines; ++i) {
    // Each rate_index is added to rate_sum, and the sum is printed, so every call's result is
    // used.
    rate_sum +=
        hisconv::reference::NormalizeUsage(usages[static_cast<std::size_t>(i) % usages.size()])
            .rate_index;
  }
  double usage_s = Seconds(start);

  // QuietUi is passed to both unit calls, and its lines counter is printed as the number of log
  // lines they produced.
  hisconv::bench::QuietUi ui;
  constexpr long kUnits = 2'000'000;
  start = std::chrono::steady_clock::now();
  long code_sum = 0;
  for (long i = 0; i < kUnits; ++i) {
    const std::string& u = units[static_cast<std::size_t>(i) % units.size()];
    // Each iteration makes two lookups on the same text, so the printed rate counts texts, not
    // calls.
    code_sum += hisconv::reference::UnitCode(u, ui) + hisconv::reference::PerUnitCode(u, ui);
  }
  double unit_s = Seconds(start);

  std::printf("NormalizeUsage: %ld texts in %.2f s, %.1f million/s (checksum %ld)\n", kLines,
              usage_s, static_cast<double>(kLines) / usage_s / 1e6, rate_sum);
  // kUnits is a tenth of kLines, so this loop's seconds are not directly comparable with the usage
  // loop; only the per-second rates are.
  std::printf(
      "UnitCode+PerUnitCode: %ld texts in %.2f s, %.2f million/s (%ld log lines, checksum %ld)\n",
      kUnits, unit_s, static_cast<double>(kUnits) / unit_s / 1e6, ui.lines, code_sum);
  return 0;
}
