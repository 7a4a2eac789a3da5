/*
 * Rewrites Jet-dialect SQL text into SQLite's, splits scripts into statements and evaluates Jet's
 * like patterns. TranslateJetSql tokenizes the whole statement and keeps the indexes of the
 * non-blank tokens, so each token can look at its solid neighbours. It then fills one output
 * string per token and joins them, so blanks pass through unchanged. Its rewrites depend on state
 * carried through one left-to-right walk: parenthesis depth, whether it is in an UPDATE's SET list
 * or an ORDER BY, and a pending collation for a sized text type. JetLike parses the pattern into
 * items once and decodes the text with the same lenient UTF-8 reader before matching.
 */
#include "data/jet_sql.h"

#include <cstddef>
#include <vector>

namespace hisconv::data {
namespace {

// kRaw holds the unterminated remainder of the text, from an opening quote or bracket to the end.
enum class TokenKind { kSpace, kWord, kString, kIdentifier, kParam, kOperator, kPunct, kRaw };

struct Token {
  TokenKind kind;
  std::string text;  // kString and kIdentifier: the content without quotes or escapes
};

// Letters, digits, '_', '$', '#', '.' and every byte from 0x80 continue a word. So a qualified
// name such as T.col, a number such as 3.5 and a UTF-8 name each become one kWord token.
bool IsWordByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c == '#' || c == '.' || c >= 0x80;
}

bool IsSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The content of a quoted run starting at `at` (the opening quote), with a doubled closing quote
// standing for one. False when the run is not closed.
bool ReadQuoted(std::string_view sql, std::size_t& at, char close, bool doubles, std::string& out) {
  // Scanning starts past the opening character. With doubles, 'it''s' yields it's and continues,
  // while a bracket run ends at its first ']'. On success `at` is left just past the closing
  // character; on failure `at` is unchanged and `out` holds the partial content.
  for (std::size_t i = at + 1; i < sql.size(); ++i) {
    if (sql[i] != close) {
      out.push_back(sql[i]);
    } else if (doubles && i + 1 < sql.size() && sql[i + 1] == close) {
      out.push_back(close);
      ++i;
    } else {
      at = i + 1;
      return true;
    }
  }
  return false;
}

// Splits the text into tokens that, rewritten and joined in order, rebuild the statement; runs of
// blanks are kept as tokens of their own.
std::vector<Token> Tokenize(std::string_view sql) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < sql.size()) {
    auto c = static_cast<unsigned char>(sql[i]);
    std::size_t start = i;
    if (IsSpace(c)) {
      while (i < sql.size() && IsSpace(static_cast<unsigned char>(sql[i]))) ++i;
      tokens.push_back({TokenKind::kSpace, std::string(sql.substr(start, i - start))});
    } else if (c == '\'' || c == '"' || c == '[' || c == '`') {
      char close = c == '[' ? ']' : static_cast<char>(c);
      std::string content;
      // An unclosed run keeps everything from its opening character as raw text and ends
      // tokenizing, so the translation passes it on unchanged.
      if (!ReadQuoted(sql, i, close, c != '[', content)) {
        tokens.push_back({TokenKind::kRaw, std::string(sql.substr(start))});
        break;
      }
      // Single- and double-quoted runs are Jet string literals; brackets and backticks name
      // identifiers.
      bool literal = c == '\'' || c == '"';
      tokens.push_back({literal ? TokenKind::kString : TokenKind::kIdentifier, content});
    } else if (IsWordByte(c)) {
      while (i < sql.size() && IsWordByte(static_cast<unsigned char>(sql[i]))) ++i;
      tokens.push_back({TokenKind::kWord, std::string(sql.substr(start, i - start))});
    } else if (c == '?') {
      ++i;
      tokens.push_back({TokenKind::kParam, "?"});
    } else if (c == '<' || c == '>' || c == '=' || c == '!') {
      ++i;
      // Two-character operators are <=, >=, ==, != and <>. A '!' not followed by '=' stays a
      // one-character operator.
      if (i < sql.size() && (sql[i] == '=' || (c == '<' && sql[i] == '>'))) ++i;
      tokens.push_back({TokenKind::kOperator, std::string(sql.substr(start, i - start))});
    } else {
      ++i;
      tokens.push_back({TokenKind::kPunct, std::string(1, static_cast<char>(c))});
    }
  }
  return tokens;
}

