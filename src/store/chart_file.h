#ifndef HISCONV_STORE_CHART_FILE_H_
#define HISCONV_STORE_CHART_FILE_H_

// The chart files "CHART\D000nnn.nnn" of a clinic folder: every visit is a run of tagged blocks
// (uint16 tag, then the tag's payload) ending with tag 128, written back to back without a file
// header. A visit is addressed by (FileCode, ChartPosition); two chains run through the visits:
// each visit's link block points to the same patient's previous visit and to the previous
// visit of the same day.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/bytes.h"
#include "store/fixed_record.h"
#include "store/random_file.h"
#include "store/visit_ref.h"

namespace hisconv::store {

// Block tags of a visit.
enum BlockTag : std::uint16_t {
  kTagLink = 1,        // VisitLinkBlock
  kTagHeader = 2,      // VisitHeader
  kTagItem = 16,       // ItemBlock
  kTagDiagnosis = 17,  // DiagnosisEntry
  kTagText20 = 20,     // int32 length + text
  kTagComplaint = 21,  // int32 length + text: the chief-complaint markup
  kTagOrder = 24,      // OrderEntry, + int32 length + text when its class word has kOrderHasText
  kTagText60 = 60,     // int32 length + text
  kTagEnd = 128,       // end of the visit
};

// Class word bit of an OrderEntry: a text follows the entry in the file.
inline constexpr std::uint16_t kOrderHasText = 0x200;

// Tag 1, 56 bytes: who, when, and the two back links.
class VisitLinkBlock : public FixedRecord<56> {
 public:
  static constexpr std::size_t kSignature = 0;          // 12 bytes "澄岳門診系統" (cp950)
  static constexpr std::size_t kPatientNumber = 12;     // int32
  static constexpr std::size_t kVisitTime = 16;         // float64
  static constexpr std::size_t kPreviousFileCode = 24;  // int32, patient's previous visit
  static constexpr std::size_t kPreviousPosition = 28;  // int32
  static constexpr std::size_t kSameDayFileCode = 32;   // int32, previous visit of the day
  static constexpr std::size_t kSameDayPosition = 36;   // int32
  static constexpr std::size_t kZero = 40;              // int32 0
  static constexpr std::size_t kMark00 = 44;            // 2 chars "00"
  static constexpr std::size_t kReserve = 46;           // 10 chars "reserveXXX"

  using FixedRecord::FixedRecord;
  // A block with the signature and the constant fields set, links and numbers 0.
  static VisitLinkBlock New();
  // The 12 signature bytes a written block carries (cp950).
  static const std::string& Signature();

