#ifndef HISCONV_APP_PROGRAM_FILES_H_
#define HISCONV_APP_PROGRAM_FILES_H_

// The program files: the databases, settings templates and hospital list that stand beside the
// executable (the program folder). They are generated at build time; a program folder chosen with
// --home receives copies of the ones it lacks.

#include <filesystem>
#include <string_view>
#include <vector>

#include "reference/program_file_list.h"

namespace hisconv::app {

// The list itself lives in reference, where the build tool that generates the files reads it.
using reference::kProgramFiles;
using reference::ProgramFile;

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
