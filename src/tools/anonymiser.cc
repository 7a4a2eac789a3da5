/*
 * Replaces the patient and staff identities of a clinic folder with made-up ones, building the
 * result apart from the folder before it is placed. The chart pass rewrites the doctor and
 * pharmacist fields of each visit header and gathers the real names and IDs. The patient pass then
 * draws names from pools of real name pieces and national IDs that avoid every real or already
 * given ID, and it builds a new patient index. Every other entry is copied unchanged and listed as
 * identifying data left behind. All output goes into a Staging folder that is synced and then
 * moved to a copy target or swapped in under a journal, so the next run finishes a swap that was
 * cut off.
 */
#include "tools/anonymiser.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "common/error.h"
#include "common/files.h"
#include "common/folders.h"
#include "common/ini_file.h"
#include "common/national_id.h"
#include "common/text.h"
#include "reference/staff_file.h"
#include "store/chart_file.h"
#include "store/patient_index.h"
#include "store/store_check.h"
#include "tools/folder_swap.h"
#include "tools/pseudonym_random.h"

namespace hisconv::tools {

namespace fs = std::filesystem;
using namespace hisconv::literals;
using store::PatientRecord;
using store::VisitHeader;

const std::string& DoctorPseudonymName() { return "秦立言"_b5; }
const std::string& DoctorPseudonymId() {
  // The fixed made-up staff IDs; StagePatients reserves them so no patient draws either one.
  static const std::string id = "U100000001";
  return id;
}
const std::string& PharmacistPseudonymName() { return "秦守真"_b5; }
const std::string& PharmacistPseudonymId() {
  static const std::string id = "U100000002";
  return id;
}

namespace {

// Pool sizes: first, second and third characters of the made-up names.
constexpr std::size_t kPoolLimits[3] = {100, 1000, 1000};
// Draws of a name before one equal to a real name is kept (and reported).
constexpr int kNameDraws = 100;
// Draws of an ID before giving up; 520 million IDs leave room for any clinic.
constexpr int kIdDraws = 100000;
// Patients between two updates of the progress label.
constexpr std::int32_t kProgressEvery = 1000;
// Free space kept beyond the bytes of the set.
constexpr std::uintmax_t kSpaceMargin = 1 << 20;

// A string[n] field rewritten over its whole width: length byte, text, zeros to the end, so no
// byte of a longer old value stays behind.
void PutWholeField(common::MutableByteSpan bytes, std::size_t offset, std::size_t n,
                   std::string_view text) {
  // Clears 1 + n bytes, the length byte and the n text bytes, before PutStringField writes the new
  // value; n = 10 clears 11 bytes.
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
            bytes.begin() + static_cast<std::ptrdiff_t>(offset + 1 + n), 0);
  common::PutStringField(bytes, offset, n, text);
}

template <std::size_t N>
void PutWholeField(store::FixedRecord<N>& record, std::size_t offset, std::size_t n,
                   std::string_view text) {
  PutWholeField(record.mutable_bytes(), offset, n, text);
}

std::string Trimmed(std::string_view text) { return std::string(common::Trim(text)); }

// Trimmed and upper-cased, so IDs that differ only in case or surrounding blanks count as one.
std::string IdKey(std::string_view id) { return common::ToUpperAscii(common::Trim(id)); }

void AddIfAny(std::set<std::string>& out, std::string_view text) {
  std::string t = Trimmed(text);
  if (!t.empty()) out.insert(std::move(t));
}

// The doctor's two fields, the part of the staff bytes a kept pharmacist takes.
constexpr std::size_t kDoctorFieldBytes = 22;

// The 44 bytes that replace offsets 36-79 of a header.
const std::array<std::uint8_t, 44>& StaffFieldBytes() {
  // Built once on first use: doctor name at 0, doctor ID at 11, pharmacist name at 22 and
  // pharmacist ID at 33, each a length byte plus 10 bytes, 44 bytes in all.
  static const std::array<std::uint8_t, 44> bytes = [] {
    std::array<std::uint8_t, 44> b{};
    PutWholeField(b, 0, 10, DoctorPseudonymName());
    PutWholeField(b, 11, 10, DoctorPseudonymId());
    PutWholeField(b, 22, 10, PharmacistPseudonymName());
    PutWholeField(b, 33, 10, PharmacistPseudonymId());
    return b;
  }();
  return bytes;
}

std::string Utf8(const fs::path& path) { return path.generic_string(); }

}  // namespace

