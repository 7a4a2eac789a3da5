#include "merge/chart_merge.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/completion_mark.h"
#include "common/date_time.h"
#include "common/error.h"
#include "common/exclusive_lock.h"
#include "common/files.h"
#include "common/ini_file.h"
#include "common/roc_date.h"
#include "common/text.h"
#include "merge/messages.h"
#include "merge/set_folders.h"
#include "merge/visit_copy.h"
#include "store/chart_file.h"
#include "store/day_link.h"
#include "store/patient_file.h"
#include "store/patient_index.h"
#include "store/random_file.h"
#include "store/store_check.h"

namespace hisconv::merge {

namespace fs = std::filesystem;
using namespace hisconv::literals;

std::optional<DataSetIdentity> ReadDataSetIdentity(const fs::path& root) {
  std::optional<fs::path> ini = common::ResolveIgnoreCase(root, "Kestro/KESTRO.INI");
  std::error_code ec;
  if (!ini || !fs::is_regular_file(*ini, ec)) return std::nullopt;
  common::IniFile file = common::IniFile::Load(*ini);
  DataSetIdentity identity;
  identity.clinic_name = common::Trim(file.ReadString("System", "診所名稱"_b5, ""));
  identity.clinic_code = common::Trim(file.ReadString("System", "診所健保代碼"_b5, ""));
  identity.split_date = common::Trim(file.ReadString("System", "切割日期"_b5, ""));
  identity.split_day = common::RocToDate(identity.split_date);
  return identity;
}

namespace {

// Numbers and visit places in the texts shown to the user.
std::string Num(std::int64_t n) { return std::to_string(n); }
std::string RefText(store::VisitRef ref) { return Num(ref.file_code) + "/" + Num(ref.position); }

std::uint64_t Key(store::VisitRef ref) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(ref.file_code)) << 32) |
         static_cast<std::uint32_t>(ref.position);
}

// One input data set as the merge reads it.
struct InputSet {
  fs::path root;
  DataSetIdentity identity;
  fs::path clinic_folder;  // Vornelo/<code>, as spelled on disk
  std::optional<store::DayLinkImage> day_link;
};

// A recent visit chosen for copying.
struct PlannedVisit {
  double time = 0;  // link block date-time
  store::VisitRef ref;
  std::int32_t patient = 0;
};

// A patient's state in the merged set while visits are copied.
struct MergedPatient {
  store::VisitRef head;        // the chain head in the merged set
  bool has_visit = false;      // the merged chain holds a visit already
  std::int32_t first_day = 0;  // the day of its earliest visit, when known
  bool first_day_known = false;
};

// Reads the link blocks of recent visits for the walks along the patient chains: one small read
// per visit, the whole visit only when it does not start with its link block.
class LinkReader {
 public:
  LinkReader(const fs::path& clinic_folder, store::ChartReader& whole)
      : paths_(store::ChartFiles(clinic_folder)), whole_(whole) {}

  // The link block of the visit at `ref`; nullopt with `fault` (UTF-8) when it cannot be read.
  std::optional<store::VisitLinkBlock> Read(store::VisitRef ref, std::string& fault) {
    if (store::RandomFile* file = Open(ref.file_code); file != nullptr && ref.position > 0) {
      std::array<std::uint8_t, 2 + store::VisitLinkBlock::kSize> bytes;
      std::size_t n = file->ReadAt(static_cast<std::uint64_t>(ref.position) - 1, bytes);
      if (n == bytes.size() && common::GetU16Le(bytes, 0) == store::kTagLink) {
        return store::VisitLinkBlock(common::ByteSpan(bytes).subspan(2));
      }
    }
    store::VisitBlock visit = whole_.ReadVisit(ref);
    if (const store::VisitLinkBlock* link = visit.link()) return *link;
    fault = visit.complete() ? "the visit has no link block" : visit.FaultText();
    return std::nullopt;
  }

 private:
  store::RandomFile* Open(store::FileCode code) {
    auto it = open_.find(code);
    if (it == open_.end()) {
      auto path = paths_.find(code);
      std::optional<store::RandomFile> file;
      if (path != paths_.end()) file.emplace(path->second, store::RandomFile::Mode::kRead);
      it = open_.emplace(code, std::move(file)).first;
    }
    return it->second ? &*it->second : nullptr;
  }