  bool has_signature() const { return Raw(kSignature, 12) == Signature(); }
  std::int32_t patient_number() const { return I32(kPatientNumber); }
  void set_patient_number(std::int32_t v) { SetI32(kPatientNumber, v); }
  double visit_time() const { return F64(kVisitTime); }
  void set_visit_time(double v) { SetF64(kVisitTime, v); }
  VisitRef previous_visit() const { return {I32(kPreviousFileCode), I32(kPreviousPosition)}; }
  void set_previous_visit(VisitRef v) {
    SetI32(kPreviousFileCode, v.file_code);
    SetI32(kPreviousPosition, v.position);
  }
  VisitRef previous_same_day() const { return {I32(kSameDayFileCode), I32(kSameDayPosition)}; }
  void set_previous_same_day(VisitRef v) {
    SetI32(kSameDayFileCode, v.file_code);
    SetI32(kSameDayPosition, v.position);
  }
};
static_assert(VisitLinkBlock::kSize == 56 && VisitLinkBlock::kReserve + 10 == 56);

// Tag 2, 292 bytes. Named offsets for every field; accessors for those the store's readers
// and the tools use. Strings are cp950.
class VisitHeader : public FixedRecord<292> {
 public:
  static constexpr std::size_t kPatientNumber = 0;       // int32
  static constexpr std::size_t kSequenceMark = 4;        // string[4]
  static constexpr std::size_t kMark0000 = 9;            // string[4] "0000"
  static constexpr std::size_t kParentName = 14;         // string[10]
  static constexpr std::size_t kParentId = 25;           // string[10]
  static constexpr std::size_t kDoctorName = 36;         // string[10]
  static constexpr std::size_t kDoctorId = 47;           // string[10]
  static constexpr std::size_t kPharmacistName = 58;     // string[10]
  static constexpr std::size_t kPharmacistId = 69;       // string[10]
  static constexpr std::size_t kVisitTime = 80;          // float64
  static constexpr std::size_t kVisitTimeCopy1 = 88;     // float64
  static constexpr std::size_t kVisitTimeCopy2 = 96;     // float64
  static constexpr std::size_t kCopayClass = 104;        // char
  static constexpr std::size_t kCopayCode = 105;         // string[3]
  static constexpr std::size_t kVisitFlags = 109;        // uint16
  static constexpr std::size_t kSequenceFlags = 111;     // int16
  static constexpr std::size_t kZero113 = 113;           // int16
  static constexpr std::size_t kRate115 = 115;           // int16
  static constexpr std::size_t kCopayAmount = 117;       // int16
  static constexpr std::size_t kDrugPointsCopy = 135;    // int32
  static constexpr std::size_t kDrugPoints = 139;        // int32
  static constexpr std::size_t kTreatmentPoints = 143;   // int32
  static constexpr std::size_t kMaterialPoints = 147;    // int32
  static constexpr std::size_t kDepartment = 151;        // string[2]
  static constexpr std::size_t kRefillCount = 154;       // char
  static constexpr std::size_t kCaseType = 155;          // string[2]
  static constexpr std::size_t kSpecialCode1 = 158;      // string[2] (four of them, 3 apart)
  static constexpr std::size_t kMark170 = 170;           // char "4"
  static constexpr std::size_t kMark171 = 171;           // string[2] "AC" / "01"
  static constexpr std::size_t kMark174 = 174;           // chars "1", "1", "0" at 174-176
  static constexpr std::size_t kZero177 = 177;           // int16
  static constexpr std::size_t kProcedureCode1 = 179;    // string[9] (three of them, 10 apart)
  static constexpr std::size_t kPrescriptionDays = 209;  // uint16
  static constexpr std::size_t kCardDate = 211;          // float64
  static constexpr std::size_t kNewbornBirth = 219;      // float64
  static constexpr std::size_t kBlank227 = 227;          // char
  static constexpr std::size_t kCard1 = 228;             // string[4]
  static constexpr std::size_t kClaimWord = 233;         // uint16
  static constexpr std::size_t kClaimText = 244;         // string[10]
  static constexpr std::size_t kMark255 = 255;           // string[4] "1"
  static constexpr std::size_t kMark260 = 260;           // chars "A", "0" at 260-261
  static constexpr std::size_t kNewbornMark = 262;       // char

  // Every visit the client writes starts with these flags; the bits below are added to them.
  static constexpr std::uint16_t kFlagsAsWritten = 0x1001;
  static constexpr std::uint16_t kFlagRevisit = 0x0002;
  static constexpr std::uint16_t kFlagChronicRefill = 0x2000;
  // The refill count byte of a visit without a chronic-prescription series.
  static constexpr char kNoRefill = '0';

  using FixedRecord::FixedRecord;

