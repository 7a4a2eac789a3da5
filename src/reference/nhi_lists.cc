/*
 * Reads one NHI published list from raw bytes into an NhiList: the text is decoded as UTF-8 or
 * Big5, its form is worked out from the first line (caret or comma headers) or from the byte
 * layout of a data line (fixed widths), a form of another kind than the caller expects is refused,
 * and a Reader method for that form fills the list. Each reader throws a file error naming the
 * line for faults of the whole file (header, column count, line length) and, row by row, checks
 * code, figure and dates through Begin and CheckValues, appending good rows and recording bad ones
 * in `skipped`. Delimited forms are split after conversion to UTF-8; fixed widths are cut by byte
 * column in Big5, and only their text fields are converted.
 */
#include "reference/nhi_lists.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "common/date_time.h"
#include "common/error.h"
#include "common/text.h"
#include "data/csv_text.h"

namespace hisconv::reference {
namespace {

// ---- Text of the file -------------------------------------------------------------------------

using data::CsvRecord;
using data::ForEachCsvRecord;
using data::TextEncoding;
using Text = data::OutsideText;

// Views the bytes as chars without copying, so the view is valid only while the span's data is.
std::string_view AsChars(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

Error FileError(std::string_view name, std::size_t line, const std::string& what) {
  return data::OutsideTextError(name, {line, what});
}

// Calls `on_line(line_number, line)` for each line of `text` (line ends LF or CR LF).
template <typename F>
void ForEachLine(std::string_view text, F&& on_line) {
  // Every line counts, blank ones too, so the numbers in errors and skipped rows match the file's
  // own lines; a final "\n" adds no empty last line because the loop stops once start reaches the
  // end.
  std::size_t number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++number;
    if (!on_line(number, line)) return;
    start = end + 1;
  }
}

// Empty when the text is empty; the callback returns false so only the first line is visited.
std::string_view FirstLine(std::string_view text) {
  std::string_view first;
  ForEachLine(text, [&](std::size_t, std::string_view line) {
    first = line;
    return false;
  });
  return first;
}

// ---- CSV --------------------------------------------------------------------------------------

std::vector<std::string> SplitCaret(std::string_view line) {
  // E.g. "A^12^" splits into "A", "12" and "", and the trailing empty field is then dropped; a
  // line without any "^" gives one field.
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    std::size_t caret = line.find('^', start);
    if (caret == std::string_view::npos) {
      fields.emplace_back(line.substr(start));
      break;
    }
    fields.emplace_back(line.substr(start, caret - start));
    start = caret + 1;
  }
  // The lists end every line with "^": the empty text after it is no field.
  if (fields.size() > 1 && fields.back().empty()) fields.pop_back();
  return fields;
}

// Returns an empty string for text of blanks and tabs only.
std::string TrimmedCopy(std::string_view text) {
  // Blanks and tabs around a value; a non-breaking or full-width space is content.
  std::size_t a = text.find_first_not_of(" \t");
  if (a == std::string_view::npos) return {};
  std::size_t b = text.find_last_not_of(" \t");
  return std::string(text.substr(a, b - a + 1));
}

// ---- Values -----------------------------------------------------------------------------------

bool AllDigits(std::string_view t) {
  // False for empty text, so a passing check also means the text has at least one digit.
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A figure as published: blank, "-" (prices: suspended) or a decimal number without sign, thousands
// commas allowed and dropped. nullopt when it is none of these.
std::optional<std::string> Figure(std::string_view text) {
  // Traces: " 1,234.50 " gives "1234.50"; "12,34" and "1234,5" are refused; "5." and ".5" are
  // refused because an empty fraction or whole part is no digits; "12" stays "12" without a dot.
  std::string t = TrimmedCopy(text);
  // A blank figure is accepted as empty, so a row without price or points is not skipped for it.
  if (t.empty() || t == "-") return t;
  std::string_view whole = t;
  std::string_view fraction;
  if (std::size_t dot = whole.find('.'); dot != std::string_view::npos) {
    fraction = whole.substr(dot + 1);
    whole = whole.substr(0, dot);
    if (!AllDigits(fraction)) return std::nullopt;
  }
  std::string digits;
  if (whole.find(',') != std::string_view::npos) {
    // 1,234: groups of three after the first.
    std::size_t first = whole.find(',');
    // The first group before the comma holds one to three digits; a leading comma or a longer
    // group is refused.
    if (first == 0 || first > 3) return std::nullopt;
    // From the first comma every fourth byte must be a comma followed by exactly three digits,
    // which also refuses a comma at the end.
    for (std::size_t k = first; k < whole.size(); k += 4) {
      if (whole[k] != ',' || k + 4 > whole.size() || !AllDigits(whole.substr(k + 1, 3))) {
        return std::nullopt;
      }
    }
    for (char c : whole) {
      if (c != ',') digits.push_back(c);
    }
  } else {
    digits = whole;
  }
  if (!AllDigits(digits)) return std::nullopt;
  return fraction.empty() && t.find('.') == std::string::npos
             ? digits
             : digits + "." + std::string(fraction);
}

// Refuses dates the calendar lacks, such as 30 February, through common::TryEncodeDate.
bool IsCalendarDate(int year, int month, int day) {
  return common::TryEncodeDate(year, month, day).has_value();
}

// An ROC date yyymmdd, the year of one to three digits (the lists pad years before 100 with
// blanks: "  840301"); nullopt when it is none. An empty text gives 0.
std::optional<int> RocDate(std::string_view text) {
  // E.g. "  840301" trims to "840301", year 84 + 1911 = 1995, month 3, day 1, and the ROC number
  // 840301 is returned, not the Gregorian one; five digits such as "10101" read as year 1.
  std::string t = TrimmedCopy(text);
  if (t.empty()) return 0;
  if (!AllDigits(t) || t.size() < 5 || t.size() > 7) return std::nullopt;
  int v = 0;
  // At most seven digits, so the value always fits an int.
  std::from_chars(t.data(), t.data() + t.size(), v);
  if (!IsCalendarDate(v / 10000 + 1911, v / 100 % 100, v % 100)) return std::nullopt;
  return v;
}

// A Gregorian date yyyymmdd; nullopt when it is none. An empty text gives 0.
std::optional<int> GregorianDate(std::string_view text) {
  // Only eight digits are accepted, e.g. 20240101; the number is returned as written.
  std::string t = TrimmedCopy(text);
  if (t.empty()) return 0;
  if (!AllDigits(t) || t.size() != 8) return std::nullopt;
  int v = 0;
  std::from_chars(t.data(), t.data() + t.size(), v);
  if (!IsCalendarDate(v / 10000, v / 100 % 100, v % 100)) return std::nullopt;
  return v;
}

// An ROC date written yyy/mm/dd (the year of one to three digits), or without separators.
std::optional<int> RocDateWithSlashes(std::string_view text) {
  // E.g. "84/3/1" gives 840301, the same yyymmdd number RocDate would give for "840301"; text
  // without a slash, empty text included, goes to RocDate.
  std::string t = TrimmedCopy(text);
  if (t.find('/') == std::string::npos) return RocDate(t);
  std::size_t a = t.find('/');
  std::size_t b = t.find('/', a + 1);
  // Exactly two slashes; a third one or only one refuses the text.
  if (b == std::string::npos || t.find('/', b + 1) != std::string::npos) return std::nullopt;
  std::string y = t.substr(0, a), m = t.substr(a + 1, b - a - 1), d = t.substr(b + 1);
  if (!AllDigits(y) || y.size() > 3 || !AllDigits(m) || m.size() > 2 || !AllDigits(d) ||
      d.size() > 2) {
    return std::nullopt;
  }
  // Each part has at most three digits, so std::stoi cannot fail here.
  int v = std::stoi(y) * 10000 + std::stoi(m) * 100 + std::stoi(d);
  if (!IsCalendarDate(v / 10000 + 1911, v / 100 % 100, v % 100)) return std::nullopt;
  return v;
}

// The values every row has, as the list writes them, and as read.
struct RawValues {
  std::string_view code, figure, start, end;
};
// Checked values: trimmed code, normalized figure, and dates as numbers with 0 for an empty end
// date.
struct Values {
  std::string code;
  std::string figure;
  int start = 0;
  int end = 0;
};

// Checks a row's common values; the reason a row is skipped, or empty.
std::string CheckValues(const RawValues& raw, std::string_view figure_name,
                        std::optional<int> (*date)(std::string_view), Values* out) {
  // Checks run in the order code, figure, start, end, so a row with several faults is reported by
  // the first; `out` is only partly filled when a reason is returned.
  out->code = TrimmedCopy(raw.code);
  if (out->code.empty()) return "no code";
  std::optional<std::string> figure = Figure(raw.figure);
  if (!figure) {
    return std::string(figure_name) + " \"" + TrimmedCopy(raw.figure) + "\" is not a number";
  }
  out->figure = *figure;
  std::optional<int> start = date(raw.start);
  if (!start) return "start date \"" + TrimmedCopy(raw.start) + "\" is not a date";
  // A start date is required, while an empty end date gives 0 and is kept as open-ended.
  if (*start == 0) return "no start date";
  std::optional<int> end = date(raw.end);
  if (!end) return "end date \"" + TrimmedCopy(raw.end) + "\" is not a date";
  out->start = *start;
  out->end = *end;
  return {};
}

// ---- Delimited forms --------------------------------------------------------------------------

// Column positions of a delimited list, by header name; npos for a column the list lacks.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Names are the trimmed header cells; Find tries the candidates in the order given, so the first
// candidate present wins even when a later one stands earlier in the header, and a repeated name
// yields its first position.
struct Header {
  std::vector<std::string> names;
  std::size_t Find(std::initializer_list<std::string_view> candidates) const {
    for (std::string_view c : candidates) {
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == c) return i;
      }
    }
    return kNone;
  }
};