  std::map<store::FileCode, fs::path> paths_;
  std::map<store::FileCode, std::optional<store::RandomFile>> open_;
  store::ChartReader& whole_;
};

// Removes the scratch folder unless the run handed it over.
class ScratchGuard {
 public:
  explicit ScratchGuard(fs::path folder) : folder_(std::move(folder)) {}
  ~ScratchGuard() {
    if (folder_.empty()) return;
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  ScratchGuard(const ScratchGuard&) = delete;
  ScratchGuard& operator=(const ScratchGuard&) = delete;
  void Release() { folder_.clear(); }

 private:
  fs::path folder_;
};

class ChartMerge {
 public:
  ChartMerge(const MergeRequest& request, const common::Clock& clock, common::UiPort& ui,
             const std::atomic<bool>& stop)
      : request_(request), clock_(clock), ui_(ui), stop_(stop) {
    past_.root = request.past_root;
    recent_.root = request.recent_root;
  }

  MergeReport Run() {
    report_.output = request_.output;
    if (!Preflight()) return std::move(report_);
    Build();
    return std::move(report_);
  }

 private:
  bool Refuse(std::string message) { return RefuseWith(ui_, report_, std::move(message)); }

  // ---- Preflight: every check before anything is written. ----

  bool Preflight() {
    if (request_.output.empty()) return Refuse("錯誤:沒有指定融合後資料夾"_b5);
    for (InputSet* set : {&recent_, &past_}) {
      std::optional<DataSetIdentity> identity = ReadDataSetIdentity(set->root);
      if (!identity) return RefuseMissing(set->root / "Kestro" / "KESTRO.INI");
      set->identity = *identity;
    }
    report_.past = past_.identity;
    report_.recent = recent_.identity;
    if (past_.identity.clinic_code != recent_.identity.clinic_code ||
        recent_.identity.clinic_code.empty()) {
      return Refuse("錯誤:新舊病歷資料夾必定為同一個診所且都要指定資料夾"_b5);
    }
    if (past_.identity.split_day == 0) return Refuse("錯誤:舊病歷資料夾未含切割日期註記"_b5);
    if (recent_.identity.split_day == 0) return Refuse("錯誤:新病歷資料夾未含切割日期註記"_b5);
    if (recent_.identity.split_day > past_.identity.split_day) {
      return Refuse("錯誤:新病歷資料切割日期比舊病歷資料切割日期大,中間日期會遺漏"_b5);
    }
    if (!FindInputFiles()) return false;
    if (!CheckOutputPlace()) return false;
    for (InputSet* set : {&past_, &recent_}) {
      set->day_link = store::DayLinkImage::Load(store::DayLinkPath(set->clinic_folder));
    }
    recent_reader_.emplace(recent_.clinic_folder);
    link_reader_.emplace(recent_.clinic_folder, *recent_reader_);
    if (!CheckDatesAgreeWithSplits()) return false;
    CompareOverlapDays();
    if (!ComparePatients()) return false;
    return LockAndCheckOutput();
  }

  bool RefuseMissing(const fs::path& path) {
    return Refuse("錯誤:找不到檔案:"_b5 + ShownPath(path));
  }

  // The file `relative` below `base` in any letter case; refuses naming it when missing.
  bool Require(const fs::path& base, std::string_view relative, bool folder, fs::path* found) {
    std::optional<fs::path> path = common::ResolveIgnoreCase(base, relative);
    std::error_code ec;
    if (!path || (folder ? !fs::is_directory(*path, ec) : !fs::is_regular_file(*path, ec))) {
      fs::path named = base / fs::path(std::string(relative));
      return Refuse((folder ? "錯誤:找不到資料夾:"_b5 : "錯誤:找不到檔案:"_b5) + ShownPath(named));
    }
    if (found != nullptr) *found = *path;
    return true;
  }

