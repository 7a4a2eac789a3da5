/*
 * Opens an .xlsx workbook as a zip archive and reads its XML parts through expat in a fixed chain.
 * The package relationships name the workbook part, whose sheet list gives relationship ids; the
 * workbook's own relationships turn those ids into sheet parts and locate the shared-string table,
 * which is read into memory once. Each part streams through Archive::Parse, which drives an
 * XmlReader subclass through C callbacks that catch exceptions and stop the parser. ReadSheet
 * later parses one sheet part with a SheetReader that builds padded rows of Cell values and
 * resolves shared-string indexes against that table, so the constructor must finish first.
 */
#include "data/xlsx_workbook.h"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <optional>
#include <unordered_map>

#include "common/error.h"
#include "common/text.h"
#include "data/zip_archive.h"

namespace hisconv::data {

namespace {

// Caps checked by ParseRef and SheetReader; a reference past either makes the row or cell invalid.
constexpr std::size_t kMaxColumns = 16384;  // A … XFD
constexpr std::int64_t kMaxRows = 1048576;
// Gaps and declared dimensions pad rows only this wide; wider rows come from real cells.
constexpr std::size_t kMaxPadWidth = 1024;
// Separator expat puts between namespace URI and local name, because XML_ParserCreateNS below is
// given it.
constexpr char kNsSeparator = '\x01';

// The quoted path begins the error messages built in this file.
std::string Quoted(const std::filesystem::path& path) {
  return "\"" + common::PathForMessage(path) + "\"";
}

// Folds only the bytes A–Z to lower case; it is applied to both sides of the by_name lookup, so
// the match ignores case.
std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The local part of an element or attribute name as the namespace-aware parser gives it
// ("uri\x01local" or "local").
std::string_view LocalName(const char* name) {
  std::string_view n(name);
  // The text after the last separator is the local name; a name with no separator is returned
  // whole.
  std::size_t sep = n.rfind(kNsSeparator);
  return sep == std::string_view::npos ? n : n.substr(sep + 1);
}

// The value of the attribute with local name `local`; `namespaced` asks for one in a namespace
// (r:id) rather than a plain one (r). Null when absent.
const char* Attribute(const char** attributes, std::string_view local, bool namespaced = false) {
  // expat passes attributes as a null-terminated array of name/value pairs, hence the step of two;
  // a null array yields no match.
  for (const char** a = attributes; a != nullptr && *a != nullptr; a += 2) {
    std::string_view name(a[0]);
    // Requiring the presence of a separator to equal `namespaced` keeps r:id and a plain id
    // attribute apart even though both have local name "id".
    bool has_ns = name.find(kNsSeparator) != std::string_view::npos;
    if (has_ns == namespaced && LocalName(a[0]) == local) return a[1];
  }
  return nullptr;
}

// "_x000D_" and the like, the escapes spreadsheet strings use for characters XML cannot carry.
std::string DecodeEscapes(std::string text) {
  // Text with no "_x" cannot hold an escape and is returned as it came in.
  if (text.find("_x") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape is exactly "_x", four hex digits and "_", seven bytes, so i + 6 must be in range;
    // "_x000D_" at i = 0 reads hex 000D, 13.
    if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && text[i + 6] == '_') {
      unsigned value = 0;
      auto [end, ec] = std::from_chars(text.data() + i + 2, text.data() + i + 6, value, 16);
      // from_chars must consume all four digits; otherwise the underscore is copied literally and
      // scanning goes on at the next byte.
      if (ec == std::errc() && end == text.data() + i + 6) {
        // The code unit is written as UTF-8 in one, two or three bytes; 0x00E9 gives 0xC3 0xA9.
        if (value < 0x80) {
          out.push_back(static_cast<char>(value));
        } else if (value < 0x800) {
          out.push_back(static_cast<char>(0xC0 | (value >> 6)));
          out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
        } else if (value < 0xD800 || value > 0xDFFF) {
          out.push_back(static_cast<char>(0xE0 | (value >> 12)));
          out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
          out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
        } else {
          out.push_back('?');
        }
        // Skips the rest of the escape; the loop's ++i steps past the closing underscore.
        i += 6;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// What one XML part's parse reports to its reader. Handlers may throw: the exception ends the
// parse and is passed on after the parser is out of the way.
class XmlReader {
 public:
  virtual ~XmlReader() = default;
  // Readers get the local name only, so they match elements whatever namespace prefix the part
  // uses.
  virtual void Start(std::string_view local, const char** attributes) = 0;
  virtual void End(std::string_view local) = 0;
  // Readers that only look at attributes keep this default, which ignores character data.
  virtual void Text(std::string_view) {}
};

// Shared with the C callbacks through expat's user data: the parser to stop, the reader to call,
// the exception a handler threw and whether a DTD was seen; Parse inspects the last two after each
// XML_Parse call.
struct ParseState {
  XML_Parser parser = nullptr;
  XmlReader* reader = nullptr;
  std::exception_ptr failure;
  bool doctype = false;
};

// After this stop XML_Parse returns an error status, which check() reports as the stored failure
// or DTD because it tests those before the status.
void Stop(ParseState& s) { XML_StopParser(s.parser, XML_FALSE); }

// Exceptions must not unwind through expat's C frames, so each handler catches everything, stores
// it and stops the parser.
extern "C" void OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& s = *static_cast<ParseState*>(data);
  try {
    s.reader->Start(LocalName(name), attributes);
  } catch (...) {
    s.failure = std::current_exception();
    Stop(s);
  }
}

extern "C" void OnEnd(void* data, const XML_Char* name) {
  auto& s = *static_cast<ParseState*>(data);
  try {
    s.reader->End(LocalName(name));
  } catch (...) {
    s.failure = std::current_exception();
    Stop(s);
  }
}

extern "C" void OnText(void* data, const XML_Char* text, int length) {
  auto& s = *static_cast<ParseState*>(data);
  try {
    s.reader->Text(std::string_view(text, static_cast<std::size_t>(length)));
  } catch (...) {
    s.failure = std::current_exception();
    Stop(s);
  }
}

// Workbook parts never need a DTD; one could declare entities that expand without bound.
extern "C" void OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto& s = *static_cast<ParseState*>(data);
  // Recorded rather than thrown so check() can report it as a refused DTD instead of damaged XML.
  s.doctype = true;
  Stop(s);
}

}  // namespace

// Owns the zip reader for the workbook's lifetime, since ReadSheet parses sheet parts long after
// construction. The limits allow 10000 entries, max_part bytes per entry and 2 << 30 bytes (2 GiB)
// in all.
struct XlsxWorkbook::Archive {
  explicit Archive(const std::filesystem::path& path, std::uint64_t max_part)
      : zip(path, ZipLimits{.max_entries = 10000,
                            .max_entry_size = max_part,
                            .max_total_size = std::uint64_t{2} << 30}) {
    // Keys are lower-cased entry names; when names differ only in case, emplace keeps the first.
    // The pointers refer into the reader's entry list, which ZipReader fills only in its
    // constructor.
    for (const ZipEntry& e : zip.entries()) by_name.emplace(LowerAscii(e.name), &e);
  }

