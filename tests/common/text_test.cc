#include "common/text.h"

#include <gtest/gtest.h>

#include "common/error.h"

namespace hisconv::common {
namespace {

using namespace hisconv::literals;

TEST(Cp950, RoundTripsChineseAndAscii) {
  struct Case {
    std::string_view name;
    std::string_view utf8;
    std::string_view cp950;
  };
  const Case cases[] = {
      {"ascii", "A123456789", "A123456789"},
      {"common", "耀聖", "\xC4\xA3\xB8\x74"},
      // 許 ends in 0x5C, the byte of a backslash.
      {"trail byte 0x5c", "許功蓋", "\xB3\x5C\xA5\x5C\xBB\x5C"},
      {"mixed", "A0 診所", "A0 \xB6\x45\xA9\xD2"},
      {"user-defined row FA", "\xEE\x80\x80", "\xFA\x40"},
      {"user-defined row 8E", "\xEE\x8C\x91", "\x8E\x40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToCp950(c.utf8), c.cp950);
    EXPECT_EQ(Cp950ToUtf8(c.cp950), c.utf8);
    EXPECT_TRUE(IsCp950(c.cp950));
  }
}

TEST(Cp950, BadBytesBecomeQuestionMarksAndCutEndIsDropped) {
  EXPECT_EQ(Cp950ToUtf8("\xC4\xA3\xB8"), "耀");       // cut inside the second character
  EXPECT_EQ(Cp950ToUtf8("a\xFFz"), "a?z");            // 0xFF is never a cp950 byte
  EXPECT_EQ(Utf8ToCp950("\xF0\x9F\x98\x80x"), "?x");  // emoji: no cp950 code
  EXPECT_EQ(Utf8ToCp950("\xC3("), "?(");              // malformed UTF-8
  EXPECT_EQ(Utf8ToCp950("瘻"), "?");                  // U+763B is not in cp950
  EXPECT_FALSE(IsCp950("a\xFFz"));
}

TEST(Cp950, LiteralIsConvertedOnce) {
  const std::string& a = "請先正確選取原始系統目錄"_b5;
  const std::string& b = "請先正確選取原始系統目錄"_b5;
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(Cp950ToUtf8(a), "請先正確選取原始系統目錄");
  EXPECT_EQ(a.size(), 24u);
}

TEST(TextRules, CutTrimAndCase) {
  EXPECT_EQ(CutBytes("\xC4\xA3\xB8\x74", 3), "\xC4\xA3\xB8");  // cuts inside 聖, as stored
  EXPECT_EQ(CharBoundary("\xC4\xA3\xB8\x74", 3), 2u);
  EXPECT_EQ(CharBoundary("ab\xAD\xA3", 10), 4u);
  EXPECT_EQ(Trim("  a b \t "), "a b \t");  // blanks only
  EXPECT_EQ(TrimRight(" x  "), " x");
  EXPECT_EQ(TrimLeft(" x  "), "x  ");
  EXPECT_EQ(ToUpperAscii("abc\xB3\x5C\xA4\x61z"), "ABC\xB3\x5C\xA4\x61Z");  // trail 0x61 kept
  EXPECT_TRUE(EqualsIgnoreCase("PtData.001", "PTDATA.001"));
  EXPECT_FALSE(EqualsIgnoreCase("PtData.001", "PTDATA.01"));
  // Trail bytes that look like letters compare exactly; letters around them do not.
  EXPECT_FALSE(EqualsIgnoreCase("\xA4\x61", "\xA4\x41"));
  EXPECT_TRUE(EqualsIgnoreCase("x\xA4\x61Y", "X\xA4\x61y"));
  EXPECT_FALSE(EqualsIgnoreCase("\xA4\x61", "a\x61"));
}

TEST(TextRules, ContainsTextMatchesWholeCharacters) {
  struct Case {
    std::string_view name;
    std::string text;
    std::string part;
    bool expected;
  };
  const Case cases[] = {
      {"chinese", "公費流感疫苗"_b5, "流感疫苗"_b5, true},
      {"ascii after chinese", "尼古丁 patch"_b5, "patch", true},
      {"empty part", "", "", true},
      {"missing", "自費疫苗"_b5, "流感"_b5, false},
      // 功 is A5 5C, 蓋 is BB 5C: "\\\xBB" spans a trail byte and the next lead byte.
      {"across characters", "功蓋"_b5, "\\\xBB", false},
      {"trail byte alone", "許"_b5, "\\", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ContainsText(c.text, c.part), c.expected);
  }
}

TEST(TextRules, PathsKeepBackslashTrailBytes) {
  // C:\許\a : the 0x5C of 許 is not a separator.
  EXPECT_EQ(PathFromText("RS\\\xB3\x5C\\a").generic_string(), "RS/許/a");
  EXPECT_EQ(TextFromPath(std::filesystem::path("RS/許")), "RS/\xB3\x5C");
}

TEST(TextRules, FolderTextsEndInOneBackslash) {
  EXPECT_EQ(IncludeTrailingBackslash("C:\\src"), "C:\\src\\");
  EXPECT_EQ(IncludeTrailingBackslash("C:\\src\\"), "C:\\src\\");
  EXPECT_EQ(IncludeTrailingBackslash(""), "\\");
  // 許 ends in the byte 0x5C but is not a backslash.
  EXPECT_EQ(IncludeTrailingBackslash("RS\\\xB3\x5C"), "RS\\\xB3\x5C\\");
  EXPECT_EQ(IncludeTrailingBackslash("RS\\\xB3\x5C\\"), "RS\\\xB3\x5C\\");

  EXPECT_EQ(FolderTextFromPath("/home/a/許"), "\\home\\a\\\xB3\x5C\\");
  EXPECT_EQ(FolderTextFromPath("/home/a/"), "\\home\\a\\");
  EXPECT_EQ(PathFromText(FolderTextFromPath("/home/a/許")), std::filesystem::path("/home/a/許/"));
  // No Big5 spelling: the text would name another folder ("?").
  EXPECT_THROW(FolderTextFromPath("/home/\xF0\x9F\x98\x80"), Error);
  EXPECT_THROW(FolderTextFromPath("/home/\xFF"), Error);
}

}  // namespace
}  // namespace hisconv::common
