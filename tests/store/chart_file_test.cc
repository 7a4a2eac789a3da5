/*
 * Tests the chart store at three levels. Fixed-size records (link, header, diagnosis, order, item)
 * are checked against hand-built bytes in both directions. The tagged visit encoding is checked
 * through EncodeNewVisit, ReadVisitBlock and its faults. The file layer is checked through
 * ChartFileName, ChartWriter, ChartReader, the chain walkers and RewriteBlockInPlace. Place builds
 * a zeroed buffer of the record's size with hex pieces at given offsets, and Join concatenates
 * pieces. FixtureVisit describes through setters the same visit that VisitFixture spells out as
 * bytes, and the later tests compare the two or build on them.
 */
#include "store/chart_file.h"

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
using testing::Place;
namespace fs = std::filesystem;

// 2000-01-01 12:00 as a day count, little-endian.
constexpr std::string_view kNoon2000 = "00000000D0D5E140";

// 56-byte link record. Offsets 12 to 39 must agree with the link setters in FixtureVisit, and
// every unplaced byte stays zero.
std::vector<std::uint8_t> LinkFixture() {
  return Place(56, {
                       {0, Hex("BCE1A9A8AAF9B645A874B2CE")},  // 澄岳門診系統
                       {12, Hex("07000000")},                 // patient 7
                       {16, Hex(kNoon2000)},
                       {24, Hex("01000000 10000000")},     // previous visit 1/16
                       {32, Hex("02000000 20000000")},     // same day 2/32
                       {44, Hex("3030")},                  // "00"
                       {46, Hex("72657365727665585858")},  // "reserveXXX"
                   });
}

// 292-byte header. The drug points occupy both 135 and 139, and set_drug_points alone must produce
// both.
std::vector<std::uint8_t> HeaderFixture() {
  return Place(292, {
                        {0, Hex("07000000")},
                        {4, Hex("04 30303031")},  // "0001"
                        {36, Hex("02 4142")},     // doctor "AB"
                        {80, Hex(kNoon2000)},
                        {88, Hex(kNoon2000)},
                        {96, Hex(kNoon2000)},
                        {104, Hex("33 03443130")},        // "3", "D10"
                        {109, Hex("0310")},               // flags 0x1003
                        {117, Hex("3200")},               // copay 50
                        {135, Hex("64000000 64000000")},  // drug points 100 twice
                        {143, Hex("C8000000")},           // treatment 200
                        {155, Hex("02 3031")},            // case type "01"
                        {209, Hex("0700")},               // 7 days
                    });
}

// 364-byte diagnosis. Texts are a length byte followed by the characters, as 02 3031 for "01".
std::vector<std::uint8_t> DiagnosisFixture() {
  return Place(364, {
                        {8, Hex("04 B750AB5F")},    // 感冒
                        {137, Hex("04 4A303030")},  // "J000"
                        {148, Hex("02 3031")},
                        {153, Hex("0600")},
                    });
}

// 272-byte order. with_text_bit chooses class word 0x202 or 0x002, written little-endian at 142.
std::vector<std::uint8_t> OrderFixture(bool with_text_bit) {
  return Place(272, {
                        {0, Hex("05 4130303031")},  // "A0001"
                        {26, Hex("03 414243")},     // "ABC"
                        {64, Hex("6400")},          // dose 1.00
                        {66, Hex("03 746162")},     // "tab"
                        {71, Hex("00007A44")},      // 1000.0f
                        {105, Hex("1027")},         // 10000
                        {107, Hex("02 504F")},      // "PO"
                        {114, Hex("0700")},
                        {116, Hex("0000A841")},  // 21.0f
                        {131, Hex("00002040")},  // 2.5f
                        {142, Hex(with_text_bit ? "0202" : "0200")},
                        {146, Hex(kNoon2000)},
                        {154, Hex(kNoon2000)},
                        {203, Hex("3031")},
                    });
}