Header HeaderOf(const std::vector<std::string>& fields) {
  Header h;
  for (const std::string& f : fields) h.names.push_back(TrimmedCopy(f));
  return h;
}

// kNone yields an empty text for a column the list lacks; any other index must be within the
// record, which CheckCount secures against the header's width.
const std::string& Cell(const std::vector<std::string>& fields, std::size_t index) {
  static const std::string kEmpty;
  return index == kNone ? kEmpty : fields[index];
}

// Indices into a record's fields; required ones are checked by MissingColumn before use, optional
// ones may be kNone and are read through Cell.
struct DrugColumns {
  std::size_t code, english, chinese, ingredient, amount, unit, compound, price, start, end, vendor,
      form, group, atc;
};

DrugColumns DrugColumnsOf(const Header& h) {
  DrugColumns c{};
  c.code = h.Find({"藥品代號", "藥品代碼"});
  c.english = h.Find({"藥品英文名稱"});
  c.chinese = h.Find({"藥品中文名稱"});
  c.ingredient = h.Find({"成分", "成份"});
  c.amount = h.Find({"規格量"});
  c.unit = h.Find({"規格單位"});
  c.compound = h.Find({"單複方"});
  c.price = h.Find({"支付價", "參考價"});
  c.start = h.Find({"有效起日"});
  c.end = h.Find({"有效迄日"});
  c.vendor = h.Find({"藥商", "製造廠名稱"});
  c.form = h.Find({"劑型"});
  c.group = h.Find({"分類分組名稱"});
  c.atc = h.Find({"ATC代碼"});
  return c;
}