// Reads only and records where each header lies. The first walk problem stops it with a message
// for that file, and the rewrites are then cleared so nothing is applied to a damaged file.
StaffPassResult PlanStaffPseudonyms(common::ByteSpan bytes, std::string_view file_name) {
  StaffPassResult r;
  // A pharmacist name that begins with this text is kept, and only the doctor's fields of that
  // header are replaced.
  const std::string& released = "釋出"_b5;
  store::WalkChartFile(bytes, [&](const store::ChartWalkStep& step) {
    if (step.problem != nullptr) {
      r.problem = step.problem;
      // The message depends on the problem kind; a wrong start tag also shows the tag found.
      if (step.problem == store::kProblemVisitStartNotLink) {
        r.message = std::string(file_name) + " 開頭IDcode錯誤"_b5 + std::to_string(step.first_tag);
      } else if (step.problem == store::kProblemLinkSignature) {
        r.message = std::string(file_name) + " 簽章錯誤"_b5;
      } else {
        r.message = std::string(file_name) + " 欄位錯誤"_b5;
      }
      // The first problem ends the walk.
      return false;
    }
    ++r.visits;
    for (const store::VisitBlockEntry& block : step.visit->blocks) {
      switch (block.tag) {
        case store::kTagHeader: {
          const auto& h = std::get<VisitHeader>(block.payload);
          const std::string pharmacist = h.pharmacist_name();
          // compare with a length works even for a shorter name, which simply does not match.
          const bool keep = pharmacist.compare(0, released.size(), released) == 0;
          // block.offset + 2 skips the 2-byte tag, so `header` points at the header's payload,
          // where ApplyStaffPseudonyms adds kDoctorName.
          r.rewrites.push_back({static_cast<std::size_t>(block.offset) + 2, keep});
          if (keep) ++r.pharmacists_kept;
          const std::string parent_name = h.Str(VisitHeader::kParentName, 10);
          const std::string parent_id = h.Str(VisitHeader::kParentId, 10);
          // Newborn parents' fields are only counted, not rewritten, and are reported as left
          // behind.
          if (!Trimmed(parent_name).empty() || !Trimmed(parent_id).empty()) ++r.newborn_parents;
          // Real IDs and names are gathered so that the patient draws never give one of them out.
          AddIfAny(r.real_ids, h.doctor_id());
          AddIfAny(r.real_ids, h.pharmacist_id());
          AddIfAny(r.real_ids, parent_id);
          AddIfAny(r.real_names, h.doctor_name());
          AddIfAny(r.real_names, pharmacist);
          AddIfAny(r.real_names, parent_name);
          break;
        }
        case store::kTagOrder: {
          const auto& line = std::get<store::OrderLine>(block.payload);
          // Order entries' staff IDs and texts are only counted.
          if (!Trimmed(line.entry.p24()).empty()) ++r.order_staff_ids;
          if (!line.text.empty()) ++r.order_texts;
          break;
        }
        case store::kTagComplaint:
          if (!std::get<std::string>(block.payload).empty()) ++r.complaints;
          break;
        // Item and text blocks are counted whatever they hold.
        case store::kTagItem:
        case store::kTagText20:
        case store::kTagText60:
          ++r.free_texts;
          break;
        default:
          break;
      }
    }
    return true;
  });
  // Clearing the rewrites means a partly walked file gets no changes at all.
  if (r.problem != nullptr) r.rewrites.clear();
  return r;
}

void ApplyStaffPseudonyms(common::MutableByteSpan bytes, const StaffPassResult& plan) {
  const auto& fields = StaffFieldBytes();
  for (const StaffRewrite& w : plan.rewrites) {
    // A kept pharmacist gets only the first 22 bytes, the doctor's name and ID; otherwise all 44
    // bytes are copied.
    std::copy_n(fields.begin(), w.keep_pharmacist ? kDoctorFieldBytes : fields.size(),
                bytes.begin() + static_cast<std::ptrdiff_t>(w.header + VisitHeader::kDoctorName));
  }
}

StaffPassResult StaffPseudonymPass(common::MutableByteSpan bytes, std::string_view file_name) {
  // Plans and applies in place; after a problem the plan holds no rewrites, so the bytes stay as
  // they were.
  StaffPassResult r = PlanStaffPseudonyms(bytes, file_name);
  ApplyStaffPseudonyms(bytes, r);
  return r;
}