  bool FindInputFiles() {
    const std::string code = common::Cp950ToUtf8(recent_.identity.clinic_code);
    for (InputSet* set : {&recent_, &past_}) {
      // The code names one entry of the Vornelo folder, never a path of several parts.
      fs::path vornelo;
      if (!Require(set->root, "Vornelo", true, &vornelo)) return false;
      std::optional<fs::path> clinic = common::FindEntryIgnoreCase(vornelo, code);
      std::error_code ec;
      if (!clinic || !fs::is_directory(*clinic, ec)) {
        return Refuse("錯誤:找不到資料夾:"_b5 + ShownPath(vornelo / code));
      }
      set->clinic_folder = *clinic;
      if (!Require(set->clinic_folder, "DayLink.Dat", false, nullptr)) return false;
      if (!Require(set->clinic_folder, "CHART", true, nullptr)) return false;
    }
    for (std::string_view name : {"Kestro/OPD.mdb", "Kestro/PERSONAL.mdb"}) {
      if (!Require(recent_.root, name, false, nullptr)) return false;
    }
    return Require(recent_.clinic_folder, "MEMBER.SCR", false, nullptr);
  }

  bool CheckOutputPlace() {
    const fs::path& out = request_.output;
    for (const InputSet* set : {&past_, &recent_}) {
      if (IsSameOrWithin(out, set->root) || IsSameOrWithin(set->root, out)) {
        return Refuse("錯誤:融合後資料夾不可是、包含或位於新舊病歷資料夾:"_b5 + ShownPath(out));
      }
    }
    const fs::path& install = request_.install_root;
    if (!install.empty() && (IsSameOrWithin(out, install) || IsSameOrWithin(install, out))) {
      return Refuse("錯誤:融合後資料夾不可是、包含或位於套用目錄:"_b5 + ShownPath(out));
    }
    return true;
  }

  // A past set holds the visits before its split, a recent set those from its split on; a date
  // index that says otherwise belongs to sets that are swapped or were not split there.
  bool CheckDatesAgreeWithSplits() {
    const store::DayLinkImage& past = *past_.day_link;
    std::int64_t size = static_cast<std::int64_t>(past.size());
    for (std::int64_t k = std::max<std::int64_t>(1, past.IndexOf(past_.identity.split_day));
         k < size; ++k) {
      if (past.record(static_cast<std::size_t>(k)).count() != 0) {
        return Refuse("錯誤:舊病歷資料夾有切割日期當日或之後的門診:"_b5 +
                      common::DateToRoc(DayOf(past, k)) + ",新舊病歷資料夾可能放反了"_b5);
      }
    }
    const store::DayLinkImage& recent = *recent_.day_link;
    std::int64_t end = std::min<std::int64_t>(static_cast<std::int64_t>(recent.size()),
                                              recent.IndexOf(recent_.identity.split_day));
    for (std::int64_t k = 1; k < end; ++k) {
      if (recent.record(static_cast<std::size_t>(k)).count() != 0) {
        return Refuse("錯誤:新病歷資料夾有切割日期之前的門診:"_b5 +
                      common::DateToRoc(DayOf(recent, k)) + ",新舊病歷資料夾可能放反了"_b5);
      }
    }
    return true;
  }

  static double DayOf(const store::DayLinkImage& image, std::int64_t k) {
    return static_cast<double>(image.base_day() + k - 1);
  }

  static std::int32_t CountOn(const store::DayLinkImage& image, double day) {
    std::int64_t k = image.IndexOf(day);
    if (k < 1 || k >= static_cast<std::int64_t>(image.size())) return 0;
    return image.record(static_cast<std::size_t>(k)).count();
  }

  // Days that both sets cover (the recent split lies before the past one) take the past set's
  // visits; where the counts differ, one of the sets was converted while the day was not over.
  void CompareOverlapDays() {
    for (double day = recent_.identity.split_day; day < past_.identity.split_day; day += 1) {
      std::int32_t past = CountOn(*past_.day_link, day);
      std::int32_t recent = CountOn(*recent_.day_link, day);
      if (past == recent) continue;
      report_.overlap_days_differing.push_back(static_cast<std::int32_t>(day));
      ui_.Log("重疊日期門診數不同:"_b5 + common::DateToRoc(day) + " 舊:"_b5 + Num(past) +
              " 新:"_b5 + Num(recent));
    }
  }

