// The 診斷 page's handlers over a small master: taking rows into a group, the confirm's checks
// and writes, keywords, the short-name counter, jumps, previews and the chronic-code ranges.

#include "diagnosis/dx_editor.h"

#include <gtest/gtest.h>

#include "common/date_time.h"
#include "common/text.h"
#include "diagnosis/dx_ranges.h"
#include "master_fixture.h"
#include "support/recording_ui_port.h"

namespace hisconv::diagnosis {
namespace {

using common::Cp950ToUtf8;
using data::Value;
using testing::MasterFixture;
using testing::RecordingUiPort;
using namespace hisconv::literals;

// The page and port hold CP950 text; tests compare in UTF-8.
std::vector<std::string> Utf8(const std::vector<std::string>& cp950) {
  std::vector<std::string> out;
  for (const auto& s : cp950) out.push_back(Cp950ToUtf8(s));
  return out;
}

class DxEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Seven DX rows cover chronic and non-chronic codes, listed and unlisted rows, blank and NULL
    // short names, and apostrophes that must survive SQL.
    m.Exec(
        "INSERT INTO DX (bList, ICD10, recTime, common, status, Scode, Sname, Ename, clinicTypes, "
        "keyword) VALUES "
        "(True, 'E119', '2026-01-02 00:00:00.000', True, 1, '07', '第二型糖尿病', 'Type 2 DM', "
        "'01,02,', '[糖尿病][DM]'),"
        "(False, 'E1165', '2026-03-04 00:00:00.000', False, 0, NULL, NULL, 'Type 2 DM with "
        "hyperglycemia', NULL, NULL),"
        "(True, 'G309', NULL, True, 0, '', 'Alzheimer''s', 'Alzheimer''s disease', '01,12,', "
        "'[失智]'),"
        "(True, 'J00', NULL, True, 0, '', '感冒', 'Common cold', '01,04,', NULL),"
        "(True, 'J069', NULL, False, 0, '', 'URI', 'Acute URI', '01,', NULL),"
        "(False, 'A000', NULL, False, 0, '', NULL, 'Cholera 01', NULL, NULL),"
        "(False, 'A001', NULL, False, 0, '', NULL, 'Cholera eltor', NULL, NULL)");
  }
  std::string Field(const std::string& column, const std::string& code) {
    auto v = m.Column("select " + column + " from DX where ICD10='" + code + "'");
    return v.empty() ? "<none>" : v[0];
  }
  MasterFixture m;
  RecordingUiPort ui;
  // Handlers share their state through this page. Each one reads and writes its fields rather than
  // passing values between calls.
  DxPage page;
};

TEST_F(DxEditorTest, TakeRowFillsTheGroupAndTheFieldsOnlyOneWay) {
  // E1165 has no short name, so the English name fills the short-name field.
  ASSERT_TRUE(TakeRow(m.context(), page, ui, "E1165"));
  // Without a short name the English name stands in; nothing chronic yet.
  EXPECT_EQ(Cp950ToUtf8(page.Cdxsname), "Type 2 DM with hyperglycemia");
  EXPECT_FALSE(page.CDXlongCheck);
  // A later row only adds: a name already filled is kept, but E119's chronic check, code 07 and
  // common flag are taken.
  ASSERT_TRUE(TakeRow(m.context(), page, ui, "E119"));
  EXPECT_EQ(Cp950ToUtf8(page.Cdxsname), "Type 2 DM with hyperglycemia");  // kept
  EXPECT_TRUE(page.CDXlongCheck);
  EXPECT_EQ(page.CDXlongCode, "07");
  EXPECT_TRUE(page.CDXcommon);
  // Rows 2 and 3 of the department table are 01 and 02.
  EXPECT_FALSE(page.CclinicTypesList[0]);
  EXPECT_TRUE(page.CclinicTypesList[1]);
  EXPECT_TRUE(page.CclinicTypesList[2]);
  // The bracketed keyword text is split into one entry per pair of brackets.
  EXPECT_EQ(Utf8(page.CkeywordSel), (std::vector<std::string>{"糖尿病", "DM"}));
  // The later recTime of the two rows.
  EXPECT_EQ(common::FormatIsoDate(page.CDXeditTime), "2026-03-04");
  // The entries keep each row's list flag (E1165 false) and chronic mark (E119 Y).
  ASSERT_EQ(page.CselList.size(), 2u);
  EXPECT_FALSE(page.CselList[0].checked);
  EXPECT_EQ(page.CselList[1].chronic, "Y");
  // Mixing a chronic and a non-chronic code in one group gives this one warning, but the row is
  // still taken.
  EXPECT_EQ(Utf8(ui.messages),
            (std::vector<std::string>{"慢性病與非慢性病不要放在同一組診斷群內"}));
  // Taking a row twice changes nothing.
  ASSERT_TRUE(TakeRow(m.context(), page, ui, "E119"));
  EXPECT_EQ(page.CselList.size(), 2u);
  // A code the master lacks is refused.
  EXPECT_FALSE(TakeRow(m.context(), page, ui, "Z999"));
}

