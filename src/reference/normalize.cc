/*
 * Maps the free-text units and usage frequencies typed in the source system onto the codes of the
 * target data set. UnitCode and PerUnitCode share LookUpUnit, which cleans and upper-cases the
 * text and matches it against a table of code rows. Each table is built once, on first use. A
 * second, quiet list holds count units that fall to the default code without a log line.
 * NormalizeUsage picks a usage through an ordered chain of tests on the whole text and on its
 * first two bytes. UsageRateList holds the rate indexes that an INI section gives explicitly,
 * keyed by upper-cased text.
 */
#include "reference/normalize.h"

#include <charconv>
#include <cstdio>

#include "common/error.h"
#include "common/text.h"

namespace hisconv::reference {

using namespace hisconv::literals;

namespace {

// The unit text as the tables compare it: trimmed, one trailing "." removed.
std::string_view CleanUnitText(std::string_view text) {
  // The text is trimmed first, so a dot followed by blanks is still removed ("Tab. " becomes
  // "Tab"). Only one dot goes, so "tab.." stays "tab.", which no row lists.
  text = common::Trim(text);
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text;
}

// Its texts are stored already converted and upper-cased, so each lookup compares bytes only.
struct UnitRow {
  int code;
  std::vector<std::string> texts;  // cp950
};

// `upper` and the table's texts are upper-cased as EqualsIgnoreCase compares.
bool Listed(std::string_view upper, const std::vector<std::string>& texts) {
  // Only exact equality counts, with no prefix match, so "TABS" does not match "TAB".
  for (const auto& t : texts) {
    if (upper == t) return true;
  }
  return false;
}

// The texts of a table row as cp950, upper-cased once.
std::vector<std::string> Texts(std::initializer_list<std::string_view> utf8) {
  std::vector<std::string> out;
  out.reserve(utf8.size());
  // The entries are converted to cp950 before upper-casing, the form in which the looked-up text
  // arrives, so that both sides are upper-cased the same way and compare equal.
  for (auto t : utf8) out.push_back(common::ToUpperAscii(common::Utf8ToCp950(t)));
  return out;
}

// Tested in this order; the first row that lists the text gives the code.
const std::vector<UnitRow>& UnitRows() {
  // Examples: "Tab." and "錠" give 1, and "CC" gives 7. The function-local static builds the table
  // only once.
  static const std::vector<UnitRow> rows = {
      {1, Texts({"tab", "CAB", "CAP", "PACK", "PK", "Sct", "膜衣", "Vag", "ESC", "Fct", "supp",
                 "VT", "顆", "錠", "糖衣", "錠劑"})},
      {2, Texts({"bot", "瓶", "BIT", "BT", "BT1", "BTL", "DROP", "GTT", "Puff", "SP", "spra",
                 "bott", "點眼"})},
      {3, Texts({"tube", "tub", "GM", "MG", "條", "卷"})},
      {4, Texts({"box", "盒", "包", "箱", "罐"})},
      {5, Texts({"amp"})},
      {6, Texts({"vial", "DOSE", "VIA", "針"})},
      {7, Texts({"ml", "CC"})},
  };
  return rows;
}

// Count units that fall to code 8 without a report.
const std::vector<std::string>& UnitCountTexts() {
  // These texts appear in no row of UnitRows, so they reach code 8 silently. "片" is listed here
  // but not in PerUnitCountTexts, so it is logged only by PerUnitCode.
  static const std::vector<std::string> texts =
      Texts({"次(個)", "份", "STAT", "次", "bed", "EA", "個", "支", "台", "片"});
  return texts;
}

// Several rows share a code: 2 for tab and box, 4 for amp, ml and CC. "錠" and "顆" are not listed,
// so "錠" gives unit code 1 but per-unit code 0, and it is logged as "不明perUnit:  錠".
const std::vector<UnitRow>& PerUnitRows() {
  static const std::vector<UnitRow> rows = {
      {2, Texts({"tab", "CAB", "CAP", "PACK", "PK", "Sct", "膜衣", "Vag", "ESC", "Fct", "supp",
                 "VT", "糖衣", "錠劑"})},
      {1, Texts({"bot", "BIT", "BT", "BT1", "BTL", "DROP", "GTT", "Puff", "SP", "spra", "bott",
                 "條", "點眼", "tube", "tub"})},
      {2, Texts({"box"})},
      {4, Texts({"amp"})},
      {8, Texts({"vial", "GM", "MG"})},
      {4, Texts({"ml", "CC"})},
  };
  return rows;
}

// Units that fall to code 0 without a report.
const std::vector<std::string>& PerUnitCountTexts() {
  // "DOSE" is quiet here, while in UnitRows it gives 6.
  static const std::vector<std::string> texts =
      Texts({"次(個)", "DOSE", "STAT", "次", "bed", "EA", "個", "支", "台"});
  return texts;
}

// The log line carries the cleaned text in its original case, not the upper-cased copy.
int LookUpUnit(std::string_view text, const std::vector<UnitRow>& rows,
               const std::vector<std::string>& quiet, int other_code, std::string_view report,
               common::UiPort& ui) {
  std::string_view clean = CleanUnitText(text);
  const std::string upper = common::ToUpperAscii(clean);
  for (const auto& row : rows) {
    if (Listed(upper, row.texts)) return row.code;
  }
  if (!Listed(upper, quiet)) {
    std::string line(report);
    line += clean.empty() ? "空白"_b5 : std::string(clean);
    ui.Log(line);
  }
  return other_code;
}

// This is the byte range that starts a cp950 double-byte character.
bool IsLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// Every byte a-z upper-cased, also where it is the trail byte of a double-byte character: the
// usage texts are compared and recorded in this form.
std::string ToUpperEveryByte(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return out;
}

// Whether `text` holds the character `character` at a character boundary, so that a trail byte
// followed by a lead byte is not mistaken for it.
bool ContainsCharacter(std::string_view text, std::string_view character) {
  // A lead byte advances the scan by two, so a match that would start on a trail byte is never
  // tried. A lone lead byte at the end advances by one.
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i, character.size()) == character) return true;
    i += IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
  }
  return false;
}

}  // namespace