  // The entry of a part name ("xl/workbook.xml", UTF-8), compared without regard to case.
  const ZipEntry* Find(std::string_view part) const {
    // ZipReader stores non-ASCII names that libzip reads back unchanged under its strict UTF-8
    // rule converted to cp950, so the UTF-8 part name is converted the same way before lowering.
    auto it = by_name.find(LowerAscii(common::Utf8ToCp950(part)));
    return it == by_name.end() ? nullptr : it->second;
  }

  // Streams a part through expat into `reader`.
  void Parse(const ZipEntry& entry, std::uint64_t cap, XmlReader& reader,
             const std::string& where) {
    // The state lives on this frame, so the callbacks may only run during the XML_Parse calls
    // below.
    ParseState s;
    s.reader = &reader;
    s.parser = XML_ParserCreateNS(nullptr, kNsSeparator);
    if (s.parser == nullptr) throw Error(ErrorKind::kIo, where + ": out of memory for the parser");
    // Frees the parser on every exit, including throws out of check() or the reader.
    struct Free {
      XML_Parser p;
      ~Free() { XML_ParserFree(p); }
    } free_parser{s.parser};
    XML_SetUserData(s.parser, &s);
    XML_SetElementHandler(s.parser, OnStart, OnEnd);
    XML_SetCharacterDataHandler(s.parser, OnText);
    XML_SetStartDoctypeDeclHandler(s.parser, OnDoctype);
    // A handler's exception or a DTD also makes XML_Parse fail, so both are tested before the
    // status to report the real cause.
    auto check = [&](XML_Status status) {
      if (s.failure) std::rethrow_exception(s.failure);
      if (s.doctype) {
        throw Error(ErrorKind::kCorrupt, where + ": declares a DTD, which a workbook part may not");
      }
      if (status == XML_STATUS_ERROR) {
        throw Error(ErrorKind::kCorrupt,
                    where + ": damaged XML (" + XML_ErrorString(XML_GetErrorCode(s.parser)) +
                        " at line " + std::to_string(XML_GetCurrentLineNumber(s.parser)) + ")");
      }
    };
    // Each inflated chunk is fed to expat as it arrives, so a part is never held whole in memory;
    // Inflate's chunks are at most 64 KiB, which fits the int length.
    zip.ReadEntryInChunks(entry, cap, [&](std::string_view chunk) {
      check(XML_Parse(s.parser, chunk.data(), static_cast<int>(chunk.size()), XML_FALSE));
    });
    // The final call with isFinal set tells expat the document ended, so an unclosed element is
    // reported here.
    check(XML_Parse(s.parser, "", 0, XML_TRUE));
  }