  std::int32_t patient_number() const { return I32(kPatientNumber); }
  void set_patient_number(std::int32_t v) { SetI32(kPatientNumber, v); }
  std::string sequence_mark() const { return Str(kSequenceMark, 4); }
  void set_sequence_mark(std::string_view v) { SetStr(kSequenceMark, 4, v); }
  std::string doctor_name() const { return Str(kDoctorName, 10); }
  void set_doctor_name(std::string_view v) { SetStr(kDoctorName, 10, v); }
  std::string doctor_id() const { return Str(kDoctorId, 10); }
  void set_doctor_id(std::string_view v) { SetStr(kDoctorId, 10, v); }
  std::string pharmacist_name() const { return Str(kPharmacistName, 10); }
  void set_pharmacist_name(std::string_view v) { SetStr(kPharmacistName, 10, v); }
  std::string pharmacist_id() const { return Str(kPharmacistId, 10); }
  void set_pharmacist_id(std::string_view v) { SetStr(kPharmacistId, 10, v); }
  double visit_time() const { return F64(kVisitTime); }
  // Sets the visit date-time and its two copies.
  void set_visit_time(double v) {
    SetF64(kVisitTime, v);
    SetF64(kVisitTimeCopy1, v);
    SetF64(kVisitTimeCopy2, v);
  }
  std::uint8_t copay_class() const { return U8(kCopayClass); }
  void set_copay_class(std::uint8_t v) { SetU8(kCopayClass, v); }
  std::string copay_code() const { return Str(kCopayCode, 3); }
  void set_copay_code(std::string_view v) { SetStr(kCopayCode, 3, v); }
  std::uint16_t visit_flags() const { return U16(kVisitFlags); }
  void set_visit_flags(std::uint16_t v) { SetU16(kVisitFlags, v); }
  std::int16_t copay_amount() const { return I16(kCopayAmount); }
  void set_copay_amount(std::int16_t v) { SetI16(kCopayAmount, v); }
  std::int32_t drug_points() const { return I32(kDrugPoints); }
  // Sets the drug points and their copy.
  void set_drug_points(std::int32_t v) {
    SetI32(kDrugPoints, v);
    SetI32(kDrugPointsCopy, v);
  }
  std::int32_t treatment_points() const { return I32(kTreatmentPoints); }
  void set_treatment_points(std::int32_t v) { SetI32(kTreatmentPoints, v); }
  std::int32_t material_points() const { return I32(kMaterialPoints); }
  void set_material_points(std::int32_t v) { SetI32(kMaterialPoints, v); }
  std::string department() const { return Str(kDepartment, 2); }
  void set_department(std::string_view v) { SetStr(kDepartment, 2, v); }
  std::string case_type() const { return Str(kCaseType, 2); }
  void set_case_type(std::string_view v) { SetStr(kCaseType, 2, v); }
  std::uint16_t prescription_days() const { return U16(kPrescriptionDays); }
  void set_prescription_days(std::uint16_t v) { SetU16(kPrescriptionDays, v); }
};
static_assert(VisitHeader::kSize == 292 && VisitHeader::kNewbornMark < 292);

// Tag 17, 364 bytes.
class DiagnosisEntry : public FixedRecord<364> {
 public:
  static constexpr std::size_t kName = 8;           // string[128]
  static constexpr std::size_t kCode = 137;         // string[10]
  static constexpr std::size_t kChronicCode = 148;  // string[2]
  static constexpr std::size_t kOrigin = 153;       // int16: 6, 5 or 0

  using FixedRecord::FixedRecord;

  std::string name() const { return Str(kName, 128); }
  void set_name(std::string_view v) { SetStr(kName, 128, v); }
  std::string code() const { return Str(kCode, 10); }
  void set_code(std::string_view v) { SetStr(kCode, 10, v); }
  std::string chronic_code() const { return Str(kChronicCode, 2); }
  void set_chronic_code(std::string_view v) { SetStr(kChronicCode, 2, v); }
  std::int16_t origin() const { return I16(kOrigin); }
  void set_origin(std::int16_t v) { SetI16(kOrigin, v); }
};
static_assert(DiagnosisEntry::kSize == 364);

// Tag 24, 272 bytes.
class OrderEntry : public FixedRecord<272> {
 public:
  static constexpr std::size_t kCode = 0;             // string[12]
  static constexpr std::size_t kShortCode = 13;       // string[2]
  static constexpr std::size_t kOwnCode = 16;         // string[9]
  static constexpr std::size_t kShortName = 26;       // string[26]
  static constexpr std::size_t kEmpty55 = 55;         // string[8]
  static constexpr std::size_t kDose = 64;            // int16, per use × 100
  static constexpr std::size_t kDoseUnit = 66;        // string[4]
  static constexpr std::size_t kRateIndex = 71;       // float32, uses per day × 1000
  static constexpr std::size_t kClaimText = 79;       // string[6]
  static constexpr std::size_t kUsage = 86;           // string[18]
  static constexpr std::size_t kPaymentRate = 105;    // int16, × 100
  static constexpr std::size_t kRoute = 107;          // string[6]
  static constexpr std::size_t kDays = 114;           // uint16
  static constexpr std::size_t kQuantity = 116;       // float32
  static constexpr std::size_t kQuantityUnit = 120;   // string[6]
  static constexpr std::size_t kCostPrice = 127;      // float32
  static constexpr std::size_t kUnitPrice = 131;      // float32
  static constexpr std::size_t kEmpty137 = 137;       // string[4]
  static constexpr std::size_t kClassWord = 142;      // uint16
  static constexpr std::size_t kFlags = 144;          // uint16
  static constexpr std::size_t kVisitTime = 146;      // float64
  static constexpr std::size_t kVisitTimeCopy = 154;  // float64
  static constexpr std::size_t kEnteredAt = 166;      // float64
  static constexpr std::size_t kDrugKind = 174;       // char
  static constexpr std::size_t kKindMark = 175;       // char
  static constexpr std::size_t kP24 = 176;            // string[10]
  static constexpr std::size_t kBlank187 = 187;       // chars at 187, 188
  static constexpr std::size_t kDepartment = 203;     // 2 chars
  static constexpr std::size_t kPreparation = 205;    // string[4]

