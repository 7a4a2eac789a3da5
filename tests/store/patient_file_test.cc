/*
 * Exercises the patient record store: the 269-byte PatientRecord with its accessors and XOR
 * checksum, the mapping from a patient number to a PtData file and offset, saving and loading
 * single records with their notes, scanning for the highest file and last number, and the buffered
 * PatientFileSet. Records are built in memory with setters, written by SavePatientRecord or
 * PatientFileSet::Save, then read back or compared byte for byte with the file on disk. Each test
 * works in its own temporary directory.
 */
#include "store/patient_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/error.h"
#include "common/files.h"
#include "common/text.h"
#include "store/hex_fixture.h"
#include "support/temp_dir.h"

namespace hisconv::store {
namespace {

using namespace hisconv::literals;
using testing::Hex;
using testing::Join;
using testing::Zeros;
namespace fs = std::filesystem;

// Patient 1, every named field set; the checksum word left 0.
std::vector<std::uint8_t> PatientFixture() {
  // Each Zeros run pads a text field to its fixed width after its length byte and text; the
  // numbers in the comments are field offsets, and the total must equal PatientRecord::kSize.
  return Join({
      Hex("00000000"),                 // 0 checksum
      Hex("01000000"),                 // 4 number
      Hex("0A 41313233343536373839"),  // 8 national ID
      Hex("06 A4FDA470A9FA"),
      Zeros(14),                // 19 name 王小明
      Hex("33"),                // 40 copay class "3"
      Hex("03 443130"),         // 41 "D10"
      Hex("00000000C0D5E140"),  // 45 birth 2000-01-01
      Hex("02000000"),          // 53 file code 2
      Hex("2D010000"),          // 57 position 301
      Hex("46"),                // 61 "F"
      Zeros(4),
      Zeros(5),  // 62, 66 reserved
      Hex("0A 30323132333435363738"),
      Zeros(5),  // 71 telephone
      Hex("0A 30393132333435363738"),
      Zeros(5),  // 87 mobile
      Hex("06 A578A55FA5AB"),
      Zeros(54),  // 103 address 台北市
      Hex("05 68656C6C6F"),
      Zeros(95),        // 164 note "hello"
      Hex("00000000"),  // 265 note offset
  });
}

TEST(PatientRecordTest, MatchesHandBuiltBytesBothWays) {
  std::vector<std::uint8_t> fixture = PatientFixture();
  // The length is checked first, since a fixture of the wrong size would make every later
  // comparison misleading.
  ASSERT_EQ(fixture.size(), PatientRecord::kSize);

  PatientRecord built;
  built.set_number(1);
  built.set_national_id("A123456789");
  built.set_name("王小明"_b5);
  built.set_copay_class('3');
  built.set_copay_code("D10");
  // The day count 36526 is the value the fixture stores as the 2000-01-01 birth date.
  built.set_birth_date(36526.0);
  // The last visit is a file code and a position, stored as two words at offsets 53 and 57.
  built.set_last_visit({2, 301});
  built.set_sex('F');
  built.set_telephone("0212345678");
  built.set_mobile("0912345678");
  built.set_address("台北市"_b5);
  built.set_short_note("hello");
  EXPECT_EQ(std::vector<std::uint8_t>(built.bytes().begin(), built.bytes().end()), fixture);

  // Reading the same bytes back checks the layout in the other direction.
  PatientRecord read(fixture);
  EXPECT_EQ(read.number(), 1);
  EXPECT_EQ(read.national_id(), "A123456789");
  EXPECT_EQ(read.name(), "王小明"_b5);
  EXPECT_EQ(read.copay_class(), '3');
  EXPECT_EQ(read.copay_code(), "D10");
  EXPECT_EQ(read.birth_date(), 36526.0);
  EXPECT_EQ(read.last_visit(), (VisitRef{2, 301}));
  EXPECT_EQ(read.sex(), 'F');
  EXPECT_EQ(read.telephone(), "0212345678");
  EXPECT_EQ(read.mobile(), "0912345678");
  EXPECT_EQ(read.address(), "台北市"_b5);
  EXPECT_EQ(read.short_note(), "hello");
  EXPECT_EQ(read.note_offset(), 0);
}

TEST(PatientRecordTest, TextsAreCutAtTheFieldWidthEvenInsideACharacter) {
  PatientRecord r;
  // Twelve two-byte characters make 24 bytes; the setter keeps the first 20 without regard for
  // character boundaries.
  r.set_name("王小明王小明王小明王小明"_b5);  // 24 bytes into string[20]
  EXPECT_EQ(r.name().size(), 20u);
  EXPECT_EQ(r.name(), std::string("王小明王小明王小明王小明"_b5).substr(0, 20));
  r.set_national_id("A12345678901");  // the 11th and 12th bytes are dropped
  EXPECT_EQ(r.national_id(), "A123456789");
  // The length byte in front of the name holds the cut length, 20, not the 24 that were given.
  EXPECT_EQ(r.U8(PatientRecord::kName), 20);
}

// The checksum covers the 32-bit words at 4, 8, ..., 264, i.e. bytes 4 to 267; word 0 holds the
// checksum itself and byte 268 is left over.
TEST(PatientChecksumTest, XorsTheWordsFromOffset4To267Only) {
  PatientRecord r;
  r.SetU32(0, 0xFFFFFFFF);  // the checksum word itself: not included
  r.SetU8(268, 0xFF);       // the last byte: not included
  r.SetU32(4, 0x00000001);
  r.SetU32(264, 0x00010000);
  r.SetU32(100, 0x12340000);
  r.SetU32(200, 0x12340000);  // cancels the one at 100
  // Trace: 0x00000001 ^ 0x00010000 ^ 0x12340000 ^ 0x12340000 = 0x00010001; the 0xFF bytes at 0 and
  // 268 would change this if they were included.
  EXPECT_EQ(PatientChecksum(r), 0x00010001u);
}

class PatientFileTest : public ::testing::Test {
 protected:
  // Only number, name and sex are set; every other field keeps its default.
  static PatientRecord Patient(std::int32_t number, std::string_view name) {
    PatientRecord r;
    r.set_number(number);
    r.set_name(name);
    r.set_sex('M');
    return r;
  }
  testing::TempDir dir_;
};

TEST_F(PatientFileTest, PathsAndOffsets) {
  struct Case {
    std::int32_t number;
    std::string file;  // empty: no place
    std::uint64_t offset;
  } cases[] = {
      {1, "PtData.000", 269},
      {9999, "PtData.000", 2689731},
      {10000, "PtData.001", 0},
      {20005, "PtData.002", 5 * 269},
      {10'000'000, "PtData.1000", 0},
      {0, "", 0},
      {-5, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    // Each file holds 10000 slots of 269 bytes: patient n goes to file n / 10000 at offset (n %
    // 10000) * 269, e.g. 20005 to PtData.002 at 5 * 269; the suffix has at least three digits, so
    // file 1000 is PtData.1000.
    PatientFileLocation where = PatientFilePath(dir_.path(), c.number);
    if (c.file.empty()) {
      // Numbers below 1 have no file, signalled by an empty path.
      EXPECT_TRUE(where.path.empty());
    } else {
      EXPECT_EQ(where.path.filename().string(), c.file);
      EXPECT_EQ(where.offset, c.offset);
    }
  }
}

TEST_F(PatientFileTest, SaveCreatesTheFileAndLoadReadsItBack) {
  PatientRecord r = Patient(1, "王小明"_b5);
  SavePatientRecord(dir_.path(), r, "note");
  fs::path file = dir_.path() / "PtData.000";
  ASSERT_TRUE(fs::exists(file));
  // The first save creates the whole file, 10000 slots * 269 bytes = 2,690,000, although only slot
  // 1 is used.
  EXPECT_EQ(fs::file_size(file), 2'690'000u);
  std::vector<std::uint8_t> bytes = common::ReadFileBytes(file);
  // Patient 1's slot starts at 1 * 269.
  PatientRecord stored(common::ByteSpan(bytes).subspan(269, 269));
  EXPECT_EQ(stored, r);
  // Saving fills in the checksum; a nonzero value shows it was computed and not left at 0.
  EXPECT_EQ(stored.checksum(), PatientChecksum(stored));
  EXPECT_NE(stored.checksum(), 0u);

  PatientRecord loaded;
  std::string note;
  EXPECT_TRUE(LoadPatientRecordWithNote(dir_.path(), 1, loaded, note));
  EXPECT_EQ(loaded.name(), "王小明"_b5);
  EXPECT_EQ(note, "note");
  // Empty slot, missing file, no place: not found, and a missing file clears the record.
  EXPECT_FALSE(LoadPatientRecord(dir_.path(), 2, loaded));
  // The record is filled first so that clearing is visible: patient 10001 belongs to PtData.001,
  // which does not exist.
  loaded = r;
  EXPECT_FALSE(LoadPatientRecord(dir_.path(), 10001, loaded));
  EXPECT_EQ(loaded, PatientRecord());
  // Number 0 has no file at all, which also reports not found.
  EXPECT_FALSE(LoadPatientRecord(dir_.path(), 0, loaded));

  PatientRecord nobody = Patient(0, "x");
  // Saving a record numbered 0 must not create a file; the test checks that no PtData.001 appears.
  SavePatientRecord(dir_.path(), nobody, "");
  EXPECT_FALSE(fs::exists(dir_.path() / "PtData.001"));
}

TEST_F(PatientFileTest, NotesOf100BytesStayInsideAndLongerOnesAreAppended) {
  std::string note100(100, 'a');
  std::string note101(101, 'b');
  PatientRecord r = Patient(3, "x");
  // A note of exactly 100 bytes fits the short-note field, so nothing is appended and the offset
  // stays 0.
  SavePatientRecord(dir_.path(), r, note100);
  EXPECT_EQ(r.note_offset(), 0);
  EXPECT_EQ(fs::file_size(dir_.path() / "PtData.000"), 2'690'000u);

  SavePatientRecord(dir_.path(), r, note101);
  // A 101-byte note is appended at the old end of the file, 2,690,000, as a 4-byte length followed
  // by the text, hence the size 2,690,000 + 4 + 101; the offset is written back into the caller's
  // record.
  EXPECT_EQ(r.note_offset(), 2'690'000);
  EXPECT_EQ(r.short_note(), note100);  // left as the caller had it
  EXPECT_EQ(fs::file_size(dir_.path() / "PtData.000"), 2'690'000u + 4 + 101);

  PatientRecord loaded;
  std::string note;
  ASSERT_TRUE(LoadPatientRecordWithNote(dir_.path(), 3, loaded, note));
  EXPECT_EQ(note, note101);

  // Every long save appends a new copy.
  SavePatientRecord(dir_.path(), r, note101 + "c");
  // The earlier copy is not reused: the new one starts right after it, at 2,690,000 + 105.
  EXPECT_EQ(r.note_offset(), 2'690'000 + 4 + 101);
  ASSERT_TRUE(LoadPatientRecordWithNote(dir_.path(), 3, loaded, note));
  EXPECT_EQ(note, note101 + "c");
}

TEST_F(PatientFileTest, HighestFileAndLastNumberFindFilesInAnyCase) {
  EXPECT_EQ(HighestPatientFile(dir_.path()), -1);
  EXPECT_EQ(LastPatientNumber(dir_.path()), 0);

  PatientRecord r = Patient(20005, "x");
  SavePatientRecord(dir_.path(), r, "");
  // The renamed file and the stray PTdata.ind check that names match in any case and that the .ind
  // file is not taken as a patient file.
  fs::rename(dir_.path() / "PtData.002", dir_.path() / "PTdata.002");
  testing::WriteFile(dir_.path() / "PTdata.ind", "index");
  EXPECT_EQ(HighestPatientFile(dir_.path()), 2);
  // 20005 is the only patient stored, so it is the last number found.
  EXPECT_EQ(LastPatientNumber(dir_.path()), 20005);

  PatientRecord loaded;
  EXPECT_TRUE(LoadPatientRecord(dir_.path(), 20005, loaded));

  // A slot holding another number does not count.
  PatientRecord stray = Patient(20007, "x");
  // The record is built as 20007, renumbered 20009 and copied into slot 7 (20007 % 10000) of
  // PtData.002, so the slot holds a number that does not match its position.
  stray.set_number(20009);
  std::vector<std::uint8_t> bytes = common::ReadFileBytes(dir_.path() / "PTdata.002");
  std::copy(stray.bytes().begin(), stray.bytes().end(), bytes.begin() + 7 * 269);
  common::WriteFileAtomically(dir_.path() / "PTdata.002", bytes);
  // The mismatched slot is ignored; counting it would give 20009.
  EXPECT_EQ(LastPatientNumber(dir_.path()), 20005);
  EXPECT_FALSE(LoadPatientRecord(dir_.path(), 20007, loaded));

  // A far file number that exists is visited without counting down to it.
  testing::WriteFile(dir_.path() / "PtData.999999", "x");
  // The one-byte file raises the highest file number but adds no patient.
  EXPECT_EQ(HighestPatientFile(dir_.path()), 999999);
  EXPECT_EQ(LastPatientNumber(dir_.path()), 20005);
}

TEST_F(PatientFileTest, DamagedFilesGiveCorruptErrors) {
  PatientRecord r = Patient(5, "x");
  // A 150-byte note is longer than 100, so it lies at 2,690,000 as a length word and text; the
  // cases below overwrite those words.
  SavePatientRecord(dir_.path(), r, std::string(150, 'n'));
  fs::path file = dir_.path() / "PtData.000";
  std::vector<std::uint8_t> good = common::ReadFileBytes(file);

  struct Case {
    std::string_view name;
    std::int32_t note_offset;  // stored at offset 265 of slot 5
    std::int32_t note_length;  // stored at the note's place (when inside)
    std::size_t truncate_to;   // 0: keep
  } cases[] = {
      {"note offset negative", -4, 150, 0},
      {"note offset past the end", 3'000'000, 150, 0},
      {"note length negative", 2'690'000, -1, 0},
      {"note length past the end", 2'690'000, 151, 0},
      {"file ends inside the slot", 2'690'000, 150, 5 * 269 + 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes = good;
    // Slot 5 starts at 5 * 269, and its note offset word sits 265 bytes into the slot.
    common::PutI32Le(bytes, 5 * 269 + 265, c.note_offset);
    common::PutI32Le(bytes, 2'690'000, c.note_length);
    // Cutting to 5 * 269 + 100 ends the file inside slot 5 itself.
    if (c.truncate_to) bytes.resize(c.truncate_to);
    common::WriteFileAtomically(file, bytes);
    PatientRecord loaded;
    std::string note;
    try {
      LoadPatientRecordWithNote(dir_.path(), 5, loaded, note);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kCorrupt);
      // The error must name the damaged file.
      EXPECT_NE(std::string(e.what()).find("PtData.000"), std::string::npos) << e.what();
    }
  }
  // A file shorter than its records is refused for writing and for whole-file reading.
  common::WriteFileAtomically(file, std::string(1000, '\0'));
  EXPECT_THROW(SavePatientRecord(dir_.path(), r, ""), Error);
  EXPECT_THROW(LastPatientNumber(dir_.path()), Error);
}

TEST_F(PatientFileTest, FileSetWritesTheSameBytesAsTheRecordRoutines) {
  testing::TempDir other;
  PatientFileSet set(other.path());
  // Numbers on both sides of a file boundary; odd numbers get a 120-byte note, so both the inline
  // and the appended note paths run.
  for (std::int32_t n : {1, 2, 9999, 10000, 10001}) {
    std::string note = n % 2 ? std::string(120, 'l') : "short";
    PatientRecord a = Patient(n, "王"_b5);
    PatientRecord b = a;
    SavePatientRecord(dir_.path(), a, note);
    set.Save(b, note);
    // Both save paths must update the caller's record the same way, note offset included.
    EXPECT_EQ(a, b);
  }
  PatientRecord r;
  std::string note;
  EXPECT_TRUE(set.LoadWithNote(10001, r, note));
  EXPECT_EQ(note, std::string(120, 'l'));
  EXPECT_FALSE(set.Load(3, r));
  // 30000 maps to PtData.003, which was never written.
  EXPECT_FALSE(set.Load(30000, r));
  // Flush is called before the files are compared with the others or reread from disk.
  set.Flush();
  for (std::string name : {"PtData.000", "PtData.001"}) {
    EXPECT_EQ(common::ReadFileBytes(dir_.path() / name), common::ReadFileBytes(other / name))
        << name;
  }
  // A fresh set over the same folder sees the flushed data.
  PatientFileSet reread(other.path());
  EXPECT_TRUE(reread.Load(9999, r));
  EXPECT_EQ(LastPatientNumber(other.path()), 10001);
}

}  // namespace
}  // namespace hisconv::store