namespace {

// Writes a file of the staging; nothing else names it until the staging is whole and synced.
void WriteNewFile(const fs::path& path, std::span<const std::uint8_t> bytes) {
  // The "x" flag makes fopen fail when the file already exists, so a staged file is never written
  // over.
  std::FILE* file = std::fopen(path.c_str(), "wbx");
  bool ok = file != nullptr;
  if (ok && !bytes.empty()) ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose flushes buffered data, so its failure is also a failed write.
  if (file != nullptr && std::fclose(file) != 0) ok = false;
  if (!ok) {
    // errno comes from whichever of fopen, fwrite or fclose failed.
    throw Error(ErrorKind::kIo, "Cannot write the staged file \"" + common::PathForMessage(path) +
                                    "\": " + std::strerror(errno));
  }
}

// The staging folder of one run, removed again unless the run hands it over.
class Staging {
 public:
  Staging(fs::path root, fs::path code, bool dry_run)
      : root_(std::move(root)), folder_(root_ / code), dry_run_(dry_run) {}
  // Removes the whole root, including anything written beside the folder, unless the run kept it
  // or wrote nothing; removal errors are ignored.
  ~Staging() {
    if (!kept_ && !dry_run_) {
      std::error_code ec;
      fs::remove_all(root_, ec);
    }
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  const fs::path& root() const { return root_; }
  const fs::path& folder() const { return folder_; }
  void Create() {
    if (!dry_run_) common::CreateFolders(folder_);
  }
  // Writes `bytes` as `relative` (a path below the clinic folder) of the staged folder. Not
  // synced one by one: Sync flushes the whole staging once before the swap.
  void Write(const fs::path& relative, std::span<const std::uint8_t> bytes) {
    if (dry_run_) return;
    fs::path target = folder_ / relative;
    common::CreateFolders(target.parent_path());
    WriteNewFile(target, bytes);
  }
  // Copies `source` as `relative`, its bytes as they are.
  void Copy(const fs::path& source, const fs::path& relative) {
    if (dry_run_) return;
    std::error_code ec;
    // copy_file with default options fails when the target exists. The target's folder exists
    // already because the recursive iterator lists a folder before its entries, and MakeFolder has
    // made it.
    fs::copy_file(source, folder_ / relative, ec);
    if (ec) {
      throw Error(ErrorKind::kIo, "Cannot copy \"" + common::PathForMessage(source) +
                                      "\" into the staging folder: " + ec.message());
    }
  }
  void WriteBeside(std::string_view name, std::span<const std::uint8_t> bytes) {
    if (dry_run_) return;
    // Files written here sit next to the staged clinic folder, just as the patient index sits next
    // to the real one.
    WriteNewFile(root_ / name, bytes);
  }
  void MakeFolder(const fs::path& relative) {
    if (!dry_run_) common::CreateFolders(folder_ / relative);
  }
  void CopyLink(const fs::path& link, const fs::path& relative) {
    if (dry_run_) return;
    std::error_code ec;
    // copy_symlink copies the link itself, not what it points to.
    fs::copy_symlink(link, folder_ / relative, ec);
    if (ec) {
      throw Error(ErrorKind::kIo,
                  "Cannot copy the link \"" + common::PathForMessage(link) + "\": " + ec.message());
    }
  }
  // Every staged byte on disk before the journal names the staging.
  // Throws Error(kIo) when the file system reports a failed write.
  void Sync() {
    if (dry_run_) return;
#if defined(__linux__)
    // syncfs flushes the whole file system holding the root, which covers every staged file at
    // once.
    int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool ok = fd >= 0 && ::syncfs(fd) == 0;
    // errno is saved before close, which may change it.
    int error = errno;
    if (fd >= 0) ::close(fd);
    if (!ok) {
      throw Error(ErrorKind::kIo, "Cannot flush the staging folder \"" +
                                      common::PathForMessage(root_) +
                                      "\": " + std::strerror(error));
    }
#elif !defined(_WIN32)
    ::sync();
#endif
  }
  // After Keep the destructor leaves the staging for the swap to remove or finish.
  void Keep() { kept_ = true; }

 private:
  fs::path root_;
  fs::path folder_;
  bool dry_run_;
  bool kept_ = false;
};

// The name pools and the draws of one run.
class Pseudonyms {
 public:
  // Every draw of names and IDs comes from random_.
  explicit Pseudonyms(std::uint64_t seed) : random_(seed) {}

  // The three pieces of a real name (bytes 1-2, 3-4, 5-6), trimmed; an empty piece or one
  // starting with an ASCII letter is not taken.
  void AddToPools(std::string_view name) {
    for (std::size_t p = 0; p < 3; ++p) {
      // Piece p is bytes 2p and 2p+1, one two-byte character; a 4-byte name gives two pieces and
      // stops there.
      if (name.size() <= 2 * p) break;
      std::string piece = Trimmed(name.substr(2 * p, 2));
      if (piece.empty()) continue;
      char c = piece[0];
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) continue;
      // seen_ keeps pools free of duplicates. A full pool takes nothing more, and the limit check
      // runs first, so seen_ records nothing then either.
      if (pools_[p].size() < kPoolLimits[p] && seen_[p].insert(piece).second) {
        pools_[p].push_back(std::move(piece));
      }
    }
  }
  void AddRealName(std::string_view name) {
    std::string t = Trimmed(name);
    if (!t.empty()) real_names_.insert(std::move(t));
  }
  void AddRealId(std::string_view id) {
    std::string key = IdKey(id);
    if (!key.empty()) taken_ids_.insert(std::move(key));
  }

  // A made-up name: one entry of each pool that has any. Redrawn while it equals a real name;
  // `equals_real` tells when the pools could not avoid one.
  std::string Name(std::int64_t& redraws, bool& equals_real) {
    std::string name;
    // At most kNameDraws tries, and `redraws` counts each try after the first. When every try
    // equals a real name, the last one is returned with equals_real true.
    for (int draw = 0; draw < kNameDraws; ++draw) {
      if (draw > 0) ++redraws;
      name.clear();
      // An empty pool adds nothing; with all pools empty the name is empty, which never equals a
      // real name because AddRealName skips empty ones.
      for (const auto& pool : pools_) {
        if (!pool.empty()) name += pool[static_cast<std::size_t>(random_.Below(pool.size()))];
      }
      equals_real = real_names_.count(name) != 0;
      if (!equals_real) break;
    }
    return name;
  }

  // A made-up national ID: a letter, "1" or "2", seven digits and the check digit; redrawn
  // until it is no real ID and no other patient's. Throws Error(kLimit) when the draws run out.
  std::string Id(std::int64_t& redraws) {
    for (int draw = 0; draw < kIdDraws; ++draw) {
      if (draw > 0) ++redraws;
      // A letter A to Z, then '1' or '2', then seven zero-padded digits; a draw of 4321 gives
      // "0004321".
      std::string id(1, static_cast<char>('A' + random_.Below(26)));
      id += static_cast<char>('1' + random_.Below(2));
      std::string digits = std::to_string(random_.Below(10000000));
      id += std::string(7 - digits.size(), '0') + digits;
      // The check digit is computed from the nine characters built so far.
      id += *common::NationalIdCheckDigit(id);
      // The insert both tests and reserves the ID, so no two patients get the same one.
      if (taken_ids_.insert(id).second) return id;
    }
    // 26 letters × 2 × 10,000,000 digit strings give the 520 million IDs.
    throw Error(ErrorKind::kLimit, "No unused made-up national ID was found");
  }