  ZipReader zip;
  std::unordered_map<std::string, const ZipEntry*> by_name;
};

namespace {

// Relationships of a part: Id -> (Type, Target).
class RelsReader : public XmlReader {
 public:
  struct Rel {
    std::string type;
    std::string target;
  };
  // Keeps relationships that have an Id and a Target; a missing Type becomes empty, and for a
  // repeated Id emplace keeps the first.
  void Start(std::string_view local, const char** a) override {
    if (local != "Relationship") return;
    const char* id = Attribute(a, "Id");
    const char* target = Attribute(a, "Target");
    const char* type = Attribute(a, "Type");
    const char* mode = Attribute(a, "TargetMode");
    if (id == nullptr || target == nullptr) return;
    // External targets lie outside the archive and can never name a part.
    if (mode != nullptr && std::string_view(mode) == "External") return;
    rels.emplace(id, Rel{type != nullptr ? type : "", target});
  }
  void End(std::string_view) override {}
  std::unordered_map<std::string, Rel> rels;
};

// Collects sheet elements in document order, which is the order SheetNames reports; a missing name
// or id becomes an empty string.
class WorkbookReader : public XmlReader {
 public:
  void Start(std::string_view local, const char** a) override {
    if (local != "sheet") return;
    const char* name = Attribute(a, "name");
    // The relationship id is the namespaced "id" (r:id), not a plain id attribute.
    const char* id = Attribute(a, "id", true);
    sheets.emplace_back(name != nullptr ? name : "", id != nullptr ? id : "");
  }
  void End(std::string_view) override {}
  std::vector<std::pair<std::string, std::string>> sheets;  // name, relationship id
};

// Appends one string per si element to the caller's vector, joining the text of all its t runs and
// skipping text inside rPh phonetic runs.
class SharedStringsReader : public XmlReader {
 public:
  SharedStringsReader(std::vector<std::string>& out, const XlsxLimits& limits,
                      const std::string& where)
      : out_(out), limits_(limits), where_(where) {}
  void Start(std::string_view local, const char**) override {
    if (local == "si") {
      in_si_ = true;
      current_.clear();
    } else if (local == "rPh") {
      // A depth counter rather than a flag, so t elements are ignored until every open rPh has
      // closed.
      ++in_phonetic_;
    } else if (local == "t" && in_si_ && in_phonetic_ == 0) {
      in_t_ = true;
    }
  }
  void End(std::string_view local) override {
    if (local == "t") {
      in_t_ = false;
    } else if (local == "rPh") {
      --in_phonetic_;
    } else if (local == "si" && in_si_) {
      in_si_ = false;
      // Checked before the push, so the table never holds more than max_shared_strings entries.
      if (out_.size() >= limits_.max_shared_strings) {
        throw Error(ErrorKind::kLimit, where_ + ": more than " +
                                           std::to_string(limits_.max_shared_strings) +
                                           " shared strings");
      }
      // The position in out_ is the index cells refer to, so each si pushes exactly one entry, an
      // empty one included.
      out_.push_back(DecodeEscapes(std::move(current_)));
      current_.clear();
    }
  }
  void Text(std::string_view text) override {
    if (!in_t_) return;
    // bytes_ adds up the text of all strings, so it caps the whole table, not any single string.
    bytes_ += text.size();
    if (bytes_ > limits_.max_shared_string_bytes) {
      throw Error(ErrorKind::kLimit, where_ + ": shared strings larger than " +
                                         std::to_string(limits_.max_shared_string_bytes) +
                                         " bytes");
    }
    current_.append(text);
  }

