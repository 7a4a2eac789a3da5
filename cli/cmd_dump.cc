// hisconv dump KIND ...: the records of a data set's files as JSON lines, for support work.
// This file holds the command and the record store kinds (patients, visits, daylink); other
// kinds register themselves from their own files (see cli/dump_command.h).

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/dump_command.h"
#include "cli/json.h"
#include "common/date_time.h"
#include "common/error.h"
#include "common/files.h"
#include "store/chart_file.h"
#include "store/day_link.h"
#include "store/patient_file.h"

namespace hisconv::cli {
namespace {

namespace fs = std::filesystem;
using store::VisitRef;

// A visit reference is written as an object with file_code and position; the same shape appears in
// patients, visits and daylink output.
std::string RefJson(VisitRef ref) {
  return JsonObject().Add("file_code", ref.file_code).Add("position", ref.position).str();
}

// An unreadable path counts as missing, through the error_code overload, and is reported as a
// not-found error.
fs::path ExistingFolder(const std::string& text) {
  fs::path folder(text);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    throw Error(ErrorKind::kNotFound, "Folder \"" + text + "\" does not exist");
  }
  return folder;
}

// --- patients ---------------------------------------------------------------------------

std::string PatientJson(const store::PatientRecord& r, std::int32_t slot_number,
                        const std::string& note) {
  // One patient as a JSON object. checksum_ok compares the stored checksum with the one
  // PatientChecksum recomputes from the record, so damaged records are still printed and only
  // flagged.
  JsonObject o;
  o.Add("slot_number", slot_number);
  o.Add("patient_number", r.number());
  o.Add("checksum", std::int64_t{r.checksum()});
  o.AddBool("checksum_ok", r.checksum() == store::PatientChecksum(r));
  AddText(o, "national_id", r.national_id());
  AddText(o, "name", r.name());
  // Single-byte fields are printed as one-character strings.
  AddText(o, "copay_class", std::string(1, static_cast<char>(r.copay_class())));
  AddText(o, "copay_code", r.copay_code());
  AddDateTime(o, "birth_date", r.birth_date());
  o.AddRaw("last_visit", RefJson(r.last_visit()));
  AddText(o, "sex", std::string(1, static_cast<char>(r.sex())));
  AddText(o, "telephone", r.telephone());
  AddText(o, "mobile", r.mobile());
  AddText(o, "address", r.address());
  o.Add("note_offset", r.note_offset());
  AddText(o, "note", note);
  return o.str();
}

int DumpPatients(const std::vector<std::string>& argv, std::ostream& out) {
  Args args(argv, {});
  args.CheckKnown({"number"}, 1);
  fs::path folder = ExistingFolder(args.Positional(0, "FOLDER"));
  // With --number, only that patient is printed; zero, negative or values above INT32_MAX are
  // usage errors, and a number without a record is a not-found error.
  if (std::optional<long long> number = args.GetInt("number")) {
    if (*number <= 0 || *number > INT32_MAX) throw UsageError("--number must be 1 or more");
    store::PatientRecord r;
    std::string note;
    auto n = static_cast<std::int32_t>(*number);
    if (!store::LoadPatientRecordWithNote(folder, n, r, note)) {
      throw Error(ErrorKind::kNotFound,
                  "Patient " + std::to_string(n) + " has no record in \"" + folder.string() + "\"");
    }
    out << PatientJson(r, n, note) << "\n";
    return 0;
  }
  for (const auto& [file_number, path] : store::PatientFiles(folder)) {
    // Files whose first slot number would exceed the int32 range are skipped, since the slot
    // number below is file_number * kPatientsPerFile + slot.
    if (file_number > INT32_MAX / store::kPatientsPerFile) continue;
    store::PatientFileImage image = store::PatientFileImage::Load(path, file_number);
    for (int slot = 0; slot < store::kPatientsPerFile; ++slot) {
      store::PatientRecord r = image.Record(slot);
      // A patient number of zero marks an empty slot, which is left out.
      if (r.number() == 0) continue;
      // The slot number is the file number times kPatientsPerFile plus the slot. For example, slot
      // 5 of file 3 is 3 * kPatientsPerFile + 5.
      out << PatientJson(r, file_number * store::kPatientsPerFile + slot, image.Note(r)) << "\n";
    }
  }
  return 0;
}

// --- visits -----------------------------------------------------------------------------

std::string LinkJson(const store::VisitLinkBlock& b) {
  JsonObject o;
  // signature_ok reports has_signature, so a link block without its signature is still printed,
  // with false.
  o.AddBool("signature_ok", b.has_signature());
  o.Add("patient_number", b.patient_number());
  AddDateTime(o, "visit_time", b.visit_time());
  o.AddRaw("previous_visit", RefJson(b.previous_visit()));
  o.AddRaw("previous_same_day", RefJson(b.previous_same_day()));
  return o.str();
}

std::string HeaderJson(const store::VisitHeader& h) {
  using H = store::VisitHeader;
  JsonObject o;
  o.Add("patient_number", h.patient_number());
  AddText(o, "sequence_mark", h.sequence_mark());
  // Fields without a named accessor are read at their VisitHeader offset constants through the
  // width-specific accessors Str, Char, I16, U16, U8 and F64.
  AddText(o, "parent_name", h.Str(H::kParentName, 10));
  AddText(o, "parent_id", h.Str(H::kParentId, 10));
  AddText(o, "doctor_name", h.doctor_name());
  AddText(o, "doctor_id", h.doctor_id());
  AddText(o, "pharmacist_name", h.pharmacist_name());
  AddText(o, "pharmacist_id", h.pharmacist_id());
  AddDateTime(o, "visit_time", h.visit_time());
  AddText(o, "copay_class", h.Char(H::kCopayClass));
  AddText(o, "copay_code", h.copay_code());
  o.Add("visit_flags", h.visit_flags());
  o.Add("sequence_flags", h.I16(H::kSequenceFlags));
  o.Add("copay_amount", h.copay_amount());
  o.Add("drug_points", h.drug_points());
  o.Add("treatment_points", h.treatment_points());
  o.Add("material_points", h.material_points());
  AddText(o, "department", h.department());
  AddText(o, "refill_count", h.Char(H::kRefillCount));
  AddText(o, "case_type", h.case_type());
  for (int i = 0; i < 4; ++i) {
    // The four special codes are 2-character texts whose offsets are 3 bytes apart: kSpecialCode1,
    // then +3, +6 and +9.
    AddText(o, "special_code_" + std::to_string(i + 1), h.Str(H::kSpecialCode1 + 3 * i, 2));
  }
  for (int i = 0; i < 3; ++i) {
    // The three procedure codes are 9-character texts whose offsets are 10 bytes apart, starting
    // at kProcedureCode1.
    AddText(o, "procedure_code_" + std::to_string(i + 1), h.Str(H::kProcedureCode1 + 10 * i, 9));
  }
  o.Add("prescription_days", h.prescription_days());
  AddDateTime(o, "card_date", h.F64(H::kCardDate));
  AddDateTime(o, "newborn_birth_date", h.F64(H::kNewbornBirth));
  AddText(o, "card1", h.Str(H::kCard1, 4));
  o.Add("claim_word", h.U16(H::kClaimWord));
  AddText(o, "claim_text", h.Str(H::kClaimText, 10));
  o.Add("newborn_mark", h.U8(H::kNewbornMark));
  return o.str();
}

std::string DiagnosisJson(const store::DiagnosisEntry& d) {
  JsonObject o;
  AddText(o, "name", d.name());
  AddText(o, "code", d.code());
  AddText(o, "chronic_code", d.chronic_code());
  o.Add("origin", d.origin());
  return o.str();
}

std::string OrderJson(const store::OrderLine& line) {
  using E = store::OrderEntry;
  const E& e = line.entry;
  JsonObject o;
  AddText(o, "code", e.code());
  AddText(o, "short_code", e.short_code());
  AddText(o, "own_code", e.own_code());
  AddText(o, "short_name", e.short_name());
  o.Add("dose", e.dose());
  AddText(o, "dose_unit", e.dose_unit());
  AddFloat(o, "rate_index", e.rate_index());
  AddText(o, "usage", e.usage());
  o.Add("payment_rate", e.payment_rate());
  AddText(o, "route", e.route());
  o.Add("days", e.days());
  AddFloat(o, "quantity", e.quantity());
  AddText(o, "quantity_unit", e.quantity_unit());
  AddFloat(o, "cost_price", e.cost_price());
  AddFloat(o, "unit_price", e.unit_price());
  o.Add("class_word", e.class_word());
  o.Add("flags", e.flags());
  AddDateTime(o, "visit_time", e.visit_time());
  AddDateTime(o, "entered_at", e.entered_at());
  AddText(o, "drug_kind", e.Char(E::kDrugKind));
  AddText(o, "kind_mark", e.Char(E::kKindMark));
  AddText(o, "p24", e.p24());
  AddText(o, "department", e.department());
  AddText(o, "preparation", e.preparation());
  // The free text is added only when the entry says it carries one.
  if (e.has_text()) AddText(o, "text", line.text);
  return o.str();
}

std::string ItemJson(const store::ItemBlock& b) {
  JsonObject o;
  AddText(o, "name", b.name());
  AddText(o, "time", b.time());
  AddText(o, "area", b.area());
  AddText(o, "note", b.note());
  AddText(o, "plus_minus", std::string(1, static_cast<char>(b.plus_minus())));
  o.Add("code", b.code());
  return o.str();
}

std::string BlockJson(const store::VisitBlockEntry& block) {
  JsonObject o;
  o.Add("tag", block.tag);
  o.Add("offset", static_cast<std::int64_t>(block.offset));
  // Each if constexpr branch compiles only for its own payload type, so exactly one key is added
  // for the known alternatives. A payload of any other type leaves only tag and offset.
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, store::VisitLinkBlock>) o.AddRaw("link", LinkJson(p));
        if constexpr (std::is_same_v<T, store::VisitHeader>) o.AddRaw("header", HeaderJson(p));
        if constexpr (std::is_same_v<T, store::ItemBlock>) o.AddRaw("item", ItemJson(p));
        if constexpr (std::is_same_v<T, store::DiagnosisEntry>) {
          o.AddRaw("diagnosis", DiagnosisJson(p));
        }
        if constexpr (std::is_same_v<T, store::OrderLine>) o.AddRaw("order", OrderJson(p));
        if constexpr (std::is_same_v<T, std::string>) AddText(o, "text", p);
      },
      block.payload);
  return o.str();
}