// 420-byte item. The code 0x1234 is stored little-endian at 340.
std::vector<std::uint8_t> ItemFixture() {
  return Place(420, {
                        {0, Hex("04 6974656D")},  // "item"
                        {129, Hex("01 31")},
                        {197, Hex("01 32")},
                        {264, Hex("01 33")},
                        {337, Hex("2B")},
                        {340, Hex("3412")},
                    });
}

DiagnosisEntry Diagnosis() {
  DiagnosisEntry d;
  d.set_name("感冒"_b5);
  d.set_code("J000");
  d.set_chronic_code("01");
  d.set_origin(6);
  return d;
}

// Mirrors OrderFixture. The visit time 36526.5 must encode to the same eight bytes as kNoon2000
// for the fixtures to match.
OrderEntry Order(bool text_bit) {
  OrderEntry o;
  o.set_code("A0001");
  o.set_short_name("ABC");
  o.set_dose(100);
  o.set_dose_unit("tab");
  o.set_rate_index(1000.0f);
  o.set_payment_rate(10000);
  o.set_route("PO");
  o.set_days(7);
  o.set_quantity(21.0f);
  o.set_unit_price(2.5f);
  o.set_class_word(text_bit ? 0x202 : 0x002);
  o.set_visit_time(36526.5);
  o.set_department("01");
  return o;
}

// Both orders set the text bit. The second has no text, and VisitFixture expects
// OrderFixture(false) for it, so encoding must clear the bit when the text is empty.
NewVisit FixtureVisit() {
  NewVisit v;
  v.link.set_patient_number(7);
  v.link.set_visit_time(36526.5);
  v.link.set_previous_visit({1, 16});
  v.link.set_previous_same_day({2, 32});
  v.header.set_patient_number(7);
  v.header.set_sequence_mark("0001");
  v.header.set_doctor_name("AB");
  v.header.set_visit_time(36526.5);
  v.header.set_copay_class('3');
  v.header.set_copay_code("D10");
  v.header.set_visit_flags(0x1003);
  v.header.set_copay_amount(50);
  v.header.set_drug_points(100);
  v.header.set_treatment_points(200);
  v.header.set_case_type("01");
  v.header.set_prescription_days(7);
  v.complaint = "abcd";
  v.diagnoses.push_back(Diagnosis());
  v.orders.push_back({Order(true), "xy"});
  v.orders.push_back({Order(true), ""});  // bit cleared, no text
  return v;
}

// The visit of FixtureVisit, byte for byte.
std::vector<std::uint8_t> VisitFixture() {
  // The complaint is tag 21 with a four-byte length 4 and "abcd". The first order is followed by
  // length 2 and "xy", the second by no length at all, and tag 0x0080 ends the visit.
  return Join({Hex("0100"), LinkFixture(), Hex("0200"), HeaderFixture(),
               Hex("1500 04000000 61626364"), Hex("1100"), DiagnosisFixture(), Hex("1800"),
               OrderFixture(true), Hex("02000000 7879"), Hex("1800"), OrderFixture(false),
               Hex("8000")});
}

template <typename R>
std::vector<std::uint8_t> BytesOf(const R& r) {
  // Copies the record's bytes so they can be compared with a fixture vector.
  return std::vector<std::uint8_t>(r.bytes().begin(), r.bytes().end());
}