 private:
  // These references belong to the constructor's frame and the workbook; the reader must not
  // outlive them.
  std::vector<std::string>& out_;
  const XlsxLimits& limits_;
  const std::string& where_;
  bool in_si_ = false;
  bool in_t_ = false;
  int in_phonetic_ = 0;
  std::string current_;
  std::uint64_t bytes_ = 0;
};

// "C12" -> column 3 (1-based) and row 12; nullopt parts when absent or malformed.
struct CellRef {
  std::optional<std::size_t> column;
  std::optional<std::int64_t> row;
};

// Letters are read in base 26 with A = 1: "AB12" gives 1 × 26 + 2 = 28 and row 12. A "$" is
// accepted only between letters and digits ("A$12").
CellRef ParseRef(std::string_view ref, bool* bad) {
  CellRef out;
  std::size_t i = 0;
  std::size_t column = 0;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    // Clearing bit 0x20 turns lower case into upper case, so "c12" reads as C12.
    char c = static_cast<char>(ref[i] & ~0x20);
    column = column * 26 + static_cast<std::size_t>(c - 'A' + 1);
    // Checked on each letter, so a long run cannot overflow; XFD is 16384, and "XFE" gives 16385
    // and sets *bad.
    if (column > kMaxColumns) {
      *bad = true;
      return out;
    }
    ++i;
  }
  // A reference of digits alone leaves column empty; one of letters alone leaves row empty.
  if (i > 0) out.column = column;
  if (i < ref.size() && ref[i] == '$') ++i;
  if (i < ref.size()) {
    std::int64_t row = 0;
    auto [end, ec] = std::from_chars(ref.data() + i, ref.data() + ref.size(), row);
    // The rest must be a whole number from 1 to 1048576; "C0" and "C12x" set *bad.
    if (ec != std::errc() || end != ref.data() + ref.size() || row < 1 || row > kMaxRows) {
      *bad = true;
      return out;
    }
    out.row = row;
  }
  return out;
}

// Turns one worksheet part into rows delivered through emit_ in row order. The pad width starts at
// the declared dimension's last column and grows to the widest row seen, both capped at
// kMaxPadWidth, so each row is at least as wide as the rows before it.
class SheetReader : public XmlReader {
 public:
  SheetReader(const std::vector<std::string>& strings, const std::string& where,
              const std::function<void(const std::vector<Cell>&)>& emit)
      : strings_(strings), where_(where), emit_(emit) {}

