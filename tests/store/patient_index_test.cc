/*
 * Tests the patient index file built from the PtData files: the bucket functions for national ID,
 * birth date, name and telephone, the byte layout BuildPatientIndex writes, overflow chaining when
 * a bucket fills, checksum reports through a UI port, and lookups by ID. Patients are written with
 * PatientFileSet, the index is built into a separate path, then read raw and compared with
 * hand-written bytes or queried with FindPatientById and LookUpPatientId. Damaged in-memory
 * indexes check that bad offsets become kCorrupt errors naming the file.
 */
#include "store/patient_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "common/error.h"
#include "common/files.h"
#include "common/text.h"
#include "store/hex_fixture.h"
#include "support/recording_ui_port.h"
#include "support/temp_dir.h"

namespace hisconv::store {
namespace {

using namespace hisconv::literals;
using testing::Hex;
using testing::Join;
using testing::Zeros;
namespace fs = std::filesystem;

// A fresh index is a 16-byte header plus four sections: 1001 ID buckets of 1604 bytes, 366 birth
// buckets of 804, 1024 name buckets of 2804 and 1000 telephone buckets of 2004; e.g. 16 + 1001 *
// 1604 = 1605620 = kBirthStart.
constexpr std::size_t kFreshSize = 6775180;
constexpr std::size_t kBirthStart = 1605620;
constexpr std::size_t kNameStart = 1899884;
constexpr std::size_t kTelephoneStart = 4771180;

struct Patient {
  std::int32_t number;
  std::string id;  // cp950, as stored in the record
  std::string name;
  double birth = 0;
  std::string telephone;
};

// Writes the patients into their files of `folder` with correct checksums.
void WritePatients(const fs::path& folder, const std::vector<Patient>& patients) {
  // Flush writes the buffered records to disk before the index is built from them.
  PatientFileSet files(folder);
  for (const Patient& p : patients) {
    PatientRecord r;
    r.set_number(p.number);
    r.set_national_id(p.id);
    r.set_name(p.name);
    r.set_birth_date(p.birth);
    r.set_telephone(p.telephone);
    files.Save(r, "");
  }
  files.Flush();
}

// Copies n bytes starting at at; the caller keeps at + n within bytes.
std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& bytes, std::size_t at,
                                std::size_t n) {
  return {bytes.begin() + static_cast<std::ptrdiff_t>(at),
          bytes.begin() + static_cast<std::ptrdiff_t>(at + n)};
}

TEST(PatientIndex, BucketNumbersOfTheKeys) {
  // The ID bucket is the last three characters, read as a number after trimming; a non-digit among
  // them, or an empty ID, gives overflow bucket 1000.
  EXPECT_EQ(IdBucketOf("A123456789"), 789);
  EXPECT_EQ(IdBucketOf(" A123456000 "), 0);
  EXPECT_EQ(IdBucketOf("A12345678X"), 1000);
  EXPECT_EQ(IdBucketOf("42"), 42);  // shorter than three: the whole ID
  EXPECT_EQ(IdBucketOf(""), 1000);
  // Birth buckets index the days of a leap-year calendar, 0 to 365, ignoring the time of day; a
  // date of 0 or NaN goes to 364.
  EXPECT_EQ(BirthDateBucketOf(0), 364);                    // no date: 30 December
  EXPECT_EQ(BirthDateBucketOf(36526.75), 0);               // 2000-01-01 18:00
  EXPECT_EQ(BirthDateBucketOf(36585), 59);                 // 2000-02-29
  EXPECT_EQ(BirthDateBucketOf(36951), 60);                 // 2001-03-01: a leap-year calendar
  EXPECT_EQ(BirthDateBucketOf(36891), 365);                // 2000-12-31
  EXPECT_EQ(BirthDateBucketOf(-1.25), 363);                // 1899-12-29
  EXPECT_EQ(BirthDateBucketOf(std::nan("")), 364);         // damaged: as no date
  // Name buckets come from the bytes of the last two-byte character; a name without a full
  // character has no bucket.
  EXPECT_EQ(NameBucketOf("王小明"_b5), 1 * 256 + 0xFA);    // 明 = A9 FA
  EXPECT_EQ(NameBucketOf("許"_b5 + " "), 3 * 256 + 0x5C);  // 許 = B3 5C, blank trimmed
  EXPECT_EQ(NameBucketOf("A"), std::nullopt);
  EXPECT_EQ(NameBucketOf("  "), std::nullopt);
  // Telephones use the last three digits, but must be longer than five characters once trimmed and
  // end in digits.
  EXPECT_EQ(TelephoneBucketOf("02-1234"), 234);
  EXPECT_EQ(TelephoneBucketOf(" 12345 "), std::nullopt);  // five characters once trimmed
  EXPECT_EQ(TelephoneBucketOf("0912-34567x"), std::nullopt);
}

TEST(PatientIndex, BuildWritesTheFourSectionsByteExact) {
  testing::TempDir dir;
  fs::path clinic = dir / "C1";
  fs::create_directories(clinic);
  // Patient 1's ID has lower case and a trailing blank; patient 20005 has a non-digit last
  // character, a one-character name and a five-character telephone, so it lands in ID bucket 1000
  // and birth bucket 364 and in no name or telephone bucket.
  WritePatients(clinic, {{1, "a123456789 ", "王小明"_b5, 36951.5, "02-12345678"},
                         {20005, "B20000000X", "A", 0, "12345"}});
  testing::RecordingUiPort ui;
  PatientIndexBuildResult result = BuildPatientIndex(clinic, dir / "PTdata.ind", ui);
  EXPECT_EQ(result.patients, 2);
  EXPECT_EQ(result.checksum_mismatches, 0);
  // A build without checksum problems shows no messages.
  EXPECT_TRUE(ui.messages.empty());

  std::vector<std::uint8_t> index = common::ReadFileBytes(dir / "PTdata.ind");
  ASSERT_EQ(index.size(), kFreshSize);
  EXPECT_EQ(Slice(index, 0, 16), Hex("10000000 F47F1800 6CFD1C00 6CCD4800"));
  // Patient 1: ID bucket 789, birth bucket 60, name bucket 506, telephone bucket 678.
  EXPECT_EQ(Slice(index, 16 + 789 * 1604, 20),
            Hex("01000000 0A 41313233343536373839 00  00000000"));
  // Birth entries are 8 bytes; the following zeros show bucket 60 holds a single entry.
  EXPECT_EQ(Slice(index, kBirthStart + 60 * 804, 12), Hex("01000000 57900000 00000000"));
  EXPECT_EQ(Slice(index, kNameStart + 506 * 2804, 28),
            Join({Hex("01000000 06 A4FDA470A9FA"), Zeros(17)}));
  EXPECT_EQ(Slice(index, kTelephoneStart + 678 * 2004, 20),
            Join({Hex("01000000 0B 30322D3132333435363738"), Zeros(4)}));
  // Patient 20005: ID bucket 1000, birth bucket 364; name and telephone too short to be filed.
  EXPECT_EQ(Slice(index, 16 + 1000 * 1604, 16), Hex("25 4E 00 00 0A 42323030303030303058 00"));
  EXPECT_EQ(Slice(index, kBirthStart + 364 * 804, 8), Hex("254E0000 00000000"));
  std::size_t filed = 0;
  // Scans the name and telephone sections for the first byte of patient 20005's little-endian
  // number; none may appear.
  for (std::size_t at = kNameStart; at < kFreshSize; ++at) filed += index[at] == 0x25;
  EXPECT_EQ(filed, 0u);

  // Lookups ignore case and surrounding blanks; the file stores the upper case.
  EXPECT_EQ(FindPatientById(dir / "PTdata.ind", " A123456789"), 1);
  EXPECT_EQ(FindPatientById(dir / "PTdata.ind", "b20000000x"), 20005);
  // An ID that falls in an occupied bucket but is not stored gives 0.
  EXPECT_EQ(FindPatientById(dir / "PTdata.ind", "A123456788"), 0);
}

TEST(PatientIndex, TheHundredAndFirstEntryOfABucketGoesToAnOverflowBucket) {
  testing::TempDir dir;
  std::vector<Patient> patients;
  for (int i = 1; i <= 101; ++i) {
    char id[11];
    // Every ID ends in 123, so all 101 patients share ID bucket 123; id[11] holds the 10
    // characters and the terminator.
    std::snprintf(id, sizeof(id), "A%06d123", i);
    patients.push_back({i, id, "", 0, ""});
  }
  WritePatients(dir.path(), patients);
  fs::create_directories(dir / "out");
  testing::RecordingUiPort ui;
  BuildPatientIndex(dir.path(), dir / "out" / "PTdata.ind", ui);

  std::vector<std::uint8_t> index = common::ReadFileBytes(dir / "out" / "PTdata.ind");
  // Patient 101 fills an ID overflow bucket and then (all birth dates are 0) a birth-date
  // overflow bucket, appended in that order.
  ASSERT_EQ(index.size(), kFreshSize + 1604 + 804);
  // A 1604-byte ID bucket is 100 entries of 16 bytes followed by a 4-byte link to its overflow
  // bucket at id_bucket + 1600.
  const std::size_t id_bucket = 16 + 123 * 1604;
  EXPECT_EQ(Slice(index, id_bucket + 99 * 16, 16), Hex("64000000 0A 41303030313030313233 00"));
  // The link is the file offset where the overflow bucket was appended, the old end of the file.
  EXPECT_EQ(Slice(index, id_bucket + 1600, 4), Hex("8C616700"));  // 6775180
  EXPECT_EQ(Slice(index, kFreshSize, 20), Hex("65000000 0A 41303030313031313233 00 00000000"));
  // An overflow bucket's own link of 0 ends the chain.
  EXPECT_EQ(Slice(index, kFreshSize + 1600, 4), Hex("00000000"));
  // The overflow for birth bucket 364 comes after the ID overflow bucket, at kFreshSize + 1604.
  EXPECT_EQ(Slice(index, kBirthStart + 364 * 804 + 800, 4), Hex("D0676700"));  // 6776784
  EXPECT_EQ(Slice(index, kFreshSize + 1604, 8), Hex("65000000 00000000"));

  // The lookup follows the link.
  PatientIdLookup found = LookUpPatientId(dir / "out" / "PTdata.ind", "a000101123");
  EXPECT_EQ(found.patient, 101);
  EXPECT_EQ(found.bucket_number, 123);
  // walk lists each bucket visited: the full bucket 123 with its 100 used entries and link, then
  // the overflow bucket.
  ASSERT_EQ(found.walk.size(), 2u);
  EXPECT_EQ(found.walk[0].offset, id_bucket);
  EXPECT_EQ(found.walk[0].overflow, 6775180);
  EXPECT_EQ(found.walk[0].used.size(), 100u);
  EXPECT_EQ(found.walk[1].offset, kFreshSize);
  EXPECT_EQ(FindPatientById(dir / "out" / "PTdata.ind", "A000050123"), 50);
  // The ID is in neither bucket; the walk stops at the zero link and gives 0.
  EXPECT_EQ(FindPatientById(dir / "out" / "PTdata.ind", "A000102123"), 0);
}

TEST(PatientIndex, ChecksumMismatchesAreShownAndFiledAllTheSame) {
  testing::TempDir dir;
  WritePatients(dir.path(), {{7, "A100000007", "", 0, ""},
                             {8, "A100000008", "", 0, ""},
                             {9, "A100000009", "", 0, ""},
                             {10003, "A100010003", "", 0, ""}});
  // Damage patients 8 and 10003 after their checksums were set.
  for (auto [file_number, slot] : {std::pair{0, 8}, std::pair{1, 3}}) {
    // Slot 8 of file 0 and slot 3 of file 1 hold patients 8 and 10003; flipping the low bit of the
    // stored checksum makes it disagree with the contents.
    fs::path path = dir / PatientFileName(file_number);
    PatientFileImage image = PatientFileImage::Load(path, file_number);
    PatientRecord r = image.Record(slot);
    r.set_checksum(r.checksum() ^ 1);
    image.PutRecord(slot, r);
    image.Write();
  }
  testing::RecordingUiPort ui;
  PatientIndexBuildResult result = BuildPatientIndex(dir.path(), dir / "PTdata.ind", ui);
  // Damaged records are still counted and filed.
  EXPECT_EQ(result.patients, 4);
  EXPECT_EQ(result.checksum_mismatches, 2);
  // Only patient 8 is named; the second message gives the total of 2.
  EXPECT_EQ(ui.messages,
            (std::vector<std::string>{"病歷號檢查碼不符:8"_b5, "病歷號檢查碼不符數目:2"_b5}));
  EXPECT_EQ(FindPatientById(dir / "PTdata.ind", "A100000008"), 8);
  EXPECT_EQ(FindPatientById(dir / "PTdata.ind", "A100010003"), 10003);
}

TEST(PatientIndex, BuildReadsEveryPatientFileAndReplacesTheIndex) {
  testing::TempDir dir;
  // Files 0 and 2 only, the second in lower case; a stray name that is not a patient file.
  WritePatients(dir.path(), {{5, "A000000005", "", 0, ""}, {20005, "A000020005", "", 0, ""}});
  fs::rename(dir / "PtData.002", dir / "ptdata.002");
  // The lower-case ptdata.002 must still be read, PTdata.2 must not be read as a patient file, and
  // the old index is replaced whole.
  testing::WriteFile(dir / "PTdata.2", "not a patient file");
  testing::WriteFile(dir / "PTdata.ind", "old index");
  testing::RecordingUiPort ui;
  EXPECT_EQ(BuildPatientIndex(dir.path(), dir / "PTdata.ind", ui).patients, 2);
  // The rebuilt index has the fresh size, so none of the old contents remain.
  EXPECT_EQ(fs::file_size(dir / "PTdata.ind"), kFreshSize);
  EXPECT_EQ(FindPatientById(dir / "PTdata.ind", "A000020005"), 20005);

  // An empty folder gives an index without entries.
  testing::TempDir empty;
  EXPECT_EQ(BuildPatientIndex(empty.path(), empty / "PTdata.ind", ui).patients, 0);
  EXPECT_EQ(fs::file_size(empty / "PTdata.ind"), kFreshSize);
  // Even an empty ID finds nothing in an empty index.
  EXPECT_EQ(FindPatientById(empty / "PTdata.ind", ""), 0);

  // A patient file shorter than its records ends the build and leaves the old index.
  testing::WriteFile(dir / "PtData.001", std::string(269 * 10, '\0'));
  // PtData.001 now holds only 10 slots, short of a full file, so the build stops with kCorrupt
  // naming it.
  try {
    BuildPatientIndex(dir.path(), dir / "PTdata.ind", ui);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kCorrupt);
    EXPECT_NE(std::string(e.what()).find("PtData.001"), std::string::npos) << e.what();
  }
  // The index from the previous build is untouched.
  EXPECT_EQ(fs::file_size(dir / "PTdata.ind"), kFreshSize);
}

