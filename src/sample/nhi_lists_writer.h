#ifndef HISCONV_SAMPLE_NHI_LISTS_WRITER_H_
#define HISCONV_SAMPLE_NHI_LISTS_WRITER_H_

// The NHI's published reference lists as a support engineer downloads them, written for a sample
// clinic (so that `hisconv mx import` can load the codes it uses before a conversion) and for
// benchmarks: the drug list (健保用藥品項) as the CSV of 20 columns (UTF-8, LF line ends) and the
// payment items (醫療服務給付項目) as the CSV of 7 columns (UTF-8 with byte order mark, CR LF),
// the special materials (特殊材料品項) as the fixed-width Big5 text (data from line 5, CR LF).
// Rows look like the real ones: price histories, blank-padded dates before ROC year 100,
// open ends 9991231 and 29101231, a terminated code ("0.00"), a suspended period ("-"), the
// change mark "Y", quoted fields with commas and doubled quotes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "sample/sample_model.h"

namespace hisconv::sample {

// The folder beside the source folders (S\, Z\, ...) that holds the lists, and their names.
inline constexpr std::string_view kNhiListFolder = "NHI";
inline constexpr std::string_view kNhiDrugList = "drug_items.csv";
inline constexpr std::string_view kNhiServiceList = "service_items.csv";
inline constexpr std::string_view kNhiMaterialList = "special_materials.txt";

// Writes `out`/NHI/drug_items.csv with every NHI drug and vaccine code of the clinic's catalogue
// and `out`/NHI/service_items.csv with its procedure and examination codes and the consultation
// fee its claims carry, and `out`/NHI/special_materials.txt with its material codes; one drug
// code's payment is terminated. Adds the files to the summary's list "files" and the counts
// nhi_drug_rows, nhi_drug_codes, nhi_drug_terminated, nhi_service_rows, nhi_service_codes and
// nhi_material_codes. Throws Error(kIo) when a file cannot be written.
void WriteNhiLists(SampleClinic& clinic, const std::filesystem::path& out);

// Writes a drug list of exactly `rows` data rows (codes of one to four rows each, a few vaccines
// and smoking-cessation drugs among them) to `path`, the same bytes for one seed. Returns the
// number of codes. Throws Error(kIo).
std::size_t WriteSyntheticDrugList(const std::filesystem::path& path, std::size_t rows,
                                   std::uint64_t seed);

}  // namespace hisconv::sample

#endif  // HISCONV_SAMPLE_NHI_LISTS_WRITER_H_