  using FixedRecord::FixedRecord;

  std::string code() const { return Str(kCode, 12); }
  void set_code(std::string_view v) { SetStr(kCode, 12, v); }
  std::string short_code() const { return Str(kShortCode, 2); }
  void set_short_code(std::string_view v) { SetStr(kShortCode, 2, v); }
  std::string own_code() const { return Str(kOwnCode, 9); }
  void set_own_code(std::string_view v) { SetStr(kOwnCode, 9, v); }
  std::string short_name() const { return Str(kShortName, 26); }
  void set_short_name(std::string_view v) { SetStr(kShortName, 26, v); }
  std::int16_t dose() const { return I16(kDose); }
  void set_dose(std::int16_t v) { SetI16(kDose, v); }
  std::string dose_unit() const { return Str(kDoseUnit, 4); }
  void set_dose_unit(std::string_view v) { SetStr(kDoseUnit, 4, v); }
  float rate_index() const { return F32(kRateIndex); }
  void set_rate_index(float v) { SetF32(kRateIndex, v); }
  std::string usage() const { return Str(kUsage, 18); }
  void set_usage(std::string_view v) { SetStr(kUsage, 18, v); }
  std::int16_t payment_rate() const { return I16(kPaymentRate); }
  void set_payment_rate(std::int16_t v) { SetI16(kPaymentRate, v); }
  std::string route() const { return Str(kRoute, 6); }
  void set_route(std::string_view v) { SetStr(kRoute, 6, v); }
  std::uint16_t days() const { return U16(kDays); }
  void set_days(std::uint16_t v) { SetU16(kDays, v); }
  float quantity() const { return F32(kQuantity); }
  void set_quantity(float v) { SetF32(kQuantity, v); }
  std::string quantity_unit() const { return Str(kQuantityUnit, 6); }
  void set_quantity_unit(std::string_view v) { SetStr(kQuantityUnit, 6, v); }
  float cost_price() const { return F32(kCostPrice); }
  void set_cost_price(float v) { SetF32(kCostPrice, v); }
  float unit_price() const { return F32(kUnitPrice); }
  void set_unit_price(float v) { SetF32(kUnitPrice, v); }
  std::uint16_t class_word() const { return U16(kClassWord); }
  void set_class_word(std::uint16_t v) { SetU16(kClassWord, v); }
  bool has_text() const { return (class_word() & kOrderHasText) != 0; }
  std::uint16_t flags() const { return U16(kFlags); }
  void set_flags(std::uint16_t v) { SetU16(kFlags, v); }
  double visit_time() const { return F64(kVisitTime); }
  // Sets the visit date-time and its copy.
  void set_visit_time(double v) {
    SetF64(kVisitTime, v);
    SetF64(kVisitTimeCopy, v);
  }
  double entered_at() const { return F64(kEnteredAt); }
  void set_entered_at(double v) { SetF64(kEnteredAt, v); }
  std::uint8_t drug_kind() const { return U8(kDrugKind); }
  void set_drug_kind(std::uint8_t v) { SetU8(kDrugKind, v); }
  std::string p24() const { return Str(kP24, 10); }
  void set_p24(std::string_view v) { SetStr(kP24, 10, v); }
  std::string department() const { return Raw(kDepartment, 2); }
  void set_department(std::string_view v) { SetRaw(kDepartment, 2, v); }
  std::string preparation() const { return Str(kPreparation, 4); }
  void set_preparation(std::string_view v) { SetStr(kPreparation, 4, v); }
};
static_assert(OrderEntry::kSize == 272);

// Tag 16, 420 bytes: an item of a visit kept by other writers; the bytes not named here are
// not interpreted.
class ItemBlock : public FixedRecord<420> {
 public:
  static constexpr std::size_t kName = 0;         // string[128]
  static constexpr std::size_t kTime = 129;       // string[67]
  static constexpr std::size_t kArea = 197;       // string[66]
  static constexpr std::size_t kNote = 264;       // string[72]
  static constexpr std::size_t kPlusMinus = 337;  // char
  static constexpr std::size_t kCode = 340;       // uint16

  using FixedRecord::FixedRecord;