struct ServiceColumns {
  std::size_t code, points, start, end, english, chinese;
};

// The values follow the member order: code, points, start, end, English name, Chinese name.
ServiceColumns ServiceColumnsOf(const Header& h) {
  return {h.Find({"診療項目代碼"}),         h.Find({"健保支付點數"}),
          h.Find({"生效起日", "開始日期"}), h.Find({"生效迄日", "結束日期"}),
          h.Find({"英文項目名稱"}),         h.Find({"中文項目名稱"})};
}

// Header names a delimited list must carry, and the first that `header` lacks.
std::string MissingColumn(const Header& header,
                          std::initializer_list<std::initializer_list<std::string_view>> needed) {
  // The message names the first alternative, e.g. a header with neither drug code name reports
  // 藥品代號.
  for (const auto& alternatives : needed) {
    if (header.Find(alternatives) == kNone) return std::string(*alternatives.begin());
  }
  return {};
}

// 藥品代號 is tested first, so a header carrying both code names counts as kDrugCsv.
std::optional<NhiListForm> CsvFormOf(const Header& h) {
  if (h.Find({"藥品代號"}) != kNone) return NhiListForm::kDrugCsv;
  if (h.Find({"藥品代碼"}) != kNone) return NhiListForm::kDrugCsvOld;
  if (h.Find({"診療項目代碼"}) != kNone) return NhiListForm::kServiceCsv;
  return std::nullopt;
}

