/*
 * Turns texts, numbers and database fields into JSON text and builds an object by appending
 * "key":value members to one string. Every JsonObject adder first calls Key, which writes the
 * separating comma only when members already exist. The braces are added only by str(), so
 * members() can be spliced into another object. Keys are not checked for repeats; a key added
 * twice is written twice.
 */
#include "cli/json.h"

#include <cmath>
#include <cstdio>

namespace hisconv::cli {

std::string JsonQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof(buffer), "\\u%04x", c);
          out += buffer;
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string JsonNumber(double value) {
  if (!std::isfinite(value)) return "null";
  char buffer[40];
  // Whole values below 1e15 print without a decimal point, e.g. 42.0 gives "42". Everything else
  // goes through %.15g, e.g. 0.1 gives "0.1" and 1e15 gives "1e+15".
  if (value == std::trunc(value) && std::fabs(value) < 1e15) {
    std::snprintf(buffer, sizeof(buffer), "%.0f", value);
  } else {
    std::snprintf(buffer, sizeof(buffer), "%.15g", value);
  }
  return buffer;
}

void JsonObject::Key(std::string_view key) {
  // The comma goes before every key but the first, which is why the body is kept without braces.
  if (!body_.empty()) body_.push_back(',');
  body_ += JsonQuote(key);
  body_.push_back(':');
}

std::string FieldJson(const data::Field& field) {
  const data::Cell& cell = field.cell();
  // A null field is "null" whatever its column type.
  if (field.IsNull()) return "null";
  switch (field.Type()) {
    case data::JetType::kYesNo:
      return field.AsBoolean() ? "true" : "false";
    case data::JetType::kDateTime:
      return JsonQuote(field.AsUtf8());
    case data::JetType::kCurrency:
      return JsonNumber(field.AsCurrency());
    default:
      break;
  }
  // Other column types go by the cell's stored alternative: an int64 as exact digits, a double
  // through JsonNumber, anything else as quoted UTF-8 text.
  if (const auto* i = std::get_if<std::int64_t>(&cell)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&cell)) return JsonNumber(*d);
  return JsonQuote(field.AsUtf8());
}

JsonObject& JsonObject::Add(std::string_view key, std::string_view utf8_text) {
  Key(key);
  body_ += JsonQuote(utf8_text);
  return *this;
}

JsonObject& JsonObject::Add(std::string_view key, std::int64_t value) {
  Key(key);
  body_ += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::AddNumber(std::string_view key, double value) {
  Key(key);
  body_ += JsonNumber(value);
  return *this;
}

JsonObject& JsonObject::AddBool(std::string_view key, bool value) {
  Key(key);
  body_ += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::AddNull(std::string_view key) {
  Key(key);
  body_ += "null";
  return *this;
}

JsonObject& JsonObject::AddRaw(std::string_view key, std::string_view json) {
  Key(key);
  body_ += json;
  return *this;
}

}  // namespace hisconv::cli
