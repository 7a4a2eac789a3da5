#ifndef HISCONV_DIAGNOSIS_DX_MASTER_H_
#define HISCONV_DIAGNOSIS_DX_MASTER_H_

// What every operation on the diagnosis master ICD10CM.MDB shares: where it is, the clock and
// stop flag it runs with, the dated copy taken before a bulk change, and the small text rules of
// its columns. Each operation opens the master itself, writes inside one transaction and closes
// it, so an error or a stop leaves the file as it was.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/ui_port.h"

namespace hisconv::diagnosis {

// The program's side of an operation: ProgramFolder (cp950 folder text ending in a backslash),
// the clock for recTime and backup names, and the stop button (may be null).
struct MasterContext {
  std::string ProgramFolder;
  const common::Clock* clock = nullptr;
  const std::atomic<bool>* stop = nullptr;

  bool StopRequested() const { return stop != nullptr && stop->load(); }
  double Now() const { return clock->Now(); }
};

inline constexpr char kMasterFileName[] = "ICD10CM.MDB";

// ProgramFolder + "ICD10CM.MDB", found without regard to letter case.
std::filesystem::path MasterPath(const MasterContext& context);

// Copies the master to ProgramFolder + "ICD10CM_<yyyymmdd-hhmmss>.MDB" (the clock's time), adding
// "_2", "_3", ... when that name is taken, so no earlier copy is ever overwritten. The copy is
// written under a temporary name and renamed. Returns the copy's path. Throws Error(kIo) when the
// copy cannot be made, Error(kNotFound) when there is no master.
std::filesystem::path BackupMaster(const MasterContext& context);

// A text (cp950) as the start of a Jet like pattern that matches it literally: "%", "_" and "["
// are put in brackets.
std::string EscapeLikePrefix(std::string_view text);

// The chronic-disease code of a typed text: a whole number from 1 to 99, as two digits ("7" and
// "007" give "07", "010" gives "10"); nullopt for anything else.
std::optional<std::string> TwoDigitChronicCode(std::string_view text);

// True when `utf8` has no cp950 spelling for some character (瘻), so it is kept as UTF-8.
bool LacksCp950Spelling(std::string_view utf8);

// Shows "CinputNo" := count when it is a multiple of `every` (or `force`), and lets the front end
// run.
void ShowInputCount(common::UiPort& ui, std::int64_t count, std::int64_t every = 1000,
                    bool force = false);

}  // namespace hisconv::diagnosis

#endif  // HISCONV_DIAGNOSIS_DX_MASTER_H_
