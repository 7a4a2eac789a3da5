/*
 * Loads the hospital list file into a map from each institution code (trimmed, ASCII upper-cased)
 * to its trimmed name. The file's bytes are turned into cp950 according to a byte-order mark, or a
 * strict UTF-8 check, or else kept as they are. The result is read as comma-separated records, and
 * the header row picks the code and name columns by their titles. Lookups normalize the code the
 * same way, and HospitalName falls back to the code itself.
 */
#include "reference/hospital_list.h"

#include <cstdint>
#include <vector>

#include "common/error.h"
#include "common/files.h"
#include "common/text.h"

namespace hisconv::reference {
namespace {

using namespace hisconv::literals;

constexpr std::string_view kFileName = "hospbsc.txt";

// Encodes by range; for example, U+00E9 gives 0xC0|3 = C3 and 0x80|0x29 = A9.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// UTF-16 code units to UTF-8; an unpaired surrogate becomes U+FFFD and an odd last byte is
// dropped.
std::string Utf16ToUtf8(std::string_view bytes, bool big_endian) {
  auto unit = [&](std::size_t i) -> std::uint32_t {
    auto a = static_cast<std::uint8_t>(bytes[i]);
    auto b = static_cast<std::uint8_t>(bytes[i + 1]);
    return big_endian ? (std::uint32_t{a} << 8 | b) : (std::uint32_t{b} << 8 | a);
  };
  std::string out;
  out.reserve(bytes.size());
  // Rounds down to whole code units, which is how an odd last byte is dropped.
  std::size_t n = bytes.size() / 2 * 2;
  for (std::size_t i = 0; i < n; i += 2) {
    std::uint32_t cp = unit(i);
    // A high surrogate needs a following unit. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600. If the next unit is not a low surrogate, only the high one becomes U+FFFD, and the
    // next unit is read on its own.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 2 < n) {
      std::uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      } else {
        cp = 0xFFFD;
      }
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

// True when `text` is well-formed UTF-8: no overlong forms, surrogates or code points past
// U+10FFFF.
bool IsStrictUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<std::uint8_t>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra;
    std::uint32_t cp;
    // C0, C1 and F5 to FF never start a sequence; C0 and C1 could only begin overlong two-byte
    // forms.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07u;
    } else {
      return false;
    }
    // The lead byte must be followed by at least `extra` more bytes; a sequence cut off at the end
    // fails.
    if (text.size() - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      auto t = static_cast<std::uint8_t>(text[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = cp << 6 | (t & 0x3Fu);
    }
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

// The records of a comma-separated text, each a list of values without their quotes. Quotes are
// only special at the start of a value; a quoted value runs to the quote that is not doubled and
// may hold commas and line breaks. Works on cp950 bytes: no trail byte is a comma, quote or line
// end.
class CsvReader {
 public:
  explicit CsvReader(std::string_view text) : text_(text) {}

  // The next record, false at the end. Blank lines give a record of one empty value.
  bool Next(std::vector<std::string>& values) {
    values.clear();
    if (pos_ >= text_.size()) return false;
    for (;;) {
      std::string value;
      if (pos_ < text_.size() && text_[pos_] == '"') {
        ++pos_;
        while (pos_ < text_.size()) {
          char c = text_[pos_++];
          if (c != '"') {
            value += c;
          } else if (pos_ < text_.size() && text_[pos_] == '"') {
            value += '"';
            ++pos_;
          } else {
            break;
          }
        }
      }
      while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '\n' &&
             text_[pos_] != '\r') {
        value += text_[pos_++];
      }
      values.push_back(std::move(value));
      // Text that ends right after a value still returns that record; the next call then returns
      // false.
      if (pos_ >= text_.size()) return true;
      char c = text_[pos_++];
      if (c == ',') continue;
      // CRLF counts as one line end; a lone CR or LF also ends the record.
      if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
      return true;
    }
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::string CodeKey(std::string_view code) { return common::ToUpperAscii(common::Trim(code)); }

}  // namespace

std::string DecodeHospitalListText(std::string_view bytes) {
  // The byte-order marks are checked before the UTF-8 test. Bytes that fail the test are taken to
  // be cp950 already.
  if (bytes.starts_with("\xFF\xFE")) {
    return common::Utf8ToCp950(Utf16ToUtf8(bytes.substr(2), false));
  }
  if (bytes.starts_with("\xFE\xFF")) {
    return common::Utf8ToCp950(Utf16ToUtf8(bytes.substr(2), true));
  }
  if (bytes.starts_with("\xEF\xBB\xBF")) return common::Utf8ToCp950(bytes.substr(3));
  if (IsStrictUtf8(bytes)) return common::Utf8ToCp950(bytes);
  return std::string(bytes);
}

HospitalList HospitalList::Load(const std::filesystem::path& path) {
  return Parse(common::ReadFileText(path));
}

HospitalList HospitalList::LoadFromProgramFolder(const std::filesystem::path& program_folder) {
  std::optional<std::filesystem::path> path =
      common::FindEntryIgnoreCase(program_folder, kFileName);
  if (!path) {
    throw Error(ErrorKind::kNotFound, "The hospital list \"" +
                                          common::PathForMessage(program_folder / kFileName) +
                                          "\" is missing");
  }
  return Load(*path);
}

HospitalList HospitalList::Parse(std::string_view bytes) {
  HospitalList list;
  std::string text = DecodeHospitalListText(bytes);
  CsvReader reader(text);
  std::vector<std::string> values;
  // An empty file gives an empty list.
  if (!reader.Next(values)) return list;
  std::optional<std::size_t> code_column;
  std::optional<std::size_t> name_column;
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::string_view header = common::Trim(values[i]);
    // When a title repeats, the first column with that title is used.
    if (header == "醫事機構代碼"_b5 && !code_column) code_column = i;
    if (header == "醫事機構名稱"_b5 && !name_column) name_column = i;
  }
  // A file without both titles gives an empty list rather than an error.
  if (!code_column || !name_column) return list;
  while (reader.Next(values)) {
    // Rows too short to hold both columns are skipped.
    if (values.size() <= *code_column || values.size() <= *name_column) continue;
    std::string key = CodeKey(values[*code_column]);
    if (key.empty()) continue;
    // For a repeated code, emplace keeps the name from the first row.
    list.names_.emplace(std::move(key), std::string(common::Trim(values[*name_column])));
  }
  return list;
}

std::optional<std::string> HospitalList::Find(std::string_view code) const {
  auto it = names_.find(CodeKey(code));
  if (it == names_.end()) return std::nullopt;
  return it->second;
}

std::string HospitalList::HospitalName(std::string_view code) const {
  std::optional<std::string> name = Find(code);
  // The fallback is the code exactly as passed, untrimmed and in its own letter case.
  return name ? *name : std::string(code);
}

}  // namespace hisconv::reference
