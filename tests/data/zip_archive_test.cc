/*
 * Tests ZipReader and ZipWriter on archives built on the fly. The tests cover listing, lookup
 * without regard to case, Big5 and UTF-8-flagged names, base-name rules that keep extraction
 * inside its folder, count and size limits, and error kinds for unreadable files. Helpers write
 * archives with ZipWriter, and some then patch raw header bytes to declare what a forged archive
 * would. KindOf turns a thrown Error into its kind for direct comparison. Many tests check that a
 * refused extraction leaves the output folder absent or empty.
 */
#include "data/zip_archive.h"

#include <gtest/gtest.h>

#include <set>

#include "common/bytes.h"
#include "common/error.h"
#include "common/files.h"
#include "support/temp_dir.h"

namespace hisconv::data {
namespace {

namespace fs = std::filesystem;
using hisconv::testing::TempDir;
using hisconv::testing::WriteFile;

// One archive member, given by its stored name and its content.
struct Member {
  std::string name;
  std::string bytes;
};

// Adds the members in order and closes the writer, so the archive is complete before its path is
// returned.
fs::path MakeZip(const fs::path& path, const std::vector<Member>& members) {
  ZipWriter writer(path);
  for (const Member& m : members) writer.AddBytes(m.name, m.bytes);
  writer.Close();
  return path;
}

// Sets the inflated size of every entry in both its local and its central header, as a forged
// archive would.
void ForgeDeclaredSize(const fs::path& path, std::uint32_t size) {
  std::vector<std::uint8_t> bytes = common::ReadFileBytes(path);
  // The scan checks every offset for a PK signature. 3,4 marks a local header, whose uncompressed
  // size sits at offset 22. 1,2 marks a central header, where that size sits at offset 24.
  // Stopping 46 bytes from the end, the fixed size of a central header, keeps every write inside
  // the buffer.
  for (std::size_t i = 0; i + 46 <= bytes.size(); ++i) {
    if (bytes[i] != 'P' || bytes[i + 1] != 'K') continue;
    if (bytes[i + 2] == 3 && bytes[i + 3] == 4) common::PutU32Le(bytes, i + 22, size);
    if (bytes[i + 2] == 1 && bytes[i + 3] == 2) common::PutU32Le(bytes, i + 24, size);
  }
  common::WriteFileAtomically(path, bytes);
}

// Clears general-purpose bit 11 (name is UTF-8) in every local and central header.
void UnflagUtf8Names(const fs::path& path) {
  std::vector<std::uint8_t> bytes = common::ReadFileBytes(path);
  for (std::size_t i = 0; i + 46 <= bytes.size(); ++i) {
    if (bytes[i] != 'P' || bytes[i + 1] != 'K') continue;
    // Bit 11 is bit 3 of the high flag byte, which lies at offset 7 in a local header and at
    // offset 9 in a central one. The mask 0xF7 clears only that bit.
    if (bytes[i + 2] == 3 && bytes[i + 3] == 4) bytes[i + 7] &= 0xF7;
    if (bytes[i + 2] == 1 && bytes[i + 3] == 2) bytes[i + 9] &= 0xF7;
  }
  common::WriteFileAtomically(path, bytes);
}

// Every file below `root`, relative to it.
std::set<std::string> FilesBelow(const fs::path& root) {
  std::set<std::string> out;
  // Directories are skipped so that only files are counted. generic_string gives / separators on
  // every platform.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_directory()) out.insert(fs::relative(e.path(), root).generic_string());
  }
  return out;
}

// Runs f and returns the kind of the Error it throws. If nothing is thrown, it records a failure
// and returns kIo only so that the caller gets a value.
template <typename F>
ErrorKind KindOf(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no error";
  return ErrorKind::kIo;
}

TEST(ZipArchive, ListsReadsAndFindsEntriesWithoutRegardToCase) {
  TempDir dir;
  std::string xml = "<?xml version=\"1.0\" encoding=\"Big5\"?><outpatient/>";
  fs::path zip = MakeZip(dir / "claims.zip", {{"11301/totfa.xml", xml}, {"readme.txt", "hi"}});
  EXPECT_TRUE(IsZipArchive(zip));

  ZipReader reader(zip);
  ASSERT_EQ(reader.entries().size(), 2u);
  EXPECT_EQ(reader.entries()[0].name, "11301/totfa.xml");
  EXPECT_EQ(reader.entries()[0].size, xml.size());
  EXPECT_GT(reader.entries()[0].compressed_size, 0u);

  // A bare name matches the last path component without regard to case. The full path finds the
  // same entry, while a shorter stem such as TOTFA finds none.
  const ZipEntry* entry = reader.FindEntry("TOTFA.XML");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(reader.ReadEntry(*entry, 1 << 20), xml);
  EXPECT_EQ(reader.FindEntry("11301/TOTFA.XML"), entry);
  EXPECT_EQ(reader.FindEntry("TOTFA"), nullptr);
  // A 10-byte limit, below the entry's size, gives kLimit rather than a shortened result.
  EXPECT_EQ(KindOf([&] { reader.ReadEntry(*entry, 10); }), ErrorKind::kLimit);
}

TEST(ZipArchive, Big5NamesKeepTheirBytes) {
  TempDir dir;
  // 許 ends in 0x5C, the byte of a backslash: it must not split the name.
  std::string name = "\xB3\x5C\xA5\x5C.txt";
  // The backslash after sub is a real separator, so the base name must split there and nowhere
  // inside the Big5 name.
  fs::path zip = MakeZip(dir / "b5.zip", {{"sub\\" + name, "x"}});
  ZipReader reader(zip);
  EXPECT_EQ(reader.entries()[0].name, "sub\\" + name);
  EXPECT_EQ(ZipEntryBaseName(reader.entries()[0].name), name);
  // Extraction writes only the base name into the out folder, and the written file holds the
  // entry's bytes.
  std::vector<fs::path> written = reader.ExtractAll(dir / "out");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0], dir / "out" / "許功.txt");
  EXPECT_EQ(common::ReadFileText(written[0]), "x");
}

