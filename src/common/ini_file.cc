/*
 * Turns INI bytes into a list of sections, each holding its header line and its other lines, where
 * every line keeps its own text and its own line end, so Serialize can rebuild the file by joining
 * them. Two indexes, section_index_ for section names and each Section's keys for key names, map
 * upper-cased names to the first occurrence. Reads go through these indexes and parse the key line
 * again to get the value. Any change that moves sections or lines must rebuild the indexes:
 * EraseSection and DeleteKey re-index, and WriteString updates them only where it knows no indexed
 * position moved. Callers load or parse, edit, then Save.
 */
#include "common/ini_file.h"

#include <system_error>
#include <utility>

#include "common/error.h"
#include "common/files.h"
#include "common/text.h"

namespace hisconv::common {
namespace fs = std::filesystem;

namespace {

// Newline is not a blank because Parse has already split the text at each "\n".
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view TrimBlanks(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size() && IsBlank(text[begin])) ++begin;
  std::size_t end = text.size();
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// A cp950 lead byte starts a two-byte character whose trail byte may equal "]", so
// LastCloseBracket skips that trail byte.
bool IsLeadByte(char c) {
  auto u = static_cast<unsigned char>(c);
  return u >= 0x81 && u <= 0xFE;
}

// Position of the last "]" that is not the trail byte of a double-byte character, at or after
// `from`; npos when there is none.
std::size_t LastCloseBracket(std::string_view text, std::size_t from) {
  std::size_t found = std::string_view::npos;
  for (std::size_t i = from; i < text.size(); ++i) {
    // A lead byte in the last position has no trail byte to skip and is read as a single byte.
    if (IsLeadByte(text[i]) && i + 1 < text.size()) {
      ++i;
    } else if (text[i] == ']') {
      found = i;
    }
  }
  return found;
}

bool HasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The name of a section header line, or nullopt when the line is no header.
std::optional<std::string_view> HeaderName(std::string_view line) {
  if (HasNul(line)) return std::nullopt;
  std::string_view rest = TrimBlanks(line);
  if (rest.empty() || rest[0] != '[') return std::nullopt;
  // Taking the last "]" lets a name hold "]": "[ab]x]" closes at index 5, which gives the name
  // "ab]x".
  std::size_t close = LastCloseBracket(rest, 1);
  if (close == std::string_view::npos) return std::nullopt;
  return TrimBlanks(rest.substr(1, close - 1));
}

struct KeyLine {
  std::string_view key;
  std::size_t value_begin;  // first byte after "=" and the blanks after it
  std::string_view value;   // trimmed, quotes not yet removed
};

std::optional<KeyLine> ParseKeyLine(std::string_view line) {
  if (HasNul(line)) return std::nullopt;
  std::string_view rest = TrimBlanks(line);
  // A "[" line without a "]" is neither a header nor a key, so it is rejected here as well.
  if (rest.empty() || rest[0] == ';' || rest[0] == '[') return std::nullopt;
  // The "=" is found in the untrimmed line so that value_begin is an offset into the text as
  // stored, which WriteString relies on. For "  Port = '80'", value_begin points at the quote and
  // Get returns 80.
  std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view key = TrimBlanks(line.substr(0, eq));
  if (key.empty()) return std::nullopt;
  std::size_t value_begin = eq + 1;
  while (value_begin < line.size() && IsBlank(line[value_begin])) ++value_begin;
  return KeyLine{key, value_begin, TrimBlanks(line.substr(eq + 1))};
}

std::string Unquote(std::string_view value) {
  // Only a matching pair of quotes is removed, so 'x" and a lone " stay as they are.
  if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

void CheckWritable(std::string_view section, std::string_view key, std::string_view value,
                   const std::string& file) {
  auto bad = [&](const std::string& what) {
    throw Error(ErrorKind::kInvalidArgument, "Cannot write key \"" + Cp950ToUtf8(key) +
                                                 "\" of section \"" + Cp950ToUtf8(section) +
                                                 "\" to INI file " + file + ": " + what);
  };
  auto has_break = [](std::string_view t) {
    // The length of 3 is needed because a plain literal would end at its NUL, and NUL would then
    // go unchecked.
    return t.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
  };
  if (has_break(section) || has_break(key) || has_break(value)) {
    bad("a line break or NUL byte in the text");
  }
  if (key.empty()) bad("empty key name");
  if (key.find('=') != std::string_view::npos) bad("\"=\" in the key name");
  // key[0] is read only after the empty check, which has already thrown on an empty key.
  if (key[0] == '[' || key[0] == ';') bad("key name starts with \"[\" or \";\"");
}

}  // namespace

// sections_[0] always exists as the unnamed holder of lines before the first header, so Parse can
// always append to sections_.back().
IniFile::IniFile(fs::path path) : path_(std::move(path)) { sections_.emplace_back(); }

IniFile IniFile::Load(const fs::path& path) {
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  if (!fs::exists(status)) return IniFile(path);
  if (!fs::is_regular_file(status)) {
    throw Error(ErrorKind::kIo, "INI file \"" + path.string() + "\" is not a plain file");
  }
  // The size error is ignored. The limit applies only when the size could be read, and the read
  // goes ahead either way.
  std::uintmax_t size = fs::file_size(path, ec);
  if (!ec && size > kMaxFileBytes) {
    throw Error(ErrorKind::kLimit, "INI file \"" + path.string() + "\" is too large (" +
                                       std::to_string(size) + " bytes)");
  }
  return Parse(ReadFileText(path), path);
}

IniFile IniFile::Parse(std::string_view bytes, fs::path path) {
  IniFile file(std::move(path));
  // A byte-order mark left by an editor would hide the first section header.
  constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
  if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
    file.bom_ = std::string(kUtf8Bom);
    bytes.remove_prefix(kUtf8Bom.size());
  }
  bool eol_known = false;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t nl = bytes.find('\n', pos);
    Line line;
    if (nl == std::string_view::npos) {
      line.text = std::string(bytes.substr(pos));
      pos = bytes.size();
    } else {
      std::size_t end = nl;
      // Only a CR directly before the LF belongs to the line end. A lone CR elsewhere stays in the
      // text.
      if (end > pos && bytes[end - 1] == '\r') --end;
      line.text = std::string(bytes.substr(pos, end - pos));
      line.eol = std::string(bytes.substr(end, nl + 1 - end));
      pos = nl + 1;
      // New lines take the first line end found. A file with no "\n" at all keeps the default
      // CRLF.
      if (!eol_known) {
        file.eol_ = line.eol;
        eol_known = true;
      }
    }
    // A header line is stored as the section's header, not among its lines, so the section's line
    // indexes count only the lines under it.
    if (std::optional<std::string_view> name = HeaderName(line.text)) {
      Section section;
      section.name = std::string(*name);
      section.has_header = true;
      section.header = std::move(line);
      file.sections_.push_back(std::move(section));
    } else {
      file.sections_.back().lines.push_back(std::move(line));
    }
  }
  // The keys must be indexed after all lines are in place, because an index is a position in
  // `lines`.
  for (Section& s : file.sections_) IndexKeys(s);
  file.IndexSections();
  return file;
}