  std::string name() const { return Str(kName, 128); }
  void set_name(std::string_view v) { SetStr(kName, 128, v); }
  std::string time() const { return Str(kTime, 67); }
  void set_time(std::string_view v) { SetStr(kTime, 67, v); }
  std::string area() const { return Str(kArea, 66); }
  void set_area(std::string_view v) { SetStr(kArea, 66, v); }
  std::string note() const { return Str(kNote, 72); }
  void set_note(std::string_view v) { SetStr(kNote, 72, v); }
  std::uint8_t plus_minus() const { return U8(kPlusMinus); }
  void set_plus_minus(std::uint8_t v) { SetU8(kPlusMinus, v); }
  std::uint16_t code() const { return U16(kCode); }
  void set_code(std::uint16_t v) { SetU16(kCode, v); }
};
static_assert(ItemBlock::kSize == 420);

// An order line: the entry and, when its class word has kOrderHasText, the text after it.
struct OrderLine {
  OrderEntry entry;
  std::string text;  // cp950
};

// One block of a visit as read (or to be written). `payload` holds the record of tags 1, 2, 16
// and 17, the text of tags 20, 21 and 60 (cp950), or the order line of tag 24.
struct VisitBlockEntry {
  std::uint16_t tag = 0;
  std::uint64_t offset = 0;  // file offset (0-based) of the tag; ignored when writing
  std::variant<VisitLinkBlock, VisitHeader, ItemBlock, DiagnosisEntry, std::string, OrderLine>
      payload;
};

// Why reading a visit stopped before its end tag.
enum class VisitFault {
  kNone,
  kUnknownTag,       // a tag outside the grammar
  kTruncated,        // a block runs past the end of the file (or of the bytes given)
  kBadLength,        // a text length field is negative
  kNoFile,           // the chart file of the reference does not exist
  kPositionOutside,  // the position lies before the start or beyond the end of the file
};

// A visit read block by block.
struct VisitBlock {
  std::vector<VisitBlockEntry> blocks;  // in file order, without the end tag
  VisitFault fault = VisitFault::kNone;
  std::uint16_t fault_tag = 0;     // the tag met (kUnknownTag) or being read
  std::uint64_t fault_offset = 0;  // file offset of that tag
  std::uint64_t end_offset = 0;    // file offset just after the end tag (complete visits)

  bool complete() const { return fault == VisitFault::kNone; }
  // First block of the tag, nullptr when absent.
  const VisitLinkBlock* link() const;
  const VisitHeader* header() const;
  // Text of the last tag 21 block, nullptr when absent.
  const std::string* complaint() const;
  // The fault in words (UTF-8), naming the tag and offset; empty for a complete visit.
  std::string FaultText() const;
};

// Reads the visit whose first tag is at `offset` of `bytes`. Offsets reported are
// `base` + the offset inside `bytes`, so a window of a file reports file offsets. Never throws
// and never reads outside `bytes`: a damage is returned as the fault with its place.
VisitBlock ReadVisitBlock(common::ByteSpan bytes, std::uint64_t offset, std::uint64_t base = 0);

// The chart file name of `code` ("D000001.044" for 300). Error(kInvalidArgument) outside
// 0 … 65535.
std::string ChartFileName(FileCode code);
// The file of `code` below `folder` + "CHART": the existing file in any letter case of the
// folder and file names, else the path it is created under.
std::filesystem::path ChartFilePath(const std::filesystem::path& folder, FileCode code);

// The chart files of `folder` by code: entries of its CHART folder named "D000nnn.nnn" with
// nnn.nnn naming a code 0 … 65535, in any letter case.
std::map<FileCode, std::filesystem::path> ChartFiles(const std::filesystem::path& folder);

// Appends the bytes of one visit to `out`: each block's tag and payload in the order given,
// then tag 128. An order line whose class word has kOrderHasText is followed by the int32
// length and its text; when the text is empty the bit is cleared and no text written.
void EncodeVisitBlocks(const std::vector<VisitBlockEntry>& blocks, std::vector<std::uint8_t>& out);

// A visit as the chart conversion writes it: tags 1, 2, 21, every 17, every 24, 128.
struct NewVisit {
  VisitLinkBlock link = VisitLinkBlock::New();
  VisitHeader header;
  std::string complaint;  // cp950, may be empty
  std::vector<DiagnosisEntry> diagnoses;
  std::vector<OrderLine> orders;
};
void EncodeNewVisit(const NewVisit& visit, std::vector<std::uint8_t>& out);

// Appends visits to the chart files of a folder, buffered, starting a new file once the next
// position passes the size limit (a visit never spans two files).
class ChartWriter {
 public:
  // Creates (or empties) chart file `first` and writes from position 1. The CHART folder is
  // created when missing.
  static ChartWriter CreateNew(const std::filesystem::path& folder, FileCode first,
                               std::uint64_t size_limit);
  // Writes from `at` in an existing file (created when missing), over whatever lies there;
  // later files are opened the same way. A position of 0 or less means 1. These writes go into
  // the live file by byte position: not atomic (a failure leaves a partly written visit after
  // the last complete one, which nothing links to yet).
  static ChartWriter Resume(const std::filesystem::path& folder, VisitRef at,
                            std::uint64_t size_limit);
  ChartWriter(ChartWriter&&) = default;
  ChartWriter& operator=(ChartWriter&&) = default;
  ~ChartWriter();