int UnitCode(std::string_view text, common::UiPort& ui) {
  return LookUpUnit(text, UnitRows(), UnitCountTexts(), 8, "不明Unit:  "_b5, ui);
}

int PerUnitCode(std::string_view text, common::UiPort& ui) {
  return LookUpUnit(text, PerUnitRows(), PerUnitCountTexts(), 0, "不明perUnit:  "_b5, ui);
}

// The tests run in order and the first match wins. "tid" gives TID and 3000. "QDHS" fails the "HS"
// prefix test and reaches the "QD" prefix test, so it gives QD, not QDHS. "STAT" gives STATE
// through "ST". "1#" gives PRN. "Q4H" matches nothing, so it gives ASORDER and is returned as
// unrecognised.
NormalizedUsage NormalizeUsage(std::string_view text) {
  const std::string t = ToUpperEveryByte(common::Trim(text));
  // The first two bytes, or fewer for a shorter text. For a double-byte character this is the
  // whole character, so the tests on "檢" and "手" work.
  const std::string_view p = std::string_view(t).substr(0, 2);
  auto result = [](std::string_view usage, int rate) {
    return NormalizedUsage{std::string(usage), rate, {}};
  };

  if (t.empty()) return result("ASORDER", 1000);
  if (p == "HS") return result("QDHS", 1000);
  if (p == "IM" || p == "ST" || p == "SC" || t == "S") return result("STATE", 1000);
  if (t == "PRN") return result("PRN", 1000);
  if (t == "QD") return result("QD", 1000);
  // t is not empty here, because the empty text has already returned, so reading t[0] is in range.
  if (p == "PR" || t == "X" || t[0] == '1' || t[0] == '2') return result("PRN", 1000);
  if (p == "QD") return result("QD", 1000);
  if (t == "BID" || p == "BI") return result("BID", 2000);
  if (t == "TID" || p == "TI") return result("TID", 3000);
  if (t == "Q8H" || p == "Q8") return result("Q8H", 3000);
  // Q6H and QID share rate 4000. The usage keeps whichever of the two was written: "QID", or any
  // text beginning with "QI", gives QID.
  if (t == "Q6H" || t == "QID" || p == "QI") {
    return result(t == "Q6H" ? "Q6H" : "QID", 4000);
  }
  if (p == "Q6") return result("Q6H", 4000);

  NormalizedUsage other = result("ASORDER", 1000);
  // Procedure, examination and surgery entries carry no frequency; they are not reported.
  bool procedure = ContainsCharacter(t, "處"_b5) || p == "檢"_b5 || p == "手"_b5;
  if (!procedure) other.unrecognised = t;
  return other;
}

// For example, "20250301" gives year 2025, ROC year 114, and the result "1140301". "19000101"
// gives ROC year -11, so the result is empty. The month and day digits are not checked.
std::string IsoToRocText(std::string_view text) {
  std::string_view t = common::Trim(text);
  if (t.size() != 8) return {};
  int year = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + 4, year);
  // from_chars accepts a leading minus, so the first character is checked for a sign.
  if (ec != std::errc() || end != t.data() + 4 || t[0] == '-' || t[0] == '+') return {};
  int roc_year = year - 1911;
  if (roc_year < 1 || roc_year > 999) return {};
  char digits[4];
  // The ROC year is padded to three digits (1912 gives "001"). The four-byte buffer holds three
  // digits and the terminator, since roc_year is at most 999.
  std::snprintf(digits, sizeof digits, "%03d", roc_year);
  return std::string(digits, 3) + std::string(t.substr(4));
}

UsageRateList UsageRateList::Load(const std::filesystem::path& kestro_ini) {
  return FromEntries(common::IniFile::Load(kestro_ini).ReadSection("MXuseMethod"), kestro_ini);
}

UsageRateList UsageRateList::FromEntries(const std::vector<common::IniEntry>& entries,
                                         const std::filesystem::path& file) {
  UsageRateList list;
  // Values are trimmed; "3000 " passes, while "3000x" or an empty value throws. A negative integer
  // is accepted.
  for (const auto& [key, value] : entries) {
    std::string_view v = common::Trim(value);
    int rate = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), rate);
    if (v.empty() || ec != std::errc() || end != v.data() + v.size()) {
      throw Error(ErrorKind::kInvalidArgument,
                  common::PathForMessage(file) + ": [MXuseMethod] " + common::Cp950ToUtf8(key) +
                      "=" + common::Cp950ToUtf8(value) + ": the rate index is not an integer");
    }
    // try_emplace keeps the first value of a key. With "tid=3000" and then "TID=2000", TID stays
    // 3000.
    list.rates_.try_emplace(common::ToUpperAscii(key), rate);
  }
  return list;
}

std::optional<int> UsageRateList::Find(std::string_view usage) const {
  // The lookup text is upper-cased the same way as the keys, but it is not trimmed.
  auto it = rates_.find(common::ToUpperAscii(usage));
  if (it == rates_.end()) return std::nullopt;
  return it->second;
}

}  // namespace hisconv::reference
