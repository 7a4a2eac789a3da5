/*
 * Converts between cp950 and UTF-8 through iconv and applies byte rules that keep double-byte
 * characters whole. Pure ASCII is returned unchanged. Otherwise a per-thread iconv descriptor
 * converts as far as it can, and at each byte it rejects the caller decides what to do. The caller
 * maps user-defined cp950 rows to and from the private-use area by arithmetic over kEudcRanges,
 * writes "?" or stops at a cut sequence, then resumes iconv. The byte helpers treat any byte
 * 0x81-0xFE as a lead byte that takes the next byte with it, so trail bytes such as 0x5C or letter
 * codes are never read alone.
 */
#include "common/text.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

#include "common/error.h"

namespace hisconv::common {
namespace {

bool IsLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool IsTrailByte(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0xA1 && c <= 0xFE); }

// One iconv descriptor per direction and thread, opened on first use.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts one run; returns false (and leaves `out` partly filled) at the first byte that the
  // codec rejects, with `in` and `in_left` positioned there.
  bool Run(const char*& in, std::size_t& in_left, std::string& out, bool& incomplete) {
    incomplete = false;
    // Resets the descriptor's shift state so a run started after an earlier failure carries
    // nothing over.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char buffer[1024];
    while (in_left > 0) {
      char* dst = buffer;
      std::size_t dst_left = sizeof(buffer);
      std::size_t rc = iconv(cd_, const_cast<char**>(&in), &in_left, &dst, &dst_left);
      out.append(buffer, sizeof(buffer) - dst_left);
      if (rc != static_cast<std::size_t>(-1)) continue;
      // E2BIG only means the 1024-byte buffer filled; its contents were already appended, so the
      // loop goes on with an empty buffer.
      if (errno == E2BIG) continue;
      incomplete = errno == EINVAL;
      return false;
    }
    return true;
  }

 private:
  iconv_t cd_;
};

// thread_local gives each thread its own descriptor, so threads never share iconv's conversion
// state; the descriptor is closed when its thread ends.
Converter& ToUtf8() {
  thread_local Converter converter("UTF-8", "CP950");
  return converter;
}

Converter& FromUtf8() {
  thread_local Converter converter("CP950", "UTF-8");
  return converter;
}

bool IsAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// The Windows code page puts the user-defined rows of cp950 into the private-use area, 157
// characters a row (trail bytes 0x40-0x7E, then 0xA1-0xFE).
struct EudcRange {
  unsigned char first_lead;
  unsigned char first_trail;
  unsigned char last_lead;
  char32_t first_code_point;
};
constexpr EudcRange kEudcRanges[] = {
    {0xFA, 0x40, 0xFE, 0xE000},
    {0x8E, 0x40, 0xA0, 0xE311},
    {0x81, 0x40, 0x8D, 0xEEB8},
    {0xC6, 0xA1, 0xC8, 0xF6B1},
};

// Position of a trail byte within a 157-cell row: 0x40 gives 0, 0x7E gives 62, 0xA1 gives 63, 0xFE
// gives 156.
int TrailIndex(unsigned char trail) { return trail <= 0x7E ? trail - 0x40 : trail - 0xA1 + 63; }

// The lead-byte spans of the ranges do not overlap, so at most one range applies. For example,
// lead 0xFB with trail 0xA1 gives index 1*157 + 63 - 0 = 220, which is code point 0xE000 + 220 =
// 0xE0DC. A pair before a range's first trail byte, such as 0xC6 0x40, gives a negative index and
// returns 0, which callers read as no mapping.
char32_t EudcToCodePoint(unsigned char lead, unsigned char trail) {
  for (const EudcRange& r : kEudcRanges) {
    if (lead < r.first_lead || lead > r.last_lead) continue;
    int index = (lead - r.first_lead) * 157 + TrailIndex(trail) - TrailIndex(r.first_trail);
    if (index < 0) return 0;
    return r.first_code_point + static_cast<char32_t>(index);
  }
  return 0;
}