// Folds only the token's ASCII letters to upper case before comparing, so `word` must be given in
// upper case; a null token never matches.
bool IsWord(const Token* t, std::string_view word) {
  if (t == nullptr || t->kind != TokenKind::kWord || t->text.size() != word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char a = t->text[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (a != word[i]) return false;
  }
  return true;
}

bool IsTextType(const Token* t) {
  return IsWord(t, "TEXT") || IsWord(t, "MEMO") || IsWord(t, "LONGTEXT") || IsWord(t, "VARCHAR") ||
         IsWord(t, "CHAR");
}

bool IsComparison(const Token* t) {
  return t != nullptr && t->kind == TokenKind::kOperator && t->text != "!";
}

bool IsPunct(const Token* t, char c) {
  return t != nullptr && t->kind == TokenKind::kPunct && t->text.size() == 1 && t->text[0] == c;
}

// Wraps the content in the quote and doubles each inner quote: it's with '\'' gives 'it''s'.
std::string Quote(std::string_view content, char quote) {
  std::string out(1, quote);
  for (char c : content) {
    if (c == quote) out.push_back(quote);
    out.push_back(c);
  }
  out.push_back(quote);
  return out;
}

}  // namespace

std::string TranslateJetSql(std::string_view jet_sql) {
  std::vector<Token> tokens = Tokenize(jet_sql);
  // Indexes of the tokens that are not blanks, to look at neighbours.
  std::vector<std::size_t> solid;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind != TokenKind::kSpace) solid.push_back(i);
  }
  // Returns null past the last solid token, and every neighbour test treats null as no match.
  auto at = [&](std::size_t k) -> const Token* {
    return k < solid.size() ? &tokens[solid[k]] : nullptr;
  };
  bool is_update = IsWord(at(0), "UPDATE");
  bool is_create = IsWord(at(0), "CREATE") || IsWord(at(0), "ALTER");
  // Set when a text type in CREATE or ALTER has a size. In CREATE TABLE T (Name TEXT(50)) the
  // depth at TEXT is 1, the '(' raises it to 2, and the ')' that brings it back to 1 gets COLLATE
  // NOCASE.
  int collate_after_depth = -1;  // a text type's "(n)" closes at this depth
  bool in_set_list = false;
  bool in_order_by = false;
  int depth = 0;
  int order_depth = 0;

  std::vector<std::string> out(tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind == TokenKind::kSpace) out[i] = tokens[i].text;
  }
  for (std::size_t k = 0; k < solid.size(); ++k) {
    const Token& t = tokens[solid[k]];
    const Token* prev = k > 0 ? at(k - 1) : nullptr;
    const Token* next = at(k + 1);
    std::string& o = out[solid[k]];
    switch (t.kind) {
      case TokenKind::kString:
      case TokenKind::kParam: {
        o = t.kind == TokenKind::kString ? Quote(t.text, '\'') : t.text;
        // Inside an UPDATE's SET list, a literal beside '=' is being assigned, so it gets no
        // collation.
        if (!in_set_list && (IsComparison(prev) || IsComparison(next))) o += " COLLATE NOCASE";
        break;
      }
      case TokenKind::kIdentifier:
        o = Quote(t.text, '"');
        break;
      case TokenKind::kOperator:
        o = t.text;
        if (!in_set_list && IsWord(next, "NULL")) {
          // The spaces matter because the operator may touch its operands: x=NULL becomes x IS
          // NULL.
          if (t.text == "=") o = " IS ";
          if (t.text == "<>" || t.text == "!=") o = " IS NOT ";
        }
        break;
      case TokenKind::kWord:
        o = t.text;
        if (IsWord(&t, "TRUE")) o = "-1";
        if (IsWord(&t, "FALSE")) o = "0";
        // SQLite gives a column declared MEMO numeric affinity, which would turn a memo "0123"
        // into the number 123; LONGTEXT is Jet's other name for a memo and keeps text as text.
        if (is_create && IsWord(&t, "MEMO")) o = "LONGTEXT";
        // Text columns compare, sort and keep keys unique without regard to case, as Jet's do.
        if (is_create && IsTextType(&t) && prev != nullptr && !IsWord(prev, "TABLE") &&
            (prev->kind == TokenKind::kWord || prev->kind == TokenKind::kIdentifier)) {
          // Only a type that follows a column name (a word or quoted identifier) counts, and not a
          // table named like a type. A COLLATE already written after the type is left as it
          // stands.
          if (IsPunct(next, '(')) {
            collate_after_depth = depth;
          } else if (!IsWord(next, "COLLATE")) {
            o += " COLLATE NOCASE";
          }
        }
        // Requiring depth 0 keeps a SET or WHERE inside a subquery from switching the UPDATE's
        // state.
        if (is_update && IsWord(&t, "SET") && depth == 0) in_set_list = true;
        if (IsWord(&t, "WHERE") && depth == 0) in_set_list = false;
        if (IsWord(&t, "BY") && IsWord(prev, "ORDER")) {
          in_order_by = true;
          order_depth = depth;
        }
        // ORDER BY ends at a LIMIT, or at the ')' that closes the parenthesis it was written in,
        // each only at the depth where BY was read.
        if (IsWord(&t, "LIMIT") && depth == order_depth) in_order_by = false;
        break;
      case TokenKind::kPunct:
        o = t.text;
        // Only the star's output is cleared and the blanks around it stay, so DELETE * FROM T
        // becomes DELETE  FROM T.
        if (t.text == "*" && IsWord(prev, "DELETE")) o.clear();
        if (t.text == "(") ++depth;
        if (t.text == ")") {
          if (in_order_by && depth == order_depth) in_order_by = false;
          --depth;
          if (depth == collate_after_depth) {
            if (!IsWord(next, "COLLATE")) o += " COLLATE NOCASE";
            collate_after_depth = -1;
          }
        }
        break;
      case TokenKind::kSpace:
      case TokenKind::kRaw:
        o = t.text;
        break;
    }
    // A plain column as an ORDER BY term sorts without regard to case.
    bool term_start = IsWord(prev, "BY") || IsPunct(prev, ',');
    bool term_end = next == nullptr || IsPunct(next, ',') || IsPunct(next, ')') ||
                    IsPunct(next, ';') || IsWord(next, "ASC") || IsWord(next, "DESC") ||
                    IsWord(next, "LIMIT");
    // A term qualifies only as a single token between BY or ',' and a term end. A word starting
    // with a digit is a column position, as in ORDER BY 2, and is left alone. BY itself is
    // excluded because in_order_by is already set when BY is read.
    bool column =
        t.kind == TokenKind::kIdentifier || (t.kind == TokenKind::kWord && !IsWord(&t, "BY") &&
                                             !(t.text[0] >= '0' && t.text[0] <= '9'));
    // Requiring depth to equal order_depth keeps the arguments of a function call in ORDER BY from
    // being collated.
    if (in_order_by && depth == order_depth && column && term_start && term_end) {
      o += " COLLATE NOCASE";
    }
  }
  std::string result;
  result.reserve(jet_sql.size() + 32);
  for (const std::string& piece : out) result += piece;
  return result;
}

