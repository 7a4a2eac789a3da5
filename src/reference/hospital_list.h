#ifndef HISCONV_REFERENCE_HOSPITAL_LIST_H_
#define HISCONV_REFERENCE_HOSPITAL_LIST_H_

// The NHI list of contracted medical institutions, hospbsc.txt beside the program: one line per
// institution, comma-separated, with a header line naming the columns. The chart conversion
// names the hospital of a referral from it.
//
// The NHI has published the file in several encodings: recent downloads are UTF-16LE with a
// byte-order mark, older ones UTF-8 with or without one, and a clinic's own copy may have been
// converted to Big5. A byte-order mark decides (FF FE UTF-16LE, FE FF UTF-16BE, EF BB BF
// UTF-8); without one the file is UTF-8 when it decodes as strict UTF-8, else Big5. Values may be
// double-quoted ("" inside stands for one quote), and a quoted value may hold a comma. The
// columns are found by their header names 醫事機構代碼 and 醫事機構名稱, in any position.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace hisconv::reference {

// The text of a hospital list file as cp950, decoded as described above (a byte-order mark is
// removed; characters without a cp950 code become "?").
std::string DecodeHospitalListText(std::string_view bytes);

class HospitalList {
 public:
  // An empty list: every code names itself.
  HospitalList() = default;

  // Reads the file. Throws Error(kNotFound) when it is missing, Error(kIo) when it cannot be
  // read.
  static HospitalList Load(const std::filesystem::path& path);
  // The file "hospbsc.txt" of the program folder, its name in any letter case. Throws as Load;
  // Error(kNotFound) naming the file when the folder has none.
  static HospitalList LoadFromProgramFolder(const std::filesystem::path& program_folder);
  // The list of a file's bytes. A first line that does not name both columns gives an empty
  // list; lines without a code are skipped; of two lines with one code the first counts.
  static HospitalList Parse(std::string_view bytes);

  // The institution name (cp950, blanks around it removed) of `code` (cp950; blanks around it
  // and the letter case of ASCII letters ignored), or nullopt when the list does not hold it.
  std::optional<std::string> Find(std::string_view code) const;
  // The name of `code` as the chart conversion writes it: the listed name, else the code itself
  // (as given).
  std::string HospitalName(std::string_view code) const;

  // Institutions listed.
  std::size_t size() const { return names_.size(); }

 private:
  std::unordered_map<std::string, std::string> names_;  // upper-cased code -> name
};

}  // namespace hisconv::reference

#endif  // HISCONV_REFERENCE_HOSPITAL_LIST_H_