TEST(ChartRecordTest, RecordsMatchHandBuiltBytesBothWays) {
  NewVisit v = FixtureVisit();
  EXPECT_EQ(BytesOf(v.link), LinkFixture());
  EXPECT_EQ(BytesOf(v.header), HeaderFixture());
  EXPECT_EQ(BytesOf(Diagnosis()), DiagnosisFixture());
  EXPECT_EQ(BytesOf(Order(true)), OrderFixture(true));

  ItemBlock item;
  item.set_name("item");
  item.set_time("1");
  item.set_area("2");
  item.set_note("3");
  item.set_plus_minus('+');
  item.set_code(0x1234);
  EXPECT_EQ(BytesOf(item), ItemFixture());

  VisitLinkBlock link(LinkFixture());
  EXPECT_TRUE(link.has_signature());
  EXPECT_EQ(link.patient_number(), 7);
  EXPECT_EQ(link.visit_time(), 36526.5);
  EXPECT_EQ(link.previous_visit(), (VisitRef{1, 16}));
  EXPECT_EQ(link.previous_same_day(), (VisitRef{2, 32}));
  VisitHeader header(HeaderFixture());
  EXPECT_EQ(header.sequence_mark(), "0001");
  EXPECT_EQ(header.copay_code(), "D10");
  EXPECT_EQ(header.visit_flags(), 0x1003);
  EXPECT_EQ(header.drug_points(), 100);
  // Reads the second drug-points copy that set_drug_points wrote.
  EXPECT_EQ(header.I32(VisitHeader::kDrugPointsCopy), 100);
  EXPECT_EQ(header.prescription_days(), 7);
  DiagnosisEntry diagnosis(DiagnosisFixture());
  EXPECT_EQ(diagnosis.name(), "感冒"_b5);
  EXPECT_EQ(diagnosis.origin(), 6);
  OrderEntry order(OrderFixture(true));
  EXPECT_EQ(order.rate_index(), 1000.0f);
  EXPECT_EQ(order.quantity(), 21.0f);
  EXPECT_TRUE(order.has_text());
  EXPECT_EQ(order.department(), "01");
  ItemBlock read_item(ItemFixture());
  EXPECT_EQ(read_item.code(), 0x1234);
  EXPECT_EQ(read_item.note(), "3");
}

TEST(ChartFileTest, FileNames) {
  struct Case {
    FileCode code;
    std::string name;
  } cases[] = {{0, "D000000.000"},
               {1, "D000000.001"},
               {256, "D000001.000"},
               {300, "D000001.044"},
               {65535, "D000255.255"}};
  for (const Case& c : cases) {
    EXPECT_EQ(ChartFileName(c.code), c.name);
    EXPECT_EQ(ChartFilePath("/v", c.code), fs::path("/v/CHART") / c.name);
  }
  EXPECT_THROW(ChartFileName(-1), Error);
  EXPECT_THROW(ChartFileName(65536), Error);

  testing::TempDir dir;
  // A lower-case file already on disk is returned as found, so the on-disk lookup ignores case.
  testing::WriteFile(dir / "chart/d000001.044", "x");
  EXPECT_EQ(ChartFilePath(dir.path(), 300), dir / "chart/d000001.044");
}

TEST(VisitBlockTest, WritesTheConversionOrderAndReadsItBack) {
  std::vector<std::uint8_t> bytes;
  EncodeNewVisit(FixtureVisit(), bytes);
  ASSERT_EQ(bytes, VisitFixture());

  std::vector<std::uint8_t> file = Join({Hex("DEAD"), bytes, Hex("FFFF")});
  // Reading starts at index 2, with 1000 as the base of reported offsets: the first block is at
  // 1002 and the end is at 1000 + 2 + size. The trailing FFFF is never reached.
  VisitBlock v = ReadVisitBlock(file, 2, 1000);
  ASSERT_TRUE(v.complete()) << v.FaultText();
  EXPECT_EQ(v.end_offset, 1000 + 2 + bytes.size());
  // Link, header, complaint, diagnosis and two orders. The end tag adds no block.
  ASSERT_EQ(v.blocks.size(), 6u);
  EXPECT_EQ(v.blocks[0].offset, 1002u);
  EXPECT_EQ(v.blocks[2].offset, 1002u + 2 + 56 + 2 + 292);
  EXPECT_EQ(*v.complaint(), "abcd");
  EXPECT_EQ(v.link()->patient_number(), 7);
  EXPECT_EQ(v.header()->treatment_points(), 200);
  EXPECT_EQ(std::get<OrderLine>(v.blocks[4].payload).text, "xy");
  const OrderLine& cleared = std::get<OrderLine>(v.blocks[5].payload);
  EXPECT_FALSE(cleared.entry.has_text());
  EXPECT_EQ(cleared.entry.class_word(), 0x002);

  // The blocks as read write back to the same bytes.
  std::vector<std::uint8_t> again;
  // Encoding the blocks as read must give the original bytes, including the cleared text bit.
  EncodeVisitBlocks(v.blocks, again);
  EXPECT_EQ(again, bytes);
}