// Quoted runs are copied whole, so a ';' or '--' inside them neither splits the script nor starts
// a comment. A comment's text is dropped, but its scan stops at the newline, which is then kept as
// an ordinary character.
std::vector<std::string> SplitJetStatements(std::string_view script) {
  std::vector<std::string> statements;
  std::string current;
  auto flush = [&] {
    // Whitespace-only pieces, such as after a trailing ';' or between ';;', are dropped.
    if (current.find_first_not_of(" \t\r\n\f") != std::string::npos) statements.push_back(current);
    current.clear();
  };
  std::size_t i = 0;
  while (i < script.size()) {
    char c = script[i];
    if (c == ';') {
      flush();
      ++i;
    } else if (c == '\'' || c == '"' || c == '[' || c == '`') {
      std::size_t start = i;
      std::string content;
      // An unclosed run takes the rest of the script into the current statement.
      if (!ReadQuoted(script, i, c == '[' ? ']' : c, c != '[', content)) i = script.size();
      current.append(script.substr(start, i - start));
    } else if (c == '-' && i + 1 < script.size() && script[i + 1] == '-') {
      // A comment runs to the end of its line.
      while (i < script.size() && script[i] != '\n') ++i;
    } else {
      current.push_back(c);
      ++i;
    }
  }
  // The last statement needs no closing ';'.
  flush();
  return statements;
}

