/*
 * Tests AnonymiseClinicFolder against two kinds of fixture: a per-test copy of the shared
 * converted sample clinic, and small stores written by the store's own writers. Most tests
 * snapshot trees with ReadTree before and after a run, then either demand equality (refusals, dry
 * runs, failures) or allow changes only in known byte ranges of chart headers and patient records.
 * The options' checkpoint callback is called with step names such as "staging:…", "journal" and
 * "swap:N"; tests hook it to stop, block or kill a run at an exact step. A recording UI port
 * supplies confirmation answers and captures messages and log lines for checking.
 */
#include "tools/anonymiser.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/files.h"
#include "common/national_id.h"
#include "common/text.h"
#include "store/chart_file.h"
#include "store/patient_file.h"
#include "store/patient_index.h"
#include "store/small_store.h"
#include "store/store_check.h"
#include "support/recording_ui_port.h"
#include "support/temp_dir.h"
#include "support/tool_fixtures.h"
#include "tools/folder_swap.h"

namespace hisconv::tools {
namespace {

namespace fs = std::filesystem;
using namespace hisconv::literals;
using hisconv::testing::CopyTree;
using hisconv::testing::ReadTree;
using hisconv::testing::RecordingUiPort;
using hisconv::testing::TempDir;
using store::PatientRecord;
using Tree = std::map<std::string, std::string>;

// Every run gets this fixed time as options.now, so two runs with the same seed and input can be
// compared byte for byte.
constexpr double kNow = 46368.5;  // 2026-12-12 12:00:00

AnonymiseOptions Seeded(std::uint64_t seed) {
  AnonymiseOptions o;
  o.seed = seed;
  o.now = kNow;
  return o;
}

// Queues one "yes" before the call so the run's confirmation question is answered. The stop flag
// is local and never set, so nothing outside the run can stop it.
AnonymiseReport Anonymise(const fs::path& folder, const AnonymiseOptions& options,
                          RecordingUiPort& ui) {
  std::atomic<bool> stop{false};
  ui.confirm_answers.push_back(true);
  return AnonymiseClinicFolder(folder, options, stop, ui);
}

// The file offsets of every visit header payload of a chart file.
std::vector<std::size_t> HeaderOffsets(const std::string& chart) {
  std::vector<std::size_t> offsets;
  std::vector<std::uint8_t> bytes(chart.begin(), chart.end());
  // The callback returns true only for steps without a problem, and records the offsets of every
  // header block seen until then.
  store::WalkChartFile(bytes, [&](const store::ChartWalkStep& step) {
    for (const auto& b : step.visit->blocks) {
      // Adds two to the block's offset to reach the header payload that VisitHeader reads.
      // StaffPseudonymPass's test uses the same two-byte step.
      if (b.tag == store::kTagHeader) offsets.push_back(static_cast<std::size_t>(b.offset) + 2);
    }
    return step.problem == nullptr;
  });
  return offsets;
}

// A prefix test: rfind at position 0 matches only at the start, so "CHART/D000000.000" is a chart
// file and "X/CHART/D…" is not.
bool IsChartFile(const std::string& relative) { return relative.rfind("CHART/D", 0) == 0; }
bool IsPatientFile(const std::string& relative) {
  // Exactly ten characters with a case-insensitive "PtData." prefix, for example "PtData.000" or
  // "PTDATA.001". The last three characters are later read with stoi as the file number.
  return relative.size() == 10 && common::EqualsIgnoreCase(relative.substr(0, 7), "PtData.");
}

PatientRecord RecordOf(const std::string& file, int slot) {
  // Records are 269 bytes each and laid out back to back, so slot 3 starts at byte 807. The span
  // views the string's bytes and does not copy them.
  return PatientRecord(
      common::ByteSpan(reinterpret_cast<const std::uint8_t*>(file.data()) + slot * 269, 269));
}

// The records of the patient files of a tree whose slot holds their own number.
std::map<std::int32_t, PatientRecord> OwnRecords(const Tree& tree) {
  std::map<std::int32_t, PatientRecord> out;
  for (const auto& [name, bytes] : tree) {
    if (!IsPatientFile(name)) continue;
    int file = std::stoi(name.substr(7));
    for (int slot = 0; slot < store::kPatientsPerFile; ++slot) {
      PatientRecord r = RecordOf(bytes, slot);
      // A slot counts only if it holds a positive number equal to file × kPatientsPerFile + slot.
      // Empty slots and slots holding some other number are left out. If two slots hold the same
      // number, emplace keeps the first one.
      if (r.number() > 0 && r.number() == file * store::kPatientsPerFile + slot) {
        out.emplace(r.number(), r);
      }
    }
  }
  return out;
}

// The bytes a record may change: checksum, ID, name, sex, telephones, address, note.
bool AnonymiserMayChange(std::size_t offset) {
  // The offset is taken within one 269-byte record. Offsets 4–7, which the skipped-slot case
  // overwrites to change the record's number, may never change, so a renumbered record is caught.
  return offset < 4 || (offset >= 8 && offset < 40) || offset == 61 || offset >= 71;
}

// Each test copies the cached converted sample into its own TempDir, so anonymising never touches
// the shared original or the other tests.
class ConvertedSetTest : public ::testing::Test {
 protected:
  void SetUp() override { CopyTree(testing::ConvertedSampleVornelo(), vornelo()); }
  fs::path vornelo() const { return dir_ / "Vornelo"; }
  fs::path folder() const { return vornelo() / testing::kSampleCode; }
  fs::path index() const { return vornelo() / "PTdata.ind"; }

