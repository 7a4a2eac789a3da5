// INI throughput: a data.ini with many merge keys (DUPMX, DXfix) written, saved, loaded and
// read back, as the order catalogue and diagnosis list build do.
//
// Run: build/bench/ini_file_bench [keys]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_util.h"
#include "common/ini_file.h"

int main(int argc, char** argv) {
  using hisconv::bench::Seconds;
  using hisconv::common::IniFile;
  // With no argument, 50,000 keys are written.
  int keys = argc > 1 ? std::atoi(argv[1]) : 50000;
  hisconv::bench::ScratchFolder folder("ini_file_bench");
  std::filesystem::path path = folder / "data.ini";

  auto start = std::chrono::steady_clock::now();
  IniFile ini(path);
  for (int i = 0; i < keys; ++i) {
    // Odd i go to DUPMX and even i to DXfix, so DUPMX gets keys / 2 keys. The timing covers both
    // the writes and the Save.
    ini.WriteString(i % 2 ? "DUPMX" : "DXfix", "CODE" + std::to_string(i),
                    "A" + std::to_string(i * 7));
  }
  ini.Save();
  double write_s = Seconds(start);

  start = std::chrono::steady_clock::now();
  IniFile loaded = IniFile::Load(path);
  double load_s = Seconds(start);

  start = std::chrono::steady_clock::now();
  std::size_t found = 0;
  for (int i = 0; i < keys; ++i) {
    // Sections and keys are looked up in lower case while they were written in upper or mixed
    // case. A key counts as found only when names match without regard to case.
    found += loaded.Get(i % 2 ? "dupmx" : "dxfix", "code" + std::to_string(i)).has_value();
  }
  found += loaded.ReadSection("DUPMX").size();
  double read_s = Seconds(start);

  std::uintmax_t bytes = std::filesystem::file_size(path);
  std::printf("keys %d, file %.1f KiB\n", keys, static_cast<double>(bytes) / 1024.0);
  std::printf("write+save %.3f s (%.0f keys/s)\n", write_s, keys / write_s);
  std::printf("load       %.3f s (%.1f MiB/s)\n", load_s,
              static_cast<double>(bytes) / 1048576.0 / load_s);
  std::printf("lookups    %.3f s (%.0f keys/s), found %zu\n", read_s, keys / read_s, found);
  // Exits with 0 only if every lookup hit and DUPMX held keys / 2 entries: 50,000 keys give
  // 75,000.
  return found == static_cast<std::size_t>(keys + keys / 2) ? 0 : 1;
}