  void Start(std::string_view local, const char** a) override {
    // Only the end of the range counts: "A1:D20" gives width 4, and a single reference "D20" is
    // its own end.
    if (local == "dimension") {
      if (const char* ref = Attribute(a, "ref")) {
        std::string_view r(ref);
        std::size_t colon = r.find(':');
        bool bad = false;
        CellRef last = ParseRef(colon == std::string_view::npos ? r : r.substr(colon + 1), &bad);
        // A malformed dimension is ignored rather than failing, and the width then comes from the
        // cells.
        if (!bad && last.column) width_ = std::min(*last.column, kMaxPadWidth);
      }
    } else if (local == "sheetData") {
      in_data_ = true;
    } else if (!in_data_) {
      return;
    } else if (local == "row") {
      // A row without r follows the previous one; row numbers must strictly increase.
      std::int64_t number = last_row_ + 1;
      if (const char* r = Attribute(a, "r")) {
        auto [end, ec] = std::from_chars(r, r + std::char_traits<char>::length(r), number);
        // *end must be the terminator, so "12a" fails.
        if (ec != std::errc() || *end != '\0' || number < 1 || number > kMaxRows) {
          Fail("row \"" + std::string(r) + "\": not a row number from 1 to 1048576");
        }
      }
      if (number <= last_row_) Fail("row " + std::to_string(number) + " out of order");
      if (number > kMaxRows) Fail("more than 1048576 rows");
      // Rows the sheet leaves out are empty rows.
      std::vector<Cell> empty(width_);
      // After row 3, a row with r = 6 first emits rows 4 and 5 as width_ nulls.
      for (std::int64_t r = last_row_ + 1; r < number; ++r) emit_(empty);
      last_row_ = number;
      // The new row starts as width_ nulls; cells overwrite their columns and may extend the row.
      row_.assign(width_, Cell{});
      last_column_ = 0;
    } else if (local == "c") {
      // A cell without r takes the column after the previous cell, so cells written in order need
      // no references.
      std::size_t column = last_column_ + 1;
      if (const char* r = Attribute(a, "r")) {
        bool bad = false;
        CellRef ref = ParseRef(r, &bad);
        // A reference naming another row fails; one with no row part, such as "C", is taken for
        // the current row.
        if (bad || (ref.row && *ref.row != last_row_)) {
          Fail("cell " + std::string(r) + ": not a cell of row " + std::to_string(last_row_) +
               " within A to XFD");
        }
        if (ref.column) column = *ref.column;
      }
      if (column > kMaxColumns) Fail("a cell beyond column XFD");
      // Columns must strictly increase, which also rejects two cells in the same column.
      if (column <= last_column_) Fail("cells out of order in row " + std::to_string(last_row_));
      last_column_ = column;
      const char* t = Attribute(a, "t");
      // A cell with no t attribute is a number.
      type_ = t != nullptr ? t : "n";
      // Both buffers are cleared for each cell because Text appends to them.
      value_.clear();
      inline_.clear();
      in_cell_ = true;
    } else if (in_cell_ && local == "v") {
      in_v_ = true;
    } else if (in_cell_ && local == "rPh") {
      ++in_phonetic_;
    } else if (in_cell_ && local == "t" && in_phonetic_ == 0) {
      in_t_ = true;
    }
  }

  void End(std::string_view local) override {
    if (local == "sheetData") {
      in_data_ = false;
    } else if (!in_data_) {
      return;
    } else if (local == "v") {
      in_v_ = false;
    } else if (local == "t") {
      in_t_ = false;
    } else if (local == "rPh") {
      --in_phonetic_;
    } else if (local == "c" && in_cell_) {
      in_cell_ = false;
      // The row grows when the cell lies past its current size.
      if (row_.size() < last_column_) row_.resize(last_column_);
      // last_column_ is at least 1 here, because every cell's column is 1 or more.
      row_[last_column_ - 1] = CellValue();
    } else if (local == "row") {
      // A wider row widens the padding for later rows up to kMaxPadWidth; a row wider than that
      // cap is still emitted at its own width.
      if (row_.size() > width_) width_ = std::min(row_.size(), kMaxPadWidth);
      if (row_.size() < width_) row_.resize(width_);
      // The callback may throw; OnEnd catches it and Parse rethrows it to ReadSheet's caller.
      emit_(row_);
    }
  }

  void Text(std::string_view text) override {
    // Character data can arrive in several pieces, so both buffers append.
    if (in_v_) value_.append(text);
    if (in_t_) inline_.append(text);
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    throw Error(ErrorKind::kCorrupt, where_ + ": " + what);
  }