  TempDir dir_;
};

TEST_F(ConvertedSetTest, ChangesOnlyTheIdentitiesAndKeepsTheOriginalAsBackup) {
  const Tree before = ReadTree(folder());
  const std::string index_before = common::ReadFileText(index());
  const store::StoreCheckReport check_before = store::CheckStore(folder());
  // A clean store before the run means any problem found afterwards comes from the anonymiser.
  ASSERT_TRUE(check_before.clean());

  RecordingUiPort ui;
  AnonymiseReport report = Anonymise(folder(), Seeded(1), ui);
  ASSERT_FALSE(report.refused) << (ui.messages.empty() ? "" : ui.messages.back());

  // The store is whole and holds what it held.
  const store::StoreCheckReport check = store::CheckStore(folder());
  // Each problem is reported on its own so one failure run shows them all. The counts below prove
  // no patient, visit or chain was lost or added.
  for (const auto& p : check.problems) ADD_FAILURE() << p.kind << ": " << p.detail;
  EXPECT_EQ(check.patients, check_before.patients);
  EXPECT_EQ(check.visits, check_before.visits);
  EXPECT_EQ(check.chart_files, check_before.chart_files);
  EXPECT_EQ(check.patient_chains, check_before.patient_chains);
  EXPECT_EQ(check.day_chains, check_before.day_chains);
  EXPECT_EQ(report.patients, static_cast<std::int64_t>(check_before.patients));
  EXPECT_EQ(report.visits, static_cast<std::int64_t>(check_before.visits));
  // Every visit has exactly one header, and every header must have its staff fields rewritten.
  EXPECT_EQ(report.headers_rewritten, report.visits);

  // The backup is the original, byte for byte, with the original index.
  ASSERT_FALSE(report.backup_folder.empty());
  // The backup sits beside the clinic folder inside Vornelo, and holds both the untouched clinic
  // tree and the index from before.
  EXPECT_EQ(report.backup_folder.parent_path(), vornelo());
  EXPECT_EQ(ReadTree(report.backup_folder / testing::kSampleCode), before);
  EXPECT_EQ(common::ReadFileText(report.backup_folder / "PTdata.ind"), index_before);

  const Tree after = ReadTree(folder());
  // These two loops require the same set of paths before and after: no file removed and none
  // added.
  for (const auto& [name, bytes] : before) EXPECT_TRUE(after.count(name)) << name << " is gone";
  for (const auto& [name, bytes] : after) EXPECT_TRUE(before.count(name)) << name << " is new";
  for (const auto& [name, old_bytes] : before) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(after.count(name));
    const std::string& new_bytes = after.at(name);
    if (IsChartFile(name)) {
      // Same size; only the staff fields of the headers (bytes 36-79) differ.
      ASSERT_EQ(new_bytes.size(), old_bytes.size());
      // Marks bytes 36–79 of each header payload as allowed to differ. The offsets come from the
      // old file, which is valid because the size must not change.
      std::vector<bool> may(old_bytes.size(), false);
      for (std::size_t h : HeaderOffsets(old_bytes)) {
        for (std::size_t i = 36; i < 80; ++i) may[h + i] = true;
      }
      for (std::size_t i = 0; i < old_bytes.size(); ++i) {
        if (!may[i] && new_bytes[i] != old_bytes[i]) {
          ADD_FAILURE() << "byte " << i << " changed outside the staff fields";
          break;
        }
      }
      // The new file is walked again to check that every header now carries the fixed doctor
      // pseudonym. The pharmacist is either the pseudonym ID, or a kept name starting with the
      // same prefix as the released-prescription case below.
      for (std::size_t h : HeaderOffsets(new_bytes)) {
        store::VisitHeader header(
            common::ByteSpan(reinterpret_cast<const std::uint8_t*>(new_bytes.data()) + h,
                             store::VisitHeader::kSize));
        EXPECT_EQ(header.doctor_name(), "秦立言"_b5);
        EXPECT_EQ(header.doctor_id(), "U100000001");
        EXPECT_TRUE(header.pharmacist_id() == "U100000002" ||
                    header.pharmacist_name().rfind("釋出"_b5, 0) == 0);
      }
    } else if (IsPatientFile(name)) {
      // Cut to the record area; records equal outside the anonymiser's fields.
      ASSERT_EQ(new_bytes.size(), store::kPatientRecordArea);
      for (std::size_t i = 0; i < store::kPatientRecordArea; ++i) {
        // i % 269 maps the file offset to an offset within its record. For example, byte 290 is
        // offset 21 of slot 1, inside the name and ID range.
        if (new_bytes[i] != old_bytes[i] && !AnonymiserMayChange(i % 269)) {
          ADD_FAILURE() << "byte " << i << " changed outside the anonymised fields";
          break;
        }
      }
    } else {
      // Every other file must be identical, byte for byte.
      EXPECT_EQ(new_bytes, old_bytes);  // DayLink.Dat, MEMBER.SCR, INSUdata, ...
    }
  }