TEST(VisitBlockTest, ReadsTagsInAnyOrderAndSkipsEachPayloadBySize) {
  // Tags 60 and 20 carry a four-byte length and text. The item, diagnosis, header and link tags
  // use fixed sizes, and the reader takes them in any order.
  std::vector<std::uint8_t> bytes = Join(
      {Hex("3C00 01000000 5A"), Hex("1000"), ItemFixture(), Hex("1400 00000000"), Hex("1100"),
       DiagnosisFixture(), Hex("0200"), HeaderFixture(), Hex("0100"), LinkFixture(), Hex("8000")});
  VisitBlock v = ReadVisitBlock(bytes, 0);
  ASSERT_TRUE(v.complete()) << v.FaultText();
  std::vector<std::uint16_t> tags;
  for (const auto& b : v.blocks) tags.push_back(b.tag);
  EXPECT_EQ(tags, (std::vector<std::uint16_t>{60, 16, 20, 17, 2, 1}));
  EXPECT_EQ(std::get<std::string>(v.blocks[0].payload), "Z");
  // Tag 60 took 2 + 4 + 1 = 7 bytes, so tag 20 starts after 7, tag 16's 2 bytes and the 420-byte
  // item.
  EXPECT_EQ(v.blocks[2].offset, 7u + 2 + 420);  // tag 16 took exactly 420 bytes
  EXPECT_EQ(std::get<ItemBlock>(v.blocks[1].payload).name(), "item");
}

