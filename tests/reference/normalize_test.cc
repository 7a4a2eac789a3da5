/*
 * Checks the CP950 normalisation helpers. It covers unit and per-unit codes with the reports they
 * log, the reduction of a usage frequency to a usage name, rate index and unrecognised text, ISO
 * to ROC date text, and the usage-rate list built from entries or from the MXuseMethod section of
 * KESTRO.INI. Inputs and expected logs are written in UTF-8 and turned into CP950 with Utf8ToCp950
 * before use, since the functions compare CP950 bytes. Each table-driven test names its row with
 * SCOPED_TRACE.
 */
#include "reference/normalize.h"

#include <gtest/gtest.h>

#include "common/error.h"
#include "common/text.h"
#include "support/recording_ui_port.h"
#include "support/temp_dir.h"

namespace hisconv::reference {
namespace {

using namespace hisconv::literals;
using common::Utf8ToCp950;

// One row of the UnitCode and PerUnitCode tables; log is the single line the recording UI port
// must hold, or empty when the call must log nothing.
struct UnitCase {
  std::string_view name;
  std::string_view text;  // UTF-8
  int code;
  std::string_view log;  // UTF-8; empty when nothing is logged
};

// UnitCode falls back to 8 for anything it does not list. It trims blanks and removes exactly one
// trailing point, so "tab.." keeps a point and is reported. Count units such as EA give 8 without
// a report, while empty text, or a lone point, is reported as 空白.
TEST(UnitCode, TablesAndReports) {
  const UnitCase cases[] = {
      {"listed, case ignored", "TAB", 1, ""},
      {"one trailing point removed", "Tab.", 1, ""},
      {"blanks trimmed before the point", "  tab. ", 1, ""},
      {"only one point removed", "tab..", 8, "不明Unit:  tab."},
      {"tablet characters", "錠", 1, ""},
      {"bottle", "bt1", 2, ""},
      {"GM is a tube", "gm", 3, ""},
      {"box", "罐", 4, ""},
      {"amp", "Amp", 5, ""},
      {"vial", "針", 6, ""},
      {"ml", "cc", 7, ""},
      {"count unit accepted quietly", "EA", 8, ""},
      {"count unit with parentheses", "次(個)", 8, ""},
      {"片 is quiet here", "片", 8, ""},
      {"empty reported as 空白", "", 8, "不明Unit:  空白"},
      {"point alone is empty", ".", 8, "不明Unit:  空白"},
      {"unknown reported", "粒", 8, "不明Unit:  粒"},
  };
  for (const UnitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh port per row, so one row's report never shows up in the next row's log.
    testing::RecordingUiPort ui;
    EXPECT_EQ(UnitCode(Utf8ToCp950(c.text), ui), c.code);
    if (c.log.empty()) {
      EXPECT_TRUE(ui.log.empty());
    } else {
      // Exactly one log line is expected, so a second report from the same call also fails.
      EXPECT_EQ(ui.log, std::vector<std::string>{Utf8ToCp950(c.log)});
    }
  }
}

// PerUnitCode uses a different table from UnitCode, and its fallback is 0. 條 and tube give 1 here,
// 片 is reported here but not by UnitCode, and DOSE gives 0 without a report. Blank text is trimmed
// to empty and reported as 空白.
TEST(PerUnitCode, TablesAndReports) {
  const UnitCase cases[] = {
      {"tablet", "cap", 2, ""},
      {"條 is a drop unit here", "條", 1, ""},
      {"tube is a drop unit here", "TUBE", 1, ""},
      {"box counts tablets", "box", 2, ""},
      {"amp", "amp", 4, ""},
      {"MG", "MG", 8, ""},
      {"GM with point", "gm.", 8, ""},
      {"ml", "ml", 4, ""},
      {"DOSE is quiet here", "dose", 0, ""},
      {"片 is reported here", "片", 0, "不明perUnit:  片"},
      {"錠 is not listed", "錠", 0, "不明perUnit:  錠"},
      {"瓶 is not listed", "瓶", 0, "不明perUnit:  瓶"},
      {"empty", "  ", 0, "不明perUnit:  空白"},
  };
  for (const UnitCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RecordingUiPort ui;
    EXPECT_EQ(PerUnitCode(Utf8ToCp950(c.text), ui), c.code);
    if (c.log.empty()) {
      EXPECT_TRUE(ui.log.empty());
    } else {
      EXPECT_EQ(ui.log, std::vector<std::string>{Utf8ToCp950(c.log)});
    }
  }
}

// Frequency names give a rate index of 1000 per daily dose, as in BID 2000 and Q6H 4000. Text
// starting with a known name maps to that name: PRNX goes to PRN and QDHS to QD, not to QDHS.
// Unknown text falls back to ASORDER with rate 1000 and is returned upper-cased as unrecognised.
// Blank text and the procedure words fall back the same way with nothing unrecognised.
TEST(NormalizeUsage, Rules) {
  struct Case {
    std::string_view text;  // UTF-8
    std::string_view usage;
    int rate;
    std::string_view unrecognised;  // UTF-8
  };
  const Case cases[] = {
      {"", "ASORDER", 1000, ""},
      {"   ", "ASORDER", 1000, ""},
      {"hs", "QDHS", 1000, ""},
      {"HSX", "QDHS", 1000, ""},
      {"STAT", "STATE", 1000, ""},
      {"im", "STATE", 1000, ""},
      {"SC", "STATE", 1000, ""},
      {"s", "STATE", 1000, ""},
      {"prn", "PRN", 1000, ""},
      {"qd", "QD", 1000, ""},
      {"PRNX", "PRN", 1000, ""},
      {"x", "PRN", 1000, ""},
      {"1#", "PRN", 1000, ""},
      {"2TAB", "PRN", 1000, ""},
      {"QDHS", "QD", 1000, ""},
      {"QDAC", "QD", 1000, ""},
      {"bid", "BID", 2000, ""},
      {"BIDPC", "BID", 2000, ""},
      {"tid", "TID", 3000, ""},
      {" TIDPC ", "TID", 3000, ""},
      {"q8h", "Q8H", 3000, ""},
      {"Q8HPRN", "Q8H", 3000, ""},
      {"Q6H", "Q6H", 4000, ""},
      {"qid", "QID", 4000, ""},
      {"QIDAC", "QID", 4000, ""},
      {"Q6HPRN", "Q6H", 4000, ""},
      {"Q4H", "ASORDER", 1000, "Q4H"},
      {"q12h", "ASORDER", 1000, "Q12H"},
      {"3", "ASORDER", 1000, "3"},
      // Procedure, examination and surgery entries are not reported.
      {"處置", "ASORDER", 1000, ""},
      {"換藥處置", "ASORDER", 1000, ""},
      {"檢查", "ASORDER", 1000, ""},
      {"手術", "ASORDER", 1000, ""},
      {"飯後", "ASORDER", 1000, "飯後"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // unrecognised comes back in CP950, so the expected UTF-8 text is converted before comparing.
    NormalizedUsage n = NormalizeUsage(Utf8ToCp950(c.text));
    EXPECT_EQ(n.usage, c.usage);
    EXPECT_EQ(n.rate_index, c.rate);
    EXPECT_EQ(n.unrecognised, Utf8ToCp950(c.unrecognised));
  }
}

// Upper-casing works byte by byte with no regard for double-byte characters. Matching a word
// compares whole characters, not byte runs that happen to line up.
TEST(NormalizeUsage, UpperCasesEveryByteAndMatchesCharactersWhole) {
  // 聖 is B8 74: its trail byte is "t" and becomes "T" (B8 54) like every other byte a-z.
  EXPECT_EQ(NormalizeUsage("\xB8\x74").unrecognised, "\xB8\x54");
  // A4 B3 followed by "B": the bytes B3 42 spell 處 across two characters, which is not 處.
  EXPECT_EQ(NormalizeUsage("\xA4\xB3"
                           "B")
                .unrecognised,
            "\xA4\xB3"
            "B");
}

// The text is trimmed and must then be exactly eight characters with a numeric year. The ROC year
// is the year minus 1911, padded to three digits: 1912 gives 001 and 2910 gives 999. A wrong
// length, a non-numeric year or a year before 1912 gives an empty string.
TEST(IsoToRocText, Dates) {
  struct Case {
    std::string_view text;
    std::string_view roc;
  };
  const Case cases[] = {
      {"20180101", "1070101"},   {"19120101", "0010101"}, {"29101231", "9991231"},
      {" 20180101 ", "1070101"},  // blanks around do not shift the year
      {"2018010", ""},           {"201801011", ""},       {"", ""},
      {"ABCD0101", ""},  // no year
      {"19110101", ""},  // before the first ROC year
      {"-0010101", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsoToRocText(c.text), c.roc);
  }
}

// Keys are looked up without regard to case, values are trimmed before parsing, and the first of
// two entries for a key wins. The path is passed so that error messages can name the file.
TEST(UsageRateList, LooksUpWithoutCaseAndRejectsNonIntegers) {
  UsageRateList list = UsageRateList::FromEntries(
      {{"TID", "3000"}, {"qid", " 4000 "}, {"tid", "9"}, {"飯後"_b5, "1000"}}, "/p/KESTRO.INI");
  EXPECT_EQ(list.Find("tid"), 3000);  // the first of two entries wins
  EXPECT_EQ(list.Find("QID"), 4000);
  EXPECT_EQ(list.Find("飯後"_b5), 1000);
  EXPECT_EQ(list.Find("BID"), std::nullopt);

  // Each value must be a whole integer that fits. Trailing letters, empty text, decimals, words
  // and overflowing numbers all throw kInvalidArgument, naming the file and the key.
  for (std::string_view bad : {"3000x", "", "3.5", "abc", "99999999999"}) {
    SCOPED_TRACE(bad);
    try {
      UsageRateList::FromEntries({{"BID", "2000"}, {"TIDPC", std::string(bad)}}, "/p/KESTRO.INI");
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kInvalidArgument);
      EXPECT_NE(std::string(e.what()).find("/p/KESTRO.INI"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("TIDPC"), std::string::npos) << e.what();
    }
  }
}

TEST(UsageRateList, LoadsTheSectionOfKestroIni) {
  testing::TempDir dir;
  const std::filesystem::path ini = dir / "KESTRO.INI";
  // A missing file is not an error and gives an empty list.
  EXPECT_TRUE(UsageRateList::Load(ini).empty());  // no file

  // TID=x sits under another section and is ignored; the comment line is skipped too.
  testing::WriteFile(ini,
                     "[Kestro]\r\nTID=x\r\n[mxusemethod]\r\nTID=3000\r\nQ4H=6000\r\n"
                     "; a comment\r\n");
  UsageRateList list = UsageRateList::Load(ini);
  // The key is found in lower case even though the file stores Q4H.
  EXPECT_EQ(list.Find("q4h"), 6000);
  EXPECT_EQ(list.Find("TID"), 3000);

  // The section header differs in case from the one above and is still found; a non-numeric value
  // in it must throw.
  testing::WriteFile(ini, "[MXuseMethod]\r\nTID=3000\r\n飯後=once\r\n"_b5);
  try {
    UsageRateList::Load(ini);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kInvalidArgument);
    std::string message = e.what();
    EXPECT_NE(message.find(ini.string()), std::string::npos) << message;
    // The message quotes the offending line converted to UTF-8, along with the file path.
    EXPECT_NE(message.find("飯後=once"), std::string::npos) << message;  // UTF-8
  }
}

// The KESTRO.INI shipped in the binary folder must parse and carry these two rates.
TEST(UsageRateList, TheShippedTemplateLoads) {
  UsageRateList list = UsageRateList::Load(std::filesystem::path(HISCONV_BIN_DIR) / "KESTRO.INI");
  EXPECT_EQ(list.Find("tid"), 3000);
  EXPECT_EQ(list.Find("Q6H"), 4000);
}

}  // namespace
}  // namespace hisconv::reference