std::string VisitJson(VisitRef ref, const store::VisitBlock& visit) {
  std::string blocks = "[";
  for (const auto& b : visit.blocks) {
    if (blocks.size() > 1) blocks += ",";
    blocks += BlockJson(b);
  }
  blocks += "]";
  JsonObject o;
  o.Add("file_code", ref.file_code).Add("position", ref.position).AddRaw("blocks", blocks);
  // An incomplete visit is still printed with the blocks that were read, plus a fault text.
  if (!visit.complete()) o.Add("fault", visit.FaultText());
  return o.str();
}

std::string FaultJson(VisitRef at, const std::string& text) {
  return JsonObject().Add("fault", text).AddRaw("at", RefJson(at)).str();
}

int DumpChain(store::ChartReader& reader, VisitRef head, bool same_day, std::ostream& out) {
  // This picks the same-day walker or the patient walker. The callback prints every visit and
  // returns true to keep walking. A fault ending the chain is printed as a final line, and the
  // exit status becomes 1.
  store::ChainEnd end = (same_day ? store::WalkDayChain : store::WalkPatientChain)(
      reader, head, [&](VisitRef ref, const store::VisitBlock& visit) {
        out << VisitJson(ref, visit) << "\n";
        return true;
      });
  if (end.fault.empty()) return 0;
  out << FaultJson(end.fault_at, end.fault) << "\n";
  return 1;
}