  // The index is rebuilt from the new records.
  const auto records = OwnRecords(after);
  const auto old_records = OwnRecords(before);
  ASSERT_FALSE(records.empty());
  const auto& [number, record] = *records.begin();
  // FindPatientById returns 0 for an ID that is absent. So the index must find the patient by the
  // new ID and no longer by the old one.
  EXPECT_EQ(store::FindPatientById(index(), record.national_id()), number);
  EXPECT_EQ(store::FindPatientById(index(), old_records.at(number).national_id()), 0);

  // The last two messages: the system's completion text, then the backup.
  ASSERT_GE(ui.messages.size(), 2u);
  EXPECT_EQ(ui.messages[ui.messages.size() - 2],
            "霧化完成,請修改member.scr內資料,醫師(秦立言,U100000001),藥師(秦守真,U100000002))"_b5);
  // The last message must contain the backup path, written in the same text form TextFromPath
  // gives.
  EXPECT_NE(ui.messages.back().find(common::TextFromPath(report.backup_folder)), std::string::npos);
  EXPECT_EQ(ui.confirm_questions.size(), 1u);
  // A finished run leaves no swap journal and no staging folder behind.
  EXPECT_FALSE(fs::exists(SwapJournalPath(folder())));
  EXPECT_FALSE(fs::exists(StagingFolder(vornelo(), testing::kSampleCode)));
}

// Length of a cp950 text in characters.
std::size_t Characters(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i, ++n) {
    auto c = static_cast<unsigned char>(text[i]);
    // A byte from 0x81 to 0xFE is a lead byte and takes the next byte with it. For example, six
    // bytes of three two-byte characters count as 3. A lead byte in the last position counts
    // alone.
    if (c >= 0x81 && c <= 0xFE && i + 1 < text.size()) ++i;
  }
  return n;
}

// Every real identity of the set that is still found in a file of the result lies in a place
// the report lists.
TEST_F(ConvertedSetTest, NoRealIdentityIsLeftWhereTheReportDoesNotSayIt) {
  const Tree before = ReadTree(folder());
  const auto old_records = OwnRecords(before);
  std::set<std::string> real_ids;
  std::set<std::string> texts;  // names, phones, addresses, notes
  for (const auto& [number, r] : old_records) {
    real_ids.insert(std::string(common::Trim(r.national_id())));
    std::string name(common::Trim(r.name()));
    // Short names, phones and notes are left out of the search texts because they could match
    // unrelated bytes elsewhere.
    if (Characters(name) >= 3) texts.insert(name);
    for (std::string phone : {r.telephone(), r.mobile()}) {
      phone = std::string(common::Trim(phone));
      if (phone.size() >= 6) texts.insert(phone);
    }
    std::string address(common::Trim(r.address()));
    // The address the anonymiser writes into every record (checked at the end of this test) is
    // skipped, since it stays everywhere.
    if (!address.empty() && address != "台中市"_b5) texts.insert(address);
  }
  for (const auto& [name, bytes] : before) {
    if (!IsPatientFile(name)) continue;
    // Notes are stored apart from the records. They are read through PatientFileImage::Note, only
    // for records that hold their own number.
    store::PatientFileImage image =
        store::PatientFileImage::Load(folder() / name, std::stoi(name.substr(7)));
    for (int slot = 0; slot < store::kPatientsPerFile; ++slot) {
      PatientRecord r = image.Record(slot);
      if (old_records.count(r.number())) {
        std::string note = image.Note(r);
        if (note.size() >= 6) texts.insert(note);
      }
    }
  }
  // Requires enough search texts for a clean search to mean something.
  ASSERT_GT(texts.size(), 50u);

  RecordingUiPort ui;
  AnonymiseReport report = Anonymise(folder(), Seeded(3), ui);
  ASSERT_FALSE(report.refused);
  std::map<std::string, std::set<std::string>> listed;  // file -> what
  for (const LeftIdentifying& l : report.left_identifying) listed[l.file].insert(l.what);

  Tree after = ReadTree(folder());
  // The index is added under a name outside the clinic folder. The walk-up below reduces it to
  // "..", which the report never lists, so any identity found in the index fails the test.
  after["../PTdata.ind"] = common::ReadFileText(index());
  std::set<std::string> needles = texts;
  needles.insert(real_ids.begin(), real_ids.end());
  for (const auto& [name, bytes] : after) {
    for (const std::string& needle : needles) {
      std::size_t at = bytes.find(needle);
      if (at == std::string::npos) continue;
      SCOPED_TRACE(name + ": " + common::Cp950ToUtf8(needle) + " at " + std::to_string(at));
      // The report names the file, or the folder holding it (claim copies).
      std::string place = name;
      // Walks up one folder at a time, for example "a/b/c" to "a/b" to "a", until a listed place
      // is found. This lets one folder entry in the report cover every file in it.
      while (!listed.count(place) && place.find('/') != std::string::npos) {
        place = place.substr(0, place.rfind('/'));
      }
      ASSERT_TRUE(listed.count(place)) << "in a file the report does not list";
      const std::set<std::string>& what = listed.at(place);
      // Each kind of file must be listed with a reason that fits it: patient files for kept or
      // skipped slots, and chart files for text the anonymiser does not rewrite.
      if (IsPatientFile(name)) {
        EXPECT_TRUE(what.count("skipped_slot") || what.count("stale_slot") ||
                    what.count("real_name_kept"));
      } else if (IsChartFile(name)) {
        EXPECT_TRUE(what.count("newborn_parent") || what.count("order_staff_id") ||
                    what.count("referral_text") || what.count("complaint_text") ||
                    what.count("free_text"));
      }
    }
  }

  // The made-up IDs are valid, unique, none of them real, and the sex follows them.
  std::set<std::string> new_ids;
  for (const auto& [number, r] : OwnRecords(ReadTree(folder()))) {
    const std::string id = r.national_id();
    EXPECT_TRUE(common::IsValidNationalId(id)) << id;
    EXPECT_TRUE(new_ids.insert(id).second) << "repeated " << id;
    EXPECT_FALSE(real_ids.count(id)) << "real " << id;
    // The sex must follow the new ID: '1' in the ID's second character gives 'M', and anything
    // else gives 'F'.
    EXPECT_EQ(r.sex(), id[1] == '1' ? 'M' : 'F');
    EXPECT_EQ(r.address(), "台中市"_b5);
    EXPECT_EQ(r.telephone(), "");
    // A note offset of zero means the record no longer points at any note.
    EXPECT_EQ(r.note_offset(), 0);
  }
  // What stays is named with its file and count.
  std::set<std::string> kinds;
  for (const LeftIdentifying& l : report.left_identifying) {
    kinds.insert(l.what);
    EXPECT_GT(l.count, 0) << l.what;
  }
  // The sample set always has these kinds left, each reported with a count above zero.
  for (const char* k : {"birth_date", "staff_file", "claim_copies", "clinic_code"}) {
    EXPECT_TRUE(kinds.count(k)) << k;
  }
}