// A "^" line of payment items without its header: a code, then points and two dates.
bool LooksLikeCaretItem(const std::vector<std::string>& fields) {
  // An empty date parses to 0 and fails, so a line needs a nonempty code, a figure in field 1 and
  // a real Gregorian date in field 2.
  return fields.size() >= 6 && !TrimmedCopy(fields[0]).empty() && Figure(fields[1]).has_value() &&
         GregorianDate(fields[2]).value_or(0) != 0;
}

// ---- Fixed-width forms ------------------------------------------------------------------------

// A field of a fixed-width line by 1-based byte columns, trimmed of blanks; bytes past the end of
// the line read as blanks.
std::string_view FixedField(std::string_view line, std::size_t first, std::size_t last) {
  // Columns are 1-based and inclusive; e.g. FixedField(line, 47, 53) on a 50-byte line returns
  // bytes 47 to 50 trimmed, and a field starting past the end is empty.
  if (first - 1 >= line.size()) return {};
  return common::Trim(line.substr(first - 1, std::min(last, line.size()) - (first - 1)));
}

// The field is cut in Big5 bytes first and only then converted to UTF-8.
std::string FixedText(std::string_view line, std::size_t first, std::size_t last) {
  return common::Cp950ToUtf8(FixedField(line, first, last));
}

// Unlike FixedField, a column past the end of the line does not count as blank.
bool IsBlankAt(std::string_view line, std::size_t column) {
  return column - 1 < line.size() && line[column - 1] == ' ';
}

