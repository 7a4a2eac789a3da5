#ifndef HISCONV_APP_SESSION_H_
#define HISCONV_APP_SESSION_H_

// What every front end sets up before the first button: the program folder with its program
// files, the clock, the program state, the conversion page, the settings of DataEdit.ini and the
// install root. The CLI's page commands and the window (`hisconv ui`) share it.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/program_state.h"
#include "app/rs_page.h"
#include "common/clock.h"

namespace hisconv::app {

struct SessionOptions {
  // The program folder; without it the executable's folder. A chosen folder is created and
  // given the program files it lacks.
  std::optional<std::filesystem::path> home;
  // The clock stands at this time (ISO text "2026-12-12T10:00:00"); without it the machine's.
  std::optional<std::string> now;
  // Where 套用 installs Kestro\ and Vornelo\; without it DataEdit.ini [Rsystem] 套用目錄.
  std::optional<std::filesystem::path> install_root;
};

struct Session {
  std::unique_ptr<common::Clock> clock;
  std::unique_ptr<ProgramState> state;
  RsPage page;
};

// The clock of `now` (ISO text), or the machine's clock without one; nullptr when the text is
// not a date-time.
std::unique_ptr<common::Clock> MakeClock(const std::optional<std::string>& now);

// The program folder: `home` (absolute, created, given the program files it lacks from beside the
// executable) or the executable's folder. Throws Error as EnsureProgramFiles.
std::filesystem::path PrepareProgramFolder(const std::optional<std::filesystem::path>& home);

// The install root as a folder text (cp950, trailing backslash): DataEdit.ini [Rsystem] 套用目錄
// of the program folder, empty when it is not set. Throws Error(kIo) when the file cannot be read.
std::string InstallRootFromSettings(const ProgramState& state);

// Writes DataEdit.ini [Rsystem] 套用目錄 := `folder` (cp950 folder text) and makes it the
// state's install root. Throws Error(kIo).
void SaveInstallRoot(ProgramState& state, const std::string& folder);

// Sets up a session: program folder, clock, program state, install root. The settings of
// DataEdit.ini come next: the CLI reads them with LoadProgramSettings, the window with
// RunStartUp. Throws Error(kInvalidArgument) for a `now` that is not a date-time, Error for a
// program folder that cannot be prepared or a DataEdit.ini that cannot be read.
std::unique_ptr<Session> OpenSession(const SessionOptions& options);

// The window's start-up after the program folder is known, in the order the window runs it:
// opens the diagnosis master ICD10CM.MDB and its rows, then reads DataEdit.ini (item-window
// geometry, 一轉目錄 into CRSdir) and clears OneShotRun. A step that fails does not skip the
// others (a missing master costs the diagnosis page, not the conversion page); its message is
// returned (cp950) for the front end to show. Empty when start-up was clean.
std::vector<std::string> RunStartUp(Session& session);

}  // namespace hisconv::app

#endif  // HISCONV_APP_SESSION_H_
