/*
 * Checks IniFile, which reads INI text by the rules shown here and writes changes back into the
 * same text, keeping each unchanged line byte for byte. Parse and Load build it from text or a
 * file, and the Read methods look up sections and keys without regard to case. The Write, Erase
 * and Delete methods edit the kept lines, and Serialize or Save give the text back. ReadIniString
 * and WriteIniString do one lookup or one change on a file directly.
 */
#include "common/ini_file.h"

#include <gtest/gtest.h>

#include "common/error.h"
#include "common/files.h"
#include "common/text.h"
#include "support/temp_dir.h"

namespace hisconv::common {
namespace {

namespace fs = std::filesystem;
using namespace hisconv::literals;
using hisconv::testing::TempDir;
using hisconv::testing::WriteFile;

// Reduces entries to key/value pairs so whole sections compare with one expectation.
// decltype(Pairs({})) below names that pair-vector type.
std::vector<std::pair<std::string, std::string>> Pairs(const std::vector<IniEntry>& entries) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const IniEntry& e : entries) out.emplace_back(e.key, e.value);
  return out;
}

TEST(IniFile, ReadsValuesAsWindowsDoes) {
  IniFile ini = IniFile::Parse(
      "; comment line\r\n"
      "orphan=before any section\r\n"
      "[System]\r\n"
      "PharmacistName = " +
      "王小明"_b5 +
      "  \r\n"
      "\t Quoted=\"  spaced  \"\r\n"
      "Single='x'\r\n"
      "Half=\"open\r\n"
      "Eq=a=b\r\n"
      "Empty=\r\n"
      "no equals sign\r\n"
      "PharmacistName=second\r\n"
      "[ Doctor ] trailing text\r\n"
      "A=1\r\n"
      "[system]\r\n"
      "Later=hidden by the first section\r\n");

  // Lookup ignores case, and spaces around the key and the value are trimmed.
  EXPECT_EQ(ini.ReadString("SYSTEM", "pharmacistname", "-"), "王小明"_b5);  // first key counts
  // Whitespace before the key and around the key given to lookup is trimmed. A quoted value keeps
  // the spaces inside its quotes.
  EXPECT_EQ(ini.ReadString("system", "  Quoted ", "-"), "  spaced  ");
  EXPECT_EQ(ini.ReadString("system", "Single", "-"), "x");
  // A quote with no closing partner stays part of the value.
  EXPECT_EQ(ini.ReadString("system", "Half", "-"), "\"open");
  // Only the first "=" splits key from value.
  EXPECT_EQ(ini.ReadString("system", "Eq", "-"), "a=b");
  EXPECT_EQ(ini.ReadString("system", "Empty", "-"), "");
  EXPECT_EQ(ini.ReadString("system", "no equals sign", "-"), "-");
  // Later sits under a second [system] header, which the first one hides, so it reads as missing.
  EXPECT_EQ(ini.ReadString("system", "Later", "-"), "-");
  // The header name is trimmed inside the brackets, and text after "]" is ignored.
  EXPECT_EQ(ini.ReadString("doctor", "a", "-"), "1");
  // A key before any header belongs to no section, not even the empty one.
  EXPECT_EQ(ini.ReadString("", "orphan", "-"), "-");
  EXPECT_EQ(ini.ReadString("missing", "a", "dflt"), "dflt");
  EXPECT_TRUE(ini.HasKey("System", "Empty"));
  EXPECT_FALSE(ini.HasKey("System", "Later"));

  // Each section name is listed once, spelled as in its first header.
  EXPECT_EQ(ini.SectionNames(), (std::vector<std::string>{"System", "Doctor"}));
  EXPECT_EQ(Pairs(ini.ReadSection("DOCTOR")), (decltype(Pairs({})){{"A", "1"}}));
  // ReadSection keeps duplicate keys: the seven lines with "=" in the first System section, ending
  // with the second PharmacistName.
  EXPECT_EQ(ini.ReadSection("system").size(), 7u);
  EXPECT_EQ(ini.ReadSection("system")[6].value, "second");
}

TEST(IniFile, SectionListsKeepFileOrder) {
  // Keys come back in file order, not sorted.
  IniFile ini = IniFile::Parse("[DUPMX]\nZ9=A\nA1=B\n" + "阿莫西林"_b5 + "=C\n\n[DUPID]\n3=1\n");
  EXPECT_EQ(Pairs(ini.ReadSection("dupmx")),
            (decltype(Pairs({})){{"Z9", "A"}, {"A1", "B"}, {"阿莫西林"_b5, "C"}}));
}