TEST(ZipArchive, NamesFlaggedAsUtf8AreConvertedToBig5) {
  TempDir dir;
  fs::path zip = MakeZip(dir / "u.zip", {{"許功.txt", "x"}});  // UTF-8 bytes: flagged
  // The writer flags the UTF-8 name, and the reader lists it converted into Big5 bytes.
  EXPECT_EQ(ZipReader(zip).entries()[0].name, "\xB3\x5C\xA5\x5C.txt");
  // Unflagged bytes are taken as cp950 as they are.
  UnflagUtf8Names(zip);
  EXPECT_EQ(ZipReader(zip).entries()[0].name, "許功.txt");
}

TEST(ZipArchive, BaseNames) {
  // The base name is the part after the last / or \. The result is nullopt for an empty name, for
  // one that ends in a separator, for . or .., for a name holding a newline, and for a lone lead
  // byte. The \x81/x case checks that a lead byte does not swallow the following slash.
  const struct {
    std::string_view name;
    std::optional<std::string> base;
  } cases[] = {
      {"TOTFA.xml", "TOTFA.xml"},
      {"../x", "x"},
      {"/abs", "abs"},
      {"a/../../b", "b"},
      {"..\\..\\win", "win"},
      {"C:\\Windows\\evil.dll", "evil.dll"},
      {"folder/", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"a/..", std::nullopt},
      {"a\\.", std::nullopt},
      {"line\nbreak", std::nullopt},
      {"\x81/x", "x"},  // a lead byte never hides a "/"
      {"\x81", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ZipEntryBaseName(c.name), c.base);
  }
}