TEST_F(ConvertedSetTest, TheSeedAndTheClinicCodeDecideTheIdentities) {
  // Each run anonymises its own copy of the sample, optionally renamed to another clinic code. It
  // returns the clinic tree plus the index under "../PTdata.ind", so the comparison covers both.
  auto run = [&](const std::string& copy, const std::string& code, std::uint64_t seed) {
    const fs::path v = dir_ / copy;
    CopyTree(testing::ConvertedSampleVornelo(), v);
    if (code != testing::kSampleCode) fs::rename(v / testing::kSampleCode, v / code);
    RecordingUiPort ui;
    EXPECT_FALSE(Anonymise(v / code, Seeded(seed), ui).refused);
    Tree tree = ReadTree(v / code);
    tree["../PTdata.ind"] = common::ReadFileText(v / "PTdata.ind");
    return tree;
  };
  auto ids = [](const Tree& tree) {
    std::vector<std::string> out;
    for (const auto& [n, r] : OwnRecords(tree)) out.push_back(r.national_id());
    return out;
  };
  const Tree a = run("a", testing::kSampleCode, 1);
  const Tree b = run("b", testing::kSampleCode, 1);
  // The same seed and the same code must give the same bytes in every file, the index included.
  EXPECT_TRUE(a == b) << "the same seed gave other bytes";
  const auto ids_a = ids(a), ids_other_seed = ids(run("c", testing::kSampleCode, 2)),
             ids_other_code = ids(run("d", "3501200001", 1));
  ASSERT_EQ(ids_a.size(), ids_other_seed.size());
  ASSERT_EQ(ids_a.size(), ids_other_code.size());
  int same_seed_matches = 0, same_code_matches = 0;
  for (std::size_t i = 0; i < ids_a.size(); ++i) {
    same_seed_matches += ids_a[i] == ids_other_seed[i];
    same_code_matches += ids_a[i] == ids_other_code[i];
  }
  // No patient may keep the same pseudonymous ID when only the seed or only the clinic code
  // changes.
  EXPECT_EQ(same_seed_matches, 0);
  EXPECT_EQ(same_code_matches, 0);
}

TEST_F(ConvertedSetTest, CopyToAndDryRunLeaveTheFolderAsItIs) {
  const Tree before = ReadTree(vornelo());
  {
    RecordingUiPort ui;
    AnonymiseOptions o = Seeded(1);
    o.dry_run = true;
    AnonymiseReport r = Anonymise(folder(), o, ui);
    EXPECT_FALSE(r.refused);
    // A dry run counts patients but writes nothing, names no result folder and asks no question.
    EXPECT_TRUE(r.result_folder.empty());
    EXPECT_GT(r.patients, 0);
    EXPECT_TRUE(ui.confirm_questions.empty());
    EXPECT_EQ(ReadTree(vornelo()), before);
  }
  RecordingUiPort ui;
  AnonymiseOptions o = Seeded(1);
  // With copy_to, the result goes to out/<code> with its own index. The original stays as it is,
  // no backup is made and no confirmation is asked.
  o.copy_to = dir_ / "out";
  AnonymiseReport r = Anonymise(folder(), o, ui);
  ASSERT_FALSE(r.refused);
  EXPECT_TRUE(ui.confirm_questions.empty());
  EXPECT_EQ(ReadTree(vornelo()), before);
  EXPECT_EQ(r.result_folder, dir_ / "out" / testing::kSampleCode);
  EXPECT_TRUE(r.backup_folder.empty());
  EXPECT_TRUE(store::CheckStore(r.result_folder).clean());
  EXPECT_TRUE(fs::is_regular_file(dir_ / "out" / "PTdata.ind"));
  EXPECT_FALSE(fs::exists(StagingFolder(dir_ / "out", testing::kSampleCode)));
  // The same copy again would overwrite the first: refused.
  RecordingUiPort again;
  // The same target a second time is refused because out/<code> already exists.
  EXPECT_TRUE(Anonymise(folder(), o, again).refused);
}