  // Where the next visit goes.
  VisitRef position() const { return next_; }
  // Writes one visit at position() and returns that place; then moves on, to position 1 of the
  // next file code when the next position exceeds the limit. Throws Error(kIo); Error(kLimit)
  // when file code 65535 is past its limit or a position would not fit an int32.
  VisitRef Append(const NewVisit& visit);
  VisitRef AppendBlocks(const std::vector<VisitBlockEntry>& blocks);
  // Writes the buffered bytes. Throws Error(kIo).
  void Flush();
  // Flushes and closes the current file. Throws Error(kIo).
  void Close();

 private:
  ChartWriter(std::filesystem::path folder, std::uint64_t size_limit, bool truncate_new)
      : folder_(std::move(folder)), size_limit_(size_limit), truncate_new_(truncate_new) {}
  void OpenFile(VisitRef at);
  VisitRef Commit();

  std::filesystem::path folder_;
  std::uint64_t size_limit_;
  bool truncate_new_;
  bool full_ = false;  // the last file code is past its limit
  std::optional<RandomFile> file_;
  VisitRef next_;
  std::uint64_t buffer_start_ = 0;  // file offset of buffer_[0]
  std::vector<std::uint8_t> buffer_;
  std::vector<std::uint8_t> visit_;
};

// Random access to the visits of a folder's chart files (files kept open).
class ChartReader {
 public:
  explicit ChartReader(std::filesystem::path folder) : folder_(std::move(folder)) {}

  const std::filesystem::path& folder() const { return folder_; }
  // The visit at `ref`; a missing file, a position outside the file or a damaged visit is the
  // result's fault. Throws Error(kIo) only when an existing file cannot be read.
  VisitBlock ReadVisit(VisitRef ref);
  // Size of the chart file of `code`; nullopt when it does not exist.
  std::optional<std::uint64_t> FileSize(FileCode code);

 private:
  struct OpenFile {
    RandomFile file;
    std::uint64_t size;
  };
  OpenFile* Find(FileCode code);

  std::filesystem::path folder_;
  std::map<FileCode, std::optional<OpenFile>> files_;
};

// How a chain walk ended.
struct ChainEnd {
  std::size_t visits = 0;  // visits handed to the callback
  bool stopped = false;    // the callback asked to stop
  std::string fault;       // UTF-8; empty when the chain ended at a position of 0
  VisitRef fault_at;       // the reference that could not be followed
};

// Called per visit of a chain; return false to stop.
using ChainVisitor = std::function<bool(VisitRef ref, const VisitBlock& visit)>;

// Follows a patient's chain from `head` through the link blocks' previous-visit links, or a
// day's chain through the same-day links. A visit that cannot be read, lacks a link block or
// is reached a second time (a loop) ends the walk with a fault; the walk never runs forever.
ChainEnd WalkPatientChain(ChartReader& reader, VisitRef head, const ChainVisitor& visit);
ChainEnd WalkDayChain(ChartReader& reader, VisitRef head, const ChainVisitor& visit);

// Rewrites the payload of the fixed-size block (tags 1, 2, 16, 17, 24) whose tag lies at file
// offset `tag_offset` of `chart_file`, after checking that the tag there is `tag`. Block sizes
// never change in place. Not atomic: written by byte position into the live file.
// Throws Error(kCorrupt) when the tag differs or the block runs past the end of the file,
// Error(kInvalidArgument) for a tag without a fixed size or a payload of the wrong size.
void RewriteBlockInPlace(const std::filesystem::path& chart_file, std::uint64_t tag_offset,
                         std::uint16_t tag, common::ByteSpan payload);

}  // namespace hisconv::store

#endif  // HISCONV_STORE_CHART_FILE_H_
