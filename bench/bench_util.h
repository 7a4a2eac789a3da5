#ifndef HISCONV_BENCH_BENCH_UTIL_H_
#define HISCONV_BENCH_BENCH_UTIL_H_

// What every benchmark needs beside the code it measures: timing, the process's peak memory,
// the figures of `cat` and `dd` on the same disk for scale, a quiet front end and a scratch
// folder.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ui_port.h"
#include "store/chart_file.h"

namespace hisconv::bench {

using SteadyClock = std::chrono::steady_clock;

// Wall-clock seconds since `since`.
double Seconds(SteadyClock::time_point since);

// CPU seconds (user + system) the process has used: on a shared machine the wall-clock time
// mostly measures waiting, so figures are given as CPU time beside it.
double CpuSeconds();
// The same for the child processes that have ended (the shell commands of TimeShell).
double ChildCpuSeconds();

// The process's peak resident memory in megabytes (MiB).
double PeakRssMegabytes();

// Runs `command` (UTF-8) through the shell and returns its wall-clock seconds; a failing command
// is reported on stderr and its time returned all the same.
double TimeShell(const std::string& command);

// Seconds of `cat FILES > /dev/null`, the floor of reading them.
double TimeCat(const std::vector<std::filesystem::path>& files);

// Seconds of dd writing `bytes` (rounded up to whole MiB) of zeros to `file`, which is removed
// afterwards; `durable` adds conv=fdatasync, for comparing with writes flushed to disk.
double TimeDd(const std::filesystem::path& file, std::uint64_t bytes, bool durable = false);

// Bytes of the regular files below `folder`.
std::uint64_t FolderBytes(const std::filesystem::path& folder);

// A front end nobody watches: counts log lines and messages; messages (cp950) are printed on
// stderr when `print_messages` is set.
class QuietUi : public common::UiPort {
 public:
  explicit QuietUi(bool print_messages = false) : print_messages_(print_messages) {}

  void Log(std::string_view) override { ++lines; }
  void ShowMessage(std::string_view text) override;
  void SetLabel(std::string_view, std::string_view) override {}
  void SetProgress(std::string_view, std::int64_t, std::int64_t) override {}
  std::optional<std::filesystem::path> ChooseFolder(std::string_view,
                                                    const std::filesystem::path&) override {
    return std::nullopt;
  }
  std::optional<std::filesystem::path> ChooseFile(std::string_view, std::string_view) override {
    return std::nullopt;
  }
  std::optional<std::string> AskText(std::string_view, std::string_view,
                                     std::string_view) override {
    return std::nullopt;
  }
  // A benchmark runs what it was started for.
  bool Confirm(std::string_view) override { return true; }

  long lines = 0;
  long messages = 0;

 private:
  bool print_messages_;
};

// A visit of realistic size as the chart conversion writes it: header, chief complaint, 2
// diagnoses, 6 order lines; links, patient and times are the caller's.
store::NewVisit RealisticVisit();

// Writes `visits` copies of `visit` into new chart files of `folder` (6 MB each), `per_day`
// visits a day from day 40000, each to a patient drawn from 1 … `patients`, linked by patient
// and by day as the chart conversion links them, and saves DayLink.Dat. Returns every
// patient's chain head (by patient number).
std::vector<store::VisitRef> WriteLinkedVisits(const std::filesystem::path& folder,
                                               store::NewVisit visit, std::int32_t patients,
                                               long visits, int per_day);

// A fresh folder `name`-PID under $TMPDIR (or /tmp), removed with everything in it when the
// object goes.
class ScratchFolder {
 public:
  explicit ScratchFolder(std::string_view name);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace hisconv::bench

#endif  // HISCONV_BENCH_BENCH_UTIL_H_