  // Patients are matched by number. A number that names another person in the two sets (the
  // source table was packed and renumbered) would graft one patient's past onto a stranger.
  bool ComparePatients() {
    recent_patients_.emplace(recent_.clinic_folder);
    past_patients_.emplace(past_.clinic_folder);
    report_.last_patient = store::LastPatientNumber(recent_.clinic_folder);
    std::int64_t conflicts = 0;
    store::PatientRecord recent;
    store::PatientRecord past;
    for (std::int32_t n = 1; n <= report_.last_patient; ++n) {
      if (!recent_patients_->Load(n, recent) || !past_patients_->Load(n, past)) continue;
      std::string recent_id = common::ToUpperAscii(common::Trim(recent.national_id()));
      std::string past_id = common::ToUpperAscii(common::Trim(past.national_id()));
      if (recent_id == past_id) continue;
      bool same_name = common::Trim(recent.name()) == common::Trim(past.name());
      bool same_birth = std::floor(recent.birth_date()) == std::floor(past.birth_date());
      if (same_name && same_birth) {
        ++report_.id_changes;
        ui_.Log("身分證號變更:"_b5 + Num(n) + " " + past_id + "->" + recent_id);
        continue;
      }
      ++conflicts;
      ui_.Log("病歷號不同人:"_b5 + Num(n) + " 舊:"_b5 + PersonText(past) + " 新:"_b5 +
              PersonText(recent));
    }
    if (conflicts > 0) {
      return Refuse("錯誤:新舊病歷資料夾有"_b5 + Num(conflicts) + "個病歷號是不同的人,不能融合"_b5);
    }
    return true;
  }

  static std::string PersonText(const store::PatientRecord& r) {
    std::string birth = r.birth_date() == 0 ? "-" : common::DateToRoc(r.birth_date());
    return std::string(common::Trim(r.national_id())) + " " + std::string(common::Trim(r.name())) +
           " " + birth;
  }

  bool LockAndCheckOutput() {
    output_ = SettledPath(request_.output);
    fs::path parent = output_.parent_path();
    std::string held_by;
    lock_ = LockFolder(parent, "merge into " + output_.string(), held_by);
    if (!lock_) return Refuse("錯誤:融合後資料夾正在被另一個工作使用:"_b5 + held_by);
    std::error_code ec;
    fs::file_status status = fs::symlink_status(output_, ec);
    if (fs::exists(status) && !fs::is_directory(status)) {
      return Refuse("錯誤:融合後資料夾不是資料夾:"_b5 + ShownPath(output_));
    }
    if (fs::exists(status) && HoldsFiles(output_) &&
        !common::CheckCompletionMark(output_, kMergeMarkKind).complete) {
      return Refuse("錯誤:融合後資料夾已有其他資料:"_b5 + ShownPath(output_));
    }
    scratch_ = parent / (output_.filename().string() + ".merging");
    parked_ = parent / (output_.filename().string() + ".replaced");
    return true;
  }

  // ---- Build: the merged set in the scratch folder, then into place. ----

  void Build() {
    // Leftovers of a run that was killed are ours to clear: the lock is held.
    RemoveTree(scratch_);
    RemoveTree(parked_);
    ScratchGuard guard(scratch_);

    ui_.Log("複製Vornelo,Kestro資料夾.."_b5);
    CopyBase();
    ui_.Log("開始融合病歷.."_b5);
    ui_.Log("begin time" + common::FormatClockTime(clock_.Now()));
    out_day_link_ = store::DayLinkImage::Load(store::DayLinkPath(out_clinic_));
    store::VisitRef write_at = WritePosition();

    if (!PlanCopies()) return Stopped();
    if (!CopyVisits(write_at)) return Stopped();
    SavePatients();
    out_day_link_->set_end_of_store(report_.end_of_store);
    out_day_link_->Save(store::DayLinkPath(out_clinic_));
    ReconcileVisits();
    CopyClaimsAndPapers();
    store::BuildPatientIndex(out_clinic_, store::PatientIndexPath(scratch_), ui_);
    WriteMergedSplitDate();
    CheckMergedStore();
    WriteSummary();
    common::WriteCompletionMark(scratch_, kMergeMarkKind, clock_);
    SwapInFolder(scratch_, output_, parked_);
    guard.Release();
    report_.complete = true;

    ui_.Log("end time" + common::FormatClockTime(clock_.Now()));
    if (report_.visits_lost() == 0) {
      ui_.ShowMessage("融合完成"_b5);
    } else {
      std::string text = "融合完成,未複製:"_b5 + Num(report_.visits_lost());
      ui_.Log(text);
      ui_.ShowMessage(text);
    }
  }