TEST_F(DxEditorTest, ConfirmChecksRunInOrderAndChangeNothing) {
  struct Case {
    std::string_view name;
    std::vector<std::string> codes;
    bool both_checked;
    bool department;
    bool chronic;
    std::string long_code;
    std::string message;
  };
  // The cases are ordered to match the checks. Each one sets only what makes an earlier check
  // pass, so its message shows which check ran first.
  const Case cases[] = {
      {"two listed", {"E119", "E1165"}, true, true, false, "", "一群診斷必選只能一個被列出項目"},
      {"no department", {"J00"}, false, false, false, "", "沒有選擇使用科別"},
      {"chronic without code",
       {"J00"},
       false,
       true,
       true,
       " ",
       "勾選慢性病沒有填慢性病碼,慢性病碼請參見檔案[慢性病代碼10412XX.pdf]"},
      {"code without chronic", {"J00"}, false, true, false, "07", "有填慢性病碼卻沒勾選慢性病設定"},
      {"code 100",
       {"J00"},
       false,
       true,
       true,
       "100",
       "慢性病碼要設在01到99間,慢性病碼請參見檔案[慢性病代碼10412XX.pdf]"},
      {"code 0",
       {"J00"},
       false,
       true,
       true,
       "0",
       "慢性病碼要設在01到99間,慢性病碼請參見檔案[慢性病代碼10412XX.pdf]"},
  };
  std::string before = m.Bytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DxPage p;
    RecordingUiPort u;
    // Each case uses a fresh page and port so no group carries over.
    for (const auto& code : c.codes) ASSERT_TRUE(TakeRow(m.context(), p, u, code));
    if (c.both_checked) {
      for (auto& r : p.CselList) r.checked = true;
    }
    // The department list is sized to 39 entries; index 1 is department 01.
    p.CclinicTypesList.assign(39, false);
    if (c.department) p.CclinicTypesList[1] = true;
    p.CDXlongCheck = c.chronic;
    p.CDXlongCode = c.long_code;
    u.messages.clear();
    // Each refusal shows one message and keeps the group, so the user can fix it and confirm
    // again.
    EXPECT_FALSE(ConfirmGroup(m.context(), p, u));
    EXPECT_EQ(Utf8(u.messages), (std::vector<std::string>{c.message}));
    EXPECT_FALSE(p.CselList.empty());
  }
  // No refusal may write to the master.
  EXPECT_EQ(m.Bytes(), before);
}

TEST_F(DxEditorTest, ConfirmWritesTheGroupAndKeepsDepartmentChecks) {
  ASSERT_TRUE(TakeRow(m.context(), page, ui, "E119"));
  ASSERT_TRUE(TakeRow(m.context(), page, ui, "E1165"));
  // Only E1165 is to be listed, so a single checked row passes the two-listed check.
  page.CselList[0].checked = false;
  page.CselList[1].checked = true;
  // The surrounding blanks are trimmed before the name is stored.
  page.Cdxsname = " 第二型糖尿病伴高血糖 "_b5;
  page.CDXlongCode = "010";  // passes as 10 and is stored as two digits
  page.CDXkeyInput = "高血糖"_b5;
  ASSERT_TRUE(AddKeyword(page, ui));
  page.CDXkeyInput = "DM"_b5;  // already there: stored once
  ASSERT_TRUE(AddKeyword(page, ui));
  // With the list open, a confirm appends new keywords to it; closed, the list would not be kept
  // up to date.
  ToggleKeywordList(m.context(), page);  // filled, so the confirm adds new keywords to it
  m.clock().Set(*common::ParseIsoDateTime("2026-12-13T08:30:00"));
  ASSERT_TRUE(ConfirmGroup(m.context(), page, ui));
  // Every code in the group gets the same short name, chronic code, departments, keywords and
  // time.
  for (const std::string code : {"E119", "E1165"}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(Field("Sname", code), "第二型糖尿病伴高血糖");
    EXPECT_EQ(Field("Scode", code), "10");
    EXPECT_EQ(Field("status", code), "1");
    // E119's departments filled the page when it was taken, and the confirm writes them to both
    // rows.
    EXPECT_EQ(Field("clinicTypes", code), "01,02,");
    EXPECT_EQ(Field("keyword", code), "[糖尿病][DM][高血糖]");
    EXPECT_EQ(Field("recTime", code), "2026-12-13 08:30:00.000");
  }
  // The list flag follows each row's check, not the group's.
  EXPECT_EQ(Field("bList", "E119"), "False");
  EXPECT_EQ(Field("bList", "E1165"), "True");
  // The new keyword is appended after those the list already held.
  EXPECT_EQ(Utf8(page.CkeywordList), (std::vector<std::string>{"糖尿病", "DM", "失智", "高血糖"}));
  // Cleared, but the department checks carry over to the next group.
  EXPECT_TRUE(page.CselList.empty());
  EXPECT_TRUE(page.Cdxsname.empty());
  EXPECT_FALSE(page.CDXlongCheck);
  EXPECT_TRUE(page.CclinicTypesList[1]);

  // A group of one may be confirmed unchecked; chronic unchecked clears the code.
  ASSERT_TRUE(TakeRow(m.context(), page, ui, "E119"));
  page.CselList[0].checked = false;
  page.CDXlongCheck = false;
  page.CDXlongCode.clear();
  ASSERT_TRUE(ConfirmGroup(m.context(), page, ui));
  EXPECT_EQ(Field("bList", "E119"), "False");
  EXPECT_EQ(Field("status", "E119"), "0");
  // With chronic unchecked, status becomes 0 and the chronic code is written as empty.
  EXPECT_EQ(Field("Scode", "E119"), "");
}

