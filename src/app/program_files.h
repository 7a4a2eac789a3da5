#ifndef HISCONV_APP_PROGRAM_FILES_H_
#define HISCONV_APP_PROGRAM_FILES_H_

// The program files: the databases, settings templates and hospital list that stand beside the
// executable (the program folder). They are generated at build time; a program folder chosen with
// --home receives copies of the ones it lacks.

#include <filesystem>
#include <string_view>
#include <vector>

namespace hisconv::app {

struct ProgramFile {
  std::string_view name;  // spelling the system gives the file (ASCII)
  bool is_database;       // a clinic database; otherwise a cp950 text file
};

// Every program file, in the order they are generated.
inline constexpr ProgramFile kProgramFiles[] = {
    {"ICD10CM.MDB", true},         // diagnosis master and NHI code tables
    {"MX.mdb", true},              // NHI order reference
    {"OPDbak.mdb", true},          // template of a data set's OPD.mdb
    {"PERSONALbak.mdb", true},     // template of a data set's PERSONAL.mdb
    {"ANTCHECK_BLANK.MDB", true},  // template of a data set's ANTCHECK.MDB
    {"personal.mdb", true},        // order sets of the item window
    {"KESTRO.INI", false},         // client settings template with the MXuseMethod section
    {"MXsetup.ini", false},        // built-in packages
    {"hospbsc.txt", false},        // NHI hospital list
};

// The folder of the running executable, read from /proc/self/exe. Throws Error(kIo) when the
// link cannot be read.
std::filesystem::path ExecutableFolder();

// Copies each program file that `home` lacks from `installed_dir`, creating `home` when needed.
// Files already in `home`, under any letter case, are kept as they are (the clinic may have
// edited them). Each copy goes to a temporary name first and is renamed, so an interrupted copy
// leaves no half file. Returns the names copied, in kProgramFiles order.
// Throws Error(kNotFound) naming the file when `installed_dir` lacks one that `home` needs (nothing
// is copied then), Error(kIo) when a folder cannot be created or a file cannot be read or written.
std::vector<std::string_view> EnsureProgramFiles(const std::filesystem::path& home,
                                                 const std::filesystem::path& installed_dir);

}  // namespace hisconv::app

#endif  // HISCONV_APP_PROGRAM_FILES_H_