namespace {

// One code point of UTF-8 at `at`, advancing; a malformed byte stands for itself.
char32_t NextCodePoint(std::string_view s, std::size_t& at) {
  // The lead byte gives the count of continuation bytes: C3 A9 has extra 1, so cp = (0x03 << 6) |
  // 0x29 = 0xE9. A lone continuation byte, a lead byte too near the end or a bad continuation byte
  // consumes one byte and returns it as its own code point.
  auto b0 = static_cast<unsigned char>(s[at]);
  std::size_t extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC0 ? 1 : 0;
  if (extra == 0 || at + extra >= s.size()) {
    ++at;
    return b0;
  }
  char32_t cp = b0 & (0x3Fu >> extra);
  for (std::size_t i = 1; i <= extra; ++i) {
    auto b = static_cast<unsigned char>(s[at + i]);
    if ((b & 0xC0) != 0x80) {
      ++at;
      return b0;
    }
    cp = (cp << 6) | (b & 0x3Fu);
  }
  at += extra + 1;
  return cp;
}

char32_t Upper(char32_t c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }
char32_t Lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// kChar matches c in either ASCII case, kAny matches any one character and kClass one character
// tested against its ranges. kRun never matches a character itself; JetLike handles it by
// back-tracking.
struct PatternItem {
  enum Kind { kChar, kAny, kRun, kClass };
  explicit PatternItem(Kind k) : kind(k) {}
  Kind kind;
  char32_t c = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;

  bool Matches(char32_t x) const {
    switch (kind) {
      case kAny:
        return true;
      case kChar:
        return Upper(x) == Upper(c);
      case kClass: {
        bool in = false;
        for (const auto& [lo, hi] : ranges) {
          // Trying x and both of its ASCII cases makes [a-z] accept 'Q' and [!A-Z] refuse 'q'.
          for (char32_t v : {x, Upper(x), Lower(x)}) in = in || (v >= lo && v <= hi);
        }
        return in != negated;
      }
      case kRun:
        return false;
    }
    return false;
  }
};

std::vector<PatternItem> ParsePattern(std::string_view pattern) {
  std::vector<PatternItem> items;
  std::size_t i = 0;
  while (i < pattern.size()) {
    char32_t c = NextCodePoint(pattern, i);
    if (c == '%') {
      // Consecutive '%' collapse into one run item, since two adjacent runs match the same texts
      // as one.
      if (items.empty() || items.back().kind != PatternItem::kRun)
        items.push_back(PatternItem(PatternItem::kRun));
    } else if (c == '_') {
      items.push_back(PatternItem(PatternItem::kAny));
    } else if (c == '[' && pattern.find(']', i) != std::string_view::npos) {
      PatternItem item(PatternItem::kClass);
      std::size_t j = i;
      // A '!' right after '[' negates the class. The first ']' after it ends the class, so ']'
      // cannot be a member.
      if (j < pattern.size() && pattern[j] == '!') {
        item.negated = true;
        ++j;
      }
      std::vector<char32_t> chars;
      while (j < pattern.size() && pattern[j] != ']') chars.push_back(NextCodePoint(pattern, j));
      i = j + 1;
      for (std::size_t k = 0; k < chars.size(); ++k) {
        // A '-' between two characters makes a range: [a-c9] gives (a,c) and (9,9). A '-' at
        // either end is a literal member.
        if (k + 2 < chars.size() && chars[k + 1] == '-') {
          item.ranges.emplace_back(chars[k], chars[k + 2]);
          k += 2;
        } else {
          item.ranges.emplace_back(chars[k], chars[k]);
        }
      }
      items.push_back(std::move(item));
    } else {
      PatternItem item(PatternItem::kChar);
      item.c = c;
      items.push_back(item);
    }
  }
  return items;
}

}  // namespace

// The text is decoded to code points, so '_' consumes one whole UTF-8 character rather than one
// byte.
bool JetLike(std::string_view text, std::string_view pattern) {
  std::vector<PatternItem> items = ParsePattern(pattern);
  std::vector<char32_t> chars;
  for (std::size_t i = 0; i < text.size();) chars.push_back(NextCodePoint(text, i));
  // Greedy match with one back-track point at the latest run, as for glob patterns.
  std::size_t p = 0, t = 0;
  std::size_t run_p = std::string_view::npos, run_t = 0;
  while (t < chars.size()) {
    // On a run, the loop remembers where it starts in the pattern and in the text, then first lets
    // it match nothing.
    if (p < items.size() && items[p].kind == PatternItem::kRun) {
      run_p = p++;
      run_t = t;
    } else if (p < items.size() && items[p].Matches(chars[t])) {
      ++p;
      ++t;
    } else if (run_p != std::string_view::npos) {
      p = run_p + 1;
      t = ++run_t;
    } else {
      return false;
    }
  }
  while (p < items.size() && items[p].kind == PatternItem::kRun) ++p;
  // Trailing runs match the empty rest of the text. Any other item left over means the text ended
  // early, so an empty text matches only a pattern made of runs.
  return p == items.size();
}

}  // namespace hisconv::data