  void Stopped() {
    report_.stopped = true;
    ui_.Log("融合已停止,沒有產生融合後資料夾"_b5);
  }

  static std::map<std::string, std::size_t> ProblemCounts(const fs::path& clinic_folder) {
    return store::CheckStore(clinic_folder).problem_counts;
  }

  // The past Vornelo whole as the base; the recent set's client files, Vornelo.INI and staff
  // file over it.
  void CopyBase() {
    fs::path past_vornelo = *common::ResolveIgnoreCase(past_.root, "Vornelo");
    CopyTreeInto(past_vornelo, scratch_ / "Vornelo");
    out_clinic_ = scratch_ / "Vornelo" / past_.clinic_folder.filename();
    fs::path kestro = scratch_ / "Kestro";
    common::CreateFolders(kestro);
    for (std::string_view name : {"KESTRO.INI", "OPD.mdb", "PERSONAL.mdb"}) {
      CopyFileAs(*common::ResolveIgnoreCase(recent_.root, "Kestro/" + std::string(name)), kestro,
                 name);
    }
    if (std::optional<fs::path> ini =
            common::ResolveIgnoreCase(recent_.root, "Vornelo/Vornelo.INI")) {
      CopyFileAs(*ini, scratch_ / "Vornelo", "Vornelo.INI");
    }
    CopyFileAs(*common::ResolveIgnoreCase(recent_.clinic_folder, "MEMBER.SCR"), out_clinic_,
               "MEMBER.SCR");
  }

  // Copies go after the end of the highest chart file. The date index's record 0 says where the
  // next visit would go, but a stale one would have the copies overwrite past visits.
  store::VisitRef WritePosition() {
    std::map<store::FileCode, fs::path> files = store::ChartFiles(out_clinic_);
    store::VisitRef at{0, 1};
    if (!files.empty()) {
      auto last = files.rbegin();
      std::error_code ec;
      std::uintmax_t size = fs::file_size(last->second, ec);
      if (ec) {
        throw Error(ErrorKind::kIo,
                    "Cannot read the size of \"" + last->second.string() + "\": " + ec.message());
      }
      at = {last->first, static_cast<store::ChartPosition>(size + 1)};
      if (size + 1 > kMergeChartFileSize) at = {last->first + 1, 1};
    }
    store::VisitRef recorded = out_day_link_->end_of_store();
    if (recorded.position <= 0) recorded.position = 1;
    if (recorded.position > static_cast<store::ChartPosition>(kMergeChartFileSize)) {
      recorded = {recorded.file_code + 1, 1};
    }
    if (recorded != at) {
      ui_.Log("DayLink結尾位置與病歷檔不符:"_b5 + RefText(out_day_link_->end_of_store()) +
              ",從"_b5 + RefText(at) + "接續"_b5);
    }
    return at;
  }

  void ShowProgress(std::int64_t done, std::int64_t total, std::int32_t patient) {
    std::int64_t shown = total > 0 ? done * 1000 / total : 0;
    if (shown == last_shown_ && done != total) return;
    last_shown_ = shown;
    ui_.SetLabel("CCombineChartNo", Num(patient));
    ui_.SetProgress("CcombineGauge", done, total);
    ui_.ProcessEvents();
  }

  // Walks every recent patient's chain and chooses the visits to copy. False when stopped.
  bool PlanCopies() {
    const std::int32_t last = report_.last_patient;
    ui_.SetLabel("CcombineTotalNo", Num(last));
    merged_.assign(static_cast<std::size_t>(last) + 1, MergedPatient{});
    found_.assign(static_cast<std::size_t>(last) + 1, false);
    last_shown_ = -1;
    store::PatientRecord recent;
    store::PatientRecord past;
    for (std::int32_t n = 1; n <= last; ++n) {
      if (stop_.load()) return false;
      ShowProgress(n, last, n);
      if (!recent_patients_->Load(n, recent)) {
        ++report_.patients_not_found;
        continue;
      }
      found_[static_cast<std::size_t>(n)] = true;
      MergedPatient& merged = merged_[static_cast<std::size_t>(n)];
      if (past_patients_->Load(n, past)) {
        ++report_.patients_replaced;
        merged.head = past.last_visit();
        // Every past visit lies before the past split, so before every copy.
        merged.has_visit = !merged.head.empty();
      } else {
        ++report_.patients_added;
      }
      WalkRecentChain(n, recent.last_visit());
    }
    // Ascending date-time, ties in the recent files' order: every link then leads to an earlier
    // visit and the chain heads end at the latest.
    std::sort(planned_.begin(), planned_.end(), [](const PlannedVisit& a, const PlannedVisit& b) {
      if (a.time != b.time) return a.time < b.time;
      if (a.ref.file_code != b.ref.file_code) return a.ref.file_code < b.ref.file_code;
      return a.ref.position < b.ref.position;
    });
    return true;
  }

