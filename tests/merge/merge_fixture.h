#ifndef HISCONV_TESTS_MERGE_MERGE_FIXTURE_H_
#define HISCONV_TESTS_MERGE_MERGE_FIXTURE_H_

// Small converted data sets for the merge, written with the store's own writers and linked as
// the chart conversion links visits: Kestro (KESTRO.INI, OPD.mdb, PERSONAL.mdb), Vornelo
// (Vornelo.INI, the clinic folder with its patients, chart files, DayLink.Dat, MEMBER.SCR and
// any extra files). The files that the merge only copies carry the set's label, so tests see
// which set a file came from. Texts are cp950. MergeScene holds two such sets split at kSplit,
// the output folder and the front end of one merge.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/files.h"
#include "common/roc_date.h"
#include "common/text.h"
#include "merge/chart_merge.h"
#include "store/chart_file.h"
#include "store/day_link.h"
#include "store/patient_file.h"
#include "store/random_file.h"
#include "support/recording_ui_port.h"
#include "support/temp_dir.h"

namespace hisconv::testing {

inline constexpr char kMergeCode[] = "3501200000";

struct SetPatient {
  std::int32_t number = 0;
  std::string id;
  std::string name;
  double birth = 0;
  std::string note;
  std::string telephone;
};

struct SetVisit {
  std::int32_t patient = 0;
  double time = 0;
  // The blocks after tags 1 and 2; empty: a complaint, one diagnosis and one order line.
  std::vector<store::VisitBlockEntry> body;
};

class DataSetFixture {
 public:
  DataSetFixture(std::filesystem::path set_root, std::string set_label)
      : root(std::move(set_root)), label(std::move(set_label)) {}

  std::filesystem::path root;
  std::string label;
  std::string code = kMergeCode;
  std::optional<std::string> split_date;  // 切割日期; unset: the key is left out
  std::int32_t opening_day = 45000;       // the date index covers opening_day … today + 1
  std::int32_t today = 45100;
  std::uint64_t chart_limit = 6'000'000;
  bool lower_case_names = false;  // every file and folder name the system spells, in lower case
  std::vector<SetPatient> patients;
  std::vector<SetVisit> visits;                     // written in this order
  std::map<std::string, std::string> clinic_files;  // extra files, relative to the clinic folder

