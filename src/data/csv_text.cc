/*
 * Recognises the encoding of text files of unknown origin and splits decoded text into CSV
 * records. TryDecodeOutsideText strips a UTF-8 byte order mark and one trailing 0x1A, refuses
 * UTF-16 marks and NUL bytes, then accepts well-formed UTF-8 or else valid cp950.
 * DecodeOutsideText and OutsideTextAsUtf8 turn a refusal into a format error through
 * OutsideTextError. ForEachCsvRecord makes a single pass over the characters, keeping the current
 * field, the record's start line and whether the record has content yet.
 */
#include "data/csv_text.h"

#include <algorithm>

#include "common/text.h"

namespace hisconv::data {
namespace {

// 1-based line of byte `offset`.
std::size_t LineAt(std::string_view text, std::size_t offset) {
  // Counts the LFs before `offset`; a byte on the third line has two LFs before it, giving 3.
  return 1 + static_cast<std::size_t>(std::count(
                 text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

}  // namespace

std::optional<OutsideText> TryDecodeOutsideText(std::string_view bytes, TextFault* fault) {
  // The fault is filled in only when the caller passed somewhere to put it; the result is nullopt
  // either way.
  auto refuse = [&](std::size_t line, std::string what) -> std::optional<OutsideText> {
    if (fault != nullptr) *fault = {line, std::move(what)};
    return std::nullopt;
  };
  OutsideText text;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
  } else if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    return refuse(1, "UTF-16 text; save it as UTF-8 or Big5 and load it again");
  }
  // Only one trailing 0x1A is dropped, and only after the byte order mark checks.
  if (!bytes.empty() && bytes.back() == '\x1A') bytes.remove_suffix(1);
  if (std::size_t nul = bytes.find('\0'); nul != std::string_view::npos) {
    return refuse(LineAt(bytes, nul), "holds a NUL byte: not a text file");
  }
  text.body = bytes;
  // Plain ASCII is well-formed UTF-8 and keeps the default kUtf8; cp950 is tried only after UTF-8
  // fails.
  const std::size_t bad = common::FirstInvalidUtf8(bytes);
  if (bad == std::string_view::npos) return text;
  if (common::IsCp950(bytes)) {
    text.encoding = TextEncoding::kBig5;
    return text;
  }
  return refuse(LineAt(bytes, bad), "neither UTF-8 nor Big5 text");
}

Error OutsideTextError(std::string_view name, const TextFault& fault) {
  std::string where(name);
  if (fault.line != 0) where += " line " + std::to_string(fault.line);
  return Error(ErrorKind::kFormat, where + ": " + fault.what);
}

OutsideText DecodeOutsideText(std::string_view bytes, std::string_view name) {
  TextFault fault;
  std::optional<OutsideText> text = TryDecodeOutsideText(bytes, &fault);
  if (!text) throw OutsideTextError(name, fault);
  return *text;
}

std::string OutsideTextAsUtf8(std::string_view bytes, std::string_view name) {
  OutsideText text = DecodeOutsideText(bytes, name);
  return text.encoding == TextEncoding::kUtf8 ? std::string(text.body)
                                              : common::Cp950ToUtf8(text.body);
}

void ForEachCsvRecord(std::string_view text, std::string_view name,
                      const std::function<void(const CsvRecord&)>& on_record) {
  CsvRecord record;
  record.line = 1;
  std::string field;
  std::size_t line = 1;
  bool any = false;         // the record has content (a blank line has none)
  bool field_start = true;  // the next character begins a field
  // The last field is pushed only when the record has content, so a blank line gives no record,
  // while a line holding only "," gives two empty fields. For "a,b\n", the comma pushes "a" and
  // the LF pushes "b".
  auto end_record = [&]() {
    if (any) {
      record.fields.push_back(std::move(field));
      on_record(record);
    }
    record.fields.clear();
    field.clear();
    any = false;
    field_start = true;
  };
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    // A quote opens a quoted field only at a field's start; in abc"d the quote is kept as text.
    if (c == '"' && field_start) {
      const std::size_t opened = line;
      any = true;
      field_start = false;
      for (++i;; ++i) {
        if (i >= n) {
          throw OutsideTextError(name,
                                 {opened, "a quoted field is not closed before the file ends"});
        }
        if (text[i] == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            field.push_back('"');
            ++i;
            continue;
          }
          ++i;
          break;
        }
        // A line end inside quotes advances the line count, but record.line keeps the line on
        // which the record began.
        if (text[i] == '\n') ++line;
        field.push_back(text[i]);
      }
      if (i < n && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
        throw OutsideTextError(name, {line, "text after the closing quote of a field"});
      }
      continue;
    }
    ++i;
    if (c == ',') {
      any = true;
      record.fields.push_back(std::move(field));
      field.clear();
      field_start = true;
    } else if (c == '\n') {
      end_record();
      // The next record starts on the line after this LF.
      record.line = ++line;
    } else if (c == '\r' && i < n && text[i] == '\n') {
      // the LF that follows ends the record
    } else {
      any = true;
      field_start = false;
      field.push_back(c);
    }
  }
  // Emits a last record that has no line end; when the text ends with an LF, `any` is already
  // false and nothing more is emitted.
  end_record();
}

}  // namespace hisconv::data
