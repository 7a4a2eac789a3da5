#include "app/session.h"

#include <exception>
#include <string_view>

#include "app/program_files.h"
#include "common/date_time.h"
#include "common/error.h"
#include "common/files.h"
#include "common/ini_file.h"
#include "common/text.h"
#include "data/jet_database.h"

namespace hisconv::app {

namespace fs = std::filesystem;
using namespace hisconv::literals;

namespace {

fs::path DataEditIniPath(const ProgramState& state) {
  fs::path folder = common::PathFromText(state.ProgramFolder);
  return common::ResolveIgnoreCase(folder, kDataEditIni).value_or(folder / kDataEditIni);
}

// A start-up step that failed: its message is shown and start-up goes on.
std::string StartUpMessage(std::string_view what, const std::exception& e) {
  return std::string(what) + common::Utf8ToCp950(e.what());
}

}  // namespace

std::unique_ptr<common::Clock> MakeClock(const std::optional<std::string>& now) {
  if (!now) return std::make_unique<common::SystemClock>();
  std::optional<double> value = common::ParseIsoDateTime(*now);
  if (!value) return nullptr;
  // The date stands still; the seconds that measure the work (estimates of the time left) run.
  return std::make_unique<common::FixedClock>(*value, true);
}

fs::path PrepareProgramFolder(const std::optional<fs::path>& home) {
  if (!home) return ExecutableFolder();
  fs::path folder = fs::absolute(*home).lexically_normal();
  EnsureProgramFiles(folder, ExecutableFolder());
  return folder;
}

std::string InstallRootFromSettings(const ProgramState& state) {
  std::string text = common::ReadIniString(DataEditIniPath(state), "Rsystem", "套用目錄"_b5, "");
  return common::Trim(text).empty() ? std::string() : common::IncludeTrailingBackslash(text);
}

void SaveInstallRoot(ProgramState& state, const std::string& folder) {
  fs::path program_folder = common::PathFromText(state.ProgramFolder);
  common::WriteIniString(common::ResolveForWrite(program_folder, kDataEditIni), "Rsystem",
                         "套用目錄"_b5, folder);
  state.InstallRoot = folder;
}

std::unique_ptr<Session> OpenSession(const SessionOptions& options) {
  auto session = std::make_unique<Session>();
  session->clock = MakeClock(options.now);
  if (!session->clock) {
    throw Error(ErrorKind::kInvalidArgument,
                "\"" + *options.now + "\" is not a date-time such as 2026-12-12T10:00:00");
  }
  session->state = std::make_unique<ProgramState>(*session->clock);
  ProgramState& state = *session->state;
  state.ProgramFolder = common::FolderTextFromPath(PrepareProgramFolder(options.home));
  if (options.install_root) {
    state.InstallRoot =
        common::FolderTextFromPath(fs::absolute(*options.install_root).lexically_normal());
  } else {
    state.InstallRoot = InstallRootFromSettings(state);
  }
  return session;
}

std::vector<std::string> RunStartUp(Session& session) {
  ProgramState& state = *session.state;
  std::vector<std::string> messages;
  auto report = [&](std::string text) { messages.push_back(std::move(text)); };
  // The diagnosis master, opened as the diagnosis page's grid opens it. A missing or damaged
  // master is reported and the rest of start-up still runs.
  try {
    fs::path folder = common::PathFromText(state.ProgramFolder);
    fs::path master =
        common::ResolveIgnoreCase(folder, "ICD10CM.MDB").value_or(folder / "ICD10CM.MDB");
    data::JetDatabase db = data::JetDatabase::Open(master);
    db.Select("select * from DX order by ICD10");
  } catch (const std::exception& e) {
    report(StartUpMessage("診斷資料庫ICD10CM.MDB無法開啟:"_b5, e));
  }
  try {
    LoadProgramSettings(state, session.page);
  } catch (const std::exception& e) {
    report(StartUpMessage("DataEdit.ini無法讀取:"_b5, e));
  }
  // Start-up has ended, whatever failed in it: the steps show their completion messages.
  state.OneShotRun = false;
  return messages;
}

}  // namespace hisconv::app