  std::filesystem::path ClinicFolder() const { return root / Name("Vornelo") / code; }
  std::string Name(std::string_view name) const {
    std::string n(name);
    if (lower_case_names) {
      for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return n;
  }

  // The default body of a visit: its complaint names the set, the patient and the time.
  std::vector<store::VisitBlockEntry> DefaultBody(std::int32_t patient, double time) const {
    store::DiagnosisEntry d;
    d.set_name(common::Utf8ToCp950("急性鼻咽炎"));
    d.set_code("J00");
    d.set_origin(6);
    store::OrderEntry o;
    o.set_code("A012345100");
    o.set_usage("TID");
    o.set_class_word(0x002);
    o.set_visit_time(time);
    return {{store::kTagComplaint, 0, ComplaintOf(patient, time)},
            {store::kTagDiagnosis, 0, d},
            {store::kTagOrder, 0, store::OrderLine{o, ""}}};
  }
  std::string ComplaintOf(std::int32_t patient, double time) const {
    return label + " " + std::to_string(patient) + " " + std::to_string(time);
  }

  // Writes the set; returns where each visit went, in the order of `visits`.
  std::vector<store::VisitRef> Write() {
    const std::filesystem::path clinic = ClinicFolder();
    common::CreateFolders(clinic);
    common::CreateFolders(root / Name("Kestro"));
    std::string ini = "[System]\r\n" + common::Utf8ToCp950("診所名稱=測試診所") + label + "\r\n" +
                      common::Utf8ToCp950("診所健保代碼=") + code + "\r\n";
    if (split_date) ini += common::Utf8ToCp950("切割日期=") + *split_date + "\r\n";
    WriteFile(root / Name("Kestro") / Name("KESTRO.INI"), ini);
    WriteFile(root / Name("Kestro") / Name("OPD.mdb"), "opd " + label);
    WriteFile(root / Name("Kestro") / Name("PERSONAL.mdb"), "personal " + label);
    WriteFile(root / Name("Vornelo") / Name("Vornelo.INI"), "[Vornelo]\r\nSet=" + label + "\r\n");
    WriteFile(clinic / Name("MEMBER.SCR"), "member " + label);
    for (const auto& [name, bytes] : clinic_files) WriteFile(clinic / name, bytes);

    std::vector<store::VisitRef> refs;
    std::map<std::int32_t, store::VisitRef> heads;
    std::map<std::int32_t, std::int32_t> first_days;
    store::DayLinkImage days = store::DayLinkImage::ForConversion(opening_day, today);
    store::ChartWriter writer = store::ChartWriter::CreateNew(clinic, 0, chart_limit);
    for (const SetVisit& v : visits) {
      store::VisitRef at = writer.position();
      store::VisitLinkBlock link = store::VisitLinkBlock::New();
      link.set_patient_number(v.patient);
      link.set_visit_time(v.time);
      link.set_previous_visit(heads[v.patient]);
      std::optional<store::VisitRef> same_day = days.LinkVisit(v.time, at);
      if (!same_day) throw std::logic_error("fixture visit outside its date index");
      link.set_previous_same_day(*same_day);
      store::VisitHeader header;
      header.set_patient_number(v.patient);
      header.set_sequence_mark("0001");
      header.set_visit_time(v.time);
      header.set_case_type("01");
      std::uint16_t flags = store::VisitHeader::kFlagsAsWritten;
      const auto day = static_cast<std::int32_t>(std::floor(v.time));
      auto first = first_days.find(v.patient);
      if (first != first_days.end() && first->second < day) {
        flags |= store::VisitHeader::kFlagRevisit;
      }
      if (first == first_days.end() || day < first->second) first_days[v.patient] = day;
      header.set_visit_flags(flags);
      std::vector<store::VisitBlockEntry> blocks = {{store::kTagLink, 0, link},
                                                    {store::kTagHeader, 0, header}};
      std::vector<store::VisitBlockEntry> body =
          v.body.empty() ? DefaultBody(v.patient, v.time) : v.body;
      blocks.insert(blocks.end(), body.begin(), body.end());
      refs.push_back(writer.AppendBlocks(blocks));
      heads[v.patient] = at;
    }
    writer.Close();
    days.set_end_of_store(writer.position());
    days.Save(clinic / "DayLink.Dat");

    store::PatientFileSet set(clinic);
    for (const SetPatient& p : patients) {
      store::PatientRecord r;
      r.set_number(p.number);
      r.set_national_id(p.id);
      r.set_name(p.name);
      r.set_birth_date(p.birth);
      r.set_telephone(p.telephone);
      r.set_sex('F');
      r.set_last_visit(heads[p.number]);
      set.Save(r, p.note);
    }
    set.Flush();
    if (lower_case_names) {
      for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
               {"DayLink.Dat", "daylink.dat"}, {"PtData.000", "ptdata.000"}, {"CHART", "chart"}}) {
        std::error_code ec;
        std::filesystem::rename(clinic / from, clinic / to, ec);
      }
    }
    return refs;
  }
};

// Every regular file below `root`: relative path -> bytes.
inline std::map<std::string, std::string> TreeFiles(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  if (!std::filesystem::exists(root, ec)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    files[entry.path().lexically_relative(root).generic_string()] =
        common::ReadFileText(entry.path());
  }
  return files;
}

// Writes `bytes` at `offset` of `file`, in place.
inline void PatchFile(const std::filesystem::path& file, std::uint64_t offset,
                      const std::vector<std::uint8_t>& bytes) {
  store::RandomFile f(file, store::RandomFile::Mode::kUpdate);
  f.WriteAt(offset, bytes);
  f.Close();
}

// Points the previous-visit link of the visit at `ref` to `to`.
inline void PatchPreviousVisit(const std::filesystem::path& clinic, store::VisitRef ref,
                               store::VisitRef to) {
  std::vector<std::uint8_t> bytes(8);
  common::PutI32Le(bytes, 0, to.file_code);
  common::PutI32Le(bytes, 4, to.position);
  PatchFile(
      store::ChartFilePath(clinic, ref.file_code),
      static_cast<std::uint64_t>(ref.position) - 1 + 2 + store::VisitLinkBlock::kPreviousFileCode,
      bytes);
}

// A visit as read back: its link, header and the texts and entries of its body.
struct ReadBack {
  store::VisitRef ref;
  store::VisitBlock visit;
  double time() const { return visit.link()->visit_time(); }
  std::uint16_t flags() const { return visit.header()->visit_flags(); }
  std::string complaint() const {
    const std::string* c = visit.complaint();
    return c == nullptr ? std::string() : *c;
  }
};

