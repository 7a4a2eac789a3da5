#ifndef HISCONV_CLI_JSON_H_
#define HISCONV_CLI_JSON_H_

// A small writer of JSON objects for the support commands' output (UTF-8, one object a line or
// nested). Keys are written in the order they are added.

#include <cstdint>
#include <string>
#include <string_view>

#include "data/jet_database.h"

namespace hisconv::cli {

// `text` (UTF-8) as a JSON string literal with quotes.
std::string JsonQuote(std::string_view text);
// A number as JSON: integers exactly, others with up to 15 significant digits; NaN/inf as null.
std::string JsonNumber(double value);

// A database field as JSON: null, true/false for yes/no, a number for numeric columns, the
// date-time text for date-times, else the text.
std::string FieldJson(const data::Field& field);

// `items` as a JSON array, each element written as JSON by `element`.
template <typename Range, typename Element>
std::string JsonArray(const Range& items, Element element) {
  std::string out = "[";
  for (const auto& item : items) {
    if (out.size() > 1) out += ",";
    out += element(item);
  }
  return out + "]";
}

class JsonObject {
 public:
  JsonObject& Add(std::string_view key, std::string_view utf8_text);
  JsonObject& Add(std::string_view key, const char* utf8_text) {
    return Add(key, std::string_view(utf8_text));
  }
  JsonObject& Add(std::string_view key, std::int64_t value);
  JsonObject& Add(std::string_view key, int value) { return Add(key, std::int64_t{value}); }
  JsonObject& AddNumber(std::string_view key, double value);
  JsonObject& AddBool(std::string_view key, bool value);
  JsonObject& AddNull(std::string_view key);
  // `json` must already be valid JSON (a nested object or array).
  JsonObject& AddRaw(std::string_view key, std::string_view json);
  // The object as text: "{...}".
  std::string str() const { return "{" + body_ + "}"; }
  // Its members without the braces, to be joined with other members.
  const std::string& members() const { return body_; }

 private:
  void Key(std::string_view key);
  std::string body_;
};

}  // namespace hisconv::cli

#endif  // HISCONV_CLI_JSON_H_
