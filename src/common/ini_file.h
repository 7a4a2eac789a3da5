#ifndef HISCONV_COMMON_INI_FILE_H_
#define HISCONV_COMMON_INI_FILE_H_

// INI files (DataEdit.ini, data.ini, KESTRO.INI, MXsetup.ini): plain section/key/value text in
// cp950. Texts are bytes and never converted. Reading follows the Windows profile functions:
// section and key names match without regard to ASCII letter case, the first section of a name
// and its first key of a name count, a missing file reads as empty. Writing changes only the
// line it must change and keeps everything else byte for byte: comments, blank lines, other
// spellings, CRLF or LF line ends, lines it cannot make sense of.
//
// What each line means:
// - a line whose first non-blank character is "[" and that holds a "]" later (the last one,
//   skipping trail bytes of double-byte characters) starts a section; its name is the trimmed
//   text between them, and text after the "]" is ignored;
// - a line with an "=" whose first non-blank character is neither ";" nor "[" is a key: the name
//   is the trimmed text before the first "=", the value the trimmed text after it, without one
//   pair of enclosing quotes ("x" or 'x'), as Windows reads it;
// - every other line (blank lines, ";" comments, lines before the first section, a "[" line
//   without "]", a line without "=", an empty key name, any line holding a NUL byte) means
//   nothing and is kept untouched. Blanks are spaces, tabs, CR, VT and FF.
// Bytes that are not cp950 are kept as they are; a UTF-8 byte-order mark at the start is skipped
// when reading and kept when saving.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace hisconv::common {

struct IniEntry {
  std::string key;    // as spelled in the file
  std::string value;  // as read (trimmed, quotes removed)
};

// An INI file loaded once, edited in memory and saved explicitly, so a caller that writes many
// keys saves once. Section, key and value texts are cp950; names given to the functions are
// trimmed of blanks before they are compared.
class IniFile {
 public:
  // Files larger than this are refused rather than read into memory.
  static constexpr std::uintmax_t kMaxFileBytes = 64u << 20;

  // An empty file that Save() writes to `path`.
  explicit IniFile(std::filesystem::path path = {});

  // Loads `path`; a missing file gives an empty one that Save() creates. Throws Error(kIo) when
  // the file exists but cannot be read, Error(kLimit) when it is larger than kMaxFileBytes.
  static IniFile Load(const std::filesystem::path& path);
  // The file of these bytes, to be saved to `path`.
  static IniFile Parse(std::string_view bytes, std::filesystem::path path = {});

  const std::filesystem::path& path() const { return path_; }

  bool HasSection(std::string_view section) const;
  bool HasKey(std::string_view section, std::string_view key) const;
  // The value of a key, or nullopt when the section or the key is missing.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  // The value of a key, or `fallback` when the section or the key is missing.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view fallback) const;
  // The value of a key as a decimal integer (blanks and one sign allowed); `fallback` when the
  // key is missing or its value is empty. Throws Error(kFormat) naming the key, the section and
  // the file when the value is anything else.
  std::int64_t ReadInteger(std::string_view section, std::string_view key,
                           std::int64_t fallback) const;
  // Section names in file order, each name once, spelled as at its first occurrence.
  std::vector<std::string> SectionNames() const;
  // The keys of a section in file order, repeated keys included; empty when it is missing.
  std::vector<IniEntry> ReadSection(std::string_view section) const;

  // Sets a key: an existing key line keeps its spelling and everything up to the value; a new key
  // goes after the last non-blank line of its section; a new section goes at the end of the file.
  // Throws Error(kInvalidArgument) when the texts would not read back as written: a line break
  // or NUL anywhere, an empty key, a key holding "=" or starting with "[" or ";". (A "]" inside
  // a section name reads back: the header ends at the last "]".)
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  // Removes every section of this name with all its lines.
  void EraseSection(std::string_view section);
  // Removes the lines of this key from the section (all of them when it is repeated).
  void DeleteKey(std::string_view section, std::string_view key);

  // The file's bytes as Save() writes them.
  std::string Serialize() const;
  // Writes the file to path() through a temporary file renamed over it. Throws Error(kIo).
  void Save() const;

 private:
  struct Line {
    std::string text;  // without its line end
    std::string eol;   // "\r\n", "\n" or "" for a last line without one
  };
  struct Section {
    std::string name;
    bool has_header = false;  // false for the lines before the first section
    Line header;
    std::vector<Line> lines;
    // Upper-cased key name -> index in `lines` of its first key line.
    std::unordered_map<std::string, std::size_t> keys;
  };

  const Section* FindSection(std::string_view section) const;
  Section* FindSection(std::string_view section);
  static std::optional<std::size_t> FindKeyLine(const Section& s, std::string_view key);
  static void IndexKeys(Section& s);
  void IndexSections();
  Line* LastLine();
  std::string FileForMessage() const;

  std::filesystem::path path_;
  std::vector<Section> sections_;  // sections_[0] holds the lines before the first section
  std::unordered_map<std::string, std::size_t> section_index_;
  std::string eol_ = "\r\n";  // line end of new lines: the file's first, else CRLF
  std::string bom_;           // a UTF-8 byte-order mark the file began with, kept on save
};

// One value of a file, as the Windows profile function reads it: `fallback` when the file, the
// section or the key is missing. Throws Error(kIo) or Error(kLimit) as IniFile::Load.
std::string ReadIniString(const std::filesystem::path& path, std::string_view section,
                          std::string_view key, std::string_view fallback);

// Sets one key and saves the file, creating it when it is missing (its folder must exist).
// Throws as IniFile::Load, WriteString and Save.
void WriteIniString(const std::filesystem::path& path, std::string_view section,
                    std::string_view key, std::string_view value);

}  // namespace hisconv::common

#endif  // HISCONV_COMMON_INI_FILE_H_
