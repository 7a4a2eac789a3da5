#ifndef HISCONV_DATA_JET_SQL_H_
#define HISCONV_DATA_JET_SQL_H_

// The SQL the system composes is the Jet dialect. This module maps it onto SQLite's before a
// statement is prepared, and supplies Jet's `like`.
//
// What the translation does, outside string literals and "?" placeholders (whose text it never
// changes):
// - "delete * from T" becomes "delete from T";
// - a string literal in double quotes becomes a single-quoted SQLite literal ("" inside it is a
//   quote character, a single quote inside it is doubled);
// - a bracketed name [x] becomes the quoted identifier "x";
// - True and False become -1 and 0, as Jet stores yes/no;
// - "= NULL" and "<> NULL" become "IS NULL" and "IS NOT NULL" (not in the SET list of an UPDATE,
//   where "= NULL" assigns);
// - text is compared without regard to the letter case of ASCII letters, as Jet compares: every
//   string literal or placeholder next to a comparison operator, and every plain column named in
//   ORDER BY, gets COLLATE NOCASE (SQLite's NOCASE folds only ASCII letters, which is what Jet's
//   case rule amounts to for the codes and names the system compares);
// - in CREATE and ALTER statements the column type MEMO becomes LONGTEXT (Jet's other name for a
//   memo), because SQLite would give a column declared MEMO numeric affinity and store a memo
//   such as "0123" as the number 123; and text columns get COLLATE NOCASE, so that their keys
//   are unique, and they compare and sort, without regard to case, as Jet's text columns do.

#include <string>
#include <string_view>
#include <vector>

namespace hisconv::data {

// The SQLite text of one Jet statement. Both texts are UTF-8. Never throws for malformed input:
// an unterminated literal or bracket is passed on as it stands, so that SQLite reports it.
std::string TranslateJetSql(std::string_view jet_sql);

// The statements of a script, split at the ";" that are outside literals and brackets; blank
// statements are left out. UTF-8 in and out.
std::vector<std::string> SplitJetStatements(std::string_view script);

// Jet's `like` on UTF-8 texts: "%" any run of characters, "_" one character, "[abc]" and
// "[a-z]" one character of the class, "[!a-z]" one character outside it; letters match without
// regard to ASCII case (so "[!A-Z]" also refuses a-z). A "[" without its "]" is a plain
// character.
bool JetLike(std::string_view text, std::string_view pattern);

}  // namespace hisconv::data

#endif  // HISCONV_DATA_JET_SQL_H_