  // Converts the collected text by cell type: "s" indexes the shared-string table, inlineStr, str,
  // e and d return text with escapes decoded, "b" gives 0 or 1, and any other type is parsed as a
  // number. A number cell with no text is null.
  Cell CellValue() const {
    if (type_ == "s") {
      std::uint64_t index = 0;
      auto [end, ec] = std::from_chars(value_.data(), value_.data() + value_.size(), index);
      if (ec != std::errc() || end != value_.data() + value_.size() || index >= strings_.size()) {
        Fail("row " + std::to_string(last_row_) + ", column " + std::to_string(last_column_) +
             ": shared string \"" + value_ + "\" out of range (the workbook has " +
             std::to_string(strings_.size()) + ")");
      }
      return strings_[index];
    }
    if (type_ == "inlineStr") return DecodeEscapes(inline_);
    if (type_ == "str" || type_ == "e" || type_ == "d") return DecodeEscapes(value_);
    if (value_.empty()) return std::monostate{};
    // Only "1" is true; any other text gives 0.
    if (type_ == "b") return std::int64_t{value_ == "1" ? 1 : 0};
    double number = 0;
    auto [end, ec] = std::from_chars(value_.data(), value_.data() + value_.size(), number);
    if (ec != std::errc() || end != value_.data() + value_.size() || !std::isfinite(number)) {
      // Text that does not parse as a finite number comes back as it is rather than failing.
      return value_;
    }
    // Whole values below 2^53 in magnitude fit an integer exactly: "42" and "42.0" give 42 and
    // "1e3" gives 1000, while "42.5" stays floating.
    if (number == std::floor(number) && std::fabs(number) < 9007199254740992.0) {
      return static_cast<std::int64_t>(number);
    }
    return number;
  }