  void LogDamaged(std::int32_t n, store::VisitRef ref, const std::string& why) {
    ui_.Log("病歷讀取錯誤:"_b5 + Num(n) + " " + RefText(ref) + " " + common::Utf8ToCp950(why));
  }

  // Follows a recent patient chain and plans the visits on or after the past split. Whether a
  // planned visit can be copied shows when it is read whole.
  void WalkRecentChain(std::int32_t n, store::VisitRef ref) {
    const double split = past_.identity.split_day;
    std::string fault;
    while (!ref.empty()) {
      if (!reached_.insert(Key(ref)).second) {
        LogDamaged(n, ref, "the chain comes back to a visit it has already passed");
        return;
      }
      std::optional<store::VisitLinkBlock> link = link_reader_->Read(ref, fault);
      if (!link) {
        // Without its link block the chain cannot go on.
        LogDamaged(n, ref, fault);
        return;
      }
      if (link->patient_number() != n) {
        LogDamaged(n, ref, "the chain reaches a visit of patient " + Num(link->patient_number()));
        return;
      }
      double time = link->visit_time();
      if (std::isfinite(time) && time < split) {
        ++report_.visits_before_split;
      } else if (!RecentIndexCovers(time)) {
        // A date the recent set's own index does not know would stretch the merged index.
        ++report_.visits_damaged;
        handled_.insert(Key(ref));
        LogDamaged(n, ref, "the visit's date lies outside the recent date index");
      } else {
        planned_.push_back({time, ref, n});
      }
      ref = link->previous_visit();
    }
  }

  bool RecentIndexCovers(double time) const {
    const store::DayLinkImage& recent = *recent_.day_link;
    if (!std::isfinite(time) || time < recent.base_day()) return false;
    return std::floor(time) - recent.base_day() + 1 < static_cast<double>(recent.size());
  }

  // Copies the planned visits in order. False when stopped.
  bool CopyVisits(store::VisitRef write_at) {
    store::ChartWriter writer =
        store::ChartWriter::Resume(out_clinic_, write_at, kMergeChartFileSize);
    const std::int64_t total = static_cast<std::int64_t>(planned_.size());
    last_shown_ = -1;
    for (std::int64_t i = 0; i < total; ++i) {
      if (stop_.load()) return false;
      const PlannedVisit& planned = planned_[static_cast<std::size_t>(i)];
      ShowProgress(i + 1, total, planned.patient);
      store::VisitBlock visit = recent_reader_->ReadVisit(planned.ref);
      std::optional<VisitCopy> copy = PrepareVisitCopy(visit);
      double time = copy ? copy->header.visit_time() : 0;
      if (!copy || !std::isfinite(time) || std::floor(time) != std::floor(planned.time)) {
        ++report_.visits_damaged;
        handled_.insert(Key(planned.ref));
        LogDamaged(planned.patient, planned.ref,
                   copy               ? "the header's date differs from the link block's"
                   : visit.complete() ? "the visit has no header"
                                      : visit.FaultText());
        continue;
      }
      MergedPatient& patient = merged_[static_cast<std::size_t>(planned.patient)];
      const std::int32_t day = static_cast<std::int32_t>(std::floor(time));
      // Extends the index past its last day or moves its base back before the day is read.
      out_day_link_->Update(2, 0, -1, -1, time);
      store::VisitRef same_day = out_day_link_->Lookup(time);
      copy->link.set_previous_visit(patient.head);
      copy->link.set_previous_same_day(same_day.position > 0 ? same_day : store::VisitRef{});
      if (patient.has_visit && (!patient.first_day_known || patient.first_day < day)) {
        copy->header.set_visit_flags(copy->header.visit_flags() | store::VisitHeader::kFlagRevisit);
      }
      store::VisitRef written = writer.AppendBlocks(CopyBlocks(*copy));
      out_day_link_->Update(0, 1, written.file_code, written.position, time);
      if (report_.visits_copied == 0) report_.first_copy = written;
      patient.head = written;
      if (!patient.first_day_known && !patient.has_visit) {
        patient.first_day = day;
        patient.first_day_known = true;
      }
      patient.has_visit = true;
      handled_.insert(Key(planned.ref));
      ++report_.visits_copied;
      if (request_.after_copy) request_.after_copy(report_.visits_copied);
    }
    writer.Close();
    report_.end_of_store = writer.position();
    return true;
  }