TEST_F(DxEditorTest, KeywordsAndShortNameCounter) {
  // Brackets delimit stored keywords, so a keyword holding either one is refused with a message.
  for (const char* bad : {"a[b", "c]"}) {
    page.CDXkeyInput = bad;
    EXPECT_FALSE(AddKeyword(page, ui));
  }
  EXPECT_EQ(Utf8(ui.messages), (std::vector<std::string>(2, "關鍵字不可含 [  或  ]  字元")));
  EXPECT_TRUE(page.CkeywordSel.empty());
  // The blanks are trimmed and x is added; removal then takes the entry at CkeywordSelIndex.
  page.CDXkeyInput = " x ";
  ASSERT_TRUE(AddKeyword(page, ui));
  page.CkeywordSelIndex = 0;
  RemoveKeyword(page);
  EXPECT_TRUE(page.CkeywordSel.empty());

  page.Cdxsname = "第二型糖尿病伴有高血糖症狀"_b5;  // 13 characters, 26 bytes
  // Bytes are counted, not characters: each Big5 character takes two, so 13 characters count 26.
  // Over the limit of 24, the counter turns red.
  EXPECT_EQ(ShortNameBytes(page), 26);
  EXPECT_EQ(Cp950ToUtf8(page.CDXsnameLen), "字數:26(上限24字)");
  EXPECT_TRUE(page.CDXsnameLenRed);

  // Opening the list collects every DX keyword in row order: E119's two, then G309's.
  ToggleKeywordList(m.context(), page);
  EXPECT_EQ(Cp950ToUtf8(KeywordListCaption(page)), "關閉關鍵字列表");
  EXPECT_EQ(Utf8(page.CkeywordList), (std::vector<std::string>{"糖尿病", "DM", "失智"}));
  // Picking list entry 2 adds it to the group's keywords.
  PickKeyword(page, 2);
  EXPECT_EQ(Utf8(page.CkeywordSel), (std::vector<std::string>{"失智"}));
}

TEST_F(DxEditorTest, TakingManyRowsBindsTheTextAndRefusesEmptyOnes) {
  // A blank search text is refused before any query, and each handler shows its own message.
  page.CDXgoto = " ";
  EXPECT_EQ(TakeRowsByIcdHead(m.context(), page, ui), -1);
  EXPECT_EQ(TakeRowsBySname(m.context(), page, ui), -1);
  EXPECT_EQ(ui.messages.size(), 2u);
  EXPECT_TRUE(page.CselList.empty());
  // "_" is a character here, not "any character".
  page.CDXgoto = "A00_";
  EXPECT_EQ(TakeRowsByIcdHead(m.context(), page, ui), 0);
  page.CDXgoto = "a00";
  // The code head matches regardless of case, taking A000 and A001.
  EXPECT_EQ(TakeRowsByIcdHead(m.context(), page, ui), 2);
  page.Cdxsname = "Alzheimer's";
  // The apostrophe is bound as a parameter, so the name finds G309 without breaking the query.
  EXPECT_EQ(TakeRowsBySname(m.context(), page, ui), 1);
  EXPECT_EQ(page.CselList.back().ICD10, "G309");

  page.CDXgoto = "E11";
  // Without exact, the code head matches a code; with exact, E11 itself is not a code. The exact
  // search trims the trailing blank of "E119 ".
  EXPECT_EQ(FindCode(m.context(), page, false), "E1165");
  EXPECT_EQ(FindCode(m.context(), page, true), std::nullopt);
  page.CDXgoto = "E119 ";
  EXPECT_EQ(FindCode(m.context(), page, true), "E119");
}