  // Held by reference; they belong to the workbook and ReadSheet's frame, which outlive the parse.
  const std::vector<std::string>& strings_;
  const std::string& where_;
  const std::function<void(const std::vector<Cell>&)>& emit_;
  // Pad width for rows; 0 until a dimension or a row sets it.
  std::size_t width_ = 0;
  bool in_data_ = false;
  bool in_cell_ = false;
  bool in_v_ = false;
  bool in_t_ = false;
  int in_phonetic_ = 0;
  // Number of the current row; 0 before the first, so row 1 follows without a gap.
  std::int64_t last_row_ = 0;
  // 1-based column of the previous cell in the current row; 0 at the start of each row.
  std::size_t last_column_ = 0;
  std::string type_;
  std::string value_;
  std::string inline_;
  std::vector<Cell> row_;
};

// A relationship target resolved against the folder of the part that names it ("xl/"), with
// "." and ".." taken out; an absolute target ("/xl/worksheets/sheet1.xml") starts at the root.
std::string ResolveTarget(std::string_view base_folder, std::string_view target) {
  // A leading "/" ignores base_folder: "/xl/worksheets/sheet1.xml" becomes
  // "xl/worksheets/sheet1.xml".
  std::string joined = !target.empty() && target[0] == '/'
                           ? std::string(target.substr(1))
                           : std::string(base_folder) + std::string(target);
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The <= also takes the piece after the last slash, or the whole string when there is none;
  // empty pieces from "//" or a trailing "/" are dropped.
  while (start <= joined.size()) {
    std::size_t slash = joined.find('/', start);
    if (slash == std::string::npos) slash = joined.size();
    std::string part = joined.substr(start, slash - start);
    // A ".." with nothing to remove is dropped, so the result never starts above the root: "xl/"
    // with "../../a.xml" gives "a.xml".
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string out;
  // Joined with single slashes and no leading slash, the form that Find compares against.
  for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// Keeps the trailing slash: "xl/workbook.xml" gives "xl/", and a name with no slash gives "", the
// package root.
std::string FolderOf(std::string_view part) {
  std::size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

// A part's relationships sit beside it in _rels: "xl/workbook.xml" gives
// "xl/_rels/workbook.xml.rels".
std::string RelsPartOf(std::string_view part) {
  std::size_t slash = part.rfind('/');
  std::string_view name = slash == std::string_view::npos ? part : part.substr(slash + 1);
  return FolderOf(part) + "_rels/" + std::string(name) + ".rels";
}

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

// Only the zip signature is checked; a zip archive that is no workbook passes here and fails in
// the constructor.
bool LooksLikeXlsx(const std::filesystem::path& path) { return IsZipArchive(path); }

XlsxWorkbook::XlsxWorkbook(const std::filesystem::path& path, XlsxLimits limits)
    : path_(path), limits_(limits) {
  std::error_code ec;
  // The error_code overload keeps a failing status check from throwing; any failure is reported as
  // not found.
  if (!std::filesystem::is_regular_file(path, ec)) {
    throw Error(ErrorKind::kNotFound, Quoted(path) + ": no such workbook");
  }
  // Checked before opening, so a non-zip file gets a format error that names .xlsx rather than a
  // zip error.
  if (!IsZipArchive(path)) {
    throw Error(ErrorKind::kFormat, Quoted(path) + ": not an Excel (.xlsx) workbook");
  }
  archive_ = std::make_unique<Archive>(path, limits_.max_part_size);
  auto where = [&](std::string_view part) { return Quoted(path) + ", part " + std::string(part); };
  // A missing relationships part gives an empty map, so the default part names stay in effect.
  auto read_rels = [&](const std::string& part) {
    RelsReader rels;
    if (const ZipEntry* e = archive_->Find(part)) {
      archive_->Parse(*e, limits_.max_part_size, rels, where(part));
    }
    return rels.rels;
  };

  // The default workbook part is replaced by the package's officeDocument relationship; if several
  // match, the one the map visits last wins.
  std::string workbook_part = "xl/workbook.xml";
  for (const auto& [id, rel] : read_rels("_rels/.rels")) {
    // Resolved against "", the package root.
    if (EndsWith(rel.type, "/officeDocument")) workbook_part = ResolveTarget("", rel.target);
  }
  const ZipEntry* workbook = archive_->Find(workbook_part);
  if (workbook == nullptr) {
    throw Error(ErrorKind::kFormat,
                Quoted(path) + ": not an Excel (.xlsx) workbook (no " + workbook_part + ")");
  }
  WorkbookReader book;
  archive_->Parse(*workbook, limits_.max_part_size, book, where(workbook_part));
  auto rels = read_rels(RelsPartOf(workbook_part));
  std::string folder = FolderOf(workbook_part);
  // A sheet with no matching relationship fails the whole open; sheet_names_ and sheet_parts_ stay
  // parallel, indexed by sheet.
  for (const auto& [name, id] : book.sheets) {
    auto rel = rels.find(id);
    if (rel == rels.end()) {
      throw Error(ErrorKind::kCorrupt, where(workbook_part) + ": sheet \"" + name +
                                           "\" names no part (relationship \"" + id + "\")");
    }
    sheet_names_.push_back(name);
    sheet_parts_.push_back(ResolveTarget(folder, rel->second.target));
  }
  std::string strings_part = folder + "sharedStrings.xml";
  for (const auto& [id, rel] : rels) {
    if (EndsWith(rel.type, "/sharedStrings")) strings_part = ResolveTarget(folder, rel.target);
  }
  // A workbook without a shared-string part still opens; any "s" cell then fails in ReadSheet as
  // out of range.
  if (const ZipEntry* e = archive_->Find(strings_part)) {
    std::string at = where(strings_part);
    // The reader holds a reference to `at`, which lives until the parse ends.
    SharedStringsReader reader(shared_strings_, limits_, at);
    archive_->Parse(*e, limits_.max_part_size, reader, at);
  }
}

XlsxWorkbook::~XlsxWorkbook() = default;

void XlsxWorkbook::ReadSheet(std::size_t index,
                             const std::function<void(const std::vector<Cell>&)>& row) const {
  // Messages number sheets from 1, so index 0 is sheet 1.
  if (index >= sheet_names_.size()) {
    throw Error(ErrorKind::kInvalidArgument,
                Quoted(path_) + ": no sheet " + std::to_string(index + 1));
  }
  std::string where = Quoted(path_) + ", sheet \"" + sheet_names_[index] + "\"";
  // Sheet parts are looked up only here, so a workbook missing a sheet part still opens and fails
  // only when that sheet is read.
  const ZipEntry* entry = archive_->Find(sheet_parts_[index]);
  if (entry == nullptr) {
    throw Error(ErrorKind::kCorrupt, where + ": its part " + sheet_parts_[index] + " is missing");
  }
  SheetReader reader(shared_strings_, where, row);
  archive_->Parse(*entry, limits_.max_part_size, reader, where);
}

}  // namespace hisconv::data
