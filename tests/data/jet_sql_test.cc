/*
 * Checks, case by case, the two parts of the Jet dialect support. TranslateJetSql rewrites a Jet
 * statement into the text SQLite runs, and JetLike matches text against a Jet like pattern. Each
 * test walks an array of cases and marks each one with SCOPED_TRACE, so a failure names its case.
 * EXPECT_EQ lets every case run even after one fails.
 */
#include "data/jet_sql.h"

#include <gtest/gtest.h>

#include <string_view>

namespace hisconv::data {
namespace {

// Each expected string is exact, spaces included. When a delete loses its asterisk, two spaces
// remain between delete and from. An = before NULL becomes " IS ", which leaves a doubled space on
// each side.
TEST(TranslateJetSql, MapsTheDialect) {
  struct Case {
    std::string_view name;
    std::string_view jet;
    std::string_view sqlite;
  };
  // Read together, the cases show COLLATE NOCASE added after a comparison with a quoted literal or
  // a placeholder, after each order-by term, and after each text or memo column. It is not added
  // after a like pattern, a number, a yes/no word, a null test, or a column with its own
  // collation. Brackets become double quotes only outside literals.
  const Case cases[] = {
      // Deletes with an asterisk.
      {"delete star", "delete * from DX", "delete  from DX"},
      {"delete star upper case", "DELETE * FROM MXquick where classID =5",
       "DELETE  FROM MXquick where classID =5"},
      {"plain delete", "delete from DX", "delete from DX"},
      {"select star stays", "select * from DX", "select * from DX"},
      // Literals and names.
      {"double-quoted literal", R"(select * from MXset where setName ="a")",
       "select * from MXset where setName ='a' COLLATE NOCASE"},
      {"quote inside double quotes", R"(select * from T where a = "it's")",
       "select * from T where a = 'it''s' COLLATE NOCASE"},
      {"doubled double quote", R"(select * from T where a = "say ""x""")",
       R"(select * from T where a = 'say "x"' COLLATE NOCASE)"},
      {"single-quoted literal kept", "select * from OPD where INSUcode='05'",
       "select * from OPD where INSUcode='05' COLLATE NOCASE"},
      {"bracketed sheet", "select * from [Sheet1$]", R"(select * from "Sheet1$")"},
      {"brackets inside a literal stay", R"(select Sname from DX where Sname like "[!A-Z]%")",
       "select Sname from DX where Sname like '[!A-Z]%'"},
      {"keywords inside a literal stay", "select * from T where a='True = NULL delete *'",
       "select * from T where a='True = NULL delete *' COLLATE NOCASE"},
      // True, False and NULL.
      {"yes/no words", "select Sname from DX where bList=True AND common=false",
       "select Sname from DX where bList=-1 AND common=0"},
      {"update with False", "UPDATE DX SET common=False", "UPDATE DX SET common=0"},
      {"not null", "select keyword from DX where keyword<>null",
       "select keyword from DX where keyword IS NOT null"},
      {"is null", "select * from DX where Sname = NULL", "select * from DX where Sname  IS  NULL"},
      {"assignment of null stays", "UPDATE DX SET Sname = NULL where ICD10 = NULL",
       "UPDATE DX SET Sname = NULL where ICD10  IS  NULL"},
      // Placeholders.
      {"placeholder", "delete * from MX where INSUcode = ?",
       "delete  from MX where INSUcode = ? COLLATE NOCASE"},
      {"question mark in a literal", "select * from T where a like '?%'",
       "select * from T where a like '?%'"},
      // Ordering.
      {"order by any case", "select ICD10 from DX where ICD10 like 'A0%' ORDER by ICD10",
       "select ICD10 from DX where ICD10 like 'A0%' ORDER by ICD10 COLLATE NOCASE"},
      {"order by two terms", "select * from T order by a desc, [b c]",
       R"(select * from T order by a COLLATE NOCASE desc, "b c" COLLATE NOCASE)"},
      // Tables: memo columns keep text, text columns compare without regard to case.
      {"create", "CREATE TABLE MX (INSUcode TEXT(12) PRIMARY KEY, note MEMO, n INTEGER)",
       "CREATE TABLE MX (INSUcode TEXT(12) COLLATE NOCASE PRIMARY KEY, note LONGTEXT COLLATE "
       "NOCASE, n INTEGER)"},
      {"create with own collation", "create table [T] ([a b] text collate binary, c TEXT(5))",
       R"(create table "T" ("a b" text collate binary, c TEXT(5) COLLATE NOCASE))"},
      // Malformed text reaches the engine as it stands.
      {"unterminated literal", "select * from T where a = 'x", "select * from T where a = 'x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TranslateJetSql(c.jet), c.sqlite);
  }
}

// The cases show that % matches any run, including none. An _ matches exactly one character, and a
// Chinese character counts as one. [..] is a class, and [! negates it. A pattern must match
// through to the end of the text.
TEST(JetLike, MatchesJetPatterns) {
  struct Case {
    std::string_view text;
    std::string_view pattern;
    bool match;
  };
  // [[]x] shows that a class holding only [ matches a literal bracket. The [!A-Z] cases show that
  // a class range also ignores case, so lower-case letters fall inside A-Z.
  const Case cases[] = {
      {"A09.9", "A0%", true},
      {"a09", "A0%", true},  // letters without regard to case
      {"B09", "A0%", false},
      {"05001C", "0____C", true},
      {"05001CC", "0____C", false},
      {"0500C", "0____C", false},
      {"E11.9", "E11_%", true},
      {"E11", "E11_%", false},  // a leaf: nothing longer starts with it
      {"中文名", "[!A-Z]%", true},
      {"abc", "[!A-Z]%", false},  // the class refuses lower case too
      {"1x", "[!A-Z]%", true},
      {"Zed", "[A-Z]%", true},
      {"中文名", "中%", true},
      {"中文名", "_文_", true},
      {"x01,02,", "%01,%", true},
      {"", "%", true},
      {"", "_", false},
      {"[x]", "[[]x]", true},
      {"a%b", "a%b", true},
      {"ab[", "ab[", true},  // a bracket without its end is a plain character
      {"aXbXc", "%b%c", true},
      {"aXbXd", "%b%c", false},
  };
  // The trace label joins text and pattern so that a failing case can be found in the table.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " like " + std::string(c.pattern));
    EXPECT_EQ(JetLike(c.text, c.pattern), c.match);
  }
}

}  // namespace
}  // namespace hisconv::data