TEST(IniFile, WritesInPlaceKeepingEverythingElse) {
  const std::string original =
      "; kept comment\r\n"
      "[System]\r\n"
      "PharmacistName = old name\r\n"
      "  ClinicTypeNo=01\r\n"
      "\r\n"
      "[DOCTOR]\r\n" +
      "張醫師"_b5 + "=A123456789\r\n";
  IniFile ini = IniFile::Parse(original);
  // Changing a key keeps its line's spelling and spacing around "=" and replaces only the value.
  ini.WriteString("system", "pharmacistname", "new");
  // A new key goes after the section's last key line, before the blank line that follows it.
  ini.WriteString("System", "PharmacistID", "B223456789");
  ini.WriteString("doctor", "李醫師"_b5, "C123456789");
  // A missing section is added at the end of the text, with the file's line end.
  ini.WriteString("IDFIX", "12", "A2");
  EXPECT_EQ(ini.Serialize(),
            "; kept comment\r\n"
            "[System]\r\n"
            "PharmacistName = new\r\n"
            "  ClinicTypeNo=01\r\n"
            "PharmacistID=B223456789\r\n"
            "\r\n"
            "[DOCTOR]\r\n" +
                "張醫師"_b5 + "=A123456789\r\n" + "李醫師"_b5 +
                "=C123456789\r\n"
                "[IDFIX]\r\n"
                "12=A2\r\n");
}

TEST(IniFile, ByteOrderMarkIsSkippedAndKept) {
  IniFile ini = IniFile::Parse("\xEF\xBB\xBF[system]\r\nMainDrID=A1\r\n");
  EXPECT_EQ(ini.ReadString("system", "maindrid", ""), "A1");
  ini.WriteString("system", "MainDrID", "B2");
  // The byte order mark is skipped for reading but written back unchanged.
  EXPECT_EQ(ini.Serialize(), "\xEF\xBB\xBF[system]\r\nMainDrID=B2\r\n");
}

TEST(IniFile, LineEndsFollowTheFile) {
  IniFile lf = IniFile::Parse("[a]\nx=1");  // LF, last line without a line end
  lf.WriteString("a", "y", "2");
  // New lines use the file's LF line end, and the unterminated last line gets one before the added
  // key.
  EXPECT_EQ(lf.Serialize(), "[a]\nx=1\ny=2\n");
  IniFile bare = IniFile::Parse("[a]");
  bare.WriteString("b", "k", "v");
  // Text without any line end falls back to CRLF, as does an empty file.
  EXPECT_EQ(bare.Serialize(), "[a]\r\n[b]\r\nk=v\r\n");
  IniFile empty;
  empty.WriteString("Rsystem", "一轉目錄"_b5, "C:\\RS\\");
  EXPECT_EQ(empty.Serialize(), "[Rsystem]\r\n" + "一轉目錄"_b5 + "=C:\\RS\\\r\n");
}

TEST(IniFile, EraseSectionAndDeleteKey) {
  IniFile ini = IniFile::Parse(
      "[DUPID]\r\n5=1\r\n[keep]\r\nk=v\r\n[dupid]\r\n6=2\r\n[IDFIX]\r\n7=A\r\n8=B\r\n7=C\r\n");
  // Erasing removes every section of that name in any case, with all its lines.
  ini.EraseSection("DupId");
  // Deleting a key removes every line with that key; missing keys and sections are ignored.
  ini.DeleteKey("idfix", "7");
  ini.DeleteKey("idfix", "missing");
  ini.DeleteKey("missing", "7");
  EXPECT_EQ(ini.Serialize(), "[keep]\r\nk=v\r\n[IDFIX]\r\n8=B\r\n");
  EXPECT_FALSE(ini.HasSection("DUPID"));
  // Writing to an erased section creates it anew.
  ini.WriteString("DUPID", "9", "3");
  EXPECT_EQ(ini.ReadString("dupid", "9", ""), "3");
  EXPECT_EQ(ini.ReadString("idfix", "8", ""), "B");
}

TEST(IniFile, RefusesTextsThatWouldNotReadBack) {
  IniFile ini;
  const struct {
    // Each case would write something that reads back differently. A value could split into lines
    // or stop at a NUL, and a key could split, vanish or turn into a comment.
    std::string_view name, section, key, value;
  } cases[] = {
      {"line break in value", "s", "k", "a\r\nb=c"},
      {"NUL in value", "s", "k", std::string_view("a\0b", 3)},
      {"equals in key", "s", "a=b", "v"},
      {"empty key", "s", "  ", "v"},
      {"comment key", "s", ";k", "v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ini.WriteString(c.section, c.key, c.value);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kInvalidArgument);
    }
  }
  // No refused write left anything behind.
  EXPECT_EQ(ini.Serialize(), "");
  // A double-byte character whose trail byte is "]", and a "]" inside the name: the header ends
  // at the last "]".
  for (std::string section : {"\xA4\x5D", "a]b", "[x"}) {
    SCOPED_TRACE(section);
    // The same object keeps all three sections, and each must be found again after a full
    // serialize and parse.
    ini.WriteString(section, "k", "v");
    EXPECT_EQ(IniFile::Parse(ini.Serialize()).ReadString(section, "k", "-"), "v");
  }
}

