#ifndef HISCONV_COMMON_TEXT_H_
#define HISCONV_COMMON_TEXT_H_

// Text inside the core is std::string of cp950 (Big5) bytes. These are the conversions at the
// edges (terminal, window, file-system paths, database text columns) and the byte rules the
// system applies to its texts.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace hisconv::common {

// cp950 -> UTF-8. An incomplete trailing double-byte character is dropped; any other byte
// sequence that is not cp950 becomes "?". User-defined characters (造字) in the cp950 EUDC
// rows map to the Unicode private-use area as the Windows code page maps them, so they survive
// a round trip through UTF-8.
std::string Cp950ToUtf8(std::string_view cp950);

// UTF-8 -> cp950. A character without a cp950 code, or a malformed UTF-8 sequence, becomes "?".
std::string Utf8ToCp950(std::string_view utf8);

// True when every byte of `text` decodes as cp950 (ASCII, or lead and trail bytes that map).
bool IsCp950(std::string_view text);

// The offset of the first byte of `text` that does not belong to well-formed UTF-8 (no overlong
// forms, no surrogates, nothing past U+10FFFF); npos when the whole text is well formed.
std::size_t FirstInvalidUtf8(std::string_view text);
inline bool IsUtf8(std::string_view text) {
  return FirstInvalidUtf8(text) == std::string_view::npos;
}

// The first n bytes of a cp950 text, cutting inside a double-byte character when n falls there
// (the system's fixed fields cut by bytes).
std::string CutBytes(std::string_view text, std::size_t n);

// The length in bytes of the longest prefix of at most n bytes that does not end inside a
// double-byte character.
std::size_t CharBoundary(std::string_view text, std::size_t n);

// Blanks (0x20) removed, as the system trims: leading and trailing, leading, trailing.
std::string_view Trim(std::string_view text);
std::string_view TrimLeft(std::string_view text);
std::string_view TrimRight(std::string_view text);

// `text` with every blank (0x20) removed, wherever it stands. A blank is never the trail byte of a
// double-byte character, so the other characters stay whole.
std::string RemoveBlanks(std::string_view text);

// ASCII letters upper-cased byte by byte; trail bytes of double-byte characters are kept as
// they are.
std::string ToUpperAscii(std::string_view text);

// Equality without regard to the letter case of ASCII letters (double-byte characters compare
// exactly).
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// True when `part` occurs in the cp950 `text` starting on a character boundary, so the trail
// byte of one double-byte character and the lead byte of the next never make a match. An empty
// `part` occurs in every text.
bool ContainsText(std::string_view text, std::string_view part);

// Folder and file texts (cp950) as file-system paths (UTF-8 on POSIX) and back. Backslashes
// that separate folders become "/", but a 0x5C that is the trail byte of a double-byte
// character stays part of its character.
std::filesystem::path PathFromText(std::string_view cp950);
std::string TextFromPath(const std::filesystem::path& path);

// `folder` (cp950) ending in a backslash: one is appended unless the last character already is
// one (a 0x5C trail byte of a double-byte character, as in 許, is not).
std::string IncludeTrailingBackslash(std::string_view folder);

// A folder path as the system writes folder texts: cp950, parts separated by backslashes, ending
// in a backslash ("/home/a/RS" gives "\home\a\RS\"). PathFromText turns it back. Throws
// Error(kInvalidArgument) naming the folder when its name has a character without a cp950
// spelling, since the text would then name another folder.
std::string FolderTextFromPath(const std::filesystem::path& folder);

// A path for messages (UTF-8).
std::string PathForMessage(const std::filesystem::path& path);

// Compile-time holder of a UTF-8 literal for the _b5 operator.
template <std::size_t N>
struct Utf8Literal {
  char data[N];
  consteval Utf8Literal(const char (&text)[N]) {  // NOLINT(google-explicit-constructor)
    for (std::size_t i = 0; i < N; ++i) data[i] = text[i];
  }
};

}  // namespace hisconv::common

namespace hisconv::literals {

// "請先正確選取原始系統目錄"_b5: a UTF-8 source literal as cp950 bytes, converted once.
template <common::Utf8Literal literal>
const std::string& operator""_b5() {
  static const std::string converted =
      common::Utf8ToCp950(std::string_view(literal.data, sizeof(literal.data) - 1));
  return converted;
}

}  // namespace hisconv::literals

#endif  // HISCONV_COMMON_TEXT_H_