// Inverse of EudcToCodePoint. 0xE0DC is below 0xE311, so range 0 takes it, and index 220 gives
// lead 0xFA + 220/157 = 0xFB and cell 63, which is trail 0xA1. Code points below 0xE000 or at or
// above kEnd have no user-defined spelling.
bool CodePointToEudc(char32_t cp, std::string& out) {
  // Walk the ranges from the highest code point down so each range owns [start, next start).
  constexpr char32_t kEnd = 0xF849;
  char32_t upper = kEnd;
  for (int i = 3; i >= 0; --i) {
    const EudcRange& r = kEudcRanges[i];
    if (cp >= r.first_code_point && cp < upper) {
      int index = static_cast<int>(cp - r.first_code_point) + TrailIndex(r.first_trail);
      int lead = r.first_lead + index / 157;
      int t = index % 157;
      int trail = t < 63 ? 0x40 + t : 0xA1 + t - 63;
      out.push_back(static_cast<char>(lead));
      out.push_back(static_cast<char>(trail));
      return true;
    }
    upper = r.first_code_point;
  }
  return false;
}

// Only code points from EudcToCodePoint reach this, and all are at least 0xE000, so the three-byte
// form applies: 0xE0DC gives EE 83 9C.
void AppendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
  }
  out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
}

// Length of the UTF-8 sequence starting at `text[0]` and its code point; 0 when malformed.
std::size_t DecodeUtf8(std::string_view text, char32_t& cp) {
  auto c = static_cast<unsigned char>(text[0]);
  std::size_t n = c < 0x80           ? 1
                  : (c >> 5) == 0x6  ? 2
                  : (c >> 4) == 0xE  ? 3
                  : (c >> 3) == 0x1E ? 4
                                     : 0;
  if (n == 0 || n > text.size()) return 0;
  cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t i = 1; i < n; ++i) {
    auto t = static_cast<unsigned char>(text[i]);
    if ((t & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (t & 0x3F);
  }
  return n;
}

}  // namespace

std::string Cp950ToUtf8(std::string_view cp950) {
  if (IsAscii(cp950)) return std::string(cp950);
  std::string out;
  out.reserve(cp950.size() * 3 / 2);
  const char* in = cp950.data();
  std::size_t left = cp950.size();
  bool incomplete = false;
  while (!ToUtf8().Run(in, left, out, incomplete)) {
    auto lead = static_cast<unsigned char>(in[0]);
    // With fewer than two bytes left there is no pair to try, so the loop ends and the remaining
    // byte is dropped.
    if (incomplete || left < 2) break;  // a cut double-byte character at the end is dropped
    auto trail = static_cast<unsigned char>(in[1]);
    char32_t cp = IsLeadByte(lead) && IsTrailByte(trail) ? EudcToCodePoint(lead, trail) : 0;
    if (cp != 0) {
      AppendUtf8(cp, out);
      in += 2;
      left -= 2;
    } else {
      // An unmapped pair yields one "?" and advances one byte only, so the second byte gets its
      // own chance to start the next character.
      out.push_back('?');
      in += 1;
      left -= 1;
    }
  }
  return out;
}

std::string Utf8ToCp950(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  std::string out;
  out.reserve(utf8.size());
  const char* in = utf8.data();
  std::size_t left = utf8.size();
  bool incomplete = false;
  while (!FromUtf8().Run(in, left, out, incomplete)) {
    char32_t cp = 0;
    std::size_t n = DecodeUtf8(std::string_view(in, left), cp);
    if (n == 0) {
      // A sequence cut by the end of the input is dropped; a malformed byte elsewhere becomes "?"
      // and is skipped alone.
      if (incomplete) break;
      n = 1;
      out.push_back('?');
    } else if (!CodePointToEudc(cp, out)) {
      // A well-formed character with neither a cp950 code nor a private-use mapping becomes a
      // single "?" for its whole sequence.
      out.push_back('?');
    }
    in += n;
    left -= n;
  }
  return out;
}

bool IsCp950(std::string_view text) {
  if (IsAscii(text)) return true;
  std::string ignored;
  const char* in = text.data();
  std::size_t left = text.size();
  bool incomplete = false;
  while (!ToUtf8().Run(in, left, ignored, incomplete)) {
    // Any rejected spot that is not a pair from the user-defined rows makes the text fail,
    // including a character cut at the end.
    if (incomplete || left < 2) return false;
    auto lead = static_cast<unsigned char>(in[0]);
    auto trail = static_cast<unsigned char>(in[1]);
    if (!IsLeadByte(lead) || !IsTrailByte(trail) || EudcToCodePoint(lead, trail) == 0) {
      return false;
    }
    in += 2;
    left -= 2;
  }
  return true;
}

