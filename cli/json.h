#ifndef HISCONV_CLI_JSON_H_
#define HISCONV_CLI_JSON_H_

// A small writer of JSON objects for the support commands' output (UTF-8, one object a line or
// nested). Keys are written in the order they are added.

#include <cstdint>
#include <string>
#include <string_view>

namespace hisconv::cli {

// `text` (UTF-8) as a JSON string literal with quotes.
std::string JsonQuote(std::string_view text);
// A number as JSON: integers exactly, others with up to 15 significant digits; NaN/inf as null.
std::string JsonNumber(double value);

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
