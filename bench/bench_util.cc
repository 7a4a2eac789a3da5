#include "bench_util.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "common/text.h"

namespace hisconv::bench {

namespace fs = std::filesystem;

double Seconds(SteadyClock::time_point since) {
  return std::chrono::duration<double>(SteadyClock::now() - since).count();
}

double CpuSeconds() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double PeakRssMegabytes() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

double TimeShell(const std::string& command) {
  SteadyClock::time_point start = SteadyClock::now();
  int status = std::system(command.c_str());
  double seconds = Seconds(start);
  if (status != 0) std::fprintf(stderr, "failed (%d): %s\n", status, command.c_str());
  return seconds;
}

double TimeCat(const std::vector<fs::path>& files) {
  std::string command = "cat";
  for (const fs::path& file : files) command += " '" + file.string() + "'";
  return TimeShell(command + " > /dev/null");
}

double TimeDd(const fs::path& file, std::uint64_t bytes, bool durable) {
  double seconds = TimeShell("dd if=/dev/zero of='" + file.string() +
                             "' bs=1M count=" + std::to_string((bytes + (1 << 20) - 1) >> 20) +
                             " status=none" + (durable ? " conv=fdatasync" : ""));
  std::error_code ec;
  fs::remove(file, ec);
  return seconds;
}

std::uint64_t FolderBytes(const fs::path& folder) {
  std::uint64_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) total += e.file_size();
  }
  return total;
}

void QuietUi::ShowMessage(std::string_view text) {
  ++messages;
  if (print_messages_) std::fprintf(stderr, "message: %s\n", common::Cp950ToUtf8(text).c_str());
}

ScratchFolder::ScratchFolder(std::string_view name)
    : path_(fs::temp_directory_path() /
            (std::string(name) + "-" + std::to_string(static_cast<long>(::getpid())))) {
  fs::remove_all(path_);
  fs::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace hisconv::bench