TEST(ZipArchive, TraversalNamesNeverWriteOutsideTheFolder) {
  TempDir dir;
  // Each name tries to leave the folder through parent steps, an absolute path, backslashes or a
  // drive prefix. The dir/ entry yields no file.
  fs::path zip = MakeZip(dir / "evil.zip", {{"../x1", "1"},
                                            {"/abs/x2", "2"},
                                            {"a/../../x3", "3"},
                                            {"..\\..\\x4", "4"},
                                            {"dir/", ""},
                                            {"C:\\x5", "5"}});
  ZipReader reader(zip);
  reader.ExtractAll(dir / "work/out");
  EXPECT_EQ(FilesBelow(dir / "work"),
            (std::set<std::string>{"out/x1", "out/x2", "out/x3", "out/x4", "out/x5"}));
  EXPECT_EQ(FilesBelow(dir.path()).size(), 6u);  // the five and the archive itself
}

TEST(ZipArchive, RefusesUnusableOrCollidingNamesBeforeWritingAnything) {
  TempDir dir;
  // Each archive pairs a usable name with one that fails. The failing names are one ending in ..,
  // a bare ., and two paths whose base names differ only in case and would land on the same file.
  const std::vector<std::vector<Member>> archives = {
      {{"good.txt", "1"}, {"a/..", "2"}},
      {{"good.txt", "1"}, {".", "2"}},
      {{"a/TOTFA.xml", "1"}, {"b/totfa.XML", "2"}},
  };
  for (std::size_t i = 0; i < archives.size(); ++i) {
    SCOPED_TRACE(i);
    fs::path zip = MakeZip(dir / ("bad" + std::to_string(i) + ".zip"), archives[i]);
    ZipReader reader(zip);
    EXPECT_EQ(KindOf([&] { reader.ExtractAll(dir / "out"); }), ErrorKind::kCorrupt);
    // All names are checked before any write, so the output folder is never created.
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

TEST(ZipArchive, ExtractsNamedEntries) {
  TempDir dir;
  fs::path zip = MakeZip(dir / "a.zip", {{"x/TOTFA.XML", "t"}, {"other", "o"}});
  ZipReader reader(zip);
  std::vector<std::string> names = {"totfa.xml"};
  // Requested names match base names without regard to case, while the written file keeps the
  // entry's own spelling, TOTFA.XML.
  EXPECT_EQ(reader.Extract(dir / "out", names), std::vector<fs::path>{dir / "out/TOTFA.XML"});
  EXPECT_EQ(FilesBelow(dir / "out"), std::set<std::string>{"TOTFA.XML"});
  std::vector<std::string> missing = {"other", "nothere"};
  // One absent name fails the whole request with kNotFound, and the present name is not extracted
  // either.
  EXPECT_EQ(KindOf([&] { reader.Extract(dir / "out2", missing); }), ErrorKind::kNotFound);
  EXPECT_FALSE(fs::exists(dir / "out2"));
}

TEST(ZipArchive, EntryCountBombIsRefusedAtOpen) {
  TempDir dir;
  std::vector<Member> many;
  // There are eleven empty entries. A max_entries of 10 fails in the constructor, and a
  // max_entries of 11 admits them all.
  for (int i = 0; i < 11; ++i) many.push_back({"f" + std::to_string(i), ""});
  fs::path zip = MakeZip(dir / "many.zip", many);
  EXPECT_EQ(KindOf([&] { ZipReader reader(zip, ZipLimits{.max_entries = 10}); }),
            ErrorKind::kLimit);
  EXPECT_EQ(ZipReader(zip, ZipLimits{.max_entries = 11}).entries().size(), 11u);
}

TEST(ZipArchive, SizesAreCountedWhileInflatingNotTakenOnTrust) {
  TempDir dir;
  std::string big(1 << 20, '\0');  // a megabyte of zeros deflates to about a kilobyte
  fs::path zip = MakeZip(dir / "liar.zip", {{"bomb.bin", big}});
  // Both headers now claim 100 bytes, which the listing reports. Inflating, however, yields a
  // megabyte, and that must end as kCorrupt.
  ForgeDeclaredSize(zip, 100);

  ZipReader reader(zip);
  EXPECT_EQ(reader.entries()[0].size, 100u);
  EXPECT_EQ(KindOf([&] { reader.ReadEntry(reader.entries()[0], 1 << 30); }), ErrorKind::kCorrupt);
  EXPECT_EQ(KindOf([&] { reader.ExtractAll(dir / "out"); }), ErrorKind::kCorrupt);
  EXPECT_TRUE(FilesBelow(dir / "out").empty());  // no partial file

  // An honest header beyond the caps is refused before any byte is inflated.
  fs::path honest = MakeZip(dir / "honest.zip", {{"bomb.bin", big}});
  // With the true size in the headers, a 1000-byte entry cap gives kLimit before any output folder
  // exists.
  ZipReader capped(honest, ZipLimits{.max_entry_size = 1000});
  EXPECT_EQ(KindOf([&] { capped.ExtractAll(dir / "out3"); }), ErrorKind::kLimit);
  EXPECT_FALSE(fs::exists(dir / "out3"));
  // Each entry alone is under the total cap of 1 MiB plus 10 bytes, but the two together come to 2
  // MiB. The sum is what must trip kLimit.
  ZipReader total(MakeZip(dir / "two.zip", {{"a", big}, {"b", big}}),
                  ZipLimits{.max_total_size = (1 << 20) + 10});
  EXPECT_EQ(KindOf([&] { total.ExtractAll(dir / "out4"); }), ErrorKind::kLimit);
}

TEST(ZipArchive, BadArchivesNameTheFile) {
  TempDir dir;
  WriteFile(dir / "text.zip", "this is not a zip archive at all, just some text");
  WriteFile(dir / "empty.zip", "");
  std::string truncated = common::ReadFileText(MakeZip(dir / "t.zip", {{"a", "abc"}}));
  WriteFile(dir / "cut.zip", truncated.substr(0, truncated.size() / 2));
  // Plain text is kFormat, a path with no file is kNotFound, and the first half of a real archive
  // is kFormat. Every message must name the file.
  const struct {
    std::string_view file;
    ErrorKind kind;
  } cases[] = {
      {"text.zip", ErrorKind::kFormat},
      {"missing.zip", ErrorKind::kNotFound},
      {"cut.zip", ErrorKind::kFormat},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    try {
      ZipReader reader(dir / std::string(c.file));
      ADD_FAILURE() << "opened";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
      EXPECT_NE(std::string(e.what()).find(std::string(c.file)), std::string::npos) << e.what();
    }
  }
  // IsZipArchive answers false for text, an empty file and a path with no file, where the
  // constructor above throws.
  EXPECT_FALSE(IsZipArchive(dir / "text.zip"));
  EXPECT_FALSE(IsZipArchive(dir / "empty.zip"));
  EXPECT_FALSE(IsZipArchive(dir / "missing.zip"));
}

TEST(ZipArchive, ExtractionReplacesFilesButNotThroughPlantedLinks) {
  TempDir dir;
  WriteFile(dir / "secret.txt", "keep");
  fs::create_directories(dir / "out");
  // A symlink planted at the target name points at a file outside out.
  fs::create_symlink(dir / "secret.txt", dir / "out/TOTFA.xml");
  fs::path zip = MakeZip(dir / "a.zip", {{"TOTFA.xml", "new"}});
  // Extraction replaces the link with a regular file instead of writing through it, so secret.txt
  // keeps its content.
  ZipReader(zip).ExtractAll(dir / "out");
  EXPECT_EQ(common::ReadFileText(dir / "secret.txt"), "keep");
  EXPECT_FALSE(fs::is_symlink(dir / "out/TOTFA.xml"));
  EXPECT_EQ(common::ReadFileText(dir / "out/TOTFA.xml"), "new");
}

}  // namespace
}  // namespace hisconv::data