 private:
  PseudonymRandom random_;
  std::vector<std::string> pools_[3];
  std::set<std::string> seen_[3];
  std::unordered_set<std::string> real_names_;
  std::unordered_set<std::string> taken_ids_;
};

struct PatientFile {
  int number = 0;
  fs::path path;
  std::vector<std::uint8_t> bytes;  // the whole file as read; the record area as written
};

// Any nonzero byte in a slot numbered 0 marks it as stale.
bool SlotHoldsBytes(const PatientRecord& r) {
  return std::any_of(r.bytes().begin(), r.bytes().end(), [](std::uint8_t b) { return b != 0; });
}

class Anonymiser {
 public:
  Anonymiser(fs::path folder, const AnonymiseOptions& options, const std::atomic<bool>& stop,
             common::UiPort& ui)
      : folder_(std::move(folder)), options_(options), stop_(stop), ui_(ui) {}

  // The chart pass runs before the patient pass because it gathers the real staff and parent names
  // and IDs that the patient draws must avoid. The journal check comes before everything else.
  AnonymiseReport Run() {
    report_.folder = folder_;
    report_.dry_run = options_.dry_run;
    code_ = folder_.filename();
    report_.clinic_code = common::TextFromPath(code_);
    const fs::path journal = SwapJournalPath(folder_);
    // A journal means an earlier swap was cut off; it is finished instead of starting over.
    if (Exists(journal)) return FinishEarlierRun(journal);
    if (!CheckFolder()) return Refused();

    // The staging goes under the copy target or beside the folder, so the final renames stay
    // within that parent.
    const fs::path staging_parent = options_.copy_to ? *options_.copy_to : folder_.parent_path();
    if (options_.copy_to && !CheckCopyTarget()) return Refused();
    // The index is looked up beside the folder, ignoring case.
    index_ = common::FindEntryIgnoreCase(folder_.parent_path(), store::kPatientIndexFileName);
    // Confirmation is asked only when the folder is replaced in place.
    if (!options_.dry_run && !options_.copy_to &&
        !ui_.Confirm("要霧化 "_b5 + common::TextFromPath(folder_) +
                     " 的病人個資嗎?原資料會移到備份目錄"_b5)) {
      return Refused();
    }
    const fs::path staging_root = StagingFolder(staging_parent, code_);
    // Removing a leftover staging before CheckSpace frees its space for the count.
    RemoveLeftoverStaging(staging_root);
    if (!options_.dry_run && !CheckSpace(staging_parent)) return Refused();
    if (options_.copy_to && !options_.dry_run) common::CreateFolders(*options_.copy_to);

    report_.seed_from_system = !options_.seed;
    // The seed is stored in the report so a run can be repeated with it.
    report_.seed = options_.seed ? *options_.seed : SeedFromSystem();
    Pseudonyms pseudonyms(MixClinicSeed(report_.seed, report_.clinic_code));

    Staging staging(staging_root, code_, options_.dry_run);
    staging.Create();
    // StageCharts returns false only for a damaged chart file; a stop returns true and is caught
    // by Stopped.
    if (!StageCharts(staging, pseudonyms)) return Refused();
    if (Stopped()) return Refused();
    StagePatients(staging, pseudonyms);
    if (Stopped()) return Refused();
    StageOtherEntries(staging);
    ListOutsideFolder();
    // A dry run ends before Sync and placement, and its Staging wrote nothing.
    if (options_.dry_run) {
      ui_.ShowMessage("只做檢查,沒有寫入任何檔案"_b5);
      return std::move(report_);
    }
    // Every staged byte is on disk before the journal names the staging.
    staging.Sync();
    Reach("staged");
    if (Stopped()) return Refused();
    return options_.copy_to ? PlaceCopy(staging) : SwapIn(staging);
  }

 private:
  static bool Exists(const fs::path& path) {
    std::error_code ec;
    // symlink_status counts a dangling link as present; a failed query leaves a status that reads
    // as absent.
    return fs::exists(fs::symlink_status(path, ec));
  }

  // The result paths are cleared so a caller never sees them for a refused run.
  AnonymiseReport Refused() {
    report_.refused = true;
    report_.result_folder.clear();
    report_.result_index.clear();
    return std::move(report_);
  }

  void Reach(std::string_view point) const {
    if (options_.checkpoint) options_.checkpoint(point);
  }

  bool Stopped() {
    if (!stop_.load()) return false;
    ui_.ShowMessage("已停止,病人資料沒有變更"_b5);
    return true;
  }

  void Leave(std::string what, std::string file, std::int64_t count, std::string detail) {
    // A count of zero adds nothing to the report.
    if (count == 0) return;
    report_.left_identifying.push_back(
        {std::move(what), std::move(file), count, std::move(detail)});
  }

  std::string RelativeName(const fs::path& path) const {
    return Utf8(path.lexically_relative(folder_));
  }

  // --- Preconditions -------------------------------------------------------------------------