void IniFile::IndexKeys(Section& s) {
  s.keys.clear();
  // Key-like lines before the first header are never indexed, so Get cannot find them.
  if (!s.has_header) return;
  for (std::size_t i = 0; i < s.lines.size(); ++i) {
    if (std::optional<KeyLine> k = ParseKeyLine(s.lines[i].text)) {
      // emplace does not replace an existing entry, so the first line of a repeated key wins.
      s.keys.emplace(ToUpperAscii(k->key), i);
    }
  }
}

void IniFile::IndexSections() {
  section_index_.clear();
  // Starting at 1 skips the unnamed part. When a name repeats, only its first section is found,
  // but the later ones are still kept and saved.
  for (std::size_t i = 1; i < sections_.size(); ++i) {
    section_index_.emplace(ToUpperAscii(sections_[i].name), i);
  }
}

const IniFile::Section* IniFile::FindSection(std::string_view section) const {
  auto it = section_index_.find(ToUpperAscii(TrimBlanks(section)));
  return it == section_index_.end() ? nullptr : &sections_[it->second];
}

IniFile::Section* IniFile::FindSection(std::string_view section) {
  // The object is non-const here, so writing through the returned pointer is allowed.
  return const_cast<Section*>(std::as_const(*this).FindSection(section));
}

