/*
 * Tests HospitalList, which parses a hospital register into a code-to-name table and answers
 * lookups with Big5 (cp950) names. One sample list is fed in five encodings, and each must give
 * the same four entries. The sample has its own column order, a comma inside a quoted address, a
 * blank line, a repeated code, doubled quotes, a row without a code and a short last row. Other
 * tests cover a header without the needed columns, the decoding step on its own, and loading from
 * a path or from a program folder.
 */
#include "reference/hospital_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/error.h"
#include "common/text.h"
#include "support/temp_dir.h"

namespace hisconv::reference {
namespace {

using namespace hisconv::literals;

// UTF-8 text of the Basic Multilingual Plane as UTF-16 bytes.
std::string Utf16(std::string_view utf8, bool big_endian) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    auto c = static_cast<std::uint8_t>(utf8[i]);
    std::uint32_t cp;
    std::size_t n;
    // The lead byte picks the sequence length: under 0x80 one byte, under 0xE0 two, otherwise
    // three. The mask keeps the lead byte's payload bits. Four-byte sequences are not handled, so
    // the input must stay within the plane named above.
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if (c < 0xE0) {
      cp = c & 0x1Fu;
      n = 2;
    } else {
      cp = c & 0x0Fu;
      n = 3;
    }
    // Each continuation byte adds six more payload bits under its 0x3F mask.
    for (std::size_t k = 1; k < n; ++k)
      cp = cp << 6 | (static_cast<std::uint8_t>(utf8[i + k]) & 0x3Fu);
    i += n;
    // Each code point becomes one 16-bit unit. For 'A' (0x41), little-endian output is 41 00 and
    // big-endian output is 00 41.
    char hi = static_cast<char>(cp >> 8);
    char lo = static_cast<char>(cp & 0xFF);
    out += big_endian ? hi : lo;
    out += big_endian ? lo : hi;
  }
  return out;
}

// Columns in an order of their own: the address, which may hold a comma, comes before the name.
constexpr std::string_view kList =
    "分區別,機構地址,醫事機構代碼,醫事機構名稱 ,電話區域號碼 \r\n"
    "\"1\",\"桃園市桃園區金門二街296號1,2樓\",\"3532011154\",\"金門診所\",\"03\"\r\n"
    "\"1\",\"台北市大同區鄭州路１４５號\",\"0101090517\",\"臺北市立聯合醫院\",\"02\"\r\n"
    "\r\n"
    "\"5\",\"高雄市\",\"4Y01100010\",\"  第一藥局  \",\"07\"\r\n"
    "\"5\",\"高雄市\",\"4Y01100010\",\"後來的同碼機構\",\"07\"\r\n"
    "\"2\",\"台中市\",\"1234567890\",\"他說\"\"你好\"\"診所\",\"04\"\n"
    "\"2\",\"台中市\",,\"沒有代碼\",\"04\"\n"
    "\"2\",\"台中市\",\"9999999999\"";  // too few values, no line end

TEST(HospitalList, ReadsEveryPublishedEncoding) {
  const std::string utf8(kList);
  const struct {
    std::string_view name;
    std::string bytes;
  } files[] = {
      {"UTF-16LE with BOM", "\xFF\xFE" + Utf16(utf8, false)},
      {"UTF-16BE with BOM", "\xFE\xFF" + Utf16(utf8, true)},
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + utf8},
      {"UTF-8", utf8},
      {"Big5", common::Utf8ToCp950(utf8)},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    HospitalList list = HospitalList::Parse(file.bytes);
    // The four entries are the two plain rows, the first row of the repeated code and the row with
    // doubled quotes. The blank line, the row without a code and the short last row add nothing.
    EXPECT_EQ(list.size(), 4u);
    EXPECT_EQ(list.HospitalName("3532011154"), "金門診所"_b5);
    // The lookup trims blanks around the code and, per the next check, ignores letter case. The
    // stored name is trimmed as well.
    EXPECT_EQ(list.HospitalName(" 0101090517 "), "臺北市立聯合醫院"_b5);
    EXPECT_EQ(list.HospitalName("4y01100010"), "第一藥局"_b5);  // the first of a code counts
    EXPECT_EQ(list.HospitalName("1234567890"), "他說\"你好\"診所"_b5);
    EXPECT_EQ(list.Find("9999999999"), std::nullopt);
    // Find reports an absent code as nullopt, while HospitalName falls back to the code itself.
    EXPECT_EQ(list.HospitalName("0000000000"), "0000000000");
  }
}

TEST(HospitalList, AFileWithoutTheColumnsNamesEveryCodeByItself) {
  // The first header uses other column titles and the second lacks the name column. These two, and
  // the empty text, all yield no entries, so every name falls back to its code.
  for (std::string_view text : {"代碼,名稱\r\n\"0101090517\",\"臺北市立聯合醫院\"\r\n",
                                "醫事機構代碼,地址\r\n\"0101090517\",\"臺北\"\r\n", ""}) {
    HospitalList list = HospitalList::Parse(common::Utf8ToCp950(text));
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(list.HospitalName("0101090517"), "0101090517");
  }
}

TEST(HospitalList, DecodesToCp950) {
  EXPECT_EQ(DecodeHospitalListText("\xFF\xFE" + Utf16("診所", false)), "診所"_b5);
  // Big5 bytes that are not UTF-8 stay as they are.
  EXPECT_EQ(DecodeHospitalListText("診所"_b5), "診所"_b5);
  // The same characters in UTF-8 without a BOM are recognised and converted to cp950.
  EXPECT_EQ(DecodeHospitalListText("診所"), "診所"_b5);
  // A lone surrogate and an odd last byte do not stop the decoding.
  EXPECT_EQ(DecodeHospitalListText(std::string("\xFF\xFE\x00\xD8"
                                               "A\x00"
                                               "B",
                                               7)),
            "?A");
}

TEST(HospitalList, LoadReadsTheFileAndAMissingFileIsAnError) {
  testing::TempDir dir;
  // The register is written as UTF-16LE with a BOM, and the program-folder copy as cp950 under an
  // upper-case name.
  testing::WriteFile(dir / "hospbsc.txt", "\xFF\xFE" + Utf16(std::string(kList), false));
  EXPECT_EQ(HospitalList::Load(dir / "hospbsc.txt").HospitalName("3532011154"), "金門診所"_b5);
  testing::WriteFile(dir / "prog" / "HOSPBSC.TXT", common::Utf8ToCp950(kList));
  EXPECT_EQ(HospitalList::LoadFromProgramFolder(dir / "prog").HospitalName("3532011154"),
            "金門診所"_b5);
  // A program folder that has no register file makes LoadFromProgramFolder throw.
  EXPECT_THROW(HospitalList::LoadFromProgramFolder(dir / "none"), Error);
  // A missing file must raise an Error of kind kNotFound, not merely any Error.
  try {
    HospitalList::Load(dir / "none.txt");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kNotFound);
  }
}

}  // namespace
}  // namespace hisconv::reference
