#ifndef HISCONV_SAMPLE_PROGRAM_CODES_H_
#define HISCONV_SAMPLE_PROGRAM_CODES_H_

// Codes the sample clinic draws from the program files, so that most of its orders and diagnoses
// resolve in a conversion: NHI order codes with names and prices from MX.mdb, ICD-10 codes from
// ICD10CM.MDB, hospital codes from hospbsc.txt. Missing files give empty lists (the generator
// then uses its built-in lists).

#include <filesystem>
#include <string>
#include <vector>

namespace hisconv::sample {

struct ReferenceOrder {
  std::string table;        // "medicine", "OPD", "material", "Vaccine"
  std::string code;         // INSUcode
  std::string name;         // cp950
  std::string dosage_form;  // DXtype (cp950), medicine only
  double price = 0;
};

// Rows of the four NHI reference tables of `mx_mdb`, in code order. Empty when the file is
// absent or is not a readable database.
std::vector<ReferenceOrder> ReadReferenceOrders(const std::filesystem::path& mx_mdb);

// The ICD10 column of table DX of `icd10cm_mdb`, sorted; empty when absent or unreadable.
std::vector<std::string> ReadMasterDiagnosisCodes(const std::filesystem::path& icd10cm_mdb);

// Institution codes (second column) of the data lines of `hospbsc_txt` whose kind is a hospital
// or clinic; empty when absent.
std::vector<std::string> ReadHospitalCodes(const std::filesystem::path& hospbsc_txt);

}  // namespace hisconv::sample

#endif  // HISCONV_SAMPLE_PROGRAM_CODES_H_
