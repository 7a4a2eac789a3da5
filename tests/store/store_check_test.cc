/*
 * Tests CheckStore against the small store. A freshly written store must report no problems and
 * the expected counts, and each damage in a table must raise its named problem kind. The fixture
 * writes the store in SetUp and offers byte-level damage helpers: rewriting a visit's link block
 * in place, replacing a patient's chain head with a fresh checksum, and patching raw file bytes.
 * Every case rebuilds the folder from scratch before damaging it, so no case sees another's
 * changes.
 */
#include "store/store_check.h"

#include <gtest/gtest.h>

#include "common/files.h"
#include "store/small_store.h"
#include "support/temp_dir.h"

namespace hisconv::store {
namespace {

namespace fs = std::filesystem;

class StoreCheckTest : public ::testing::Test {
 protected:
  void SetUp() override { store_ = testing::WriteSmallStore(dir_.path()); }

  fs::path Chart() const { return dir_ / "CHART/D000000.000"; }
  VisitLinkBlock LinkOf(VisitRef ref) {
    ChartReader reader(dir_.path());
    return *reader.ReadVisit(ref).link();
  }
  void PutLink(VisitRef ref, const VisitLinkBlock& link) {
    // The link block is rewritten at ref.position - 1 taken as a byte offset, the same shift the
    // patch cases use.
    RewriteBlockInPlace(Chart(), static_cast<std::uint64_t>(ref.position - 1), kTagLink,
                        link.span());
  }
  // Only the head is made wrong: the checksum is refreshed so no checksum problem hides the one
  // under test. The record is copied into PtData.000 at patient * 269 and the whole file is
  // replaced atomically.
  void SetHead(std::int32_t patient, VisitRef head) {
    PatientRecord r;
    ASSERT_TRUE(LoadPatientRecord(dir_.path(), patient, r));
    r.set_last_visit(head);
    r.set_checksum(PatientChecksum(r));
    std::vector<std::uint8_t> bytes = common::ReadFileBytes(dir_ / "PtData.000");
    std::copy(r.bytes().begin(), r.bytes().end(), bytes.begin() + patient * 269);
    common::WriteFileAtomically(dir_ / "PtData.000", bytes);
  }
  void Patch(const fs::path& file, std::size_t at, std::vector<std::uint8_t> piece) {
    std::vector<std::uint8_t> bytes = common::ReadFileBytes(file);
    std::copy(piece.begin(), piece.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    common::WriteFileAtomically(file, bytes);
  }

  testing::TempDir dir_;
  testing::SmallStore store_;
};

// Problems are printed first so a failure shows them. There are 2 patient chains because patient 3
// has no visits, and 3 day chains for days 45000 to 45002.
TEST_F(StoreCheckTest, ASetWrittenByTheWritersIsClean) {
  StoreCheckReport report = CheckStore(dir_.path());
  for (const auto& p : report.problems) ADD_FAILURE() << p.kind << ": " << p.detail;
  EXPECT_TRUE(report.clean());
  EXPECT_EQ(report.patients, 3u);
  EXPECT_EQ(report.visits, 4u);
  EXPECT_EQ(report.patient_chains, 2u);
  EXPECT_EQ(report.day_chains, 3u);
}

TEST_F(StoreCheckTest, EachDamageIsReportedByName) {
  const VisitRef v1 = store_.visits[0], v2 = store_.visits[1], v3 = store_.visits[2],
                 v4 = store_.visits[3];
  struct Case {
    std::string_view kind;
    std::function<void()> damage;
  };
  Case cases[] = {
      {kProblemBlockGrammar,
       [&] {
         Patch(Chart(), static_cast<std::size_t>(v2.position - 1) + 2 + 56 + 2 + 292, {0x63, 0x00});
       }},
      {kProblemBlockGrammar,
       [&] {
         // The order's text length runs past the end of the file.
         fs::resize_file(Chart(), fs::file_size(Chart()) - 4);
       }},
      {kProblemVisitStartNotLink,
       [&] {
         // A visit appended with its header before its link block.
         NewVisit v = testing::SmallStoreVisit(1, 45002.5, false);
         std::vector<VisitBlockEntry> blocks = {{kTagHeader, 0, v.header}, {kTagLink, 0, v.link}};
         std::vector<std::uint8_t> bytes = common::ReadFileBytes(Chart());
         EncodeVisitBlocks(blocks, bytes);
         common::WriteFileAtomically(Chart(), bytes);
       }},
      {kProblemLinkSignature,
       [&] { Patch(Chart(), static_cast<std::size_t>(v2.position - 1) + 2 + 3, {'X'}); }},
      {kProblemLinkNotVisitStart,
       [&] {
         // A head two past v1's start points inside a visit rather than at a link block.
         SetHead(1, {0, v1.position + 2});
       }},
      {kProblemLinkNotVisitStart,
       [&] {
         SetHead(1, {3, 1});
       }},
      {kProblemPatientChainOrder,
       [&] {
         // Reverses patient 1's chain: v1 now points back to the later v3, v3 ends the chain, and
         // the head is v1.
         VisitLinkBlock l = LinkOf(v1);
         l.set_previous_visit(v3);
         PutLink(v1, l);
         VisitLinkBlock l3 = LinkOf(v3);
         l3.set_previous_visit({});
         PutLink(v3, l3);
         SetHead(1, v1);
       }},
      {kProblemChainLoop,
       [&] {
         // v3 already points back to v1, so v1 → v3 closes a loop.
         VisitLinkBlock l = LinkOf(v1);
         l.set_previous_visit(v3);
         PutLink(v1, l);
       }},
      {kProblemDayChainCrossesDay,
       [&] {
         // v3 lies on day 45001, so a same-day link to v1 on day 45000 crosses days.
         VisitLinkBlock l = LinkOf(v3);
         l.set_previous_same_day(v1);
         PutLink(v3, l);
       }},
      {kProblemDayChainOrder,
       [&] {
         // Day 45000 was written v2 → v1. This swaps it to v1 → v2 with v2 ending the chain, and
         // v1's position goes to DayLinkUpdate for day 45000.
         VisitLinkBlock l1 = LinkOf(v1);
         l1.set_previous_same_day(v2);
         PutLink(v1, l1);
         VisitLinkBlock l2 = LinkOf(v2);
         l2.set_previous_same_day({});
         PutLink(v2, l2);
         DayLinkUpdate(dir_.path(), 2, 0, 0, v1.position, 45000);
       }},
      {kProblemDayLinkCount, [&] { DayLinkUpdate(dir_.path(), 1, 5, -1, -1, 45002); }},
      {kProblemPatientChecksum, [&] { Patch(dir_ / "PtData.000", 2 * 269 + 20, {'Z'}); }},
      {kProblemVisitWithoutPatient,
       [&] {
         // No patient 7 exists; the store has patients 1 to 3.
         VisitLinkBlock l = LinkOf(v4);
         l.set_patient_number(7);
         PutLink(v4, l);
       }},
      {kProblemPatientChainForeignVisit,
       [&] {
         // v4 stays in patient 2's chain but now claims patient 1.
         VisitLinkBlock l = LinkOf(v4);
         l.set_patient_number(1);
         PutLink(v4, l);
       }},
      {kProblemPatientSlotMismatch, [&] { Patch(dir_ / "PtData.000", 3 * 269 + 4, {9}); }},
      {kProblemDayLinkUnreadable, [&] { fs::resize_file(dir_ / "DayLink.Dat", 13); }},
  };
  for (const Case& c : cases) {
    // Two kinds appear in two cases each, so the trace names the kind but not the case.
    SCOPED_TRACE(c.kind);
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
    store_ = testing::WriteSmallStore(dir_.path());
    c.damage();
    StoreCheckReport report = CheckStore(dir_.path());
    EXPECT_FALSE(report.clean());
    // The kind under test must appear, and each problem of that kind must carry a detail.
    EXPECT_EQ(report.problem_counts.count(std::string(c.kind)), 1u);
    for (const auto& p : report.problems) {
      if (p.kind == c.kind) {
        EXPECT_FALSE(p.detail.empty());
      }
    }
  }
}

}  // namespace
}  // namespace hisconv::store