  AnonymiseReport FinishEarlierRun(const fs::path& journal) {
    // Only a plain in-place run may finish an earlier swap.
    if (options_.dry_run || options_.copy_to) {
      ui_.ShowMessage("上次霧化沒有完成,請先不加選項再執行一次以完成它:"_b5 +
                      common::TextFromPath(journal));
      return Refused();
    }
    SwapPlan plan = FinishSwap(journal);
    report_.finished_earlier_run = true;
    report_.result_folder = plan.folder;
    if (plan.index_staged) report_.result_index = plan.index;
    report_.backup_folder = plan.backup;
    ui_.Log("已完成上次中斷的霧化"_b5);
    ui_.ShowMessage("上次中斷的霧化已完成;原始資料(含真實個資)備份在:"_b5 +
                    common::TextFromPath(plan.backup));
    return std::move(report_);
  }

  bool CheckFolder() {
    std::error_code ec;
    if (!fs::is_directory(folder_, ec)) {
      ui_.ShowMessage("找不到診所資料夾:"_b5 + common::TextFromPath(folder_));
      return false;
    }
    // The name must survive the round trip: the clinic code taken from the path, turned back into
    // UTF-8, must equal the folder name.
    if (!common::IsUsableFolderName(report_.clinic_code) ||
        common::Cp950ToUtf8(report_.clinic_code) != code_.string()) {
      ui_.ShowMessage("資料夾名稱不是可用的診所代碼:"_b5 + report_.clinic_code);
      return false;
    }
    std::optional<fs::path> chart = common::ResolveIgnoreCase(folder_, "CHART");
    // A clinic folder needs at least patient files or a CHART folder.
    if (store::PatientFiles(folder_).empty() && !(chart && fs::is_directory(*chart, ec))) {
      ui_.ShowMessage("不是診所資料夾(沒有PtData檔,也沒有CHART目錄):"_b5 +
                      common::TextFromPath(folder_));
      return false;
    }
    return true;
  }

  bool CheckCopyTarget() {
    const fs::path& target = *options_.copy_to;
    // Both paths are made canonical before comparing. With folder /d/A, the target /d/A/x gives
    // "x" and is refused, /d/A itself gives "." and is refused, and /d/B gives "../B" and is
    // accepted.
    fs::path inside =
        fs::weakly_canonical(target).lexically_relative(fs::weakly_canonical(folder_));
    if (!inside.empty() && *inside.begin() != "..") {
      ui_.ShowMessage("複製目的地不可在診所資料夾裡面:"_b5 + common::TextFromPath(target));
      return false;
    }
    // A copy never writes over an existing folder or index.
    for (const fs::path& taken : {target / code_, target / store::kPatientIndexFileName}) {
      if (Exists(taken)) {
        ui_.ShowMessage("複製目的地已經有這個檔案或目錄:"_b5 + common::TextFromPath(taken));
        return false;
      }
    }
    return true;
  }