std::optional<std::size_t> IniFile::FindKeyLine(const Section& s, std::string_view key) {
  auto it = s.keys.find(ToUpperAscii(TrimBlanks(key)));
  if (it == s.keys.end()) return std::nullopt;
  return it->second;
}

bool IniFile::HasSection(std::string_view section) const { return FindSection(section) != nullptr; }

bool IniFile::HasKey(std::string_view section, std::string_view key) const {
  return Get(section, key).has_value();
}

std::optional<std::string> IniFile::Get(std::string_view section, std::string_view key) const {
  const Section* s = FindSection(section);
  if (s == nullptr) return std::nullopt;
  std::optional<std::size_t> at = FindKeyLine(*s, key);
  if (!at) return std::nullopt;
  // The index always points at a line that parses as a key, so the dereference holds as long as
  // the indexes are kept current.
  return Unquote(ParseKeyLine(s->lines[*at].text)->value);
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view fallback) const {
  std::optional<std::string> value = Get(section, key);
  return value ? *value : std::string(fallback);
}

std::int64_t IniFile::ReadInteger(std::string_view section, std::string_view key,
                                  std::int64_t fallback) const {
  std::optional<std::string> value = Get(section, key);
  if (!value) return fallback;
  std::string_view text = TrimBlanks(*value);
  // A value of "" read from key="" counts as empty and yields the fallback.
  if (text.empty()) return fallback;
  std::size_t i = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    ++i;
  }
  // At most 18 digits always fit in int64. A bare "-" or "+" fails this test and throws. For
  // example, " -42" trims to "-42", the loop gives 42, and the function returns -42.
  bool ok = i < text.size() && text.size() - i <= 18;
  std::int64_t result = 0;
  for (; ok && i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') ok = false;
    result = result * 10 + (text[i] - '0');
  }
  if (!ok) {
    throw Error(ErrorKind::kFormat, "Key \"" + Cp950ToUtf8(TrimBlanks(key)) + "\" of section \"" +
                                        Cp950ToUtf8(TrimBlanks(section)) + "\" in INI file " +
                                        FileForMessage() + " is not an integer: \"" +
                                        Cp950ToUtf8(*value) + "\"");
  }
  return negative ? -result : result;
}

std::vector<std::string> IniFile::SectionNames() const {
  std::vector<std::string> names;
  for (std::size_t i = 1; i < sections_.size(); ++i) {
    auto it = section_index_.find(ToUpperAscii(sections_[i].name));
    // A name is listed only where the index points to this very section, which drops later
    // duplicates.
    if (it != section_index_.end() && it->second == i) names.push_back(sections_[i].name);
  }
  return names;
}

std::vector<IniEntry> IniFile::ReadSection(std::string_view section) const {
  std::vector<IniEntry> entries;
  const Section* s = FindSection(section);
  if (s == nullptr) return entries;
  for (const Line& line : s->lines) {
    if (std::optional<KeyLine> k = ParseKeyLine(line.text)) {
      entries.push_back({std::string(k->key), Unquote(k->value)});
    }
  }
  return entries;
}

