/*
 * Tests how a stored visit is taken apart for copying and put back together. Visit builds a visit
 * for patient 7 with a link block, a header block and a given body. PrepareVisitCopy turns it into
 * a VisitCopy, or refuses it, and CopyBlocks lays that copy back out as blocks. ItemText renders
 * one item block as the text that gets joined onto the complaint.
 */
#include "merge/visit_copy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.h"

namespace hisconv::merge {
namespace {

using namespace hisconv::literals;
using store::VisitBlockEntry;

// The time field is padded with spaces, so the tests can check that ItemText trims it.
store::ItemBlock Item(std::string_view name, std::uint16_t code) {
  store::ItemBlock item;
  item.set_name(name);
  item.set_time(" 3天 "_b5);
  item.set_area("左手"_b5);
  item.set_note("");
  item.set_plus_minus('+');
  item.set_code(code);
  return item;
}

store::VisitBlock Visit(std::vector<VisitBlockEntry> body) {
  store::VisitBlock visit;
  store::VisitLinkBlock link = store::VisitLinkBlock::New();
  link.set_patient_number(7);
  store::VisitHeader header;
  header.set_patient_number(7);
  visit.blocks.push_back({store::kTagLink, 0, link});
  visit.blocks.push_back({store::kTagHeader, 0, header});
  for (VisitBlockEntry& b : body) visit.blocks.push_back(std::move(b));
  return visit;
}

// The name's spaces are trimmed, and 65535, the largest value the code field holds, is written in
// decimal.
TEST(ItemText, NamesEachFieldTrimmedWithTheMarkAndTheCodeInDecimal) {
  EXPECT_EQ(ItemText(Item(" 紅腫 "_b5, 65535)),
            "name=紅腫^time=3天^area=左手^note=^plusminus=+^code=65535"_b5);
}

// The expected complaint is the last complaint read, followed by each item's text in read order,
// all joined by commas. An empty complaint adds no leading comma, as the last case shows.
TEST(PrepareVisitCopy, ItemTextsFollowTheLastComplaintReadWhateverTheBlockOrder) {
  struct Case {
    std::string_view name;
    std::vector<VisitBlockEntry> body;
    std::string complaint;
  };
  const std::string a = ItemText(Item("A", 1));
  const std::string b = ItemText(Item("B", 2));
  const Case cases[] = {
      {"items after the complaint",
       {{store::kTagComplaint, 0, std::string("cc")},
        {store::kTagItem, 0, Item("A", 1)},
        {store::kTagItem, 0, Item("B", 2)}},
       "cc," + a + "," + b},
      // A complaint read after an item replaces the text, but the item is not lost.
      {"a complaint after an item",
       {{store::kTagItem, 0, Item("A", 1)}, {store::kTagComplaint, 0, std::string("cc")}},
       "cc," + a},
      {"two complaints: the last one counts",
       {{store::kTagComplaint, 0, std::string("old")},
        {store::kTagComplaint, 0, std::string("new")}},
       "new"},
      {"items without a complaint", {{store::kTagItem, 0, Item("A", 1)}}, a},
      {"an empty complaint and an item",
       {{store::kTagComplaint, 0, std::string()}, {store::kTagItem, 0, Item("B", 2)}},
       b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<VisitCopy> copy = PrepareVisitCopy(Visit(c.body));
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(copy->complaint, c.complaint);
  }
}

// On the way out the texts go in a fixed order: complaint (21), then text 20, then text 60. The
// diagnoses (17) and orders (24) keep the order they came in.
TEST(PrepareVisitCopy, KeepsTextsAndTheDiagnosesAndOrdersInTheirOrder) {
  store::DiagnosisEntry d1, d2;
  d1.set_code("J00");
  d2.set_code("R51");
  store::OrderEntry o;
  o.set_code("A0001");
  o.set_class_word(0x202);
  std::vector<VisitBlockEntry> body = {
      {store::kTagText60, 0, std::string("sixty")},
      {store::kTagDiagnosis, 0, d1},
      {store::kTagOrder, 0, store::OrderLine{o, "<醫院>台大</醫院>"_b5}},
      {store::kTagText20, 0, std::string("twenty")},
      {store::kTagDiagnosis, 0, d2},
      {store::kTagComplaint, 0, std::string("cc")},
  };
  std::optional<VisitCopy> copy = PrepareVisitCopy(Visit(body));
  ASSERT_TRUE(copy.has_value());
  std::vector<VisitBlockEntry> blocks = CopyBlocks(*copy);
  std::vector<std::uint16_t> tags;
  for (const VisitBlockEntry& b : blocks) tags.push_back(b.tag);
  EXPECT_EQ(tags, (std::vector<std::uint16_t>{1, 2, 21, 20, 60, 17, 24, 17}));
  EXPECT_EQ(std::get<std::string>(blocks[3].payload), "twenty");
  EXPECT_EQ(std::get<std::string>(blocks[4].payload), "sixty");
  EXPECT_EQ(std::get<store::DiagnosisEntry>(blocks[5].payload).code(), "J00");
  EXPECT_EQ(std::get<store::OrderLine>(blocks[6].payload).text, "<醫院>台大</醫院>"_b5);
  EXPECT_EQ(std::get<store::DiagnosisEntry>(blocks[7].payload).code(), "R51");
}

// An empty body gives only the link and header blocks, with no empty text blocks.
TEST(CopyBlocks, LeavesOutEmptyTexts) {
  std::optional<VisitCopy> copy = PrepareVisitCopy(Visit({}));
  ASSERT_TRUE(copy.has_value());
  std::vector<VisitBlockEntry> blocks = CopyBlocks(*copy);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].tag, store::kTagLink);
  EXPECT_EQ(blocks[1].tag, store::kTagHeader);
}

// A visit is refused when it has no header, has no link, or has its fault set.
TEST(PrepareVisitCopy, RefusesVisitsThatCannotBeCopied) {
  store::VisitBlock no_header;
  no_header.blocks.push_back({store::kTagLink, 0, store::VisitLinkBlock::New()});
  EXPECT_FALSE(PrepareVisitCopy(no_header).has_value());

  store::VisitBlock no_link;
  no_link.blocks.push_back({store::kTagHeader, 0, store::VisitHeader()});
  EXPECT_FALSE(PrepareVisitCopy(no_link).has_value());

  store::VisitBlock damaged = Visit({});
  damaged.fault = store::VisitFault::kUnknownTag;
  EXPECT_FALSE(PrepareVisitCopy(damaged).has_value());
}

}  // namespace
}  // namespace hisconv::merge
