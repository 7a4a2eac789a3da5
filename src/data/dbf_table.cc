/*
 * Reads dBase and FoxPro tables through a read-only memory map and writes plain dBase III tables.
 * OpenPath maps the file, Load checks the header and works out each field's offset, OpenMemoFile
 * maps the memo file when there are 'M' fields, and First puts the cursor on the first visible
 * record. The cursor current_ is a 1-based record number, with 0 meaning no record. Visible
 * combines the deletion flag with a filter tree parsed from an xBase-style expression. Locate
 * scans linearly on its first call and builds a key index on its second call with the same fields.
 * DbfWriter buffers rows behind reserved header room and writes the header once the row count is
 * known.
 */
#include "data/dbf_table.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "common/bytes.h"
#include "common/error.h"
#include "common/files.h"
#include "common/text.h"

namespace hisconv::data {
namespace fs = std::filesystem;
using common::ByteSpan;

namespace {

// Header layout (32 bytes, little-endian) and field descriptors (32 bytes each) that follow it
// up to the 0x0D end mark.
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kVersionOffset = 0;
constexpr std::size_t kUpdateYearOffset = 1;
constexpr std::size_t kRecordCountOffset = 4;
constexpr std::size_t kHeaderLengthOffset = 8;
constexpr std::size_t kRecordLengthOffset = 10;
constexpr std::size_t kCodePageOffset = 29;
constexpr std::size_t kDescriptorSize = 32;
constexpr std::size_t kDescriptorNameSize = 11;
constexpr std::size_t kDescriptorTypeOffset = 11;
constexpr std::size_t kDescriptorLengthOffset = 16;
constexpr std::size_t kDescriptorDecimalsOffset = 17;
constexpr std::uint8_t kDescriptorEnd = 0x0D;
constexpr std::uint8_t kEndOfFile = 0x1A;
// Byte 0 of every record is the deletion flag: '*' for deleted and ' ' for live.
constexpr std::uint8_t kDeletedFlag = '*';
// Load refuses this version with its own message rather than as an unknown version byte.
constexpr std::uint8_t kDbase7 = 0x8C;

// The same list serves both the cheap sniff in IsDbfFile and the check in Load; 0x8C is not in it.
bool KnownVersion(std::uint8_t v) {
  switch (v) {
    case 0x02:  // FoxBASE
    case 0x03:  // dBase III, FoxBASE+, FoxPro without memo
    case 0x04:  // dBase IV without memo
    case 0x05:  // dBase V without memo
    case 0x30:  // Visual FoxPro
    case 0x31:  // Visual FoxPro with autoincrement
    case 0x32:  // Visual FoxPro with varchar
    case 0x43:  // dBase IV SQL
    case 0x63:
    case 0x7B:  // dBase IV with memo
    case 0x83:  // dBase III with memo
    case 0x8B:  // dBase IV with memo
    case 0xCB:
    case 0xE5:  // HiPer-Six
    case 0xF5:  // FoxPro 2 with memo
    case 0xFB:  // FoxBASE
      return true;
    default:
      return false;
  }
}

// These versions keep binary I, +, Y and B fields and 4-byte binary memo pointers, which NumberAt,
// TryInteger and MemoAt read directly.
bool IsVisualFoxPro(std::uint8_t v) { return v >= 0x30 && v <= 0x32; }

// 'B' is a binary double in Visual FoxPro but a memo block elsewhere. Memo types other than 'M'
// read as empty in ViewAt.
bool IsMemoType(char type, std::uint8_t version) {
  return type == 'M' || type == 'G' || type == 'P' || (type == 'B' && !IsVisualFoxPro(version));
}

// Both blanks and NULs are stripped because either may pad a field; leading bytes are kept.
std::string_view TrimPadding(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\0')) --end;
  return text.substr(0, end);
}

// Formats a byte for messages, for example 171 as "0xAB".
std::string Hex2(unsigned v) {
  static const char kDigits[] = "0123456789ABCDEF";
  return std::string{"0x"} + kDigits[(v >> 4) & 0xF] + kDigits[v & 0xF];
}

// A numeric field that holds no value: blank, or filled with '*' (dBase shows a number too wide
// for its field that way, and shapelib writes NULL so).
bool IsEmptyNumber(std::string_view text) {
  // Both "" and "***" count as empty; "12*" does not.
  std::string_view t = common::Trim(TrimPadding(text));
  return t.find_first_not_of('*') == std::string_view::npos;
}

// A number as dBase stores it: blanks around it, "," accepted as the decimal mark. Empty is 0.
std::optional<double> ParseNumber(std::string_view text) {
  std::string_view t = common::Trim(TrimPadding(text));
  // A blank numeric field reads as 0 rather than failing; this also means `t` is non-empty from
  // here on.
  if (IsEmptyNumber(t)) return 0.0;
  std::string buffer;
  // std::from_chars does not accept a leading '+', so it is dropped first.
  if (t.front() == '+') t.remove_prefix(1);
  // A comma is read as the decimal mark only when there is no point: "1,5" gives 1.5, while
  // "1,234.5" keeps its comma, stops from_chars early and yields nullopt.
  if (t.find(',') != std::string_view::npos && t.find('.') == std::string_view::npos) {
    buffer.assign(t);
    std::replace(buffer.begin(), buffer.end(), ',', '.');
    t = buffer;
  }
  // A lone "+" is empty once the sign is removed.
  if (t.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // Trailing text, an out-of-range value, and from_chars' "inf" or "nan" spellings are all
  // rejected.
  if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::int64_t> ParseInteger(std::string_view text) {
  std::string_view t = common::Trim(TrimPadding(text));
  if (IsEmptyNumber(t)) return 0;
  // An exact integer is tried first; "  42" gives 42. "42.6" stops at the point and goes through
  // ParseNumber, rounding to 43, and -2.5 rounds to -3.
  std::string_view digits = t.front() == '+' ? t.substr(1) : t;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty()) return value;
  std::optional<double> d = ParseNumber(text);
  if (!d) return std::nullopt;
  double r = std::round(*d);  // half away from zero
  // Keeps the cast inside the int64 range (about ±9.22e18); NaN fails both comparisons and is
  // rejected.
  if (!(r >= -9.2e18 && r <= 9.2e18)) return std::nullopt;
  return static_cast<std::int64_t>(r);
}

// "A; B" gives {"A", "B"}. An empty input gives one empty name, and a trailing ";" adds one, which
// FieldIndex then rejects.
std::vector<std::string_view> SplitNames(std::string_view names) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t semi = names.find(';', start);
    out.push_back(common::Trim(names.substr(start, semi - start)));
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Filter expressions.

namespace {

// kExactEq is "==": the trimmed field must equal the text in full. kEq compares only the text's
// length, as SET EXACT OFF does.
enum class CompareOp { kEq, kExactEq, kNe, kLt, kGt, kLe, kGe };

// And, Or and Not nodes hold their operands in `children`. A compare node holds the field's byte
// range within the raw record and either a text or a number literal.
struct FilterNode {
  enum class Kind { kAnd, kOr, kNot, kCompare } kind = Kind::kCompare;
  std::vector<FilterNode> children;
  // kCompare:
  CompareOp op = CompareOp::kEq;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  bool numeric = false;
  std::string text;
  double number = 0;
};

// `order` is -1, 0 or 1, the field compared with the literal.
bool Holds(CompareOp op, int order) {
  switch (op) {
    case CompareOp::kEq:
    case CompareOp::kExactEq:
      return order == 0;
    case CompareOp::kNe:
      return order != 0;
    case CompareOp::kLt:
      return order < 0;
    case CompareOp::kGt:
      return order > 0;
    case CompareOp::kLe:
      return order <= 0;
    case CompareOp::kGe:
      return order >= 0;
  }
  return false;
}

// SET EXACT OFF: the field over the length of the text, filled with blanks when shorter.
int CompareText(std::string_view field, std::string_view text, bool exact) {
  // Exact: trailing padding is removed, so "AB " equals "AB", while "ABC" is greater than "AB".
  if (exact) {
    std::string_view f = TrimPadding(field);
    int c = f.compare(text);  // std::string_view compares char_traits<char>: unsigned for char
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  // Not exact: only the text's bytes are compared, with the field padded by blanks, so field "ABC"
  // = "AB" holds and an empty literal matches every field.
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto a = static_cast<unsigned char>(i < field.size() ? field[i] : ' ');
    auto b = static_cast<unsigned char>(text[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

bool Evaluate(const FilterNode& node, const std::uint8_t* record) {
  switch (node.kind) {
    case FilterNode::Kind::kAnd:
      for (const FilterNode& c : node.children) {
        if (!Evaluate(c, record)) return false;
      }
      return true;
    case FilterNode::Kind::kOr:
      for (const FilterNode& c : node.children) {
        if (Evaluate(c, record)) return true;
      }
      return false;
    case FilterNode::Kind::kNot:
      return !Evaluate(node.children[0], record);
    case FilterNode::Kind::kCompare:
      break;
  }
  // Works on the raw record bytes with no cursor involved; a numeric field is parsed again at each
  // evaluation.
  std::string_view field(reinterpret_cast<const char*>(record + node.offset), node.length);
  int order;
  if (node.numeric) {
    std::optional<double> value = ParseNumber(field);
    if (!value) return false;  // a damaged number passes no comparison
    order = *value < node.number ? -1 : (*value > node.number ? 1 : 0);
  } else {
    order = CompareText(field, node.text, node.op == CompareOp::kExactEq);
  }
  return Holds(node.op, order);
}

// Recursive-descent parser over the cp950 expression:
//   or  := and { .OR. and }        and := not { .AND. not }
//   not := (.NOT. | !) not | '(' or ')' | FIELD op literal
class FilterParser {
 public:
  // Holds views of the expression and the table; the table supplies field lookup and the path for
  // messages.
  FilterParser(std::string_view text, const DbfTable& table) : text_(text), table_(table) {}

  FilterNode Parse() {
    FilterNode node = ParseOr();
    SkipBlanks();
    // Text left over after a whole expression, as in "A=1 B=2", is an error rather than being
    // ignored.
    if (pos_ != text_.size()) Fail("unexpected text");
    return node;
  }

 private:
  // The position in the message is 1-based.
  [[noreturn]] void Fail(const std::string& what) const {
    throw Error(ErrorKind::kInvalidArgument,
                "Filter \"" + common::Cp950ToUtf8(text_) + "\" on table \"" +
                    common::PathForMessage(table_.path()) + "\": " + what + " at position " +
                    std::to_string(pos_ + 1));
  }
  void SkipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  // Consumes `word` (letter case ignored) when it comes next.
  bool Accept(std::string_view word) {
    SkipBlanks();
    if (text_.size() - pos_ >= word.size() &&
        common::EqualsIgnoreCase(text_.substr(pos_, word.size()), word)) {
      pos_ += word.size();
      return true;
    }
    return false;
  }

  // "!" as .NOT., but not the "!" of "!=".
  bool AcceptBang() {
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == '!' &&
        (pos_ + 1 == text_.size() || text_[pos_ + 1] != '=')) {
      ++pos_;
      return true;
    }
    return false;
  }

  // A single operand is returned as it is, without wrapping it in an Or node.
  FilterNode ParseOr() {
    FilterNode first = ParseAnd();
    if (!Accept(".OR.")) return first;
    FilterNode node;
    node.kind = FilterNode::Kind::kOr;
    node.children.push_back(std::move(first));
    do {
      node.children.push_back(ParseAnd());
    } while (Accept(".OR."));
    return node;
  }
  FilterNode ParseAnd() {
    FilterNode first = ParseNot();
    if (!Accept(".AND.")) return first;
    FilterNode node;
    node.kind = FilterNode::Kind::kAnd;
    node.children.push_back(std::move(first));
    do {
      node.children.push_back(ParseNot());
    } while (Accept(".AND."));
    return node;
  }
  FilterNode ParseNot() {
    // Each nested Not, and each parenthesis through ParseOr, adds a level; more than 200 fails,
    // which bounds the recursion for inputs such as a long run of "(" or "!".
    if (++depth_ > 200) Fail("expression nested too deeply");
    FilterNode node;
    SkipBlanks();
    if (Accept(".NOT.") || AcceptBang()) {
      node.kind = FilterNode::Kind::kNot;
      node.children.push_back(ParseNot());
    } else if (Accept("(")) {
      node = ParseOr();
      if (!Accept(")")) Fail("missing \")\"");
    } else {
      node = ParseComparison();
    }
    // The count is lowered only on a normal return; after a throw the parser is not used again.
    --depth_;
    return node;
  }

  FilterNode ParseComparison() {
    SkipBlanks();
    std::size_t start = pos_;
    while (pos_ < text_.size()) {
      auto c = static_cast<unsigned char>(text_[pos_]);
      // A lead byte of 0x81 or above takes its trail byte with it, so a trail byte is never tested
      // as a letter or as a delimiter.
      if (c >= 0x81 && pos_ + 1 < text_.size()) {
        pos_ += 2;  // a double-byte character of a Big5 field name
      } else if (std::isalnum(c) || c == '_') {
        ++pos_;
      } else {
        break;
      }
    }
    if (pos_ == start) Fail("expected a field name");
    std::string_view name = text_.substr(start, pos_ - start);
    // Field names match regardless of letter case; an unknown field is kNotFound rather than a
    // syntax error.
    std::optional<std::size_t> index = table_.FindField(name);
    if (!index) {
      throw Error(ErrorKind::kNotFound, "Filter on table \"" +
                                            common::PathForMessage(table_.path()) +
                                            "\": no field \"" + common::Cp950ToUtf8(name) + "\"");
    }
    const DbfField& field = table_.fields()[*index];
    FilterNode node;
    node.offset = field.offset;
    node.length = field.length;
    node.op = ParseOperator();
    SkipBlanks();
    if (pos_ >= text_.size()) Fail("expected a value");
    char open = text_[pos_];
    // Quoted literals have no escapes and end at the first matching close. A text literal is
    // accepted against any field type and is compared as text.
    if (open == '\'' || open == '"' || open == '[') {
      char close = open == '[' ? ']' : open;
      std::size_t end = text_.find(close, pos_ + 1);
      if (end == std::string_view::npos) Fail("unterminated text");
      node.text.assign(text_.substr(pos_ + 1, end - pos_ - 1));
      pos_ = end + 1;
    } else {
      std::size_t begin = pos_;
      // Reads digits, points and a leading sign only, so "1e5" stops at 'e' and Parse then fails
      // with "unexpected text".
      while (pos_ < text_.size() &&
             (std::isdigit(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '.' ||
              ((text_[pos_] == '-' || text_[pos_] == '+') && pos_ == begin))) {
        ++pos_;
      }
      std::optional<double> number = ParseNumber(text_.substr(begin, pos_ - begin));
      // The empty-span check is needed because ParseNumber reads an empty string as 0.
      if (pos_ == begin || !number) Fail("expected a quoted text or a number");
      if (field.type != 'N' && field.type != 'F') {
        Fail("a number compared with the non-numeric field \"" + common::Cp950ToUtf8(name) + "\"");
      }
      // For numbers, "==" means the same as "=", since values are compared and not text lengths.
      if (node.op == CompareOp::kExactEq) node.op = CompareOp::kEq;
      node.numeric = true;
      node.number = *number;
    }
    return node;
  }

  CompareOp ParseOperator() {
    SkipBlanks();
    struct Spelling {
      std::string_view text;
      CompareOp op;
    };
    // Longer spellings first, so "<=" is not read as "<".
    static constexpr Spelling kOps[] = {
        {"==", CompareOp::kExactEq}, {"<>", CompareOp::kNe}, {"!=", CompareOp::kNe},
        {"<=", CompareOp::kLe},      {">=", CompareOp::kGe}, {"=", CompareOp::kEq},
        {"#", CompareOp::kNe},       {"<", CompareOp::kLt},  {">", CompareOp::kGt},
    };
    for (const Spelling& s : kOps) {
      // substr near the end gives a shorter view rather than throwing, because pos_ never exceeds
      // the size.
      if (text_.substr(pos_, s.text.size()) == s.text) {
        pos_ += s.text.size();
        return s.op;
      }
    }
    Fail("expected a comparison operator");
  }

  std::string_view text_;
  const DbfTable& table_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace

// Wraps the parsed tree so that the table can hold it behind a pointer while FilterNode stays
// inside this file.
class DbfFilter {
 public:
  explicit DbfFilter(FilterNode root) : root_(std::move(root)) {}
  bool Passes(const std::uint8_t* record) const { return Evaluate(root_, record); }

 private:
  FilterNode root_;
};

// ---------------------------------------------------------------------------------------------
// Table.

MappedFile::MappedFile(const fs::path& path, std::string_view what) {
  std::string shown = common::PathForMessage(path);
  std::string role(what);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    // A missing file is reported as kNotFound, apart from other open failures (kIo), so callers
    // can tell absent from unreadable.
    if (error == ENOENT) {
      throw Error(ErrorKind::kNotFound, "Cannot open " + role + " \"" + shown + "\": not found");
    }
    throw Error(ErrorKind::kIo,
                "Cannot open " + role + " \"" + shown + "\": " + std::strerror(error));
  }
  struct stat st {};
  // Directories and devices are refused; the descriptor is closed on every early exit.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw Error(ErrorKind::kIo, "Cannot open " + role + " \"" + shown + "\": not a regular file");
  }
  auto size = static_cast<std::size_t>(st.st_size);
  // mmap refuses a zero length, so an empty file leaves no mapping and size 0; OpenPath then
  // rejects it as shorter than a header.
  if (size == 0) {
    ::close(fd);
    return;
  }
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  // errno is saved before close, which may overwrite it.
  int error = errno;
  ::close(fd);
  if (p == MAP_FAILED) {
    throw Error(ErrorKind::kIo,
                "Cannot read " + role + " \"" + shown + "\": " + std::strerror(error));
  }
  ::madvise(p, size, MADV_SEQUENTIAL);
  data_ = static_cast<const std::uint8_t*>(p);
  size_ = size;
}

// The source is left without a mapping, so its destructor does not unmap what this object now
// owns.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    // The old mapping is released before the other one is taken over.
    if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

DbfTable::DbfTable() = default;
DbfTable::DbfTable(DbfTable&&) noexcept = default;
DbfTable& DbfTable::operator=(DbfTable&&) noexcept = default;
DbfTable::~DbfTable() = default;

DbfTable DbfTable::Open(const fs::path& folder, std::string_view file_name) {
  // The name arrives in cp950 and is looked up as UTF-8 on the filesystem.
  std::string utf8_name = common::Cp950ToUtf8(file_name);
  // Converted first, so that a trail byte 0x5C of a Big5 name is not taken for a separator.
  std::optional<fs::path> found = common::ResolveIgnoreCase(folder, utf8_name);
  if (!found) {
    throw Error(
        ErrorKind::kNotFound,
        "Cannot open table \"" + common::PathForMessage(folder / utf8_name) + "\": not found");
  }
  return OpenPath(*found);
}

DbfTable DbfTable::OpenPath(const fs::path& path) {
  DbfTable table;
  table.path_ = path;
  table.name_for_messages_ = common::PathForMessage(path);
  // base_ points into the mapping and not into the object, so it stays valid when the table is
  // moved out on return.
  table.file_ = MappedFile(path, "table");
  table.base_ = table.file_.data();
  table.size_ = table.file_.size();
  if (table.size_ < kHeaderSize) {
    throw Error(ErrorKind::kFormat, "Table \"" + table.name_for_messages_ +
                                        "\" is not a dBase table: " + std::to_string(table.size_) +
                                        " bytes, shorter than a header");
  }
  table.Load();
  // Only 'M' fields lead to opening a memo file; G, P and B never do.
  if (table.has_memo_fields_) table.OpenMemoFile();
  // The cursor starts on the first visible record, or at 0 when there is none.
  table.First();
  return table;
}

// Reads only the 32-byte header with pread, without mapping. It checks the version, a header
// length of at least 33, a non-zero record length, a month byte up to 12, a day byte up to 31, and
// that the declared records fit the file. With header 97, count 10 and record 50, the file needs
// at least 597 bytes; the uint64 product cannot overflow.
bool DbfTable::IsDbfFile(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  std::uint8_t h[kHeaderSize];
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            ::pread(fd, h, sizeof(h), 0) == static_cast<ssize_t>(sizeof(h));
  ::close(fd);
  if (!ok || !KnownVersion(h[kVersionOffset])) return false;
  ByteSpan b(h, sizeof(h));
  auto size = static_cast<std::uint64_t>(st.st_size);
  std::uint64_t count = common::GetU32Le(b, kRecordCountOffset);
  std::uint16_t header = common::GetU16Le(b, kHeaderLengthOffset);
  std::uint16_t record = common::GetU16Le(b, kRecordLengthOffset);
  return header >= kHeaderSize + 1 && record >= 1 && h[kUpdateYearOffset + 1] <= 12 &&
         h[kUpdateYearOffset + 2] <= 31 && header + count * record <= size;
}

void DbfTable::Load() {
  const std::string where = "Table \"" + name_for_messages_ + "\"";
  ByteSpan file(base_, size_);
  version_ = file[kVersionOffset];
  if (version_ == kDbase7) {
    throw Error(ErrorKind::kFormat, where +
                                        " is a dBase 7 table (version byte 0x8C), which is not "
                                        "supported");
  }
  if (!KnownVersion(version_)) {
    throw Error(ErrorKind::kFormat,
                where + " is not a dBase table (version byte " + Hex2(version_) + ")");
  }
  record_count_ = common::GetU32Le(file, kRecordCountOffset);
  header_length_ = common::GetU16Le(file, kHeaderLengthOffset);
  record_length_ = common::GetU16Le(file, kRecordLengthOffset);
  code_page_ = file[kCodePageOffset];

  // 33 bytes is the fixed header plus the one-byte end mark.
  if (header_length_ < kHeaderSize + 1) {
    throw Error(ErrorKind::kCorrupt, where + ": header length " + std::to_string(header_length_) +
                                         " is too small for a header");
  }
  if (header_length_ > size_) {
    throw Error(ErrorKind::kCorrupt, where + ": header length " + std::to_string(header_length_) +
                                         " runs past the end of the file (" +
                                         std::to_string(size_) + " bytes)");
  }
  if (record_length_ == 0) {
    throw Error(ErrorKind::kCorrupt, where + ": record length 0");
  }

  // Field descriptors up to the 0x0D end mark, all inside the header length.
  std::vector<DbfField> fields;
  std::size_t pos = kHeaderSize;
  bool ended = false;
  while (pos < header_length_) {
    if (file[pos] == kDescriptorEnd) {
      ended = true;
      break;
    }
    // A descriptor that would cross the header length stops the walk with `ended` still false,
    // which raises the error below.
    if (pos + kDescriptorSize > header_length_) break;
    ByteSpan d = file.subspan(pos, kDescriptorSize);
    DbfField f;
    std::string_view raw_name(reinterpret_cast<const char*>(d.data()), kDescriptorNameSize);
    // The name ends at its first NUL, or at 11 bytes when there is none, and is then trimmed.
    raw_name = raw_name.substr(0, std::min(raw_name.find('\0'), raw_name.size()));
    f.name.assign(common::Trim(raw_name));
    // The type is upper-cased, so a stored 'c' behaves as 'C'.
    f.type = static_cast<char>(std::toupper(d[kDescriptorTypeOffset]));
    f.length = d[kDescriptorLengthOffset];
    f.decimals = d[kDescriptorDecimalsOffset];
    fields.push_back(std::move(f));
    pos += kDescriptorSize;
  }
  if (!ended) {
    throw Error(ErrorKind::kCorrupt, where +
                                         ": the field descriptors have no 0x0D end mark "
                                         "within the header length " +
                                         std::to_string(header_length_));
  }
  if (fields.empty()) {
    throw Error(ErrorKind::kCorrupt, where + " has no fields");
  }

  // Clipper stores text fields longer than 255 bytes with the decimal count as the high byte of
  // the length; take that reading only when it, and not the plain one, fills the record.
  std::uint64_t plain = 1, clipper = 1;
  for (const DbfField& f : fields) {
    plain += f.length;
    // For a 'C' field with length byte 44 and decimals 1, the Clipper reading is 44 + 256 = 300. A
    // table with only that field and a record length of 301 takes it, because plain gives 45.
    clipper += f.type == 'C' ? f.length + 256u * f.decimals : f.length;
  }
  bool use_clipper = plain != record_length_ && clipper == record_length_;
  // Offsets start at 1 because byte 0 is the deletion flag; unused bytes at the end of a record
  // are allowed.
  std::uint32_t offset = 1;
  for (DbfField& f : fields) {
    if (use_clipper && f.type == 'C') {
      f.length += 256u * f.decimals;
      f.decimals = 0;
    }
    std::string field_where = where + ": field \"" + common::Cp950ToUtf8(f.name) + "\"";
    if (f.length == 0) throw Error(ErrorKind::kCorrupt, field_where + " has length 0");
    if (offset + f.length > record_length_) {
      throw Error(ErrorKind::kCorrupt, field_where + " (bytes " + std::to_string(offset) + " to " +
                                           std::to_string(offset + f.length - 1) +
                                           ") lies past the record length " +
                                           std::to_string(record_length_));
    }
    f.offset = offset;
    offset += f.length;
  }
  fields_ = std::move(fields);
  has_memo_fields_ =
      std::any_of(fields_.begin(), fields_.end(), [](const DbfField& f) { return f.type == 'M'; });

  // Counts whole records after the header, ignoring an end mark or a partial record. With size
  // 1000, header 97 and record 100, 9 are held and a count of 10 fails. A count lower than `held`
  // is accepted, and the extra records are never visited.
  std::uint64_t held = (size_ - header_length_) / record_length_;
  if (record_count_ > held) {
    throw Error(ErrorKind::kCorrupt,
                where + ": the header counts " + std::to_string(record_count_) +
                    " records but the file holds only " + std::to_string(held) + " of " +
                    std::to_string(record_length_) + " bytes (file cut short?)");
  }
}

// A linear search ignoring letter case; when names repeat, the first one wins.
std::optional<std::size_t> DbfTable::FindField(std::string_view name) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (common::EqualsIgnoreCase(fields_[i].name, name)) return i;
  }
  return std::nullopt;
}

std::size_t DbfTable::FieldIndex(std::string_view name) const {
  std::optional<std::size_t> index = FindField(name);
  if (!index) {
    throw Error(ErrorKind::kNotFound, "Table \"" + name_for_messages_ + "\" has no field \"" +
                                          common::Cp950ToUtf8(name) + "\"");
  }
  return *index;
}

bool DbfTable::Visible(std::uint32_t recno) const {
  const std::uint8_t* record = Record(recno);
  // Deleted records are hidden unless included; the filter is applied only after that check.
  if (record[0] == kDeletedFlag && !include_deleted_) return false;
  return filter_ == nullptr || filter_->Passes(record);
}

std::uint32_t DbfTable::NextVisible(std::uint32_t from) const {
  // `r != 0` stops the loop when `from` wraps to 0 after the largest record number.
  for (std::uint32_t r = from; r != 0 && r <= record_count_; ++r) {
    if (Visible(r)) return r;
  }
  return 0;
}

void DbfTable::First() { current_ = NextVisible(1); }

void DbfTable::Next() {
  // Once past the end the cursor stays at 0.
  if (current_ != 0) current_ = NextVisible(current_ + 1);
}

// A failed GoTo leaves the cursor at 0, not on the record it was on before.
bool DbfTable::GoTo(std::uint32_t recno) {
  if (recno >= 1 && recno <= record_count_ && Visible(recno)) {
    current_ = recno;
    return true;
  }
  current_ = 0;
  return false;
}

// Can only be true while deleted records are included, since otherwise the cursor never rests on
// one.
bool DbfTable::IsDeleted() const { return current_ != 0 && Record(current_)[0] == kDeletedFlag; }

void DbfTable::IncludeDeleted(bool include) {
  include_deleted_ = include;
  // An index built under the old visibility would find records that are now hidden, so it is
  // dropped and the cursor goes back to the start.
  locate_calls_ = 0;
  locate_index_.clear();
  First();
}

std::string_view DbfTable::ViewAt(std::uint32_t recno, std::size_t index) const {
  const DbfField& f = fields_.at(index);
  // No record gives an empty view; memo text is trimmed just as plain fields are.
  if (recno == 0) return {};
  if (f.type == 'M') return TrimPadding(MemoAt(recno, index));
  if (IsMemoType(f.type, version_)) return {};
  return TrimPadding(
      std::string_view(reinterpret_cast<const char*>(Record(recno) + f.offset), f.length));
}

void DbfTable::OpenMemoFile() {
  // FoxPro versions look for .fpt first and dBase versions for .dbt first, each trying the other
  // extension as a fallback.
  bool foxpro = version_ == 0xF5 || version_ == 0xFB || IsVisualFoxPro(version_);
  fs::path folder = path_.parent_path().empty() ? fs::path(".") : path_.parent_path();
  std::string stem = path_.stem().string();
  const std::string preferred = foxpro ? ".fpt" : ".dbt";
  const std::string other = foxpro ? ".dbt" : ".fpt";
  std::optional<fs::path> found = common::FindEntryIgnoreCase(folder, stem + preferred);
  if (!found) found = common::FindEntryIgnoreCase(folder, stem + other);
  if (!found) {
    // Tables whose memos are all empty are read without the file; see MemoAt.
    memo_for_messages_ = common::PathForMessage(path_.parent_path() / (stem + preferred));
    return;
  }
  memo_for_messages_ = common::PathForMessage(*found);
  memo_ = MappedFile(*found, "memo file");
  ByteSpan memo(memo_.data(), memo_.size());
  // The memo layout follows the extension of the file found, not the version byte, so a dBase
  // table that has only an .fpt is read as FoxPro.
  if (common::EqualsIgnoreCase(found->extension().string(), ".fpt")) {
    // FoxPro: big-endian header, block size at offset 6.
    if (memo.size() < 8) {
      throw Error(ErrorKind::kCorrupt,
                  "Memo file \"" + memo_for_messages_ + "\" is too short for its header");
    }
    // A big-endian 16-bit value: bytes 0x00 0x40 give 64.
    memo_block_size_ = static_cast<std::uint32_t>(memo[6] << 8 | memo[7]);
    memo_kind_ = MemoKind::kFoxPro;
  } else {
    // dBase III blocks are 512 bytes; dBase IV keeps its block size at offset 20.
    bool dbase4 = version_ == 0x8B || version_ == 0x7B || version_ == 0xCB;
    // The 16-bit value at offset 20 needs at least 22 bytes; a stored 0 falls back to 512.
    memo_block_size_ = dbase4 && memo.size() >= 22 ? common::GetU16Le(memo, 20) : 512;
    if (memo_block_size_ == 0) memo_block_size_ = 512;
    memo_kind_ = MemoKind::kDbase3;  // a dBase IV block is told by its own marker
  }
  // After the fallbacks above, only a FoxPro header can still give 0 here.
  if (memo_block_size_ == 0) {
    throw Error(ErrorKind::kCorrupt, "Memo file \"" + memo_for_messages_ + "\" has block size 0");
  }
}

std::string_view DbfTable::MemoAt(std::uint32_t recno, std::size_t index) const {
  const DbfField& f = fields_.at(index);
  const std::uint8_t* raw = Record(recno) + f.offset;
  auto where = [&] {
    return "Table \"" + name_for_messages_ + "\", record " + std::to_string(recno) +
           ", memo field \"" + common::Cp950ToUtf8(f.name) + "\"";
  };
  std::uint64_t pointer = 0;
  // A 4-byte Visual FoxPro memo field holds a little-endian block number; other tables store it as
  // decimal text, and blank text means no memo.
  if (IsVisualFoxPro(version_) && f.length == 4) {
    pointer = common::GetU32Le(ByteSpan(raw, 4), 0);
  } else {
    std::string_view text =
        common::Trim(TrimPadding(std::string_view(reinterpret_cast<const char*>(raw), f.length)));
    if (text.empty()) return {};
    // Parses into an unsigned value, so a sign or an inner blank makes the pointer invalid; "
    // 12" trims to 12.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pointer);
    if (ec != std::errc() || end != text.data() + text.size()) {
      throw Error(ErrorKind::kCorrupt,
                  where() + ": memo pointer \"" + common::Cp950ToUtf8(text) + "\" is not a number");
    }
  }
  // Block 0 holds the memo file's header, so a pointer of 0 means the record has no memo.
  if (pointer == 0) return {};
  if (memo_kind_ == MemoKind::kNone) {
    throw Error(ErrorKind::kNotFound, where() + " points to a memo, but the memo file \"" +
                                          memo_for_messages_ + "\" is missing");
  }
  ByteSpan memo(memo_.data(), memo_.size());
  // The first test keeps pointer * block size from overflowing; the second requires the block to
  // start inside the file. With 2048 bytes and 512-byte blocks, block 4 fails (4 × 512 = 2048) and
  // block 3 passes.
  if (pointer >= memo.size() / memo_block_size_ + 1 || pointer * memo_block_size_ >= memo.size()) {
    throw Error(ErrorKind::kCorrupt, where() + ": memo block " + std::to_string(pointer) +
                                         " lies past the end of \"" + memo_for_messages_ + "\"");
  }
  ByteSpan rest = memo.subspan(static_cast<std::size_t>(pointer * memo_block_size_));
  auto text_of = [](ByteSpan bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  auto too_long = [&](std::uint64_t length) {
    return Error(ErrorKind::kCorrupt, where() + ": memo of " + std::to_string(length) +
                                          " bytes at block " + std::to_string(pointer) +
                                          " runs past the end of \"" + memo_for_messages_ + "\"");
  };
  if (memo_kind_ == MemoKind::kFoxPro) {
    // A FoxPro block begins with a 4-byte type, then a 4-byte big-endian length; the text follows.
    if (rest.size() < 8) throw too_long(8);
    std::uint32_t length = static_cast<std::uint32_t>(rest[4]) << 24 |
                           static_cast<std::uint32_t>(rest[5]) << 16 |
                           static_cast<std::uint32_t>(rest[6]) << 8 | rest[7];
    // `rest` holds at least 8 bytes here, so the subtraction cannot wrap.
    if (length > rest.size() - 8) throw too_long(length);
    return text_of(rest.subspan(8, length));
  }
  std::string_view text;
  if (rest.size() >= 8 && rest[0] == 0xFF && rest[1] == 0xFF && rest[2] == 0x08 &&
      rest[3] == 0x00) {
    // dBase IV: the length counts the 8-byte block header; the text may end early at 0x1A or
    // 0x1F.
    std::uint32_t length = common::GetU32Le(rest, 4);
    // A length under 8 would make length - 8 wrap.
    if (length < 8 || length > rest.size()) throw too_long(length);
    text = text_of(rest.subspan(8, length - 8));
    // When neither mark occurs, the minimum of the two npos values keeps the whole text.
    text = text.substr(0, std::min(text.find('\x1A'), text.find('\x1F')));
  } else {
    // dBase III: the text runs to the first 0x1A (written twice) or the end of the file.
    text = text_of(rest);
    // A dBase III memo stores no length, so the first 0x1A ends it.
    text = text.substr(0, text.find('\x1A'));
  }
  return text;
}

// The current record's field, trimmed; empty when the cursor is at 0.
std::string_view DbfTable::View(std::size_t index) const { return ViewAt(current_, index); }

// The untrimmed bytes with their padding; for a memo field this gives the stored pointer, not the
// memo text.
std::string_view DbfTable::RawView(std::size_t index) const {
  const DbfField& f = fields_.at(index);
  if (current_ == 0) return {};
  return std::string_view(reinterpret_cast<const char*>(Record(current_) + f.offset), f.length);
}

std::optional<double> DbfTable::NumberAt(std::uint32_t recno, std::size_t index) const {
  const DbfField& f = fields_.at(index);
  // No record reads as 0 rather than as nullopt.
  if (recno == 0) return 0.0;
  if (IsVisualFoxPro(version_)) {
    ByteSpan raw(Record(recno) + f.offset, f.length);
    if ((f.type == 'I' || f.type == '+') && f.length == 4) return common::GetI32Le(raw, 0);
    if (f.type == 'Y' && f.length == 8) {
      // Currency is an integer scaled by 10000: a stored 123456 gives 12.3456.
      return static_cast<double>(common::GetI64Le(raw, 0)) / 10000.0;
    }
    if (f.type == 'B' && f.length == 8) return common::GetF64Le(raw, 0);
  }
  // Other fields go through their text; memo-type fields, and any blank, read as 0.
  return ParseNumber(ViewAt(recno, index));
}

// The message names the current record, so it suits only values read at the cursor.
void DbfTable::ThrowNotNumber(std::size_t index) const {
  throw Error(ErrorKind::kCorrupt, "Table \"" + name_for_messages_ + "\", record " +
                                       std::to_string(current_) + ": field \"" +
                                       common::Cp950ToUtf8(fields_.at(index).name) + "\" holds \"" +
                                       common::Cp950ToUtf8(View(index)) + "\", not a number");
}

std::optional<std::int64_t> DbfTable::TryInteger(std::size_t index) const {
  const DbfField& f = fields_.at(index);
  if (current_ != 0 && IsVisualFoxPro(version_) && (f.type == 'I' || f.type == '+') &&
      f.length == 4) {
    return common::GetI32Le(ByteSpan(Record(current_) + f.offset, 4), 0);
  }
  // Currency and binary doubles are read as numbers, then rounded half away from zero within the
  // int64 range.
  if (current_ != 0 && IsVisualFoxPro(version_) && (f.type == 'Y' || f.type == 'B')) {
    std::optional<double> d = NumberAt(current_, index);
    if (!d || !(std::fabs(*d) < 9.2e18)) return std::nullopt;
    return static_cast<std::int64_t>(std::round(*d));
  }
  // Everything else, including blanks (which give 0), goes through the text parse.
  return ParseInteger(View(index));
}

std::int64_t DbfTable::Integer(std::size_t index) const {
  std::optional<std::int64_t> v = TryInteger(index);
  if (!v) ThrowNotNumber(index);
  return *v;
}

std::optional<double> DbfTable::TryDecimal(std::size_t index) const {
  return NumberAt(current_, index);
}

double DbfTable::Decimal(std::size_t index) const {
  std::optional<double> v = TryDecimal(index);
  if (!v) ThrowNotNumber(index);
  return *v;
}

std::optional<bool> DbfTable::Logical(std::size_t index) const {
  std::string_view v = common::Trim(View(index));
  // Only a single character after trimming is recognised; blank, "?" and longer text give nullopt.
  if (v.size() != 1) return std::nullopt;
  switch (v[0]) {
    case 'T':
    case 't':
    case 'Y':
    case 'y':
      return true;
    case 'F':
    case 'f':
    case 'N':
    case 'n':
      return false;
    default:
      return std::nullopt;
  }
}

// Blank text is blank for every type; beyond that, an all-zero date and an all-'*' number also
// count as blank, and other types with any text never do.
bool DbfTable::IsBlank(std::size_t index) const {
  std::string_view v = common::Trim(View(index));
  if (v.empty()) return true;
  switch (fields_.at(index).type) {
    case 'D':
      return v.find_first_not_of('0') == std::string_view::npos;
    case 'N':
    case 'F':
      return IsEmptyNumber(v);
    default:
      return false;
  }
}

std::vector<std::size_t> DbfTable::ResolveFieldList(std::string_view field_names) const {
  std::vector<std::size_t> out;
  for (std::string_view name : SplitNames(field_names)) out.push_back(FieldIndex(name));
  return out;
}

// Each text with its length in front, so that ("AB","C") and ("A","BC") differ.
std::string DbfTable::KeyOf(std::uint32_t recno, const std::vector<std::size_t>& fields) const {
  std::string key;
  for (std::size_t index : fields) {
    std::string_view v = ViewAt(recno, index);
    // ("AB","C") gives "2:AB1:C" and ("A","BC") gives "1:A2:BC".
    key += std::to_string(v.size());
    key += ':';
    key += v;
  }
  return key;
}

bool DbfTable::Locate(std::string_view field_names, std::span<const std::string_view> values) {
  std::vector<std::size_t> fields = ResolveFieldList(field_names);
  if (fields.size() != values.size()) {
    throw Error(ErrorKind::kInvalidArgument,
                "Locate on table \"" + name_for_messages_ + "\": " + std::to_string(fields.size()) +
                    " fields but " + std::to_string(values.size()) + " values");
  }
  // The key is built as KeyOf builds it, with trailing padding removed as ViewAt removes it;
  // leading blanks must match exactly.
  std::string wanted;
  for (std::string_view v : values) {
    std::string_view t = TrimPadding(v);
    wanted += std::to_string(t.size());
    wanted += ':';
    wanted += t;
  }

  // The index belongs to one list of fields; any other list starts the count and the index again.
  if (fields != locate_fields_) {
    locate_fields_ = fields;
    locate_calls_ = 0;
    locate_index_.clear();
  }
  ++locate_calls_;
  // One locate scans; a second on the same fields suggests a loop, which the index serves.
  if (locate_calls_ == 2) {
    // Built once; try_emplace keeps the first record for a repeated key, giving the same answer as
    // the linear scan.
    for (std::uint32_t r = NextVisible(1); r != 0; r = NextVisible(r + 1)) {
      locate_index_.try_emplace(KeyOf(r, fields), r);
    }
  }
  if (locate_calls_ >= 2) {
    auto it = locate_index_.find(wanted);
    // A miss leaves the cursor where it was, as the scan below does.
    if (it == locate_index_.end()) return false;
    current_ = it->second;
    return true;
  }
  // The first call scans from record 1 whatever the cursor's position.
  for (std::uint32_t r = NextVisible(1); r != 0; r = NextVisible(r + 1)) {
    if (KeyOf(r, fields) == wanted) {
      current_ = r;
      return true;
    }
  }
  return false;
}

void DbfTable::SetFilter(std::string_view expression) {
  FilterParser parser(expression, *this);
  // Parse runs before the assignment, so a bad expression throws and leaves the previous filter in
  // place.
  filter_ = std::make_unique<DbfFilter>(parser.Parse());
  locate_calls_ = 0;
  locate_index_.clear();
  First();
}

void DbfTable::ClearFilter() {
  filter_.reset();
  locate_calls_ = 0;
  locate_index_.clear();
  First();
}

// ---------------------------------------------------------------------------------------------
// Writer.

namespace {

[[noreturn]] void ThrowWriterArgument(const fs::path& path, const std::string& what) {
  throw Error(ErrorKind::kInvalidArgument,
              "Cannot write table \"" + common::PathForMessage(path) + "\": " + what);
}

}  // namespace

DbfWriter::DbfWriter(const fs::path& path, std::vector<DbfFieldSpec> fields,
                     DbfWriterOptions options)
    : path_(path), fields_(std::move(fields)), options_(options) {
  if (fields_.empty()) ThrowWriterArgument(path_, "no fields");
  // The header length must fit 16 bits: (65535 - 33) / 32 allows 2046 fields.
  if (fields_.size() > (65535 - kHeaderSize - 1) / kDescriptorSize) {
    ThrowWriterArgument(path_, "too many fields");
  }
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    DbfFieldSpec& f = fields_[i];
    std::string shown = "field \"" + common::Cp950ToUtf8(f.name) + "\"";
    // The descriptor's 11 name bytes leave room for a NUL after at most 10, which the zeroed
    // header supplies.
    if (f.name.empty() || f.name.size() > 10 || f.name.find('\0') != std::string::npos) {
      ThrowWriterArgument(path_, shown + ": a name has 1 to 10 bytes");
    }
    for (std::size_t j = 0; j < i; ++j) {
      // Duplicate names are compared ignoring letter case, since FindField looks them up that way.
      if (common::EqualsIgnoreCase(fields_[j].name, f.name)) {
        ThrowWriterArgument(path_, shown + " is named twice");
      }
    }
    bool ok = false;
    switch (f.type) {
      case 'C':
        ok = f.length >= 1 && f.length <= 254 && f.decimals == 0;
        break;
      case 'N':
      case 'F':
        // A number holds at most 20 characters, and decimals leave room for a digit and the point:
        // length 5 allows 3 decimals but not 4.
        ok = f.length >= 1 && f.length <= 20 && (f.decimals == 0 || f.decimals + 2u <= f.length);
        break;
      case 'D':
        ok = f.length == 8 && f.decimals == 0;
        break;
      case 'L':
        ok = f.length == 1 && f.decimals == 0;
        break;
      default:
        ThrowWriterArgument(path_, shown + ": type must be C, N, F, D or L");
    }
    if (!ok) ThrowWriterArgument(path_, shown + ": bad length or decimal count for its type");
    record_length_ += f.length;
  }
  // 2046 fields of up to 254 bytes can still exceed the 16-bit record length, so the total is
  // checked as well.
  if (record_length_ > 65535) ThrowWriterArgument(path_, "records longer than 65535 bytes");
  header_length_ = static_cast<std::uint32_t>(kHeaderSize + kDescriptorSize * fields_.size() + 1);

  // Rows go to a temporary file next to the target, which Finish renames over it; until then any
  // existing table at `path_` is untouched, and the destructor removes the temporary file.
  temp_path_ = path_;
  temp_path_ += ".tmp-hisconv";
  fd_ = ::open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    throw Error(ErrorKind::kIo, "Cannot create file \"" + common::PathForMessage(temp_path_) +
                                    "\": " + std::strerror(errno));
  }
  // The header is written with the final record count by Finish; reserve its room now.
  buffer_.assign(header_length_, '\0');
  // One record buffer is reused for every row.
  record_.assign(record_length_, ' ');
}

DbfWriter::~DbfWriter() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(temp_path_.c_str());
  }
}

void DbfWriter::AppendRow(std::span<const std::string_view> values, bool deleted) {
  if (fd_ < 0) ThrowWriterArgument(path_, "rows appended after Finish");
  if (values.size() != fields_.size()) {
    ThrowWriterArgument(path_, "row " + std::to_string(rows_ + 1) + " has " +
                                   std::to_string(values.size()) + " values for " +
                                   std::to_string(fields_.size()) + " fields");
  }
  // The row count is stored in 32 bits in the header.
  if (rows_ == std::numeric_limits<std::uint32_t>::max()) {
    ThrowWriterArgument(path_, "too many rows");
  }
  // Every row starts blank, so fields shorter than their width are padded with blanks.
  std::fill(record_.begin(), record_.end(), ' ');
  record_[0] = deleted ? static_cast<char>(kDeletedFlag) : ' ';
  std::size_t offset = 1;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const DbfFieldSpec& f = fields_[i];
    std::string_view v = values[i];
    auto bad = [&](const char* what) {
      ThrowWriterArgument(path_, "row " + std::to_string(rows_ + 1) + ", field \"" +
                                     common::Cp950ToUtf8(f.name) + "\": \"" +
                                     common::Cp950ToUtf8(v) + "\" " + what);
    };
    char* out = record_.data() + offset;
    switch (f.type) {
      case 'C': {
        // At most `f.length` bytes are copied, cut where CharBoundary says; longer text is
        // shortened, not refused.
        std::size_t n = common::CharBoundary(v, f.length);
        std::memcpy(out, v.data(), n);
        break;
      }
      case 'N':
      case 'F': {
        // Numbers are right-aligned as given: "12" in a width of 5 becomes "   12". They are not
        // reformatted to the decimal count, so "1,5" is stored with its comma.
        std::string_view t = common::Trim(v);
        if (!t.empty() && !ParseNumber(t)) bad("is not a number");
        if (t.size() > f.length) bad("does not fit the field");
        std::memcpy(out + (f.length - t.size()), t.data(), t.size());
        break;
      }
      case 'D': {
        std::string_view t = common::Trim(v);
        bool digits = std::all_of(
            t.begin(), t.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
        // Empty or exactly eight digits is accepted; the date itself is not checked against the
        // calendar.
        if (!t.empty() && (t.size() != 8 || !digits)) bad("is not a date yyyymmdd");
        std::memcpy(out, t.data(), t.size());
        break;
      }
      case 'L': {
        std::string_view t = common::Trim(v);
        // '?' is accepted as an unknown logical value.
        if (t.size() > 1 ||
            (t.size() == 1 && std::string_view("TFYNtfyn?").find(t[0]) == std::string_view::npos)) {
          bad("is not a logical value");
        }
        if (!t.empty()) *out = t[0];
        break;
      }
      default:
        break;
    }
    offset += f.length;
  }
  buffer_ += record_;
  ++rows_;
  // The buffer is written out once it reaches 1 MiB.
  if (buffer_.size() >= (1u << 20)) Flush();
}

void DbfWriter::Flush() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    // An interrupted write is retried, and a short write continues from where it stopped.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      throw Error(ErrorKind::kIo, "Cannot write file \"" + common::PathForMessage(temp_path_) +
                                      "\": " + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
}

void DbfWriter::Finish() {
  if (fd_ < 0) ThrowWriterArgument(path_, "finished twice");
  // The end mark follows the last record, and the rest of the buffer goes out with it.
  buffer_.push_back(static_cast<char>(kEndOfFile));
  Flush();

  std::vector<std::uint8_t> header(header_length_, 0);
  common::MutableByteSpan h(header);
  // Version 0x03 is dBase III without memo, which fits the only types accepted: C, N, F, D and L.
  h[kVersionOffset] = 0x03;
  // The year is kept as years since 1900 in one byte: 2024 gives 124. Month and day are clamped to
  // valid ranges.
  int year = std::clamp(options_.year - 1900, 0, 255);
  h[kUpdateYearOffset] = static_cast<std::uint8_t>(year);
  h[kUpdateYearOffset + 1] = static_cast<std::uint8_t>(std::clamp(options_.month, 1, 12));
  h[kUpdateYearOffset + 2] = static_cast<std::uint8_t>(std::clamp(options_.day, 1, 31));
  common::PutU32Le(h, kRecordCountOffset, rows_);
  common::PutU16Le(h, kHeaderLengthOffset, static_cast<std::uint16_t>(header_length_));
  common::PutU16Le(h, kRecordLengthOffset, static_cast<std::uint16_t>(record_length_));
  h[kCodePageOffset] = options_.code_page;
  std::size_t pos = kHeaderSize;
  for (const DbfFieldSpec& f : fields_) {
    // Only the name's bytes are copied; the zero-filled header ends it with a NUL.
    std::memcpy(&header[pos], f.name.data(), f.name.size());
    header[pos + kDescriptorTypeOffset] = static_cast<std::uint8_t>(f.type);
    header[pos + kDescriptorLengthOffset] = static_cast<std::uint8_t>(f.length);
    header[pos + kDescriptorDecimalsOffset] = f.decimals;
    pos += kDescriptorSize;
  }
  // The end mark takes the last byte of the header length counted in the constructor.
  header[pos] = kDescriptorEnd;

  std::string shown = common::PathForMessage(temp_path_);
  // The header overwrites the room reserved at offset 0, and fsync runs before the rename, so the
  // renamed file already holds every byte.
  if (::pwrite(fd_, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()) ||
      ::fsync(fd_) != 0) {
    throw Error(ErrorKind::kIo, "Cannot write file \"" + shown + "\": " + std::strerror(errno));
  }
  // fd_ is set to -1 before close, so the destructor does not close it again; this path removes
  // the temporary file itself.
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(temp_path_.c_str());
    throw Error(ErrorKind::kIo, "Cannot write file \"" + shown + "\": " + std::strerror(error));
  }
  // rename replaces any existing table at `path_` in one step.
  if (::rename(temp_path_.c_str(), path_.c_str()) != 0) {
    int error = errno;
    ::unlink(temp_path_.c_str());
    throw Error(ErrorKind::kIo, "Cannot replace file \"" + common::PathForMessage(path_) +
                                    "\": " + std::strerror(error));
  }
}

}  // namespace hisconv::data