// The chain from `head` (patient chain, or day chain with `same_day`).
inline std::vector<ReadBack> Chain(const std::filesystem::path& clinic, store::VisitRef head,
                                   bool same_day = false) {
  std::vector<ReadBack> chain;
  store::ChartReader reader(clinic);
  auto collect = [&](store::VisitRef ref, const store::VisitBlock& visit) {
    chain.push_back({ref, visit});
    return true;
  };
  store::ChainEnd end = same_day ? store::WalkDayChain(reader, head, collect)
                                 : store::WalkPatientChain(reader, head, collect);
  if (!end.fault.empty()) throw std::logic_error(end.fault);
  return chain;
}

inline constexpr std::int32_t kSplit = 45050;  // 2023-05-04

inline std::string Roc(double day) { return common::DateToRoc(day); }

// Two data sets split at kSplit, the output and the front end of one merge.
struct MergeScene {
  MergeScene() : clock_(45101.4), past_(dir_ / "past", "past"), recent_(dir_ / "recent", "recent") {
    past_.split_date = Roc(kSplit);
    past_.today = kSplit - 1;
    recent_.split_date = Roc(kSplit);
  }

  std::filesystem::path Output() const { return dir_ / "VVV" / "merged"; }
  std::filesystem::path OutClinic() const { return Output() / "Vornelo" / kMergeCode; }

  merge::MergeReport Merge(std::function<void(std::int64_t)> after_copy = {}) {
    merge::MergeRequest request;
    request.past_root = past_.root;
    request.recent_root = recent_.root;
    request.output = Output();
    request.install_root = dir_ / "live";
    request.after_copy = std::move(after_copy);
    return merge::MergeDataSets(request, clock_, ui_, stop_);
  }

  // The sets of most tests: patients 1 and 2 in both, 3 and 4 only in the past (below the
  // recent set's last number), 9 only in the past (above it), 5 only in the recent set. The
  // recent set is written with lower-case names and its visits out of date order.
  void SetUpMainSets() {
    using namespace hisconv::literals;
    const std::string wang = "王一"_b5;
    const std::string chen = "陳二"_b5;
    past_.patients = {{1, "A100000001", wang, 20000, "past note", ""},
                      {2, "B200000002", chen, 21000, "", ""},
                      {3, "C300000003", "C"_b5, 22000, "", ""},
                      {4, "D400000004", "D"_b5, 23000, "", ""},
                      {9, "E900000009", "E"_b5, 24000, "", ""}};
    past_.visits = {
        {1, 45010.4, {}}, {2, 45020.3, {}}, {4, 45025.5, {}}, {1, 45030.5, {}}, {9, 45040.1, {}}};
    past_.clinic_files = {{"INSUdata/TOTFA_11202.XML", "past feb"},
                          {"INSUdata/TOTFA_11203.XML", "past mar"},
                          {"Paper/a.jpg", "past a"}};
    recent_.lower_case_names = true;
    recent_.patients = {{1, "A100000001", wang, 20000, std::string(150, 'n'), "0912"},
                        {2, "B299999999", chen, 21000, "", ""},
                        {5, "F500000005", "F"_b5, 25000, "", ""}};
    store::ItemBlock item;
    item.set_name("紅疹"_b5);
    item.set_code(12);
    store::OrderEntry order;
    order.set_code("R001");
    order.set_class_word(0x210);
    recent_.visits = {{1, 45060.7, {}},
                      {2, 45050.4, {}},
                      {1, kSplit + 0.0, {}},
                      {5,
                       45055.2,
                       {{store::kTagItem, 0, item},
                        {store::kTagComplaint, 0, std::string("cc")},
                        {store::kTagText20, 0, std::string("t20")},
                        {store::kTagText60, 0, std::string("t60")},
                        {store::kTagOrder, 0, store::OrderLine{order, "<醫院>台大</醫院>"_b5}}}},
                      {5, 45070.1, {}}};
    recent_.clinic_files = {{"insudata/totfa_11203.xml", "recent mar"},
                            {"insudata/notes.txt", "not a claim"},
                            {"paper/b.jpg", "recent b"},
                            {"paper/sub/c.jpg", "recent c"}};
  }
  void WriteMainSets() {
    SetUpMainSets();
    past_.Write();
    recent_.Write();
  }

  store::PatientRecord Record(const std::filesystem::path& clinic, std::int32_t n,
                              std::string* note = nullptr) {
    store::PatientRecord r;
    std::string ignored;
    EXPECT_TRUE(store::LoadPatientRecordWithNote(clinic, n, r, note ? *note : ignored)) << n;
    return r;
  }

  TempDir dir_;
  common::FixedClock clock_;
  RecordingUiPort ui_;
  std::atomic<bool> stop_{false};
  DataSetFixture past_;
  DataSetFixture recent_;
};

}  // namespace hisconv::testing

#endif  // HISCONV_TESTS_MERGE_MERGE_FIXTURE_H_