// --- Small stores written by the store's writers ------------------------------------------------

class SmallSetTest : public ::testing::Test {
 public:  // the case tables reach the helpers
  fs::path vornelo() const { return dir_ / "Vornelo"; }
  // The clinic code of the small store is "3501", and its index lives beside it in Vornelo.
  fs::path folder() const { return vornelo() / "3501"; }
  void Write() {
    testing::WriteSmallStore(folder());
    // The index is built from the store as written, so it matches the records before any damage is
    // applied.
    store::BuildPatientIndex(folder(), vornelo() / "PTdata.ind", ui_);
  }
  fs::path Chart() const { return folder() / "CHART" / "D000000.000"; }
  // Overwrites bytes in place and writes the file back atomically. The size is unchanged and the
  // piece must fit inside the file.
  void Patch(const fs::path& file, std::size_t at, std::vector<std::uint8_t> piece) {
    std::vector<std::uint8_t> bytes = common::ReadFileBytes(file);
    std::copy(piece.begin(), piece.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    common::WriteFileAtomically(file, bytes);
  }

  TempDir dir_;
  RecordingUiPort ui_;
};

// A damaged chart file is refused before anything changes, with the chart walk's message.
TEST_F(SmallSetTest, ADamagedChartFileIsRefusedAndNothingChanges) {
  struct Case {
    std::string name;
    std::function<void(SmallSetTest&, const testing::SmallStore&)> damage;
    std::string message;
  };
  // Each case damages the chart file in one way and names the exact first message the refusal must
  // give.
  const Case cases[] = {
      {"a visit starting with its header",
       [](SmallSetTest& t, const testing::SmallStore&) {
         store::NewVisit v = testing::SmallStoreVisit(1, 45002.5, false);
         std::vector<store::VisitBlockEntry> blocks = {{store::kTagHeader, 0, v.header},
                                                       {store::kTagLink, 0, v.link}};
         std::vector<std::uint8_t> bytes = common::ReadFileBytes(t.Chart());
         // Hands the chart's bytes to EncodeVisitBlocks with a visit whose first block is the
         // header instead of the link.
         store::EncodeVisitBlocks(blocks, bytes);
         common::WriteFileAtomically(t.Chart(), bytes);
       },
       "D000000.000 開頭IDcode錯誤2"_b5},
      {"a link block without the signature",
       [](SmallSetTest& t, const testing::SmallStore& s) {
         // The position minus one is used as a file offset. One 'X' two bytes into the second
         // visit's block breaks its signature.
         t.Patch(t.Chart(), static_cast<std::size_t>(s.visits[1].position - 1) + 2, {'X'});
       },
       "D000000.000 簽章錯誤"_b5},
      {"an unknown tag",
       [](SmallSetTest& t, const testing::SmallStore& s) {
         // Writes tag 99 followed by a zero byte inside the third visit, a tag the chart walk does
         // not know.
         t.Patch(t.Chart(), static_cast<std::size_t>(s.visits[2].position - 1) + 2 + 56, {99, 0});
       },
       "D000000.000 欄位錯誤"_b5},
      {"a text running past the end of the file",
       [](SmallSetTest& t, const testing::SmallStore&) {
         // Cutting four bytes from the end makes the last text's length point past the end of the
         // file.
         fs::resize_file(t.Chart(), fs::file_size(t.Chart()) - 4);
       },
       "D000000.000 欄位錯誤"_b5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(vornelo());
    testing::SmallStore s = testing::WriteSmallStore(folder());
    store::BuildPatientIndex(folder(), vornelo() / "PTdata.ind", ui_);
    c.damage(*this, s);
    // The snapshot covers the whole temp folder, so a leftover staging or backup folder would also
    // count as a change.
    const Tree before = ReadTree(dir_.path());
    RecordingUiPort ui;
    AnonymiseReport r = Anonymise(folder(), Seeded(1), ui);
    EXPECT_TRUE(r.refused);
    EXPECT_EQ(ReadTree(dir_.path()), before);
    ASSERT_FALSE(ui.messages.empty());
    EXPECT_EQ(ui.messages.front(), c.message);
  }
}

// The odd sets the anonymiser meets, each on a small set.
TEST_F(SmallSetTest, EdgeCases) {
  struct Case {
    std::string name;
    std::string parent;  // folder holding Vornelo/
    std::function<void(const fs::path& folder)> prepare;
    std::function<void(const fs::path& folder, const AnonymiseReport&, const RecordingUiPort&)>
        check;
  };
  // Loads records 1..n, renames each and recomputes its checksum so the store still checks clean.
  // It writes through file 0, so only numbers in the first file can be used.
  auto set_names = [](const fs::path& folder, std::vector<std::string> names) {
    store::PatientFileSet set(folder);
    for (std::int32_t n = 1; n <= static_cast<std::int32_t>(names.size()); ++n) {
      PatientRecord r;
      ASSERT_TRUE(set.Load(n, r));
      r.set_name(names[static_cast<std::size_t>(n - 1)]);
      r.set_checksum(store::PatientChecksum(r));
      set.File(0)->PutRecord(n, r);
    }
    set.Flush();
  };
  const Case cases[] = {
      {"all-Latin names give names of the pools that received entries: none", "",
       [&](const fs::path& f) {
         set_names(f, {"John", "Mary Lee", "Al"});
       },
       [](const fs::path& f, const AnonymiseReport& r, const RecordingUiPort&) {
         for (std::int32_t n = 1; n <= 3; ++n) {
           PatientRecord rec;
           ASSERT_TRUE(store::LoadPatientRecord(f, n, rec));
           // With only Latin names there is nothing to draw pseudonyms from, so each name becomes
           // empty while the ID is still replaced.
           EXPECT_EQ(rec.name(), "");
           EXPECT_TRUE(common::IsValidNationalId(rec.national_id()));
         }
         EXPECT_EQ(r.patients, 3);
       }},
      {"a released prescription keeps its pharmacist", "",
       [](const fs::path& f) {
         store::ChartReader reader(f);
         store::VisitBlock v = reader.ReadVisit({0, 1});
         store::VisitHeader h = *v.header();
         // The pharmacist name gets the prefix checked in the first test, and a real ID. The check
         // expects both kept and counted in pharmacists_kept.
         h.set_pharmacist_name("釋出處方箋"_b5);
         h.set_pharmacist_id("A123456789");
         store::RewriteBlockInPlace(f / "CHART" / "D000000.000", 2 + 56, store::kTagHeader,
                                    h.span());
       },
       [](const fs::path& f, const AnonymiseReport& r, const RecordingUiPort&) {
         store::ChartReader reader(f);
         const store::VisitHeader* h = reader.ReadVisit({0, 1}).header();
         EXPECT_EQ(h->pharmacist_name(), "釋出處方箋"_b5);
         EXPECT_EQ(h->pharmacist_id(), "A123456789");
         EXPECT_EQ(h->doctor_name(), "秦立言"_b5);
         EXPECT_EQ(r.pharmacists_kept, 1);
       }},
      {"a slot holding another number is skipped and reported", "",
       [](const fs::path& f) {
         std::vector<std::uint8_t> bytes = common::ReadFileBytes(f / "PtData.000");
         // Writes 7 into slot 3's number field, so the slot no longer holds its own number and is
         // skipped.
         common::PutI32Le(bytes, 3 * 269 + 4, 7);
         common::WriteFileAtomically(f / "PtData.000", bytes);
       },
       [](const fs::path& f, const AnonymiseReport& r, const RecordingUiPort&) {
         PatientRecord rec;
         EXPECT_FALSE(store::LoadPatientRecord(f, 3, rec));
         // LoadPatientRecord reports false but still fills the record, whose name shows the
         // skipped slot was left untouched.
         EXPECT_EQ(rec.name(), "許功蓋"_b5);
         EXPECT_EQ(r.patients, 2);
         bool listed = false;
         for (const LeftIdentifying& l : r.left_identifying) {
           listed |= l.what == "skipped_slot" && l.file == "PtData.000" && l.count == 1;
         }
         EXPECT_TRUE(listed);
       }},
      {"a one-patient clinic cannot avoid the real name: kept and reported", "",
       [](const fs::path& f) {
         std::vector<std::uint8_t> bytes = common::ReadFileBytes(f / "PtData.000");
         for (int slot : {2, 3}) {
           // Zeroing slots 2 and 3 leaves patient 1 alone, so no other name is there to draw from.
           // The real name is kept, reported, and logged with the patient number.
           std::fill(bytes.begin() + slot * 269, bytes.begin() + (slot + 1) * 269, 0);
         }
         common::WriteFileAtomically(f / "PtData.000", bytes);
       },
       [](const fs::path& f, const AnonymiseReport& r, const RecordingUiPort& ui) {
         PatientRecord rec;
         ASSERT_TRUE(store::LoadPatientRecord(f, 1, rec));
         EXPECT_EQ(rec.name(), "王小明"_b5);
         EXPECT_NE(rec.national_id(), "A123456781");
         bool listed = false;
         for (const LeftIdentifying& l : r.left_identifying) listed |= l.what == "real_name_kept";
         EXPECT_TRUE(listed);
         EXPECT_EQ(ui.log.back(), "假名無法避開真實姓名,病歷號:1"_b5);
       }},
      {"a name and a folder with a 0x5C trail byte", "許功蓋",
       [&](const fs::path& f) {
         set_names(f, {"許功蓋"_b5, "功蓋許"_b5, "蓋許功"_b5});
       },
       [](const fs::path& f, const AnonymiseReport& r, const RecordingUiPort&) {
         EXPECT_EQ(r.patients, 3);
         for (std::int32_t n = 1; n <= 3; ++n) {
           PatientRecord rec;
           ASSERT_TRUE(store::LoadPatientRecord(f, n, rec));
           // Six bytes of valid cp950 means three two-byte characters, and the store must still
           // check clean.
           EXPECT_EQ(rec.name().size(), 6u);
           EXPECT_TRUE(common::IsCp950(rec.name()));
         }
         EXPECT_TRUE(store::CheckStore(f).clean());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A non-empty parent puts Vornelo under a folder of that name, so the path itself holds that
    // name.
    const fs::path base = dir_ / "edge" / c.parent;
    fs::remove_all(dir_ / "edge");
    const fs::path f = base / "Vornelo" / "3501";
    testing::WriteSmallStore(f);
    c.prepare(f);
    // The index is built after prepare, so it matches the edited records.
    store::BuildPatientIndex(f, base / "Vornelo" / "PTdata.ind", ui_);
    RecordingUiPort ui;
    AnonymiseReport r = Anonymise(f, Seeded(5), ui);
    // The last message is converted to UTF-8 so a failure prints readably.
    ASSERT_FALSE(r.refused) << (ui.messages.empty() ? "" : common::Cp950ToUtf8(ui.messages.back()));
    c.check(f, r, ui);
  }
}

TEST_F(SmallSetTest, BadInputIsRefusedAndChangesNothing) {
  struct Case {
    std::string name;
    std::function<fs::path(SmallSetTest&)> prepare;  // returns the folder to anonymise
    std::function<void(SmallSetTest&, AnonymiseOptions&, RecordingUiPort&, std::atomic<bool>&)>
        setup;
    std::string message_start;
  };
  // Cases that only need a different target folder use this empty setup.
  auto none = [](SmallSetTest&, AnonymiseOptions&, RecordingUiPort&, std::atomic<bool>&) {};
  const Case cases[] = {
      {"missing folder", [](SmallSetTest& t) { return t.vornelo() / "9999"; }, none,
       "找不到診所資料夾:"_b5},
      {"no clinic folder",
       [](SmallSetTest& t) {
         testing::WriteFile(t.vornelo() / "other" / "readme.txt", "x");
         return t.vornelo() / "other";
       },
       none, "不是診所資料夾"_b5},
      {"a name that cannot be a clinic code",
       [](SmallSetTest& t) {
         testing::WriteSmallStore(t.vornelo() / "35..01");
         return t.vornelo() / "35..01";
       },
       none, "資料夾名稱不是可用的診所代碼:"_b5},
      {"the question answered no", [](SmallSetTest& t) { return t.folder(); },
       [](SmallSetTest&, AnonymiseOptions&, RecordingUiPort& ui, std::atomic<bool>&) {
         // Answering no gives no message to check; an empty message_start skips that check,
         // leaving only the refusal and the unchanged tree.
         ui.confirm_answers = {false};
       },
       ""},
      {"too little space", [](SmallSetTest& t) { return t.folder(); },
       [](SmallSetTest&, AnonymiseOptions& o, RecordingUiPort&, std::atomic<bool>&) {
         // The stub reports 4096 free bytes for any path.
         o.free_space = [](const fs::path&) -> std::uintmax_t { return 4096; };
       },
       "磁碟空間不足"_b5},
      {"a stop before the swap", [](SmallSetTest& t) { return t.folder(); },
       [](SmallSetTest&, AnonymiseOptions& o, RecordingUiPort&, std::atomic<bool>& stop) {
         o.checkpoint = [&stop](std::string_view p) {
           // Sets the stop flag while the chart file is being staged. The run must stop without
           // changing patient data.
           if (p == "staging:D000000.000") stop = true;
         };
       },
       "已停止,病人資料沒有變更"_b5},
      {"a rename that fails (the client holding files)", [](SmallSetTest& t) { return t.folder(); },
       [](SmallSetTest& t, AnonymiseOptions& o, RecordingUiPort&, std::atomic<bool>&) {
         // At the first swap step, a file named PTdata.ind is put into the backup folder, where
         // the run would move the index. The run must refuse, and only the backup folder may
         // remain.
         o.checkpoint = [vornelo = t.vornelo()](std::string_view p) {
           if (p != "swap:1") return;
           for (const auto& e : fs::directory_iterator(vornelo)) {
             if (e.path().filename().string().find("_AnonymiseBak_") != std::string::npos) {
               testing::WriteFile(e.path() / "PTdata.ind", "held");
             }
           }
         };
       },
       "無法更換診所資料夾"_b5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(vornelo());
    Write();
    const fs::path target = c.prepare(*this);
    const Tree before = ReadTree(dir_.path());
    AnonymiseOptions o = Seeded(1);
    RecordingUiPort ui;
    std::atomic<bool> stop{false};
    ui.confirm_answers = {true};
    c.setup(*this, o, ui, stop);
    AnonymiseReport r = AnonymiseClinicFolder(target, o, stop, ui);
    EXPECT_TRUE(r.refused);
    Tree after = ReadTree(dir_.path());
    // The backup folder with the blocking file stays behind, so it is removed from the snapshot
    // before comparing.
    if (c.name.rfind("a rename", 0) == 0) {
      // What stood in the way stays in the (otherwise empty) backup folder.
      std::erase_if(
          after, [](const auto& e) { return e.first.find("_AnonymiseBak_") != std::string::npos; });
    }
    EXPECT_EQ(after, before);
    if (!c.message_start.empty()) {
      ASSERT_FALSE(ui.messages.empty());
      // rfind at position 0 is a prefix test: the message only has to begin with the expected
      // text.
      EXPECT_EQ(ui.messages.back().rfind(c.message_start, 0), 0u)
          << common::Cp950ToUtf8(ui.messages.back());
    }
  }
}

TEST_F(SmallSetTest, AReadOnlySetIsRefusedWithoutStaging) {
  // Root is not stopped by permission bits, so the read-only case cannot happen there.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  Write();
  const Tree before = ReadTree(dir_.path());
  // With Vornelo not writable the run must throw before staging anything. Write permission is
  // restored before the tree is compared.
  fs::permissions(vornelo(), fs::perms::owner_write, fs::perm_options::remove);
  RecordingUiPort ui;
  EXPECT_THROW(Anonymise(folder(), Seeded(1), ui), Error);
  fs::permissions(vornelo(), fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(ReadTree(dir_.path()), before);
}

// A process killed anywhere in the run leaves the folder as it was, or the journal that the
// next run finishes from; either way the next run ends with the anonymised set and one backup
// of the original.
TEST_F(SmallSetTest, AKilledRunIsFinishedOrUndoneByTheNextOne) {
  // Each name is a checkpoint at which the child kills itself, from staging through the four swap
  // steps.
  const char* points[] = {"staging:D000000.000",
                          "staging:PtData.000",
                          "staged",
                          "journal",
                          "swap:1",
                          "swap:2",
                          "swap:3",
                          "swap:4"};
  for (const char* point : points) {
    SCOPED_TRACE(point);
    fs::remove_all(vornelo());
    Write();
    const Tree original = ReadTree(folder());
    const std::string original_index = common::ReadFileText(vornelo() / "PTdata.ind");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      AnonymiseOptions o = Seeded(1);
      o.checkpoint = [point](std::string_view p) {
        // SIGKILL ends the child at once with no cleanup. If the point is never reached, _exit(3)
        // ends it normally, which the WIFSIGNALED check fails.
        if (p == point) ::raise(SIGKILL);
      };
      RecordingUiPort ui;
      Anonymise(folder(), o, ui);
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // Without a journal the folder must be exactly the original. With one, it may be part-way
    // through the swap, and the next run has to finish it.
    const bool journal = fs::exists(SwapJournalPath(folder()));
    if (!journal) {
      EXPECT_EQ(ReadTree(folder()), original);
    }

    RecordingUiPort ui;
    AnonymiseReport r = Anonymise(folder(), Seeded(1), ui);
    ASSERT_FALSE(r.refused);
    // The next run must report that it finished an earlier run exactly when a journal was there.
    EXPECT_EQ(r.finished_earlier_run, journal);
    EXPECT_FALSE(fs::exists(SwapJournalPath(folder())));
    int backups = 0;
    // Exactly one backup must exist, holding the original clinic tree and index, with no staging
    // folder left.
    for (const auto& e : fs::directory_iterator(vornelo())) {
      const std::string name = e.path().filename().string();
      EXPECT_EQ(name.find("staging"), std::string::npos) << name;
      if (name.find("_AnonymiseBak_") == std::string::npos) continue;
      ++backups;
      EXPECT_EQ(ReadTree(e.path() / "3501"), original);
      EXPECT_EQ(common::ReadFileText(e.path() / "PTdata.ind"), original_index);
    }
    EXPECT_EQ(backups, 1);
    EXPECT_TRUE(store::CheckStore(folder()).clean());
    PatientRecord rec;
    ASSERT_TRUE(store::LoadPatientRecord(folder(), 1, rec));
    EXPECT_NE(rec.national_id(), "A123456781");
    // The rebuilt index must find patient 1 by the new ID.
    EXPECT_EQ(store::FindPatientById(vornelo() / "PTdata.ind", rec.national_id()), 1);
  }
}

TEST(StaffPseudonymPass, RewritesEveryByteOfTheStaffFields) {
  store::NewVisit v = testing::SmallStoreVisit(1, 45000.5, false);
  v.header.set_doctor_name("歐陽大大夫"_b5);
  v.header.set_doctor_id("A123456789");
  v.header.set_pharmacist_name("司馬長長長"_b5);
  v.header.set_pharmacist_id("B223456789");
  std::vector<std::uint8_t> bytes;
  store::EncodeNewVisit(v, bytes);
  StaffPassResult r = StaffPseudonymPass(bytes, "D000000.000");
  ASSERT_EQ(r.problem, nullptr);
  ASSERT_EQ(r.rewrites.size(), 1u);
  // The header payload offset in the encoded visit, the same offset HeaderOffsets gives for a
  // file's first visit.
  const std::size_t header = 2 + 56 + 2;
  // Length byte, the text, then zeros to the end of each field: nothing of the old values.
  const std::string fields[] = {"秦立言"_b5, "U100000001", "秦守真"_b5, "U100000002"};
  for (int f = 0; f < 4; ++f) {
    // The four staff fields are 11 bytes each from offset 36. For example, field 2 starts at 36 +
    // 22 = 58, and the last ends at 79.
    const std::size_t at = header + 36 + static_cast<std::size_t>(f) * 11;
    EXPECT_EQ(bytes[at], fields[f].size());
    EXPECT_EQ(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at + 1),
                          bytes.begin() + static_cast<std::ptrdiff_t>(at + 1 + fields[f].size())),
              fields[f]);
    // Every byte after the new text up to the field's end must be zero, so no part of a longer old
    // value survives.
    for (std::size_t i = at + 1 + fields[f].size(); i < at + 11; ++i) EXPECT_EQ(bytes[i], 0) << i;
  }
  // The pass returns the real staff IDs it replaced.
  EXPECT_EQ(r.real_ids, (std::set<std::string>{"A123456789", "B223456789"}));
}

}  // namespace
}  // namespace hisconv::tools