TEST_F(DxEditorTest, PreviewListsWhatTheDepartmentsDoctorSees) {
  auto list = [&](std::string dept, std::string letter) {
    return Utf8(PreviewList(m.context(), dept, common::Utf8ToCp950(letter)));
  };
  // Common rows for department 01 only: J069 is not common, and E1165 and the cholera rows have no
  // department.
  EXPECT_EQ(list("01", "常用"), (std::vector<std::string>{"第二型糖尿病", "Alzheimer's", "感冒"}));
  EXPECT_EQ(list("04", "常用"), (std::vector<std::string>{"感冒"}));
  EXPECT_EQ(list("01", "A"), (std::vector<std::string>{"Alzheimer's"}));
  EXPECT_EQ(list("01", "@"), (std::vector<std::string>{"第二型糖尿病", "感冒"}));
  // With no department, nothing is listed.
  EXPECT_TRUE(list("", "常用").empty());

  // Each call toggles the preview, and showing it with no department checked adds this message.
  Preview(m.context(), page, ui);
  EXPECT_TRUE(page.TFitemVisible);
  EXPECT_EQ(Utf8(ui.messages), (std::vector<std::string>{"沒有選擇使用科別"}));
  Preview(m.context(), page, ui);  // hides it again
  EXPECT_FALSE(page.TFitemVisible);
  // With 01 and 04 checked, the preview shows one department and says so. Table order puts 01
  // first.
  page.CclinicTypesList[4] = true;  // 04 小兒科
  page.CclinicTypesList[1] = true;  // 01 家醫科, first in table order
  ui.messages.clear();
  Preview(m.context(), page, ui);
  EXPECT_EQ(Cp950ToUtf8(page.TFitemCaption), "診斷輸入");
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(Cp950ToUtf8(ui.messages[0]).rfind("選擇超過一科,只顯示", 0), 0u);
}

TEST_F(DxEditorTest, GroupListRemoveAndClear) {
  ASSERT_TRUE(TakeRow(m.context(), page, ui, "J00"));
  ASSERT_TRUE(TakeRow(m.context(), page, ui, "J069"));
  // Selecting a group row shows its English name.
  SelectGroupRow(page, 1);
  EXPECT_EQ(page.CDXenameDup, "Acute URI");
  RemoveGroupRow(page);
  ASSERT_EQ(page.CselList.size(), 1u);
  page.CselListIndex = 0;
  // Removing the only row clears the whole group, except the department checks.
  RemoveGroupRow(page);  // the last row: the group is cleared
  EXPECT_TRUE(page.Cdxsname.empty());
  EXPECT_TRUE(page.CclinicTypesList[1]);
}

class ChronicRangeTest : public DxEditorTest {
 protected:
  void Range(int order, const std::string& code, const std::string& begin, const std::string& end,
             const std::string& memo = "") {
    // A DXlong row is inserted with bound parameters, so codes and memos need no quoting.
    m.Exec("INSERT INTO DXlong (orderNo, Scode, begCode, endCOde, memoNote) VALUES (?,?,?,?,?)",
           {Value(order), Value(code), Value(begin), Value(end), Value(memo)});
  }
};