// Every visit of one chart file from its first byte; a damaged visit ends the file.
int DumpChartFile(const fs::path& path, store::FileCode code, std::ostream& out) {
  std::vector<std::uint8_t> bytes = common::ReadFileBytes(path);
  std::uint64_t offset = 0;
  while (offset < bytes.size()) {
    store::VisitBlock visit = store::ReadVisitBlock(bytes, offset);
    // Positions are one more than the byte offset, so the visit starting at byte 0 is position 1.
    VisitRef ref{code, static_cast<store::ChartPosition>(offset + 1)};
    out << VisitJson(ref, visit) << "\n";
    if (!visit.complete()) return 1;
    // The next visit starts at end_offset of this one. A damaged visit has already returned 1
    // above, so reading never resumes from an unreliable offset.
    offset = visit.end_offset;
  }
  return 0;
}

std::optional<double> ParseDay(const std::string& text) {
  // Only exactly eight digits are accepted, which also keeps stoi from throwing. A date that
  // TryEncodeDate refuses is returned as its nullopt.
  if (text.size() != 8 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return common::TryEncodeDate(std::stoi(text.substr(0, 4)), std::stoi(text.substr(4, 2)),
                               std::stoi(text.substr(6, 2)));
}

int DumpVisits(const std::vector<std::string>& argv, std::ostream& out) {
  Args args(argv, {});
  args.CheckKnown({"patient", "day", "file"}, 1);
  fs::path folder = ExistingFolder(args.Positional(0, "FOLDER"));
  // The three booleans are summed, so giving two selectors is refused; giving none dumps every
  // chart file.
  int chosen = args.Has("patient") + args.Has("day") + args.Has("file");
  if (chosen > 1) throw UsageError("give at most one of --patient, --day and --file");
  store::ChartReader reader(folder);

  // --patient walks that patient's chain, starting from the last_visit stored in the patient
  // record.
  if (std::optional<long long> number = args.GetInt("patient")) {
    if (*number <= 0 || *number > INT32_MAX) throw UsageError("--patient must be 1 or more");
    store::PatientRecord r;
    if (!store::LoadPatientRecord(folder, static_cast<std::int32_t>(*number), r)) {
      throw Error(ErrorKind::kNotFound, "Patient " + std::to_string(*number) +
                                            " has no record in \"" + folder.string() + "\"");
    }
    return DumpChain(reader, r.last_visit(), false, out);
  }
  if (std::optional<std::string> day_text = args.Get("day")) {
    std::optional<double> day = ParseDay(*day_text);
    if (!day) throw UsageError("--day needs a date as yyyymmdd, not \"" + *day_text + "\"");
    VisitRef head = store::DayLinkLookup(folder, *day);
    // A non-positive head position means the day has no visits; nothing is printed and the exit
    // code is 0.
    if (head.position <= 0) return 0;
    return DumpChain(reader, head, true, out);
  }
  std::vector<std::pair<store::FileCode, fs::path>> files;
  if (std::optional<long long> code = args.GetInt("file")) {
    // The file code must lie between 0 and kMaxFileCode; the message assumes that bound is 65535.
    if (*code < 0 || *code > store::kMaxFileCode) throw UsageError("--file must be 0 to 65535");
    auto c = static_cast<store::FileCode>(*code);
    // The chart file is found with case ignored, under CHART/ in the folder.
    std::optional<fs::path> path =
        common::ResolveIgnoreCase(folder, "CHART/" + store::ChartFileName(c));
    if (!path) {
      throw Error(ErrorKind::kNotFound, "Chart file " + store::ChartFileName(c) +
                                            " does not exist in \"" + folder.string() + "\"");
    }
    files.emplace_back(c, *path);
  } else {
    for (const auto& [c, path] : store::ChartFiles(folder)) files.emplace_back(c, path);
  }
  int status = 0;
  // Every file is dumped even after a damaged one; taking the maximum makes the exit code 1 if any
  // file ended on a damaged visit.
  for (const auto& [c, path] : files) status = std::max(status, DumpChartFile(path, c, out));
  return status;
}

// --- daylink ----------------------------------------------------------------------------

int DumpDayLink(const std::vector<std::string>& argv, std::ostream& out) {
  Args args(argv, {});
  args.CheckKnown({}, 1);
  fs::path folder = ExistingFolder(args.Positional(0, "FOLDER"));
  // The first line is a header object; the day records follow as one line each.
  store::DayLinkImage image = store::DayLinkImage::Load(store::DayLinkPath(folder));
  JsonObject head;
  head.Add("base_day", image.base_day());
  head.Add("base_date", common::FormatIsoDate(image.base_day()));
  head.AddRaw("end_of_store", RefJson(image.end_of_store()));
  head.Add("records", static_cast<std::int64_t>(image.size()));
  out << head.str() << "\n";
  // Days without visits (all-zero records) are left out.
  for (std::size_t k = 1; k < image.size(); ++k) {
    const store::DayLinkRecord& r = image.record(k);
    if (r == store::DayLinkRecord()) continue;
    double day = static_cast<double>(image.base_day()) + static_cast<double>(k) - 1;
    JsonObject o;
    o.Add("record", static_cast<std::int64_t>(k));
    o.Add("date", common::FormatIsoDate(day));
    o.AddNumber("date_days", day);
    o.Add("count", r.count());
    o.AddRaw("last_visit", RefJson(r.visit()));
    out << o.str() << "\n";
  }
  return 0;
}

// Each kind's usage string is listed by KindsUsage, in registration order.
const DumpRegistrar kPatients({"patients", "dump patients FOLDER [--number N]", DumpPatients});
const DumpRegistrar kVisits({"visits",
                             "dump visits FOLDER [--patient N | --day yyyymmdd | --file CODE]",
                             DumpVisits});
const DumpRegistrar kDayLink({"daylink", "dump daylink FOLDER", DumpDayLink});

// --- the command ------------------------------------------------------------------------

std::string KindsUsage() {
  // The text is built once, on the first call. By then the static DumpRegistrar objects have run,
  // so kinds from other files are included. Each usage after the first starts on a new line
  // indented under "usage: ".
  static const std::string usage = [] {
    std::string text;
    for (const DumpKind& k : DumpKinds()) {
      text += (text.empty() ? "" : "\n       ") + std::string("hisconv ") + std::string(k.usage);
    }
    return text + "\n  FOLDER is a clinic folder Vornelo/<code>; output is JSON lines (UTF-8)";
  }();
  return usage;
}

int RunDump(const std::vector<std::string>& argv) {
  // Without a kind, the error message carries the list of kinds.
  if (argv.empty()) throw UsageError("missing KIND\n" + KindsUsage());
  if (argv[0] == "help") {
    std::cout << "usage: " << KindsUsage() << "\n";
    return 0;
  }
  // The first argument selects the kind, and the rest is passed to it. std::cout is flushed before
  // the kind's status is returned.
  for (const DumpKind& k : DumpKinds()) {
    if (k.name == argv[0]) {
      std::vector<std::string> rest(argv.begin() + 1, argv.end());
      int status = k.run(rest, std::cout);
      std::cout.flush();
      return status;
    }
  }
  // A name matching no registered kind is a usage error that lists the known kinds.
  throw UsageError("unknown KIND \"" + argv[0] + "\"\n" + KindsUsage());
}

const CommandRegistrar kRegistrar(
    {"dump", "print records of a data set's files as JSON lines",
     "hisconv dump KIND FOLDER|FILE [OPTIONS] (\"hisconv dump help\" lists the kinds)", RunDump});

}  // namespace
}  // namespace hisconv::cli