// ASCII letters and digits only; empty text is no code.
bool IsCodeText(std::string_view t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

// The drug query file: the shortest line holds every field up to the end date.
constexpr std::size_t kDrugFixedMinimum = 53;
// The materials list: the shortest line holds every field up to the start date.
constexpr std::size_t kMaterialFixedMinimum = 1201;
// Lines before this one are skipped by FixedMaterials, and detection tests this line.
constexpr std::size_t kMaterialFirstDataLine = 5;

bool LooksLikeFixedDrug(std::string_view line) {
  // The minimum equals the last byte of the end date field read in FixedDrugs, 47 to 53.
  if (line.size() < kDrugFixedMinimum) return false;
  // Columns 17, 28, 38 and 46 are the bytes just around the code (18 to 27), start (39 to 45) and
  // end (47 to 53) fields read in FixedDrugs, so these blanks tie the line to that layout.
  for (std::size_t col : {3u, 14u, 17u, 28u, 38u, 46u}) {
    if (!IsBlankAt(line, col)) return false;
  }
  std::string_view code = FixedField(line, 18, 27);
  return IsCodeText(code) && code.size() >= 6 && RocDate(FixedField(line, 39, 45)).value_or(0) != 0;
}

bool LooksLikeFixedMaterial(std::string_view line) {
  // The minimum equals the last byte of the start date field, 1192 to 1201.
  if (line.size() < kMaterialFixedMinimum) return false;
  return IsCodeText(FixedField(line, 2, 13)) &&
         FixedField(line, 1192, 1201).find('/') != std::string_view::npos &&
         RocDateWithSlashes(FixedField(line, 1192, 1201)).value_or(0) != 0;
}

// 1-based; empty when the text has fewer lines, blank lines counted.
std::string_view NthLine(std::string_view text, std::size_t wanted) {
  std::string_view found;
  ForEachLine(text, [&](std::size_t number, std::string_view line) {
    if (number < wanted) return true;
    found = line;
    return false;
  });
  return found;
}

// ---- Detection --------------------------------------------------------------------------------

std::optional<NhiListForm> FormOfText(const Text& text, std::string_view utf8_first_line,
                                      std::string_view name) {
  // Tests run in order: caret header or caret item, then CSV header, then fixed widths, so a first
  // line holding both "^" and "," is taken as caret when it passes either caret test.
  std::string_view first = utf8_first_line;
  if (first.find('^') != std::string_view::npos) {
    std::vector<std::string> fields = SplitCaret(first);
    if (!fields.empty() && TrimmedCopy(fields[0]) == "診療項目代碼") {
      return NhiListForm::kServiceCaret;
    }
    if (LooksLikeCaretItem(fields)) return NhiListForm::kServiceCaret;
  }
  if (first.find(',') != std::string_view::npos) {
    std::vector<std::string> fields;
    // Only the first record's fields are kept; an Error from splitting propagates, and
    // DetectNhiListForm turns it into nullopt.
    ForEachCsvRecord(first, name, [&](const CsvRecord& r) {
      if (fields.empty()) fields = r.fields;
    });
    if (std::optional<NhiListForm> form = CsvFormOf(HeaderOf(fields))) return form;
  }
  // Fixed widths are Big5 bytes: a list in UTF-8 (beyond ASCII) cannot be one.
  bool ascii = std::all_of(text.body.begin(), text.body.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // The fixed layouts are tried only on a Big5 text or on a body of ASCII bytes alone.
  if (text.encoding == TextEncoding::kBig5 || ascii) {
    // The drug list has no header, so its first line is data; the materials list is tested on its
    // first data line.
    if (LooksLikeFixedDrug(FirstLine(text.body))) return NhiListForm::kDrugFixed;
    if (LooksLikeFixedMaterial(NthLine(text.body, kMaterialFirstDataLine))) {
      return NhiListForm::kMaterialFixed;
    }
  }
  return std::nullopt;
}

// ---- Readers ----------------------------------------------------------------------------------

// A row without any name: a cut line of a fixed-width list reads so.
constexpr std::string_view kNoName = "no name (the line may be cut short)";

// Fills one NhiList for one form; name_ is a view, so the name passed must outlive the Reader, and
// every public method adds to rows_read, the rows of its kind and skipped.
class Reader {
 public:
  Reader(std::string_view name, NhiList& list) : name_(name), list_(list) {}

  // The first record is the header; a lacking required column or a record whose column count
  // differs from the header's throws for the whole file, while a bad value only skips its row.
  void DelimitedDrugs(std::string_view utf8) {
    bool header_seen = false;
    Header header;
    DrugColumns cols{};
    ForEachCsvRecord(utf8, name_, [&](const CsvRecord& r) {
      if (!header_seen) {
        header_seen = true;
        header = HeaderOf(r.fields);
        std::string missing = MissingColumn(header, {{"藥品代號", "藥品代碼"},
                                                     {"藥品英文名稱"},
                                                     {"藥品中文名稱"},
                                                     {"支付價", "參考價"},
                                                     {"有效起日"},
                                                     {"有效迄日"}});
        if (!missing.empty()) throw FileError(name_, r.line, "the header lacks " + missing);
        cols = DrugColumnsOf(header);
        return;
      }
      CheckCount(r, header.names.size());
      // Counted before the values are checked, so skipped rows count as read too.
      ++list_.rows_read;
      const auto& f = r.fields;
      std::optional<NhiDrugRow> begun =
          Begin(r.line, {f[cols.code], f[cols.price], f[cols.start], f[cols.end]},
                &NhiDrugRow::price, "price", &RocDate);
      if (!begun) return;
      NhiDrugRow& row = *begun;
      row.english_name = TrimmedCopy(f[cols.english]);
      row.chinese_name = TrimmedCopy(f[cols.chinese]);
      row.ingredient = TrimmedCopy(Cell(f, cols.ingredient));
      row.spec_amount = TrimmedCopy(Cell(f, cols.amount));
      row.spec_unit = TrimmedCopy(Cell(f, cols.unit));
      // A compound when the cell contains 複; a list without the column gives false.
      row.compound = Cell(f, cols.compound).find("複") != std::string::npos;
      row.vendor = TrimmedCopy(Cell(f, cols.vendor));
      row.dosage_form = TrimmedCopy(Cell(f, cols.form));
      row.group_name = TrimmedCopy(Cell(f, cols.group));
      row.atc = TrimmedCopy(Cell(f, cols.atc));
      // The named flag is computed before Keep moves the row, since std::move here only casts to a
      // reference and the move happens inside Keep.
      Keep(std::move(row), !row.english_name.empty() || !row.chinese_name.empty(), list_.drugs);
    });
  }

  // Like DelimitedDrugs, but each required name is checked only by its first alternative, and
  // AddService does the row work.
  void CsvServices(std::string_view utf8) {
    bool header_seen = false;
    Header header;
    ServiceColumns cols{};
    ForEachCsvRecord(utf8, name_, [&](const CsvRecord& r) {
      if (!header_seen) {
        header_seen = true;
        header = HeaderOf(r.fields);
        std::string missing = MissingColumn(header, {{"診療項目代碼"},
                                                     {"健保支付點數"},
                                                     {"生效起日"},
                                                     {"生效迄日"},
                                                     {"英文項目名稱"},
                                                     {"中文項目名稱"}});
        if (!missing.empty()) throw FileError(name_, r.line, "the header lacks " + missing);
        cols = ServiceColumnsOf(header);
        return;
      }
      CheckCount(r, header.names.size());
      AddService(r.line, r.fields, cols);
    });
  }

  // Blank lines are skipped; the first nonblank line fixes the width every later line must have,
  // and it is data unless its first field is the header name 診療項目代碼; fields after the sixth are
  // not read.
  void CaretServices(std::string_view utf8) {
    // Without a header line the fields stand in the published order.
    const ServiceColumns cols{0, 1, 2, 3, 4, 5};
    std::size_t width = 0;
    ForEachLine(utf8, [&](std::size_t number, std::string_view line) {
      if (TrimmedCopy(line).empty()) return true;
      std::vector<std::string> fields = SplitCaret(line);
      if (width == 0) {
        width = fields.size();
        if (width < 6) {
          throw FileError(name_, number,
                          std::to_string(width) + " fields where the list has at least 6");
        }
        if (TrimmedCopy(fields[0]) == "診療項目代碼") return true;
      }
      CsvRecord r{number, std::move(fields)};
      CheckCount(r, width, "first line");
      AddService(number, r.fields, cols);
      return true;
    });
  }

  // Every nonblank line is data; a line shorter than 53 bytes throws for the whole file, while
  // text fields past a line's end read as empty, so a line cut short loses its names and is
  // skipped with kNoName.
  void FixedDrugs(std::string_view big5) {
    ForEachLine(big5, [&](std::size_t number, std::string_view line) {
      if (common::Trim(line).empty()) return true;
      CheckLength(number, line, kDrugFixedMinimum);
      ++list_.rows_read;
      std::optional<NhiDrugRow> begun = Begin(number,
                                              {FixedField(line, 18, 27), FixedField(line, 29, 37),
                                               FixedField(line, 39, 45), FixedField(line, 47, 53)},
                                              &NhiDrugRow::price, "price", &RocDate);
      if (!begun) return true;
      NhiDrugRow& row = *begun;
      row.oral_mark = FixedText(line, 4, 13);
      row.compound = FixedText(line, 15, 16).find("複") != std::string::npos;
      row.english_name = FixedText(line, 55, 174);
      row.spec_amount = FixedText(line, 176, 182);
      row.spec_unit = FixedText(line, 184, 235);
      std::string ingredient = FixedText(line, 237, 292);
      // The three ingredient spans are joined by single spaces, empty ones left out, e.g. "A", "",
      // "B" gives "A B".
      for (std::string part : {FixedText(line, 294, 305), FixedText(line, 307, 357)}) {
        if (!part.empty()) ingredient += (ingredient.empty() ? "" : " ") + part;
      }
      row.ingredient = ingredient;
      row.dosage_form = FixedText(line, 359, 376);
      row.vendor = FixedText(line, 605, 624);
      row.chinese_name = FixedText(line, 772, 899);
      row.group_name = FixedText(line, 901, 1200);
      row.atc = FixedText(line, 1850, 1857);
      Keep(std::move(row), !row.english_name.empty() || !row.chinese_name.empty(), list_.drugs);
      return true;
    });
  }

  // The figure from bytes 1179 to 1188 is stored as points, and dates may be written with slashes.
  void FixedMaterials(std::string_view big5) {
    ForEachLine(big5, [&](std::size_t number, std::string_view line) {
      if (number < kMaterialFirstDataLine || common::Trim(line).empty()) return true;
      CheckLength(number, line, kMaterialFixedMinimum);
      ++list_.rows_read;
      std::optional<NhiMaterialRow> begun =
          Begin(number,
                {FixedField(line, 2, 13), FixedField(line, 1179, 1188),
                 FixedField(line, 1192, 1201), FixedField(line, 1235, 1244)},
                &NhiMaterialRow::points, "points", &RocDateWithSlashes);
      if (!begun) return true;
      NhiMaterialRow& row = *begun;
      row.name = FixedText(line, 17, 161);
      row.specification = FixedText(line, 165, 1162);
      row.unit = FixedText(line, 1168, 1175);
      Keep(std::move(row), !row.name.empty(), list_.materials);
      return true;
    });
  }

 private:
  // `against` names what set the expected width in the message, the header or the first line.
  void CheckCount(const CsvRecord& r, std::size_t expected, std::string_view against = "header") {
    if (r.fields.size() != expected) {
      throw FileError(name_, r.line,
                      std::to_string(r.fields.size()) + " columns where the " +
                          std::string(against) + " has " + std::to_string(expected));
    }
  }

  void CheckLength(std::size_t number, std::string_view line, std::size_t minimum) {
    if (line.size() < minimum) {
      throw FileError(name_, number,
                      "the line ends after " + std::to_string(line.size()) +
                          " bytes; the list's fields need " + std::to_string(minimum));
    }
  }

  // Shares the row work of CSV and caret services: counts the row, checks it, then requires an
  // English or Chinese name.
  void AddService(std::size_t line, const std::vector<std::string>& f, const ServiceColumns& c) {
    ++list_.rows_read;
    std::optional<NhiServiceRow> begun = Begin(line, {f[c.code], f[c.points], f[c.start], f[c.end]},
                                               &NhiServiceRow::points, "points", &GregorianDate);
    if (!begun) return;
    NhiServiceRow& row = *begun;
    row.english_name = TrimmedCopy(f[c.english]);
    row.chinese_name = TrimmedCopy(f[c.chinese]);
    Keep(std::move(row), !row.english_name.empty() || !row.chinese_name.empty(), list_.services);
  }

  // A row begun with its code, figure and dates checked; nullopt when a value skipped it.
  template <typename Row>
  std::optional<Row> Begin(std::size_t line, const RawValues& raw, std::string Row::*figure,
                           std::string_view figure_name,
                           std::optional<int> (*date)(std::string_view)) {
    // The figure goes to the member named by `figure`, so one template serves a drug's price and
    // the points of services and materials; on a fault the reason is recorded and nullopt
    // returned.
    Values v;
    std::string fault = CheckValues(raw, figure_name, date, &v);
    if (!fault.empty()) {
      Skip(line, fault);
      return std::nullopt;
    }
    Row row;
    row.line = line;
    row.code = std::move(v.code);
    row.*figure = std::move(v.figure);
    row.start = v.start;
    row.end = v.end;
    return row;
  }

  // Adds a row that has a name; one without is skipped.
  template <typename Row>
  void Keep(Row&& row, bool named, std::vector<Row>& rows) {
    // A row with neither name is recorded as skipped with the kNoName reason.
    if (!named) return Skip(row.line, kNoName);
    rows.push_back(std::move(row));
  }

  // Only the line and reason are kept; the list holds no file name.
  void Skip(std::size_t line, std::string_view reason) {
    list_.skipped.push_back({line, std::string(reason)});
  }

  std::string_view name_;
  NhiList& list_;
};

std::optional<NhiListForm> Detect(const Text& text, std::string_view name) {
  // The first line is converted to UTF-8 for the delimited tests, while the fixed-width tests read
  // the undecoded body.
  std::string first = text.encoding == TextEncoding::kUtf8
                          ? std::string(FirstLine(text.body))
                          : common::Cp950ToUtf8(FirstLine(text.body));
  return FormOfText(text, first, name);
}

}  // namespace

// A value outside the enumerators falls through the switch to kDrugs.
NhiListKind KindOfForm(NhiListForm form) {
  switch (form) {
    case NhiListForm::kDrugCsv:
    case NhiListForm::kDrugCsvOld:
    case NhiListForm::kDrugFixed:
      return NhiListKind::kDrugs;
    case NhiListForm::kServiceCsv:
    case NhiListForm::kServiceCaret:
      return NhiListKind::kServices;
    case NhiListForm::kMaterialFixed:
      return NhiListKind::kMaterials;
  }
  return NhiListKind::kDrugs;
}

std::string_view KindName(NhiListKind kind) {
  switch (kind) {
    case NhiListKind::kDrugs:
      return "drugs";
    case NhiListKind::kServices:
      return "services";
    case NhiListKind::kMaterials:
      return "materials";
  }
  // As in KindOfForm, a value outside the enumerators gives "drugs".
  return "drugs";
}

// The inverse of KindName, comparing exactly, so letter case matters.
std::optional<NhiListKind> KindNamed(std::string_view name) {
  for (NhiListKind k : {NhiListKind::kDrugs, NhiListKind::kServices, NhiListKind::kMaterials}) {
    if (KindName(k) == name) return k;
  }
  return std::nullopt;
}

std::string_view FormName(NhiListForm form) {
  switch (form) {
    case NhiListForm::kDrugCsv:
      return "drug-csv";
    case NhiListForm::kDrugCsvOld:
      return "drug-csv-13";
    case NhiListForm::kDrugFixed:
      return "drug-fixed-big5";
    case NhiListForm::kServiceCsv:
      return "service-csv";
    case NhiListForm::kServiceCaret:
      return "service-caret";
    case NhiListForm::kMaterialFixed:
      return "material-fixed-big5";
  }
  // A value outside the enumerators gives "drug-csv".
  return "drug-csv";
}

// Every style returns Gregorian yyyymmdd: ROC 840301 gives (84 + 1911) * 10000 + 301 = 19950301; 0
// for empty text and nullopt for a bad date pass through unchanged.
std::optional<int> ParseNhiDate(std::string_view text, NhiDateStyle style) {
  std::optional<int> date = style == NhiDateStyle::kGregorian ? GregorianDate(text)
                            : style == NhiDateStyle::kRoc     ? RocDate(text)
                                                              : RocDateWithSlashes(text);
  if (!date || *date == 0 || style == NhiDateStyle::kGregorian) return date;
  return (*date / 10000 + 1911) * 10000 + *date % 10000;
}

// Bytes that cannot be decoded give nullopt; detection runs with an empty name.
std::optional<NhiListForm> DetectNhiListForm(std::span<const std::uint8_t> bytes) {
  std::optional<Text> text = data::TryDecodeOutsideText(AsChars(bytes), nullptr);
  if (!text) return std::nullopt;
  try {
    return Detect(*text, "");
  } catch (const Error&) {
    return std::nullopt;  // a first line that cannot even be split is no list
  }
}

NhiList ReadNhiList(std::span<const std::uint8_t> bytes, std::string_view name,
                    std::optional<NhiListKind> expected) {
  const Text text = data::DecodeOutsideText(AsChars(bytes), name);
  // A body of blanks and line ends only is refused as empty before detection.
  if (text.body.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    throw FileError(name, 0, "the file is empty");
  }
  std::optional<NhiListForm> form = Detect(text, name);
  if (!form) {
    throw FileError(name, 1,
                    "not an NHI drug, payment items or special materials list this program "
                    "reads (unknown header or layout)");
  }
  // A nullopt `expected` accepts a list of any kind.
  if (expected && KindOfForm(*form) != *expected) {
    throw FileError(name, 0,
                    "a list of " + std::string(KindName(KindOfForm(*form))) + ", not of " +
                        std::string(KindName(*expected)));
  }
  NhiList list;
  list.form = *form;
  Reader reader(name, list);
  // Delimited lists are split in UTF-8 (a Big5 trail byte can be "^"); fixed widths are Big5
  // bytes.
  std::string converted;
  std::string_view utf8 = text.body;
  // Only delimited forms are converted; the fixed forms keep their Big5 bytes for cutting by
  // column.
  if (text.encoding == TextEncoding::kBig5 && *form != NhiListForm::kDrugFixed &&
      *form != NhiListForm::kMaterialFixed) {
    converted = common::Cp950ToUtf8(text.body);
    utf8 = converted;
  }
  switch (*form) {
    case NhiListForm::kDrugCsv:
    case NhiListForm::kDrugCsvOld:
      reader.DelimitedDrugs(utf8);
      break;
    case NhiListForm::kServiceCsv:
      reader.CsvServices(utf8);
      break;
    case NhiListForm::kServiceCaret:
      reader.CaretServices(utf8);
      break;
    case NhiListForm::kDrugFixed:
      reader.FixedDrugs(text.body);
      break;
    case NhiListForm::kMaterialFixed:
      reader.FixedMaterials(text.body);
      break;
  }
  // rows_read counts skipped rows too, so a list whose every row was skipped still passes here.
  if (list.rows_read == 0) throw FileError(name, 0, "the list has no data rows");
  return list;
}

}  // namespace hisconv::reference