TEST_F(ChronicRangeTest, ABadRangeRefusesTheWholeRunBeforeAnyWrite) {
  struct Case {
    std::string_view name;
    std::string code, begin, end;
    std::string message;
  };
  // Each case is one check: the code must be two digits or XX, begin must not sort after end, and
  // begin must exist in DX.
  const Case cases[] = {
      {"bad code", "1A", "E11", "E119", "慢性病碼錯誤 1A"},
      {"begin after end", "07", "E119", "E11", "慢性病碼07  起始碼E119大於  結束碼E11"},
      {"begin not found", "07", "K21", "K22", "慢性病碼07  起始碼K21 找不到"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m.Exec("delete * from DXlong");
    // A good range before the bad one must not be applied either, so every range is checked before
    // any write.
    Range(1, "XX", "A00", "A001");  // a good range before the bad one changes nothing either
    Range(2, c.code, c.begin, c.end);
    std::string before = m.Bytes();
    RecordingUiPort u;
    ImportReport report;
    EXPECT_FALSE(ApplyChronicRanges(m.context(), u, report));
    EXPECT_EQ(Utf8(u.messages), (std::vector<std::string>{c.message}));
    EXPECT_EQ(m.Bytes(), before);
  }
}

TEST_F(ChronicRangeTest, RangesSetClearAndSkipWithTheSeventhCharacterRule) {
  // These rows test the seventh-character rule: two seven-character codes with A and D, and a
  // three-character code.
  m.Exec("INSERT INTO DX (ICD10, status) VALUES ('S0100XA', 0), ('S0100XD', 0), ('S01', 0)");
  // Code 7 is written as two digits, 07.
  Range(1, "7", "E11", "E119");
  Range(2, "xx", "J00", "J00");    // clears nothing chronic, writes status 0
  Range(3, "??", "G309", "G309");  // checked and located, changes nothing
  // rule7a limits the range to codes whose seventh character is A: S0100XA gets 12, S0100XD is
  // skipped. S01 has no seventh character, so its status stays 0.
  Range(4, "12", "S01", "S0199", "rule7a");
  ImportReport report;
  ASSERT_TRUE(ApplyChronicRanges(m.context(), ui, report));
  EXPECT_EQ(Field("Scode", "E1165"), "07");
  EXPECT_EQ(Field("status", "E1165"), "1");
  EXPECT_EQ(Field("Scode", "S0100XA"), "12");
  EXPECT_EQ(Field("Scode", "S0100XD"), "");
  EXPECT_EQ(Field("status", "S01"), "0");
  EXPECT_EQ(Utf8(ui.messages), (std::vector<std::string>{"輸入完成"}));
  // CinputNo shows the number of ranges applied, 4.
  EXPECT_EQ(ui.labels["CinputNo"], "4");
  EXPECT_TRUE(std::filesystem::exists(report.backup));
  // The backup is named from the fixed clock's time, like a rebuild's.
  EXPECT_EQ(report.backup.filename(), "ICD10CM_20261212-100000.MDB");
}

TEST(RangeRule, SeventhCharacter) {
  // The letters after rule7 are the seventh characters allowed, in either case. A code shorter
  // than seven characters fails, and an empty memo passes every code.
  EXPECT_TRUE(PassesRangeRule("S0100XA", "rule7AD"));
  EXPECT_TRUE(PassesRangeRule("S0100XD", "rule7ad"));
  EXPECT_FALSE(PassesRangeRule("S0100XS", "rule7AD"));
  EXPECT_FALSE(PassesRangeRule("S0100X", "rule7AD"));
  EXPECT_TRUE(PassesRangeRule("S0100XS", ""));
}

}  // namespace
}  // namespace hisconv::diagnosis

namespace hisconv::diagnosis {
namespace {

std::vector<std::string> Utf8Lines(const std::vector<std::string>& cp950) {
  std::vector<std::string> out;
  for (const auto& s : cp950) out.push_back(common::Cp950ToUtf8(s));
  return out;
}

TEST(ChronicRangeLoad, EveryLineIsCheckedBeforeDxlongIsReplaced) {
  testing::MasterFixture m;
  testing::TempDir dir;
  testing::WriteFile(dir / "ranges.csv",
                     "orderNo,Scode,begCode,endCOde,memoNote\r\n1,7,E11,E119,\r\n"
                     "2,XX,J00,J00,\r\n3,12,S01,S0199,rule7AD\r\n");
  testing::RecordingUiPort ui;
  ImportReport report;
  // A header line matching the column names is passed over, so three ranges are stored, memo
  // included.
  ASSERT_TRUE(LoadChronicRanges(m.context(), dir / "ranges.csv", ui, report));
  auto ranges = ListChronicRanges(m.context());
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_EQ(ranges[2].memoNote, "rule7AD");
  EXPECT_TRUE(std::filesystem::exists(report.backup));

  // This file has no header line; its second line has begin after end.
  testing::WriteFile(dir / "bad.csv", "1,07,E11,E119\r\n2,07,E119,E11\r\n");
  std::string before = m.Bytes();
  ui.messages.clear();
  EXPECT_FALSE(LoadChronicRanges(m.context(), dir / "bad.csv", ui, report));
  // The message is prefixed with the file's line number so the user can find the bad line.
  EXPECT_EQ(Utf8Lines(ui.messages),
            (std::vector<std::string>{"第2行: 慢性病碼07  起始碼E119大於  結束碼E11"}));
  // The earlier ranges stay as they were because the load checks every line before DXlong is
  // replaced.
  EXPECT_EQ(m.Bytes(), before);
}

}  // namespace
}  // namespace hisconv::diagnosis
