#ifndef HISCONV_DATA_CSV_TEXT_H_
#define HISCONV_DATA_CSV_TEXT_H_

// Text files from outside whose encoding nobody declares (the NHI's open data lists, code tables
// saved from a spreadsheet, a clinic's own exports): UTF-8 with or without a byte order mark, or
// Big5 (cp950) as Windows saves "ANSI" text; and the records of such a text as CSV.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace hisconv::data {

enum class TextEncoding { kUtf8, kBig5 };

struct OutsideText {
  TextEncoding encoding = TextEncoding::kUtf8;
  // The text after a UTF-8 byte order mark and without a trailing DOS end-of-file mark (0x1A);
  // a view into the bytes given.
  std::string_view body;
};

// Why a text is refused, with its 1-based line (0: the file as a whole).
struct TextFault {
  std::size_t line = 0;
  std::string what;  // UTF-8
};

// Recognises the encoding of `bytes`: a UTF-8 byte order mark or well-formed UTF-8 is UTF-8,
// other text that is valid cp950 is Big5. A UTF-16 byte order mark, a NUL byte, or text that is
// neither is refused: nullopt, with `fault` set when given.
std::optional<OutsideText> TryDecodeOutsideText(std::string_view bytes, TextFault* fault);

// As TryDecodeOutsideText; a refusal throws OutsideTextError(name, fault).
OutsideText DecodeOutsideText(std::string_view bytes, std::string_view name);

// The body of `bytes` converted to UTF-8; a refusal throws as DecodeOutsideText does.
std::string OutsideTextAsUtf8(std::string_view bytes, std::string_view name);

// Error(kFormat) worded "<name> line <line>: <what>" ("<name>: <what>" for line 0).
Error OutsideTextError(std::string_view name, const TextFault& fault);

struct CsvRecord {
  std::size_t line = 0;  // 1-based line on which the record starts
  std::vector<std::string> fields;
};

// Calls `on_record` for each record of CSV text (RFC 4180): fields separated by ",", records by
// LF or CR LF; a field in double quotes may hold commas, doubled quotes and line ends; a quote
// inside an unquoted field is kept as it stands. Blank lines are passed over. Throws
// OutsideTextError naming `name` and the line for a quoted field the text ends inside and for
// text after a closing quote.
void ForEachCsvRecord(std::string_view text, std::string_view name,
                      const std::function<void(const CsvRecord&)>& on_record);

}  // namespace hisconv::data

#endif  // HISCONV_DATA_CSV_TEXT_H_
