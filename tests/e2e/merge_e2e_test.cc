// End to end: one generated clinic converted with `hisconv convert` in two halves (the visits
// before a split day holding timed and untimed visits, and those from it on), joined with
// `hisconv merge` and installed with `hisconv merge --install`. The merged set must hold every
// visit of both halves exactly once, with chains that end at each patient's latest visit, the
// halves' day counts, each patient record from the right half and an index that finds every
// patient; the halves must stay as they were.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/roc_date.h"
#include "common/text.h"
#include "merge/merge_fixture.h"
#include "store/chart_file.h"
#include "store/day_link.h"
#include "store/patient_file.h"
#include "store/patient_index.h"
#include "support/run_hisconv.h"
#include "support/temp_dir.h"

namespace hisconv {
namespace {

namespace fs = std::filesystem;
using testing::RunHisconv;
using testing::TreeFiles;

constexpr char kCode[] = "3501230000";
constexpr char kNow[] = "2026-12-12T10:00:00";
constexpr char kToday[] = "1151212";

// What identifies a visit apart from where it is stored and how it is linked: patient,
// date-time, header (without the revisit bit, which depends on the chain), texts, diagnoses
// and order lines with their texts.
std::string Fingerprint(const store::VisitBlock& visit) {
  std::string f = std::to_string(visit.link()->patient_number()) + "|";
  double time = visit.link()->visit_time();
  f.append(reinterpret_cast<const char*>(&time), sizeof time);
  store::VisitHeader header = *visit.header();
  header.set_visit_flags(header.visit_flags() & ~store::VisitHeader::kFlagRevisit);
  f.append(header.bytes().begin(), header.bytes().end());
  std::map<int, std::string> texts;
  std::string entries;
  for (const store::VisitBlockEntry& b : visit.blocks) {
    if (const auto* text = std::get_if<std::string>(&b.payload)) texts[b.tag] = *text;
    if (const auto* d = std::get_if<store::DiagnosisEntry>(&b.payload)) {
      entries.append(d->bytes().begin(), d->bytes().end());
    }
    if (const auto* o = std::get_if<store::OrderLine>(&b.payload)) {
      entries.append(o->entry.bytes().begin(), o->entry.bytes().end());
      entries += o->text;
    }
  }
  for (int tag : {21, 20, 60}) f += "|" + texts[tag];
  return f + "|" + entries;
}

struct StoreVisits {
  std::map<std::string, int> fingerprints;      // multiset
  std::map<std::int32_t, double> latest;        // per patient
  std::map<std::int32_t, int> per_day;          // visits per day
  std::map<std::int32_t, int> untimed_per_day;  // of them at midnight (no card time)
};

StoreVisits ReadVisits(const fs::path& clinic) {
  StoreVisits out;
  for (const auto& [code, path] : store::ChartFiles(clinic)) {
    std::vector<std::uint8_t> bytes = common::ReadFileBytes(path);
    std::uint64_t offset = 0;
    while (offset < bytes.size()) {
      store::VisitBlock visit = store::ReadVisitBlock(bytes, offset);
      if (!visit.complete()) throw std::runtime_error(path.string() + ": " + visit.FaultText());
      ++out.fingerprints[Fingerprint(visit)];
      double time = visit.link()->visit_time();
      std::int32_t patient = visit.link()->patient_number();
      out.latest[patient] = std::max(out.latest[patient], time);
      auto day = static_cast<std::int32_t>(std::floor(time));
      ++out.per_day[day];
      if (time == day) ++out.untimed_per_day[day];
      offset = visit.end_offset;
    }
  }
  return out;
}

// The visits one multiset holds more often than the other, as "patient|" prefixes and counts
// (the whole fingerprints are binary and long); empty when the two are equal.
std::string Difference(const std::map<std::string, int>& a, const std::map<std::string, int>& b) {
  std::string text;
  int shown = 0;
  auto note = [&](const std::string& f, int n, const char* side) {
    if (++shown > 5) return;
    std::size_t bar = f.find('|');
    double time = 0;
    std::memcpy(&time, f.data() + bar + 1, sizeof time);
    text += std::string(side) + " patient " + f.substr(0, bar) + " at " + common::DateToRoc(time) +
            " x" + std::to_string(n) + "\n";
  };
  for (const auto& [f, n] : a) {
    auto it = b.find(f);
    int m = it == b.end() ? 0 : it->second;
    if (n != m) note(f, n - m, "first");
  }
  for (const auto& [f, n] : b) {
    if (a.count(f) == 0) note(f, n, "second");
  }
  return shown == 0 ? "" : std::to_string(shown) + " differences\n" + text;
}

std::int32_t Count(const store::DayLinkImage& days, std::int32_t day) {
  std::int64_t k = days.IndexOf(day);
  return k >= 1 && k < static_cast<std::int64_t>(days.size())
             ? days.record(static_cast<std::size_t>(k)).count()
             : 0;
}

// The bytes of a record apart from its checksum, its chain head and its note's place.
std::string RecordData(const store::PatientRecord& r) {
  std::string bytes(r.bytes().begin(), r.bytes().end());
  std::fill(bytes.begin(), bytes.begin() + 4, '\0');
  std::fill(bytes.begin() + 53, bytes.begin() + 61, '\0');
  std::fill(bytes.begin() + 265, bytes.end(), '\0');
  return bytes;
}

class MergeEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    auto r = RunHisconv({"sample", "--out", Source().string(), "--patients", "300", "--visits",
                         "6000", "--seed", "14", "--clinic-code", kCode, "--now", kNow, "--home",
                         Home().string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Every visit first, only to choose a split day holding timed and untimed visits. (The
    // merged set is not compared with it: separate conversion runs need not write identical
    // order lines.)
    fs::path whole = Convert(Home(), Source(), "before", "");
    StoreVisits all = ReadVisits(whole / "Vornelo" / kCode);
    for (const auto& [day, untimed] : all.untimed_per_day) {
      if (day > 45000 && all.per_day[day] > untimed) {
        split_ = common::DateToRoc(day);
        split_day_ = day;
        break;
      }
    }
    ASSERT_FALSE(split_.empty());
    fs::rename(whole, dir_->path() / "whole");
    past_ = new fs::path(Convert(Home(), Source(), "before", split_));
    recent_ = new fs::path(Convert(Home(), Source(), "after", split_));
    past_files_ = new std::map<std::string, std::string>(TreeFiles(*past_));
    recent_files_ = new std::map<std::string, std::string>(TreeFiles(*recent_));
  }
  static void TearDownTestSuite() {
    delete past_;
    delete recent_;
    delete past_files_;
    delete recent_files_;
    delete dir_;
  }

  static fs::path Home() { return dir_->path() / "h"; }
  static fs::path Source() { return dir_->path() / "s"; }
  static fs::path Output() { return Home() / "VVV" / kCode / kToday; }
  static fs::path Clinic(const fs::path& set) { return set / "Vornelo" / kCode; }

  // Runs the whole conversion in `mode` with `split`; returns the output folder it names.
  static fs::path Convert(const fs::path& home, const fs::path& source, const std::string& mode,
                          const std::string& split) {
    auto r = RunHisconv({"convert", "--home", home.string(), "--source", source.string(), "--now",
                         kNow, "--split-date", split, "--mode", mode});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string label = "output folder ";
    std::size_t at = r.out.find(label);
    EXPECT_NE(at, std::string::npos) << r.out;
    std::size_t end = r.out.find('\n', at);
    return fs::path(r.out.substr(at + label.size(), end - at - label.size())).parent_path();
  }

  static testing::CommandResult Merge(const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"merge", "--home", Home().string(), "--now", kNow};
    args.insert(args.end(), more.begin(), more.end());
    return RunHisconv(args);
  }

  static testing::TempDir* dir_;
  static std::string split_;
  static std::int32_t split_day_;
  static fs::path* past_;
  static fs::path* recent_;
  static std::map<std::string, std::string>* past_files_;
  static std::map<std::string, std::string>* recent_files_;
};

testing::TempDir* MergeEndToEnd::dir_ = nullptr;
std::string MergeEndToEnd::split_;
std::int32_t MergeEndToEnd::split_day_ = 0;
fs::path* MergeEndToEnd::past_ = nullptr;
fs::path* MergeEndToEnd::recent_ = nullptr;
std::map<std::string, std::string>* MergeEndToEnd::past_files_ = nullptr;
std::map<std::string, std::string>* MergeEndToEnd::recent_files_ = nullptr;

TEST_F(MergeEndToEnd, HoldsEveryVisitOfBothHalvesOnceAndInstallsTwice) {
  fs::path report = dir_->path() / "merge.json";
  auto r =
      Merge({"--old", past_->string(), "--new", recent_->string(), "--report", report.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("merge: complete"), std::string::npos) << r.out;
  EXPECT_NE(common::ReadFileText(report).find("\"complete\":true"), std::string::npos);
  fs::path merged = Clinic(Output());
  auto check = RunHisconv({"check", merged.string()});
  EXPECT_EQ(check.exit_code, 0) << check.out;

  // Every visit of both halves, once.
  StoreVisits past = ReadVisits(Clinic(*past_));
  StoreVisits recent = ReadVisits(Clinic(*recent_));
  StoreVisits out = ReadVisits(merged);
  std::map<std::string, int> both = past.fingerprints;
  for (const auto& [f, n] : recent.fingerprints) both[f] += n;
  EXPECT_EQ(Difference(out.fingerprints, both), "");
  ASSERT_GT(past.per_day.size(), 0u);
  ASSERT_GT(recent.per_day.count(split_day_), 0u);

  // Each head is the patient's latest visit.
  std::map<std::int32_t, std::string> ids;
  for (const auto& [patient, latest] : out.latest) {
    store::PatientRecord record;
    ASSERT_TRUE(store::LoadPatientRecord(merged, patient, record)) << patient;
    store::ChartReader reader(merged);
    store::VisitBlock head = reader.ReadVisit(record.last_visit());
    ASSERT_TRUE(head.complete()) << patient;
    EXPECT_EQ(head.link()->visit_time(), latest) << patient;
  }

  // The day counts are the halves' together.
  store::DayLinkImage days = store::DayLinkImage::Load(merged / "DayLink.Dat");
  store::DayLinkImage past_days = store::DayLinkImage::Load(Clinic(*past_) / "DayLink.Dat");
  store::DayLinkImage recent_days = store::DayLinkImage::Load(Clinic(*recent_) / "DayLink.Dat");
  for (std::int32_t day = days.base_day();
       day < days.base_day() + static_cast<std::int32_t>(days.size()) - 1; ++day) {
    EXPECT_EQ(Count(days, day), Count(past_days, day) + Count(recent_days, day)) << day;
  }

  // Records: the recent half's for every number it uses, the past half's for the others; the
  // index finds every patient by ID.
  fs::path index = store::PatientIndexPath(Output());
  std::int32_t last = store::LastPatientNumber(merged);
  for (std::int32_t n = 1; n <= last; ++n) {
    store::PatientRecord m, p, q;
    std::string m_note, p_note, q_note;
    if (!store::LoadPatientRecordWithNote(merged, n, m, m_note)) continue;
    bool in_recent = store::LoadPatientRecordWithNote(Clinic(*recent_), n, q, q_note);
    if (!in_recent) {
      ASSERT_TRUE(store::LoadPatientRecordWithNote(Clinic(*past_), n, p, p_note));
    }
    EXPECT_EQ(RecordData(m), RecordData(in_recent ? q : p)) << n;
    EXPECT_EQ(m_note, in_recent ? q_note : p_note) << n;
    std::string id(common::Trim(m.national_id()));
    if (id.empty()) continue;
    std::int32_t found = store::FindPatientById(index, id);
    store::PatientRecord f;
    ASSERT_TRUE(store::LoadPatientRecord(merged, found, f)) << id;
    EXPECT_TRUE(common::EqualsIgnoreCase(common::Trim(f.national_id()), id)) << n;
  }

  EXPECT_EQ(TreeFiles(*past_), *past_files_);
  EXPECT_EQ(TreeFiles(*recent_), *recent_files_);

  // Installed twice over a clinic that runs the past half: two backups, the first the tree
  // the clinic ran, and the clinic folder the merged one, file for file.
  fs::path live = dir_->path() / "live";
  r = RunHisconv({"apply", "--home", Home().string(), "--source", Source().string(), "--now", kNow,
                  "--mode", "before", "--install-root", live.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto original = TreeFiles(live);
  original.erase("hisconv.lock");
  for (int i = 0; i < 2; ++i) {
    r = Merge({"--install", "--out", Output().string(), "--install-root", live.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  }
  std::vector<fs::path> backups;
  for (const auto& entry : fs::directory_iterator(live)) {
    if (entry.path().filename().string().rfind("KestroVorneloBak_", 0) == 0) {
      backups.push_back(entry.path());
    }
  }
  std::sort(backups.begin(), backups.end());
  ASSERT_EQ(backups.size(), 2u);
  auto first = TreeFiles(backups[0]);
  EXPECT_EQ(first, original);
  EXPECT_EQ(TreeFiles(Clinic(live)), TreeFiles(merged));
}

TEST_F(MergeEndToEnd, RefusesBadInputAndLeavesNoOutput) {
  // A clinic of another code, converted with the same split.
  fs::path other_home = dir_->path() / "other";
  auto r = RunHisconv({"sample", "--out", (dir_->path() / "os").string(), "--patients", "20",
                       "--visits", "200", "--clinic-code", "3501239999", "--now", kNow});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  fs::path other_past = Convert(other_home, dir_->path() / "os", "before", split_);

  struct Case {
    std::string_view name;
    std::vector<std::string> args;
    std::string message;  // UTF-8, on stderr
  };
  const Case cases[] = {
      {"different clinics",
       {"--old", other_past.string(), "--new", recent_->string()},
       "錯誤:新舊病歷資料夾必定為同一個診所且都要指定資料夾"},
      {"swapped sets",
       {"--old", recent_->string(), "--new", past_->string()},
       "錯誤:舊病歷資料夾有切割日期當日或之後的門診:"},
      {"an unconverted folder",
       {"--old", past_->string(), "--new", Source().string()},
       "錯誤:找不到檔案:"},
      {"output inside an input",
       {"--old", past_->string(), "--new", recent_->string(), "--out",
        (*past_ / "merged").string()},
       "錯誤:融合後資料夾不可是、包含或位於新舊病歷資料夾:"},
  };
  fs::remove_all(Output());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r = Merge(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("merge: refused"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(Output()));
    EXPECT_FALSE(fs::exists(Home() / "VVV" / "3501239999"));
    EXPECT_FALSE(fs::exists(*past_ / "merged"));
  }
  EXPECT_EQ(TreeFiles(*past_), *past_files_);
  EXPECT_EQ(TreeFiles(*recent_), *recent_files_);

  r = Merge({"--install", "--out", Output().string(), "--install-root",
             (dir_->path() / "live2").string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("錯誤:融合後資料夾不是完整的融合結果,不能套用:"), std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace hisconv