// Stricter than DecodeUtf8: the lead byte sets both the length and the allowed range of the second
// byte. E0 80 80 fails since 0x80 < 0xA0, ED A0 80 since 0xA0 > 0x9F, and F4 90 80 80 since 0x90 >
// 0x8F. C0, C1 and F5-FF fail as lead bytes.
std::size_t FirstInvalidUtf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;   // range of the second byte, which excludes overlong forms
    unsigned char high = 0xBF;  // and surrogates
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return i;
    }
    if (i + length > n || s[i + 1] < low || s[i + 1] > high) return i;
    for (std::size_t k = 2; k < length; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return i;
    }
    i += length;
  }
  return std::string_view::npos;
}

std::string CutBytes(std::string_view text, std::size_t n) {
  return std::string(text.substr(0, n));
}

std::size_t CharBoundary(std::string_view text, std::size_t n) {
  std::size_t limit = n < text.size() ? n : text.size();
  std::size_t i = 0;
  while (i < limit) {
    auto c = static_cast<unsigned char>(text[i]);
    // A lead byte at the very end of the text counts as one byte. Example: "AB" then 0xB3 0x5C
    // with n = 3 stops at 2, because the pair starting at 2 would end at 4.
    std::size_t width = IsLeadByte(c) && i + 1 < text.size() ? 2 : 1;
    if (i + width > limit) break;
    i += width;
  }
  return i;
}

bool ContainsText(std::string_view text, std::string_view part) {
  if (part.empty()) return true;
  std::size_t i = 0;
  while (i + part.size() <= text.size()) {
    if (text.compare(i, part.size(), part) == 0) return true;
    i += IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
  }
  return false;
}

std::string_view TrimLeft(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  return text.substr(i);
}

std::string_view TrimRight(std::string_view text) {
  std::size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return text.substr(0, n);
}

std::string_view Trim(std::string_view text) { return TrimRight(TrimLeft(text)); }

std::string RemoveBlanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}

std::string ToUpperAscii(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto c = static_cast<unsigned char>(out[i]);
    if (IsLeadByte(c) && i + 1 < out.size()) {
      ++i;  // the trail byte may look like a lower-case letter; keep it
    } else if (c >= 'a' && c <= 'z') {
      out[i] = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Walks both texts together without copying them (the claim reader compares every tag): a
  // lead byte that differs makes the texts differ whatever follows, so a lead byte met in `a`
  // and its trail byte are compared exactly, as ToUpperAscii keeps them.
  auto upper = [](unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
  };
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto ca = static_cast<unsigned char>(a[i]);
    auto cb = static_cast<unsigned char>(b[i]);
    if (IsLeadByte(ca) && i + 1 < a.size()) {
      if (ca != cb || a[i + 1] != b[i + 1]) return false;
      ++i;
    } else if (upper(ca) != upper(cb)) {
      return false;
    }
  }
  return true;
}

std::filesystem::path PathFromText(std::string_view cp950) {
  std::string separated;
  separated.reserve(cp950.size());
  for (std::size_t i = 0; i < cp950.size(); ++i) {
    auto c = static_cast<unsigned char>(cp950[i]);
    if (IsLeadByte(c) && i + 1 < cp950.size()) {
      separated.push_back(cp950[i]);
      separated.push_back(cp950[++i]);
    } else {
      separated.push_back(c == '\\' ? '/' : cp950[i]);
    }
  }
  return std::filesystem::path(Cp950ToUtf8(separated));
}

std::string TextFromPath(const std::filesystem::path& path) {
  return Utf8ToCp950(path.generic_string());
}

std::string IncludeTrailingBackslash(std::string_view folder) {
  std::string out(folder);
  // The final backslash counts only if a character starts there. For "AB" then 0xB3 0x5C,
  // CharBoundary(text, 3) is 2, not 3, so the 0x5C is a trail byte and a backslash is appended.
  bool ends_in_backslash = !folder.empty() && folder.back() == '\\' &&
                           CharBoundary(folder, folder.size() - 1) == folder.size() - 1;
  if (!ends_in_backslash) out.push_back('\\');
  return out;
}

std::string FolderTextFromPath(const std::filesystem::path& folder) {
  std::string utf8 = folder.generic_string();
  std::string text = Utf8ToCp950(utf8);
  // The round trip catches the "?" that Utf8ToCp950 writes for a character it cannot spell.
  if (Cp950ToUtf8(text) != utf8) {
    throw Error(ErrorKind::kInvalidArgument,
                "Folder \"" + folder.string() + "\" has a name that cannot be written in Big5");
  }
  // "/" (0x2F) is never a trail byte, so a byte-wise replacement is safe.
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return IncludeTrailingBackslash(text);
}

std::string PathForMessage(const std::filesystem::path& path) { return path.string(); }

}  // namespace hisconv::common
