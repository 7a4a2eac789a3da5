/*
 * Checks how the terminal port splits program output. Log lines go to stdout, while messages and
 * step results go to stderr. The status line and the prompts depend on two options, show_progress
 * and can_prompt. Each test builds the port over string streams, drives it through Log,
 * ShowMessage, SetLabel, SetProgress and the dialog calls, and compares the exact bytes written. A
 * preset answer is taken first and serves one call, and without can_prompt no dialog reads input.
 */
#include "cli/terminal_ui_port.h"

#include <gtest/gtest.h>

#include <sstream>

#include "common/text.h"

namespace hisconv::cli {
namespace {

using namespace hisconv::literals;

// The streams are declared before ui, so they are built first and ui is handed streams that
// already exist.
struct Terminal {
  explicit Terminal(TerminalOptions options, std::string input = "")
      : in(std::move(input)), ui(out, err, in, options) {}
  std::ostringstream out;
  std::ostringstream err;
  std::istringstream in;
  TerminalUiPort ui;
};

TEST(TerminalUiPort, LogToStdoutAndMessagesToStderrInUtf8) {
  Terminal t({});
  t.ui.Log("不明Unit:  粒"_b5);
  t.ui.ShowMessage("尚未設定開業日期"_b5);
  t.ui.SetLabel("CRSgono", "plut1.dbf");  // no terminal: no status line
  // Without show_progress, neither the file label nor the gauge writes anything.
  t.ui.SetProgress("CRSGauge", 5, 10);
  t.ui.SetLabel("CRSuseTime", "耗時: 00:00:03"_b5);  // the result of a step is always shown
  EXPECT_EQ(t.out.str(), "不明Unit:  粒\n");
  EXPECT_EQ(t.err.str(), "尚未設定開業日期\n耗時: 00:00:03\n");
  // Only the ShowMessage text is kept in messages(), not the elapsed-time label.
  EXPECT_EQ(t.ui.messages().size(), 1u);
}

TEST(TerminalUiPort, StatusLineIsDrawnWhenItChangesAndMakesRoomForLines) {
  Terminal t({.show_progress = true});
  t.ui.SetLabel("CRSgono", "plut1.dbf");
  t.ui.SetProgress("CRSGauge", 0, 1000);
  // 3 of 1000 rounds down to 0%, the same as the line already drawn, so nothing is written.
  t.ui.SetProgress("CRSGauge", 3, 1000);  // still 0%: not drawn again
  t.ui.SetProgress("CRSGauge", 500, 1000);
  t.ui.SetLabel("CRSgono", "plut1.dbf");  // unchanged
  t.ui.ShowMessage("done");
  EXPECT_EQ(t.err.str(),
            "\r\x1b[Kplut1.dbf"
            "\r\x1b[Kplut1.dbf  0%"
            "\r\x1b[Kplut1.dbf  50%"
            "\r\x1b[K"  // cleared for the message
            "done\n"
            "\r\x1b[Kplut1.dbf  50%");
  // ClearStatus ends the output with the four-byte clear: carriage return, then erase to end of
  // line.
  t.ui.ClearStatus();
  EXPECT_EQ(t.err.str().substr(t.err.str().size() - 4), "\r\x1b[K");
}

TEST(TerminalUiPort, WithoutATerminalEachNewEstimateWritesTheStatusAsAPlainLine) {
  Terminal t({});
  t.ui.SetLabel("CRSgono", "plut1.dbf");
  // The gauge change alone writes no line; 250 of 1000 shows up as 25% once a remaining-time label
  // arrives.
  t.ui.SetProgress("CRSGauge", 250, 1000);
  t.ui.SetLabel("CRSleftTime", "剩餘時間:00:01:30"_b5);
  t.ui.SetLabel("CRSleftTime", "剩餘時間:00:01:30"_b5);  // unchanged: no line
  t.ui.SetProgress("CRSGauge", 500, 1000);
  t.ui.SetLabel("CRSleftTime", "剩餘時間:00:01:00"_b5);
  t.ui.SetLabel("CRSleftTime", "");  // the step ended: nothing to write
  EXPECT_EQ(t.err.str(),
            "plut1.dbf  剩餘時間:00:01:30  25%\n"
            "plut1.dbf  剩餘時間:00:01:00  50%\n");
  EXPECT_EQ(t.out.str(), "");
}

TEST(TerminalUiPort, DialogsTakePresetAnswersAndAskOnlyOnATerminal) {
  Terminal batch({}, "/typed\n");
  batch.ui.PresetFolder("/preset");
  EXPECT_EQ(batch.ui.ChooseFolder("選擇原系統檔案夾"_b5, "/start"),
            std::filesystem::path("/preset"));
  // The preset serves one call only; without can_prompt the typed input is never read and nothing
  // is printed.
  EXPECT_EQ(batch.ui.ChooseFolder("選擇原系統檔案夾"_b5, "/start"), std::nullopt);  // no prompt
  EXPECT_EQ(batch.ui.AskText("", "", "x"), std::nullopt);
  EXPECT_EQ(batch.err.str(), "");

  // The input holds a folder, then an empty line, then ends.
  Terminal interactive({.can_prompt = true}, "/typed\n\n");
  EXPECT_EQ(interactive.ui.ChooseFolder("選擇原系統檔案夾"_b5, "/start"),
            std::filesystem::path("/typed"));
  EXPECT_EQ(interactive.ui.ChooseFolder("選擇原系統檔案夾"_b5, "/start"),
            std::filesystem::path("/start"));  // Enter takes the start folder
  EXPECT_EQ(interactive.ui.ChooseFolder("選擇原系統檔案夾"_b5, "/start"), std::nullopt);  // EOF
  EXPECT_EQ(interactive.err.str(),
            "選擇原系統檔案夾 [/start]: 選擇原系統檔案夾 [/start]: 選擇原系統檔案夾 [/start]: ");
}

TEST(TerminalUiPort, ConfirmTakesPresetsAsksOnATerminalAndOtherwiseTakesTheCommandLineAsConsent) {
  Terminal piped({});
  piped.ui.PresetConfirm(false);
  EXPECT_FALSE(piped.ui.Confirm("確定套用?"_b5));
  // With the preset used up and no prompt, running the command counts as consent, which is noted
  // on stderr.
  EXPECT_TRUE(piped.ui.Confirm("確定套用?"_b5));
  EXPECT_EQ(piped.err.str(), "確定套用? (yes: given on the command line)\n");

  Terminal asked({.can_prompt = true}, "maybe\nn\ny\n");
  // The line after "maybe", "n", is the one that answers.
  EXPECT_FALSE(asked.ui.Confirm("確定套用?"_b5));  // "maybe" is asked again
  EXPECT_TRUE(asked.ui.Confirm("確定套用?"_b5));
  Terminal closed({.can_prompt = true}, "");
  EXPECT_FALSE(closed.ui.Confirm("確定套用?"_b5));  // end of input: no
}

}  // namespace
}  // namespace hisconv::cli
