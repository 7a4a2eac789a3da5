#ifndef HISCONV_APP_PROGRAM_STATE_H_
#define HISCONV_APP_PROGRAM_STATE_H_

// Program-wide state: created at start, living until exit, shared by every page's operations.
// Folder texts are cp950 with backslashes and a trailing backslash; turn them into paths with
// common::PathFromText where they are used.

#include <atomic>
#include <string>
#include <vector>

#include "common/clock.h"

namespace hisconv::app {

// Where the item window (項目窗) opens, from DataEdit.ini [預覽視窗].
struct ItemWindowGeometry {
  int left = 100;
  int top = 4;
  int width = 805;
  int height = 436;
  int columns = 3;
};

struct ProgramState {
  explicit ProgramState(const common::Clock& clock) : Clock(clock) {}
  ProgramState(const ProgramState&) = delete;
  ProgramState& operator=(const ProgramState&) = delete;

  // The executable's folder (or the one the front end was told to use): DataEdit.ini,
  // ICD10CM.MDB, the KESTRO.INI template, hospbsc.txt and the RS\ tree.
  std::string ProgramFolder;
  // Set by the stop button, possibly from another thread than the running operation's; cleared
  // by the one-shot sequence and the chart conversion at their start.
  std::atomic<bool> StopRequested{false};
  // While true the steps show no completion message of their own. True until start-up ends,
  // and from the start of a one-shot run until it completes.
  bool OneShotRun = true;
  ItemWindowGeometry ItemWindow;
  // The folder into which the converted Kestro\ and Vornelo\ folders are applied (C:\ on the
  // clinic's machine). Empty until the front end sets it.
  std::string InstallRoot;
  // The drive roots searched for a clinic system, in order (C:\, D:\, E:\ on the clinic's
  // machine); folder texts. Empty until the front end sets it
  // (app/his_page.h DefaultDriveRoots).
  std::vector<std::string> DriveRoots;
  // Now and today for dated folders, timing lines and date checks.
  const common::Clock& Clock;
};

// The program's settings file beside the executable.
inline constexpr char kDataEditIni[] = "DataEdit.ini";

struct RsPage;

// The last steps of start-up: reads DataEdit.ini of ProgramFolder ([預覽視窗] the item-window
// geometry, [Rsystem] 一轉目錄 into page.CRSdir) and clears OneShotRun. A missing file or key, or
// a geometry value that is not an integer, leaves the default. Throws Error(kIo) when the file
// exists but cannot be read.
void LoadProgramSettings(ProgramState& state, RsPage& page);

}  // namespace hisconv::app

#endif  // HISCONV_APP_PROGRAM_STATE_H_