TEST(VisitBlockTest, DamagedBytesGiveAFaultWithItsPlace) {
  std::vector<std::uint8_t> good = VisitFixture();
  // Tag, four-byte length and "abcd" give the complaint 10 bytes. The order text length follows
  // the diagnosis and the first order.
  const std::size_t complaint_at = 2 + 56 + 2 + 292;                        // tag 21
  const std::size_t order_text_at = complaint_at + 10 + 2 + 364 + 2 + 272;  // its length
  struct Case {
    std::string_view name;
    std::vector<std::uint8_t> bytes;
    VisitFault fault;
    std::uint16_t tag;
    std::size_t offset;
  };
  // Copies the good visit and overwrites bytes at `at` with the hex piece.
  auto with = [&](std::size_t at, std::string_view hex) {
    std::vector<std::uint8_t> b = good;
    std::vector<std::uint8_t> piece = Hex(hex);
    std::copy(piece.begin(), piece.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  std::vector<std::uint8_t> cut_header(good.begin(), good.begin() + 2 + 56 + 2 + 100);
  // Each fault is reported at the offset where its block's tag starts. order_text_at - 274 is the
  // tag before the 272-byte order. A missing end tag reports tag 0 where the end tag should be.
  Case cases[] = {
      // Tags
      {"unknown tag", with(complaint_at, "6300"), VisitFault::kUnknownTag, 99, complaint_at},
      {"no end tag", std::vector<std::uint8_t>(good.begin(), good.end() - 2),
       VisitFault::kTruncated, 0, good.size() - 2},
      // Fixed blocks
      {"header cut short", cut_header, VisitFault::kTruncated, 2, 58},
      // Text lengths
      {"complaint length negative", with(complaint_at + 2, "FFFFFFFF"), VisitFault::kBadLength, 21,
       complaint_at},
      {"complaint length past the end", with(complaint_at + 2, "00000100"), VisitFault::kTruncated,
       21, complaint_at},
      {"tag 20 length negative", with(complaint_at, "1400 00000080"), VisitFault::kBadLength, 20,
       complaint_at},
      {"tag 60 length past the end", with(complaint_at, "3C00 FFFFFF7F"), VisitFault::kTruncated,
       60, complaint_at},
      {"order text length negative", with(order_text_at, "FEFFFFFF"), VisitFault::kBadLength, 24,
       order_text_at - 274},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VisitBlock v = ReadVisitBlock(c.bytes, 0);
    EXPECT_EQ(v.fault, c.fault);
    EXPECT_EQ(v.fault_tag, c.tag);
    EXPECT_EQ(v.fault_offset, c.offset);
    EXPECT_FALSE(v.FaultText().empty());
  }
  // A start at the buffer's end is reported as kPositionOutside, not kTruncated.
  EXPECT_EQ(ReadVisitBlock(good, good.size()).fault, VisitFault::kPositionOutside);
  // Every prefix of a good visit stops cleanly.
  for (std::size_t n = 0; n < good.size(); ++n) {
    std::vector<std::uint8_t> prefix(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(ReadVisitBlock(prefix, 0).complete()) << n;
  }
}

class ChartStoreTest : public ::testing::Test {
 protected:
  // Starts from FixtureVisit and changes only the patient, time and chain links.
  NewVisit Visit(std::int32_t patient, double time, VisitRef previous, VisitRef same_day) {
    NewVisit v = FixtureVisit();
    v.link.set_patient_number(patient);
    v.link.set_visit_time(time);
    v.link.set_previous_visit(previous);
    v.link.set_previous_same_day(same_day);
    v.header.set_patient_number(patient);
    v.header.set_visit_time(time);
    return v;
  }
  testing::TempDir dir_;
};

TEST_F(ChartStoreTest, WriterStartsANewFileOnlyAfterTheLimitIsPassed) {
  std::vector<std::uint8_t> one;
  EncodeNewVisit(FixtureVisit(), one);
  // The second visit ends exactly at the limit, the third passes it.
  ChartWriter writer = ChartWriter::CreateNew(dir_.path(), 0, 2 * one.size() + 1);
  EXPECT_EQ(writer.Append(FixtureVisit()), (VisitRef{0, 1}));
  EXPECT_EQ(writer.Append(FixtureVisit()),
            (VisitRef{0, static_cast<ChartPosition>(one.size() + 1)}));
  EXPECT_EQ(writer.position(), (VisitRef{0, static_cast<ChartPosition>(2 * one.size() + 1)}));
  writer.Append(FixtureVisit());
  EXPECT_EQ(writer.position(), (VisitRef{1, 1}));
  EXPECT_EQ(writer.Append(FixtureVisit()), (VisitRef{1, 1}));
  writer.Close();
  EXPECT_EQ(fs::file_size(dir_ / "CHART/D000000.000"), 3 * one.size());
  EXPECT_EQ(fs::file_size(dir_ / "CHART/D000000.001"), one.size());
  std::vector<std::uint8_t> bytes = common::ReadFileBytes(dir_ / "CHART/D000000.001");
  EXPECT_EQ(bytes, one);

  // Resuming writes over what lies at the position and keeps the rest.
  ChartWriter resumed =
      ChartWriter::Resume(dir_.path(), {0, static_cast<ChartPosition>(one.size() + 1)}, 1 << 30);
  NewVisit other = FixtureVisit();
  other.link.set_patient_number(99);
  resumed.Append(other);
  resumed.Close();
  ChartReader reader(dir_.path());
  EXPECT_EQ(
      reader.ReadVisit({0, static_cast<ChartPosition>(one.size() + 1)}).link()->patient_number(),
      99);
  EXPECT_EQ(reader.ReadVisit({0, 1}).link()->patient_number(), 7);
  EXPECT_TRUE(reader.ReadVisit({0, static_cast<ChartPosition>(2 * one.size() + 1)}).complete());
}

TEST_F(ChartStoreTest, ChainsAreWalkedNewestFirstAndDamagedChainsEndWithAFault) {
  ChartWriter writer = ChartWriter::CreateNew(dir_.path(), 0, 1 << 30);
  // a is patient 1's first visit, b is on a's day, and c is patient 1's next visit. An empty
  // VisitRef ends a chain.
  VisitRef a = writer.Append(Visit(1, 100.25, {}, {}));
  VisitRef b = writer.Append(Visit(2, 100.5, {}, a));
  VisitRef c = writer.Append(Visit(1, 101.0, a, {}));
  writer.Close();
  ChartReader reader(dir_.path());

  std::vector<VisitRef> seen;
  auto collect = [&](VisitRef ref, const VisitBlock&) {
    seen.push_back(ref);
    return true;
  };
  ChainEnd end = WalkPatientChain(reader, c, collect);
  EXPECT_TRUE(end.fault.empty()) << end.fault;
  EXPECT_EQ(seen, (std::vector<VisitRef>{c, a}));
  seen.clear();
  end = WalkDayChain(reader, b, collect);
  EXPECT_EQ(seen, (std::vector<VisitRef>{b, a}));

  struct Case {
    std::string_view name;
    VisitRef head;
    VisitRef link_of_a;  // patient link written into visit a
  } cases[] = {
      {"loop back to itself", c, a},
      {"loop through two visits", c, c},
      {"position beyond the file", c, {0, 1'000'000}},
      {"file that does not exist", c, {5, 1}},
      {"file code out of range", c, {70000, 1}},
      {"position inside a visit", c, {0, 3}},
  };
  fs::path file = dir_ / "CHART/D000000.000";
  // Each case writes a bad previous_visit into a's link, then walks from c with a new reader. The
  // walk must end in a fault, not because the callback stopped, and within three visits; the
  // callback's limit of 100 only bounds a loop.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    VisitLinkBlock link = *reader.ReadVisit(a).link();
    link.set_previous_visit(k.link_of_a);
    // a.position - 1 is the file offset of a's link tag, because positions count from 1.
    RewriteBlockInPlace(file, static_cast<std::uint64_t>(a.position - 1), kTagLink, link.span());
    ChartReader fresh(dir_.path());
    std::size_t visits = 0;
    end = WalkPatientChain(fresh, k.head, [&](VisitRef, const VisitBlock&) {
      ++visits;
      return visits < 100;
    });
    EXPECT_FALSE(end.fault.empty());
    EXPECT_FALSE(end.stopped);
    EXPECT_LE(visits, 3u);
  }
}

TEST_F(ChartStoreTest, InPlaceRewriteChecksTheTagAndTheSize) {
  ChartWriter writer = ChartWriter::CreateNew(dir_.path(), 0, 1 << 30);
  VisitRef a = writer.Append(FixtureVisit());
  writer.Close();
  fs::path file = dir_ / "CHART/D000000.000";
  // The first visit starts at offset 0, so its header tag follows the 2-byte link tag and the
  // 56-byte link.
  std::uint64_t header_at = 2 + 56;
  VisitHeader header(HeaderFixture());
  header.set_treatment_points(999);
  RewriteBlockInPlace(file, header_at, kTagHeader, header.span());
  ChartReader reader(dir_.path());
  EXPECT_EQ(reader.ReadVisit(a).header()->treatment_points(), 999);
  // An in-place rewrite must not change the file size.
  EXPECT_EQ(fs::file_size(file), VisitFixture().size());

  try {
    // Offset 0 holds the link tag, not the header tag, so the rewrite is refused as kCorrupt.
    RewriteBlockInPlace(file, 0, kTagHeader, header.span());
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kCorrupt);
  }
  // A link-sized payload does not fit a header block, and a header near the end of the file would
  // run past it.
  EXPECT_THROW(RewriteBlockInPlace(file, header_at, kTagHeader, LinkFixture()), Error);
  EXPECT_THROW(RewriteBlockInPlace(file, fs::file_size(file) - 10, kTagHeader, header.span()),
               Error);
}

}  // namespace
}  // namespace hisconv::store