  bool CheckSpace(const fs::path& where) {
    std::uintmax_t needed = kSpaceMargin;
    // Only regular files count, links excluded; a 300 MB folder with the 1 MB margin needs 301 MB.
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder_)) {
      if (e.is_regular_file() && !e.is_symlink()) needed += e.file_size();
    }
    if (index_) needed += fs::file_size(*index_);
    // A copy target may not exist yet: its nearest existing folder tells the space.
    fs::path existing = fs::absolute(where);
    while (!Exists(existing) && existing.has_relative_path()) existing = existing.parent_path();
    std::uintmax_t free =
        options_.free_space ? options_.free_space(existing) : fs::space(existing).available;
    if (free >= needed) return true;
    // Shifting by 20 turns bytes into MB, rounding down.
    ui_.ShowMessage("磁碟空間不足:需要"_b5 + std::to_string(needed >> 20) + " MB,只剩"_b5 +
                    std::to_string(free >> 20) + " MB:"_b5 + common::TextFromPath(where));
    return false;
  }

  void RemoveLeftoverStaging(const fs::path& root) {
    if (!Exists(root)) return;
    // No journal names it: the run that made it ended before its swap, so it holds nothing
    // that the folder lacks.
    ui_.Log("清除上次中斷留下的暫存目錄:"_b5 + common::TextFromPath(root));
    if (options_.dry_run) return;
    std::error_code ec;
    fs::remove_all(root, ec);
    if (ec) {
      throw Error(ErrorKind::kIo, "Cannot remove the staging folder \"" +
                                      common::PathForMessage(root) + "\": " + ec.message());
    }
  }

  // --- Chart files ---------------------------------------------------------------------------

  bool StageCharts(Staging& staging, Pseudonyms& pseudonyms) {
    for (const auto& [code, path] : store::ChartFiles(folder_)) {
      // The stop flag is checked between files.
      if (stop_.load()) return true;  // Run reports the stop
      ui_.SetLabel("CinputNo", "fileCode:" + std::to_string(code));
      ui_.ProcessEvents();
      std::vector<std::uint8_t> chart = common::ReadFileBytes(path);
      StaffPassResult r = PlanStaffPseudonyms(chart, common::TextFromPath(path.filename()));
      // One damaged chart file refuses the whole run; files staged so far go with the staging.
      if (r.problem != nullptr) {
        ui_.ShowMessage(r.message);
        ui_.ShowMessage("病歷檔結構有錯,沒有霧化任何資料;請先用 hisconv check 檢查"_b5);
        return false;
      }
      // handled_ makes StageOtherEntries skip this file.
      handled_.insert(path);
      ApplyStaffPseudonyms(chart, r);
      // The relative path keeps the file's subfolder inside the staged folder.
      staging.Write(path.lexically_relative(folder_), chart);
      Reach("staging:" + Utf8(path.filename()));
      ++report_.chart_files;
      report_.visits += r.visits;
      report_.headers_rewritten += static_cast<std::int64_t>(r.rewrites.size());
      report_.pharmacists_kept += r.pharmacists_kept;
      const std::string file = RelativeName(path);
      Leave("newborn_parent", file, r.newborn_parents,
            "parent's name and national ID of newborn visits (header offsets 14, 25)");
      Leave("order_staff_id", file, r.order_staff_ids,
            "staff ID of order entries taken from the claims (offset 176)");
      Leave("referral_text", file, r.order_texts, "texts after order entries (referrals)");
      Leave("complaint_text", file, r.complaints, "chief complaints, not examined");
      Leave("free_text", file, r.free_texts, "free texts of tags 16, 20 and 60, not examined");
      // The gathered names and IDs reach the patient draws through `pseudonyms`.
      for (const std::string& id : r.real_ids) pseudonyms.AddRealId(id);
      for (const std::string& name : r.real_names) pseudonyms.AddRealName(name);
    }
    return true;
  }

  // --- Patient files -------------------------------------------------------------------------

  void StagePatients(Staging& staging, Pseudonyms& pseudonyms) {
    std::vector<PatientFile> files;
    for (const auto& [number, path] : store::PatientFiles(folder_)) {
      if (stop_.load()) return;
      // Every patient file is loaded before any is changed, because the draws must know all real
      // names and IDs first.
      store::PatientFileImage image = store::PatientFileImage::Load(path, number);
      files.push_back({number, path, {image.bytes().begin(), image.bytes().end()}});
      handled_.insert(path);
    }
    for (const PatientFile& f : files) CollectRealData(f, pseudonyms);
    pseudonyms.AddRealId(DoctorPseudonymId());
    pseudonyms.AddRealId(PharmacistPseudonymId());
    AddStaffFileIds(pseudonyms);

    store::PatientIndexBuilder index;
    for (PatientFile& f : files) {
      if (stop_.load()) return;
      AnonymiseFile(f, pseudonyms);
      for (int slot = 0; slot < store::kPatientsPerFile; ++slot) {
        PatientRecord r = RecordAt(f, slot);
        // Every slot with a positive number is indexed, including slots holding another file's
        // number, which stay unchanged.
        if (r.number() <= 0) continue;
        index.Add(r);
        ++report_.index_patients;
      }
      staging.Write(f.path.lexically_relative(folder_), f.bytes);
      Reach("staging:" + Utf8(f.path.filename()));
    }
    report_.patient_files = static_cast<std::int64_t>(files.size());
    // The label ends on the last anonymised number.
    ui_.SetLabel("CinputNo", std::to_string(last_number_));
    // The index is written only when one existed; otherwise index_patients goes back to 0.
    if (index_) {
      staging.WriteBeside(store::kPatientIndexFileName, index.bytes());
      // "../" because the index lies beside the clinic folder.
      const std::string file = "../" + Utf8(index_->filename());
      Leave("birth_date", file, birth_dates_, "birth dates (kept)");
      Leave("real_name_kept", file, names_equal_real_, "made-up names equal to a real name");
      Leave("skipped_slot", file, skipped_slots_,
            "records of slots holding another number, indexed as they are");
    } else {
      report_.index_patients = 0;
    }
  }

  static PatientRecord RecordAt(const PatientFile& f, int slot) {
    // Slot k begins at byte k × PatientRecord::kSize.
    return PatientRecord(common::ByteSpan(f.bytes).subspan(
        static_cast<std::size_t>(slot) * PatientRecord::kSize, PatientRecord::kSize));
  }

  static bool IsOwnSlot(const PatientFile& f, int slot, const PatientRecord& r) {
    // The product is taken in int64, so a large file number cannot overflow int.
    return r.number() > 0 &&
           std::int64_t{r.number()} == std::int64_t{f.number} * store::kPatientsPerFile + slot;
  }

  void CollectRealData(const PatientFile& f, Pseudonyms& pseudonyms) {
    for (int slot = 0; slot < store::kPatientsPerFile; ++slot) {
      PatientRecord r = RecordAt(f, slot);
      if (!IsOwnSlot(f, slot, r)) continue;
      pseudonyms.AddToPools(r.name());
      pseudonyms.AddRealName(r.name());
      pseudonyms.AddRealId(r.national_id());
    }
  }

  void AddStaffFileIds(Pseudonyms& pseudonyms) {
    std::optional<fs::path> path = common::FindEntryIgnoreCase(folder_, reference::kStaffFileName);
    if (!path || !fs::is_regular_file(*path)) return;
    // -1 marks a staff file that could not be decoded.
    std::int64_t accounts = -1;
    try {
      reference::StaffTable staff = reference::ReadStaffFile(*path);
      accounts = static_cast<std::int64_t>(staff.size());
      for (const reference::StaffRecord& row : staff.rows()) {
        pseudonyms.AddRealId(row.Id());
        pseudonyms.AddRealName(row.Name());
      }
    } catch (const Error& e) {
      if (e.kind() != ErrorKind::kCorrupt) throw;
    }
    // A file that cannot be decoded is reported once. reported_ keeps StageOtherEntries from
    // listing it a second time.
    Leave("staff_file", RelativeName(*path), accounts < 0 ? 1 : accounts,
          accounts < 0 ? "staff accounts (the file cannot be decoded), not changed"
                       : "the real staff accounts with their passwords, not changed");
    reported_.insert(*path);
  }

  void AnonymiseFile(PatientFile& f, Pseudonyms& pseudonyms) {
    std::int64_t skipped = 0, stale = 0, births = 0, equal_real = 0;
    for (int slot = 0; slot < store::kPatientsPerFile; ++slot) {
      PatientRecord r = RecordAt(f, slot);
      // Slots holding another number, and empty slots with leftover bytes, are counted and left
      // unchanged.
      if (!IsOwnSlot(f, slot, r)) {
        if (r.number() != 0)
          ++skipped;
        else if (SlotHoldsBytes(r))
          ++stale;
        continue;
      }
      bool equals_real = false;
      // Redraw counts add up in the report across all files.
      std::string name = pseudonyms.Name(report_.names_redrawn, equals_real);
      if (equals_real) {
        ++equal_real;
        ui_.Log("假名無法避開真實姓名,病歷號:"_b5 + std::to_string(r.number()));
      }
      std::string id = pseudonyms.Id(report_.ids_redrawn);
      // A note is counted when there is a long one or a short one; both are cleared below.
      if (r.note_offset() != 0 || !r.short_note().empty()) ++report_.notes_removed;
      if (r.birth_date() != 0) ++births;
      PutWholeField(r, PatientRecord::kName, 20, name);
      PutWholeField(r, PatientRecord::kNationalId, 10, id);
      // The sex follows the second character of the drawn ID: '1' gives 'M' and '2' gives 'F'.
      r.set_sex(id[1] == '1' ? 'M' : 'F');
      PutWholeField(r, PatientRecord::kTelephone, 15, "");
      PutWholeField(r, PatientRecord::kMobile, 15, "");
      PutWholeField(r, PatientRecord::kAddress, 60, "台中市"_b5);
      PutWholeField(r, PatientRecord::kShortNote, 100, "");
      r.set_note_offset(0);
      // The checksum is computed after every field is written, so it must stay last.
      r.set_checksum(store::PatientChecksum(r));
      // The edited record is copied back into the file image at its slot.
      std::copy(r.bytes().begin(), r.bytes().end(),
                f.bytes.begin() + static_cast<std::ptrdiff_t>(slot) * PatientRecord::kSize);
      ++report_.patients;
      last_number_ = r.number();
      // Updates the label and handles UI events once for every multiple of kProgressEvery.
      if (r.number() % kProgressEvery == 0) {
        ui_.SetLabel("CinputNo", std::to_string(r.number()));
        ui_.ProcessEvents();
      }
    }
    // Long notes and their stale copies lie after the records: cut them off with the notes.
    report_.bytes_cut += static_cast<std::int64_t>(f.bytes.size() - store::kPatientRecordArea);
    f.bytes.resize(store::kPatientRecordArea);
    const std::string file = RelativeName(f.path);
    Leave("birth_date", file, births, "birth dates (kept)");
    Leave("real_name_kept", file, equal_real,
          "made-up names equal to a real name (the name pools allowed no other)");
    Leave("skipped_slot", file, skipped, "slots holding another patient number, left as they are");
    Leave("stale_slot", file, stale,
          "empty slots (number 0) still holding bytes, left as they are");
    // Per-run totals, reported against the index if one is written.
    birth_dates_ += births;
    names_equal_real_ += equal_real;
    skipped_slots_ += skipped;
  }

  // --- Everything else -----------------------------------------------------------------------

  void StageOtherEntries(Staging& staging) {
    std::map<fs::path, std::int64_t> claim_copies;  // INSUdata folder -> M*.XML files
    // The default recursive iterator does not enter linked folders, so a link's target is never
    // walked.
    for (auto it = fs::recursive_directory_iterator(folder_); it != fs::end(it); ++it) {
      const fs::directory_entry& e = *it;
      const fs::path relative = e.path().lexically_relative(folder_);
      // Links are tested before is_directory, which would follow a link to a folder.
      if (e.is_symlink()) {
        staging.CopyLink(e.path(), relative);
        Leave("unexamined_file", Utf8(relative), 1, "a link, copied as it is");
        continue;
      }
      if (e.is_directory()) {
        staging.MakeFolder(relative);
        continue;
      }
      // Chart and patient files are already staged.
      if (handled_.count(e.path())) continue;
      if (!e.is_regular_file()) {
        throw Error(ErrorKind::kInvalidArgument,
                    "\"" + common::PathForMessage(e.path()) + "\" is no file or folder");
      }
      staging.Copy(e.path(), relative);
      const std::string name = e.path().filename().string();
      const std::string parent = e.path().parent_path().filename().string();
      // Only a DayLink.Dat at the folder's top level is passed over without a report.
      if (relative == e.path().filename() && common::EqualsIgnoreCase(name, "DayLink.Dat")) {
        continue;  // visit positions only
      }
      // The staff file is already in the report.
      if (reported_.count(e.path())) continue;
      // M*.XML files under an INSUdata folder are counted per folder instead of being listed one
      // by one.
      if (common::EqualsIgnoreCase(parent, "INSUdata") && name.size() > 5 &&
          (name[0] == 'M' || name[0] == 'm') &&
          common::EqualsIgnoreCase(name.substr(name.size() - 4), ".XML")) {
        ++claim_copies[relative.parent_path()];
        continue;
      }
      Leave("unexamined_file", Utf8(relative), 1,
            "a file this tool does not read, copied as it is");
    }
    for (const auto& [where, count] : claim_copies) {
      Leave("claim_copies", Utf8(where), count,
            "claim copies M*.XML with the patients' and staff's national IDs");
    }
  }

  // Identifying data that the clinic folder's name and the conversion output around it keep.
  void ListOutsideFolder() {
    Leave("clinic_code", "", 1,
          "the folder's name is the clinic's NHI code; the Kestro folder beside Vornelo holds "
          "the clinic's name and code");
    // A conversion output: ProgramFolder/RS/<code>/<date>_1/Vornelo/<code>.
    const fs::path clinic_folder = folder_.parent_path().parent_path().parent_path();
    if (std::optional<fs::path> snapshot = common::FindEntryIgnoreCase(clinic_folder, "InitBak");
        snapshot && fs::is_directory(*snapshot)) {
      Leave("snapshot", Utf8(*snapshot), 1,
            "the conversion's snapshot of the patient records, with real data");
      std::optional<fs::path> ini =
          common::FindEntryIgnoreCase(clinic_folder.parent_path().parent_path(), "DataEdit.ini");
      // The ini names the source system's folder, where PATDB.DBF is looked up under S.
      std::string source = ini ? common::ReadIniString(*ini, "Rsystem", "一轉目錄"_b5, "") : "";
      if (!common::Trim(source).empty()) {
        std::optional<fs::path> patdb =
            common::ResolveIgnoreCase(common::PathFromText(source), "S/PATDB.DBF");
        if (patdb) {
          Leave("source_patients", Utf8(*patdb), 1, "the source system's patient table");
        }
      }
    }
  }

  // --- Placing the result --------------------------------------------------------------------

  AnonymiseReport PlaceCopy(Staging& staging) {
    const fs::path& target = *options_.copy_to;
    std::error_code ec;
    if (index_) {
      // The index is moved first; when that fails, the folder is not moved.
      fs::rename(staging.root() / store::kPatientIndexFileName,
                 target / store::kPatientIndexFileName, ec);
    }
    if (!ec) fs::rename(staging.folder(), target / code_, ec);
    if (ec) {
      throw Error(ErrorKind::kIo, "Cannot move the anonymised set into \"" +
                                      common::PathForMessage(target) + "\": " + ec.message());
    }
    report_.result_folder = target / code_;
    if (index_) report_.result_index = target / store::kPatientIndexFileName;
    ShowDone();
    ui_.ShowMessage("霧化後的資料在:"_b5 + common::TextFromPath(report_.result_folder));
    return std::move(report_);
  }

  AnonymiseReport SwapIn(Staging& staging) {
    SwapPlan plan;
    plan.folder = folder_;
    // Without an index, the plan still names the path beside the folder where one would lie.
    plan.index = index_ ? *index_ : folder_.parent_path() / store::kPatientIndexFileName;
    plan.staging = staging.root();
    plan.backup = common::NewBackupFolder(folder_.parent_path(), code_.string() + "_AnonymiseBak",
                                            options_.now);
    plan.index_present = index_.has_value();
    plan.index_staged = index_.has_value();
    // The journal is written before Keep, so a cut-off run leaves a staging that the journal
    // names.
    WriteSwapJournal(plan);
    // From here the staging belongs to the swap: it removes it or the journal names it.
    staging.Keep();
    Reach("journal");
    // A failure text means the swap did not happen, and the run is reported as refused.
    if (std::optional<std::string> failure = SwapInStaging(plan, options_.checkpoint)) {
      ui_.ShowMessage("無法更換診所資料夾(澄岳系統可能還在使用),資料沒有變更:"_b5 +
                      common::Utf8ToCp950(*failure));
      return Refused();
    }
    report_.result_folder = folder_;
    if (plan.index_staged) report_.result_index = plan.index;
    report_.backup_folder = plan.backup;
    ShowDone();
    ui_.ShowMessage("原始資料(含真實個資)備份在:"_b5 + common::TextFromPath(plan.backup));
    return std::move(report_);
  }

  void ShowDone() {
    ui_.ShowMessage(
        "霧化完成,請修改member.scr內資料,醫師(秦立言,U100000001),藥師(秦守真,U100000002))"_b5);
  }

  fs::path folder_;
  fs::path code_;
  const AnonymiseOptions& options_;
  const std::atomic<bool>& stop_;
  common::UiPort& ui_;
  AnonymiseReport report_;
  std::optional<fs::path> index_;  // the PTdata.ind beside the folder
  std::set<fs::path> handled_;     // files written by the passes
  std::set<fs::path> reported_;    // files copied as they are and already in the report
  std::int32_t last_number_ = 0;
  std::int64_t birth_dates_ = 0;
  std::int64_t names_equal_real_ = 0;
  std::int64_t skipped_slots_ = 0;
};

}  // namespace

AnonymiseReport AnonymiseClinicFolder(const fs::path& folder, const AnonymiseOptions& options,
                                      const std::atomic<bool>& stop, common::UiPort& ui) {
  // A trailing separator leaves an empty filename after normalising, so its parent is taken:
  // "/d/A/" becomes "/d/A", whose name is the clinic code.
  fs::path normal = fs::absolute(folder).lexically_normal();
  if (normal.filename().empty()) normal = normal.parent_path();
  return Anonymiser(normal, options, stop, ui).Run();
}

}  // namespace hisconv::tools