  // The recent record (data and note) for every number the recent set uses, with the merged
  // chain head; the past record stays for every other number.
  void SavePatients() {
    store::PatientFileSet out(out_clinic_);
    store::PatientRecord record;
    std::string note;
    for (std::int32_t n = 1; n <= report_.last_patient; ++n) {
      if (!found_[static_cast<std::size_t>(n)]) continue;
      recent_patients_->LoadWithNote(n, record, note);
      record.set_last_visit(merged_[static_cast<std::size_t>(n)].head);
      out.Save(record, note);
    }
    out.Flush();
  }

  // Every recent visit on or after the past split is copied, damaged or unreached; the recent
  // date index's counts say how many there are.
  void ReconcileVisits() {
    const store::DayLinkImage& recent = *recent_.day_link;
    std::int64_t expected = 0;
    for (std::int64_t k = std::max<std::int64_t>(1, recent.IndexOf(past_.identity.split_day));
         k < static_cast<std::int64_t>(recent.size()); ++k) {
      expected += recent.record(static_cast<std::size_t>(k)).count();
    }
    report_.recent_visits = expected;
    std::int64_t accounted = report_.visits_copied + report_.visits_damaged;
    if (accounted > expected) {
      ui_.Log("DayLink門診數比病歷少:"_b5 + Num(expected) + "<" + Num(accounted));
      return;
    }
    report_.visits_unreached = expected - accounted;
    if (report_.visits_unreached > 0) NameUnreachedVisits();
  }

  // The visits of the recent day chains that no patient chain led to. A damaged visit ends its
  // day's walk only when its link block cannot be read.
  void NameUnreachedVisits() {
    const store::DayLinkImage& recent = *recent_.day_link;
    std::unordered_set<std::uint64_t> seen;
    for (std::int64_t k = std::max<std::int64_t>(1, recent.IndexOf(past_.identity.split_day));
         k < static_cast<std::int64_t>(recent.size()); ++k) {
      store::VisitRef ref = recent.record(static_cast<std::size_t>(k)).visit();
      while (!ref.empty() && seen.insert(Key(ref)).second) {
        store::VisitBlock visit = recent_reader_->ReadVisit(ref);
        const store::VisitLinkBlock* link = visit.link();
        if (link == nullptr) break;
        if (handled_.count(Key(ref)) == 0) {
          ui_.Log("病歷未複製:"_b5 + Num(link->patient_number()) + " " +
                  common::DateToRoc(link->visit_time()) + " " + RefText(ref));
        }
        ref = link->previous_same_day();
      }
    }
  }

  // The recent claim copies replace same-named past ones; the recent papers go over the past.
  void CopyClaimsAndPapers() {
    fs::path insu =
        common::ResolveIgnoreCase(out_clinic_, "INSUdata").value_or(out_clinic_ / "INSUdata");
    common::CreateFolders(insu);
    if (std::optional<fs::path> recent =
            common::ResolveIgnoreCase(recent_.clinic_folder, "INSUdata")) {
      std::error_code ec;
      for (fs::directory_iterator it(*recent, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() >= 4 && common::EqualsIgnoreCase(name.substr(name.size() - 4), ".XML") &&
            it->is_regular_file()) {
          CopyFileAs(it->path(), insu, name);
        }
      }
      if (ec) {
        throw Error(ErrorKind::kIo,
                    "Cannot list folder \"" + recent->string() + "\": " + ec.message());
      }
    }
    if (std::optional<fs::path> paper = common::ResolveIgnoreCase(recent_.clinic_folder, "Paper")) {
      std::error_code ec;
      if (fs::is_directory(*paper, ec)) {
        CopyTreeInto(
            *paper,
            common::ResolveIgnoreCase(out_clinic_, "Paper").value_or(out_clinic_ / "Paper"));
      }
    }
  }