// Walks back past sections that have no lines to find the line that Serialize writes last; returns
// null when the file is empty.
IniFile::Line* IniFile::LastLine() {
  for (auto s = sections_.rbegin(); s != sections_.rend(); ++s) {
    if (!s->lines.empty()) return &s->lines.back();
    if (s->has_header) return &s->header;
  }
  return nullptr;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  section = TrimBlanks(section);
  key = TrimBlanks(key);
  CheckWritable(section, key, value, FileForMessage());

  Section* s = FindSection(section);
  if (s == nullptr) {
    // Without a line end on the old last line, the new header would be joined onto it.
    if (Line* last = LastLine(); last != nullptr && last->eol.empty()) last->eol = eol_;
    Section added;
    added.name = std::string(section);
    added.has_header = true;
    added.header = {"[" + added.name + "]", eol_};
    sections_.push_back(std::move(added));
    // The new section is last in sections_, so its index is size - 1.
    section_index_.emplace(ToUpperAscii(section), sections_.size() - 1);
    s = &sections_.back();
  }

  if (std::optional<std::size_t> at = FindKeyLine(*s, key)) {
    std::string& text = s->lines[*at].text;
    // Everything up to the old value is kept: "Port = 80" written with 90 becomes "Port = 90". The
    // value is written unquoted.
    text = text.substr(0, ParseKeyLine(text)->value_begin) + std::string(value);
    return;
  }

  // After the last non-blank line, so the blank lines that part sections stay after the key.
  std::size_t insert_at = s->lines.size();
  while (insert_at > 0 && TrimBlanks(s->lines[insert_at - 1].text).empty()) --insert_at;
  Line& before = insert_at > 0 ? s->lines[insert_at - 1] : s->header;
  // An empty line end can only belong to the last line of the file, which is about to be followed
  // by the new line.
  if (before.eol.empty()) before.eol = eol_;
  s->lines.insert(s->lines.begin() + static_cast<std::ptrdiff_t>(insert_at),
                  Line{std::string(key) + "=" + std::string(value), eol_});
  // Only blank lines follow the new line, so no indexed key line moved.
  s->keys.emplace(ToUpperAscii(key), insert_at);
}

void IniFile::EraseSection(std::string_view section) {
  std::string wanted = ToUpperAscii(TrimBlanks(section));
  // The unnamed part has no header and is never removed. The remaining sections shift, so
  // section_index_ is rebuilt.
  std::erase_if(sections_,
                [&](const Section& s) { return s.has_header && ToUpperAscii(s.name) == wanted; });
  IndexSections();
}

void IniFile::DeleteKey(std::string_view section, std::string_view key) {
  Section* s = FindSection(section);
  if (s == nullptr) return;
  std::string wanted = ToUpperAscii(TrimBlanks(key));
  // Removing lines shifts the positions after them, so the key index must be rebuilt.
  std::erase_if(s->lines, [&](const Line& line) {
    std::optional<KeyLine> k = ParseKeyLine(line.text);
    return k && ToUpperAscii(k->key) == wanted;
  });
  IndexKeys(*s);
}

std::string IniFile::Serialize() const {
  std::string out = bom_;
  auto put = [&out](const Line& line) {
    out += line.text;
    out += line.eol;
  };
  for (const Section& s : sections_) {
    if (s.has_header) put(s.header);
    for (const Line& line : s.lines) put(line);
  }
  return out;
}

void IniFile::Save() const { WriteFileAtomically(path_, Serialize()); }

std::string IniFile::FileForMessage() const {
  // Files made by Parse or the default constructor have an empty path.
  return path_.empty() ? std::string("(not saved)") : "\"" + path_.string() + "\"";
}

std::string ReadIniString(const fs::path& path, std::string_view section, std::string_view key,
                          std::string_view fallback) {
  // Loads the whole file for each value read. Callers that read many values can load an IniFile
  // once instead.
  return IniFile::Load(path).ReadString(section, key, fallback);
}

void WriteIniString(const fs::path& path, std::string_view section, std::string_view key,
                    std::string_view value) {
  IniFile file = IniFile::Load(path);
  file.WriteString(section, key, value);
  file.Save();
}

}  // namespace hisconv::common
