#ifndef HISCONV_REFERENCE_PROGRAM_FILE_LIST_H_
#define HISCONV_REFERENCE_PROGRAM_FILE_LIST_H_

// The names of the program files: the databases, settings templates and hospital list that stand
// beside the executable. The build tool that generates them and the application that copies them
// into a program folder both take the list from here.

#include <string_view>

namespace hisconv::reference {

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

}  // namespace hisconv::reference

#endif  // HISCONV_REFERENCE_PROGRAM_FILE_LIST_H_
