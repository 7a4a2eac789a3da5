/*
 * Reads start-up settings from the program folder's DataEdit.ini into the program state and the
 * conversion page.
 */
#include "app/program_state.h"

#include <charconv>

#include "app/rs_page.h"
#include "common/files.h"
#include "common/ini_file.h"
#include "common/text.h"

namespace hisconv::app {

using namespace hisconv::literals;

namespace {

// An item-window value; anything but an integer keeps the default, as the window always did.
void ReadGeometryValue(const common::IniFile& ini, std::string_view key, int& value) {
  std::optional<std::string> text = ini.Get("預覽視窗"_b5, key);
  if (!text) return;
  std::string_view t = common::Trim(*text);
  int parsed = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), parsed);
  // The whole trimmed text must parse. " 120 " gives 120, while "12px", "" or an out-of-range
  // number keeps the default.
  if (!t.empty() && ec == std::errc() && end == t.data() + t.size()) value = parsed;
}

}  // namespace

void LoadProgramSettings(ProgramState& state, RsPage& page) {
  std::filesystem::path folder = common::PathFromText(state.ProgramFolder);
  // When no case variant exists on disk, it falls back to the exact name, which Load treats as a
  // missing file.
  std::filesystem::path file =
      common::ResolveIgnoreCase(folder, kDataEditIni).value_or(folder / kDataEditIni);
  common::IniFile ini = common::IniFile::Load(file);
  ReadGeometryValue(ini, "處置視窗左邊值"_b5, state.ItemWindow.left);
  ReadGeometryValue(ini, "處置視窗高度值"_b5, state.ItemWindow.top);
  ReadGeometryValue(ini, "處置視窗寬長值"_b5, state.ItemWindow.width);
  ReadGeometryValue(ini, "處置視窗高長值"_b5, state.ItemWindow.height);
  ReadGeometryValue(ini, "處置視窗欄值"_b5, state.ItemWindow.columns);
  page.CRSdir = ini.ReadString("Rsystem", "一轉目錄"_b5, "");
  // From here on, the steps show their own completion messages.
  state.OneShotRun = false;
}

}  // namespace hisconv::app
