#include "store/day_link.h"

#include <gtest/gtest.h>

#include "common/error.h"
#include "common/files.h"
#include "store/hex_fixture.h"
#include "support/temp_dir.h"

namespace hisconv::store {
namespace {

using testing::Hex;
using testing::Join;
namespace fs = std::filesystem;

// Base day 45000, last chart file 1 with the next visit at 501; day 45000 has 2 visits, the
// latest at 0/301; day 45001 none; day 45002 one at 1/1.
std::vector<std::uint8_t> IndexFixture() {
  return Hex(
      "C8AF0000 01000000 F5010000"
      "02000000 00000000 2D010000"
      "00000000 00000000 00000000"
      "01000000 01000000 01000000");
}

class DayLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { common::WriteFileAtomically(dir_ / "DayLink.Dat", IndexFixture()); }
  std::vector<std::uint8_t> FileBytes() { return common::ReadFileBytes(dir_ / "DayLink.Dat"); }
  testing::TempDir dir_;
};

TEST_F(DayLinkTest, ImageMatchesTheFileBytesBothWays) {
  DayLinkImage image = DayLinkImage::Load(dir_ / "DayLink.Dat");
  EXPECT_EQ(image.base_day(), 45000);
  EXPECT_EQ(image.end_of_store(), (VisitRef{1, 501}));
  EXPECT_EQ(image.record(1).count(), 2);
  EXPECT_EQ(image.record(3).visit(), (VisitRef{1, 1}));

  DayLinkImage built = DayLinkImage::ForConversion(45000, 45001);
  ASSERT_EQ(built.size(), 4u);  // header, the opening day, today, tomorrow
  built.set_end_of_store({1, 501});
  built.record(1) = DayLinkRecord(2, {0, 301});
  built.record(3) = DayLinkRecord(1, {1, 1});
  EXPECT_EQ(built.Bytes(), IndexFixture());
}

TEST_F(DayLinkTest, Lookup) {
  struct Case {
    double day;
    VisitRef expected;
  } cases[] = {
      {45000.75, {0, 301}},  // the base day reads record 1
      {45001, {0, 0}},       // a covered day without visits
      {45002.1, {1, 1}},     // the last covered day
      {45003, {0, -1}},      // after the last covered day
      {44999, {0, -1}},      // before the base
      {0, {1, 501}},         // day 0: the end of the store
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.day);
    EXPECT_EQ(DayLinkLookup(dir_.path(), c.day), c.expected);
  }
}

TEST_F(DayLinkTest, UpdateCountModesAndLinks) {
  DayLinkUpdate(dir_.path(), 0, 3, 4, 5, 45000);    // add
  DayLinkUpdate(dir_.path(), 1, 9, -1, -1, 45002);  // set, links kept
  DayLinkUpdate(dir_.path(), 2, 9, -1, 77, 0);      // count kept, record 0's position
  EXPECT_EQ(FileBytes(), Hex("C8AF0000 01000000 4D000000"
                             "05000000 04000000 05000000"
                             "00000000 00000000 00000000"
                             "09000000 01000000 01000000"));
  // Mode 2 with negative code and position changes nothing, yet the file is written.
  DayLinkUpdate(dir_.path(), 2, 5, -1, -1, 45001);
  EXPECT_EQ(DayLinkImage::Load(dir_ / "DayLink.Dat").record(2), DayLinkRecord());
}

TEST_F(DayLinkTest, UpdateTwoDaysAfterTheLastCoveredDayExtendsTheFile) {
  DayLinkUpdate(dir_.path(), 0, 1, 2, 17, 45004);
  EXPECT_EQ(FileBytes(), Join({IndexFixture(), Hex("00000000 00000000 00000000"
                                                   "01000000 02000000 11000000")}));
}

TEST_F(DayLinkTest, UpdateThreeDaysBeforeTheBaseRebases) {
  DayLinkUpdate(dir_.path(), 0, 1, 3, 9, 44997.5);
  EXPECT_EQ(FileBytes(), Hex("C5AF0000 01000000 F5010000"
                             "01000000 03000000 09000000"  // day 44997, updated
                             "00000000 00000000 00000000"
                             "00000000 00000000 00000000"
                             "02000000 00000000 2D010000"  // old days, three further on
                             "00000000 00000000 00000000"
                             "01000000 01000000 01000000"));
  // Rebasing to a later day changes nothing; a missing file is left missing.
  DayLinkRebase(dir_.path(), 45000);
  EXPECT_EQ(DayLinkImage::Load(dir_ / "DayLink.Dat").base_day(), 44997);
  testing::TempDir empty;
  DayLinkRebase(empty.path(), 1);
  EXPECT_FALSE(fs::exists(empty / "DayLink.Dat"));
}

TEST_F(DayLinkTest, ConversionLinksVisitsIntoTheirDays) {
  DayLinkImage image = DayLinkImage::ForConversion(100, 102);
  EXPECT_EQ(image.size(), 5u);
  EXPECT_EQ(image.LinkVisit(100.5, {0, 1}), (VisitRef{0, 0}));
  EXPECT_EQ(image.LinkVisit(100.9, {0, 50}), (VisitRef{0, 1}));
  EXPECT_EQ(image.LinkVisit(103.2, {0, 99}), (VisitRef{0, 0}));  // tomorrow is covered
  EXPECT_EQ(image.LinkVisit(104, {0, 99}), std::nullopt);
  EXPECT_EQ(image.LinkVisit(99.9, {0, 99}), std::nullopt);
  EXPECT_EQ(image.record(1), DayLinkRecord(2, {0, 50}));
}

TEST_F(DayLinkTest, BadFilesAndDaysAreRefused) {
  struct Case {
    std::string_view name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {{"empty", {}}, {"partial record", Hex("C8AF0000 01000000 F5010000 0000")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    common::WriteFileAtomically(dir_ / "DayLink.Dat", c.bytes);
    try {
      DayLinkLookup(dir_.path(), 45000);
      ADD_FAILURE();
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kCorrupt);
    }
  }
  common::WriteFileAtomically(dir_ / "DayLink.Dat", IndexFixture());
  // A day far from the base is refused instead of growing the file without bound.
  EXPECT_THROW(DayLinkUpdate(dir_.path(), 0, 1, 0, 1, 45000 + 2'000'000), Error);
  EXPECT_THROW(DayLinkUpdate(dir_.path(), 0, 1, 0, 1, 45000 - 2'000'000), Error);
  EXPECT_EQ(FileBytes(), IndexFixture());
  testing::TempDir empty;
  EXPECT_THROW(DayLinkLookup(empty.path(), 45000), Error);
}

}  // namespace
}  // namespace hisconv::store