  // The merged set ends where the recent date index ends: merged again as a past set, its
  // visits must lie before its split date.
  void WriteMergedSplitDate() {
    const store::DayLinkImage& recent = *recent_.day_link;
    report_.merged_split_date = recent_.identity.split_date;
    if (recent.size() >= 2) {
      report_.merged_split_date =
          common::DateToRoc(DayOf(recent, static_cast<std::int64_t>(recent.size()) - 1));
    }
    common::WriteIniString(scratch_ / "Kestro" / "KESTRO.INI", "System", "切割日期"_b5,
                           report_.merged_split_date);
  }

  // The merged store may carry the damage of the past set (and none of the recent set's, whose
  // damaged visits are not copied), never more. The inputs are checked only when the merged
  // store has problems at all.
  void CheckMergedStore() {
    report_.merged_problems = ProblemCounts(out_clinic_);
    if (report_.merged_problems.empty()) return;
    report_.input_problems = ProblemCounts(past_.clinic_folder);
    for (const auto& [kind, count] : ProblemCounts(recent_.clinic_folder)) {
      report_.input_problems[kind] += count;
    }
    for (const auto& [kind, count] : report_.merged_problems) {
      auto input = report_.input_problems.find(kind);
      std::size_t allowed = input == report_.input_problems.end() ? 0 : input->second;
      if (count > allowed) {
        throw Error(ErrorKind::kCorrupt, "The merged clinic folder \"" + out_clinic_.string() +
                                             "\" has " + Num(static_cast<std::int64_t>(count)) +
                                             " store problems of kind " + kind + ", its inputs " +
                                             Num(static_cast<std::int64_t>(allowed)));
      }
    }
  }

  void WriteSummary() {
    common::IniFile ini(scratch_ / std::string(kMergeSummaryName));
    ini.WriteString("Merge", "Past", ShownPath(SettledPath(past_.root)));
    ini.WriteString("Merge", "Recent", ShownPath(SettledPath(recent_.root)));
    ini.WriteString("Merge", "ClinicCode", recent_.identity.clinic_code);
    ini.WriteString("Merge", "PastSplitDate", past_.identity.split_date);
    ini.WriteString("Merge", "RecentSplitDate", recent_.identity.split_date);
    ini.WriteString("Merge", "MergedSplitDate", report_.merged_split_date);
    ini.WriteString("Merge", "RecentVisits", Num(report_.recent_visits));
    ini.WriteString("Merge", "Copied", Num(report_.visits_copied));
    ini.WriteString("Merge", "BeforeSplit", Num(report_.visits_before_split));
    ini.WriteString("Merge", "Damaged", Num(report_.visits_damaged));
    ini.WriteString("Merge", "Unreached", Num(report_.visits_unreached));
    for (const auto& [kind, count] : report_.input_problems) {
      ini.WriteString("InputProblems", kind, Num(static_cast<std::int64_t>(count)));
    }
    ini.Save();
  }

  const MergeRequest& request_;
  const common::Clock& clock_;
  common::UiPort& ui_;
  const std::atomic<bool>& stop_;
  MergeReport report_;

  InputSet past_;
  InputSet recent_;
  std::optional<store::PatientFileSet> recent_patients_;
  std::optional<store::PatientFileSet> past_patients_;
  std::optional<store::ChartReader> recent_reader_;
  std::optional<LinkReader> link_reader_;

  fs::path output_;
  fs::path scratch_;
  fs::path parked_;
  std::optional<common::ExclusiveLock> lock_;
  fs::path out_clinic_;
  std::optional<store::DayLinkImage> out_day_link_;

  std::vector<MergedPatient> merged_;
  std::vector<bool> found_;
  std::vector<PlannedVisit> planned_;
  std::unordered_set<std::uint64_t> reached_;  // visits the patient chains passed
  std::unordered_set<std::uint64_t> handled_;  // visits copied or found damaged
  std::int64_t last_shown_ = -1;
};

}  // namespace

MergeReport MergeDataSets(const MergeRequest& request, const common::Clock& clock,
                          common::UiPort& ui, const std::atomic<bool>& stop) {
  return ChartMerge(request, clock, ui, stop).Run();
}

}  // namespace hisconv::merge
