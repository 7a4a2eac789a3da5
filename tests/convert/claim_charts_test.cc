/*
 * Checks ClaimCharts over the chart files that the Charts fixture writes. A visit summary is
 * looked up by a reference made of a file code and a position. A reference that is not at a visit
 * start, or that names an absent file, gives no summary or a fault. A patch to a visit header
 * shows through ReadVisit at once but changes the file's bytes only after Flush.
 */
#include "convert/claim_charts.h"

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/folders.h"
#include "support/temp_dir.h"

namespace hisconv::convert {
namespace {

// Three visits, one per chart file (a size limit of one byte), the later ones linked to the first.
struct Charts {
  testing::TempDir dir;
  store::VisitRef first, second, third;
  Charts() {
    common::CreateFolders(dir.path() / "CHART");
    store::ChartWriter writer = store::ChartWriter::CreateNew(dir.path(), 0, 1);
    store::NewVisit visit;
    visit.header.set_sequence_mark("0001");
    visit.header.set_visit_time(46000.25);
    first = writer.Append(visit);
    // The same NewVisit is reused, so the second and third visits both link back to the first and
    // both carry sequence mark "0002" and the visit time set above.
    visit.link.set_previous_visit(first);
    visit.header.set_sequence_mark("0002");
    second = writer.Append(visit);
    third = writer.Append(visit);
    writer.Close();
  }
  std::vector<std::uint8_t> File(store::FileCode code) {
    return common::ReadFileBytes(store::ChartFilePath(dir.path(), code));
  }
};

TEST(ClaimCharts, SummariesComeFromReadingEachFileOnceAndMissAtNoVisitStart) {
  Charts c;
  ClaimCharts charts(c.dir.path());
  const ClaimCharts::VisitSummary* s = charts.Summary(c.second);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->sequence, "0002");
  EXPECT_EQ(s->time, 46000.25);
  EXPECT_EQ(s->headers, 1);
  EXPECT_TRUE(s->link_seen);
  EXPECT_EQ(s->previous, c.first);
  // After a single Summary lookup all three visits are already counted, so the summaries come from
  // one pass over every file rather than from one read per lookup.
  EXPECT_EQ(charts.visits(), 3u);
  // One past a visit's start lies inside that visit, so there is no summary for it.
  EXPECT_EQ(charts.Summary({c.second.file_code, c.second.position + 1}), nullptr);
  // File code 7 was never written, so there is no summary for it, and ReadVisit reports kNoFile.
  EXPECT_EQ(charts.Summary({7, 1}), nullptr);
  EXPECT_EQ(charts.ReadVisit({7, 1}).fault, store::VisitFault::kNoFile);
  // Position 1 << 30 lies beyond the end of file 0.
  EXPECT_EQ(charts.ReadVisit({0, 1 << 30}).fault, store::VisitFault::kPositionOutside);
}

TEST(ClaimCharts, PatchesAreReadBackAtOnceAndReachTheFileAtFlush) {
  Charts c;
  const std::vector<std::uint8_t> before = c.File(c.second.file_code);
  ClaimCharts charts(c.dir.path());
  store::VisitBlock visit = charts.ReadVisit(c.second);
  ASSERT_TRUE(visit.complete());
  const store::VisitBlockEntry* header = nullptr;
  for (const store::VisitBlockEntry& block : visit.blocks) {
    if (block.tag == store::kTagHeader) header = &block;
  }
  ASSERT_NE(header, nullptr);
  store::VisitHeader changed = std::get<store::VisitHeader>(header->payload);
  changed.set_case_type("08");
  charts.Patch(c.second.file_code, header->offset + 2, changed.bytes());
  EXPECT_EQ(charts.ReadVisit(c.second).header()->case_type(), "08");
  EXPECT_EQ(c.File(c.second.file_code), before);  // not yet written
  charts.Flush();
  std::vector<std::uint8_t> after = c.File(c.second.file_code);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_NE(after, before);
  // Reference positions count from one, so one is taken off to get the zero-based byte offset that
  // ReadVisitBlock takes.
  EXPECT_EQ(store::ReadVisitBlock(after, static_cast<std::uint64_t>(c.second.position) - 1)
                .header()
                ->case_type(),
            "08");
}

}  // namespace
}  // namespace hisconv::convert