// A hand-built index whose ID section starts right after the header and holds bucket 0 only:
// enough for IDs ending in "000".
std::vector<std::uint8_t> TinyIndex(std::int32_t overflow) {
  // The first header word is 16 and the rest are 0; the single bucket holds patient 42 in entry 0,
  // then 99 empty entries and the 4-byte link at 16 + 1600.
  std::vector<std::uint8_t> bytes =
      Join({Hex("10000000 00000000 00000000 00000000"), Hex("2A000000 0A 41313233343536303030 00"),
            Zeros(99 * 16 + 4)});
  common::PutI32Le(bytes, 16 + 1600, overflow);
  return bytes;
}

TEST(PatientIndex, LookupInHandBuiltIndexes) {
  // Appends a second bucket at 16 + 1604 = 1620, the offset the first bucket's link names, holding
  // patient 43.
  std::vector<std::uint8_t> chained =
      Join({TinyIndex(1620), Hex("2B000000 0A 42313233343536303030 00"), Zeros(99 * 16 + 4)});
  EXPECT_EQ(LookUpPatientId(TinyIndex(0), "a123456000", "tiny").patient, 42);
  // No entry matches and the link is 0, so the result is 0.
  EXPECT_EQ(LookUpPatientId(TinyIndex(0), "B123456000", "tiny").patient, 0);
  PatientIdLookup second = LookUpPatientId(chained, "B123456000", "chained");
  EXPECT_EQ(second.patient, 43);
  EXPECT_EQ(second.walk.size(), 2u);
}