TEST(IniFile, ReadIntegerNamesKeyAndFileWhenNotANumber) {
  TempDir dir;
  WriteFile(dir / "DataEdit.ini", "[w]\r\nleft=100\r\nneg= -4 \r\nempty=\r\nbad=12a\r\n");
  // Load records the file's path, which error messages then name.
  IniFile ini = IniFile::Load(dir / "DataEdit.ini");
  EXPECT_EQ(ini.ReadInteger("W", "left", 7), 100);
  // Spaces around the number are trimmed before it is read.
  EXPECT_EQ(ini.ReadInteger("w", "neg", 7), -4);
  // An empty value counts as missing and gives the default.
  EXPECT_EQ(ini.ReadInteger("w", "empty", 7), 7);
  EXPECT_EQ(ini.ReadInteger("w", "missing", 7), 7);
  try {
    // Text that is not wholly a number throws instead of giving the default.
    ini.ReadInteger("w", "bad", 7);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kFormat);
    std::string message = e.what();
    EXPECT_NE(message.find("\"bad\""), std::string::npos) << message;
    EXPECT_NE(message.find("DataEdit.ini"), std::string::npos) << message;
  }
}

TEST(IniFile, OneShotFunctionsCreateAndUpdateTheFile) {
  TempDir dir;
  fs::path path = dir / "data.ini";
  // Reading a missing file gives the default and creates nothing.
  EXPECT_EQ(ReadIniString(path, "system", "ClinicTypeNo", "none"), "none");
  EXPECT_FALSE(fs::exists(path));
  WriteIniString(path, "system", "ClinicTypeNo", "04");
  // The second write, though spelled in another case, updates the first one's line and keeps its
  // section and key spelling.
  WriteIniString(path, "SYSTEM", "clinictypeno", "02");
  EXPECT_EQ(ReadFileText(path), "[system]\r\nClinicTypeNo=02\r\n");
  EXPECT_EQ(ReadIniString(path, "System", "ClinicTypeNo", ""), "02");
  // A missing folder is an error rather than being created.
  EXPECT_THROW(WriteIniString(dir / "no/such/folder.ini", "s", "k", "v"), Error);
  fs::create_directory(dir / "folder.ini");
  // A folder at the path is an error, not an empty file giving the default.
  EXPECT_THROW(ReadIniString(dir / "folder.ini", "s", "k", ""), Error);
}

TEST(IniFile, HostileBytesLoadAndSaveWithoutHarmToOtherLines) {
  // Each line tests one kind of damage: invalid bytes, a NUL, a header without its closing
  // bracket, a very long value, a lone lead byte, and an end-of-file mark without a line end.
  std::string hostile;
  hostile += "[System]\r\n";
  hostile += "Bad=\xFF\xFE\x80 invalid bytes\r\n";
  hostile += std::string("Nul=a\0b", 7) + "\r\n";
  hostile += "[Broken\r\n";
  hostile += "Broken=under a header without bracket\r\n";
  hostile += "Long=" + std::string(200000, 'x') + "\r\n";
  hostile += "\xA4\r\n";  // a lone lead byte
  hostile += "Key=value\r\n";
  hostile += "Other=\xA5\x5C\r\n";  // trail byte 0x5C
  hostile += "\x1A";                // an end-of-file mark, no line end

  TempDir dir;
  fs::path path = dir / "data.ini";
  WriteFile(path, hostile);
  IniFile ini = IniFile::Load(path);
  // Invalid bytes come back as they are.
  EXPECT_EQ(ini.ReadString("system", "bad", ""), "\xFF\xFE\x80 invalid bytes");
  EXPECT_EQ(ini.ReadString("system", "nul", "-"), "-");  // a line with a NUL means nothing
  // A header without its bracket starts no section, so the next key stays in System.
  EXPECT_EQ(ini.ReadString("system", "Broken", ""), "under a header without bracket");
  EXPECT_EQ(ini.ReadString("system", "long", "").size(), 200000u);
  // The line after the lone lead byte still reads normally.
  EXPECT_EQ(ini.ReadString("system", "key", ""), "value");
  EXPECT_EQ(ini.ReadString("system", "other", ""), "\xA5\x5C");
  // Loading changes nothing: serializing returns the exact input.
  EXPECT_EQ(ini.Serialize(), hostile);

  // Only the changed value and the added key differ from the input; every other line is written
  // back as it was.
  ini.WriteString("system", "Key", "changed");
  ini.WriteString("system", "Added", "1");
  ini.Save();
  std::string expected = hostile;
  // "Key=value" is nine characters, all replaced by the new line.
  expected.replace(expected.find("Key=value"), 9, "Key=changed");
  // The end-of-file mark is the section's last line: the new key follows it on a line of its own.
  expected += "\r\nAdded=1\r\n";
  EXPECT_EQ(ReadFileText(path), expected);
  EXPECT_EQ(IniFile::Load(path).ReadString("system", "added", ""), "1");
  // The temporary file used while saving is gone afterwards.
  EXPECT_FALSE(fs::exists(dir / "data.ini.tmp-hisconv"));
}

}  // namespace
}  // namespace hisconv::common