TEST(PatientIndex, DamagedIndexesAreReportedNotFollowed) {
  // Each damaged index breaks one bounds rule: 1000 bytes cannot hold the bucket at 16 to 1620,
  // the section start is negative or past the end, the link points at the bucket itself, or the
  // linked bucket is absent or has only 1000 of its 1604 bytes.
  std::vector<std::uint8_t> truncated = TinyIndex(0);
  truncated.resize(1000);
  std::vector<std::uint8_t> negative_start = TinyIndex(0);
  common::PutI32Le(negative_start, 0, -1604);
  std::vector<std::uint8_t> huge_start = TinyIndex(0);
  common::PutI32Le(huge_start, 0, 0x7FFFFFFF);
  std::vector<std::uint8_t> self_loop = TinyIndex(16);
  std::vector<std::uint8_t> overflow_outside = TinyIndex(1620);
  std::vector<std::uint8_t> overflow_cut = Join({TinyIndex(1620), Zeros(1000)});
  struct Case {
    std::string_view name;
    std::vector<std::uint8_t> bytes;
    std::string_view message_part;
  };
  const Case cases[] = {
      {"shorter than the header", Hex("10000000 0000"), "shorter than its 16-byte header"},
      {"bucket cut off", truncated, "bucket at offset 16 lies outside the file of 1000 bytes"},
      {"section before the header", negative_start, "offset -1604"},
      {"section beyond the file", huge_start, "offset 2147483647"},
      {"overflow links to itself", self_loop, "links back to offset 16"},
      {"overflow beyond the end", overflow_outside, "offset 1620 lies outside"},
      {"overflow bucket cut off", overflow_cut, "offset 1620 lies outside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // An ID that is not in the first bucket, so the walk goes on as far as it can.
      LookUpPatientId(c.bytes, "Z999999000", "damaged.ind");
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kCorrupt);
      EXPECT_NE(std::string(e.what()).find("damaged.ind"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
  }
}

TEST(PatientIndex, MissingIndexFileIsNotFound) {
  testing::TempDir dir;
  fs::create_directories(dir / "vornelo");
  // The index path lies in the vornelo subfolder of the given folder.
  EXPECT_EQ(PatientIndexPath(dir.path()), dir / "vornelo" / "PTdata.ind");
  try {
    // A missing index file is kNotFound, unlike the kCorrupt of a damaged one.
    FindPatientById(dir / "PTdata.ind", "A123456789");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kNotFound);
  }
}

}  // namespace
}  // namespace hisconv::store
