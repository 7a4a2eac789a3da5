#ifndef HISCONV_TESTS_SUPPORT_TOOL_FIXTURES_H_
#define HISCONV_TESTS_SUPPORT_TOOL_FIXTURES_H_

// What the tests of the anonymiser and the HIS detection share: a whole folder tree read into
// memory to compare before and after, and one converted sample clinic per test run.

#include <filesystem>
#include <map>
#include <string>

namespace hisconv::testing {

// Every entry below `root` by its relative path ("/" separated): a file's bytes, "<folder>" for
// a folder, "<link>" + target for a link. Empty for a missing root.
std::map<std::string, std::string> ReadTree(const std::filesystem::path& root);

// Copies `from` with everything in it to `to` (which must not exist).
void CopyTree(const std::filesystem::path& from, const std::filesystem::path& to);

// A sample clinic converted by `hisconv convert` (the whole one-shot sequence, claims included),
// made once per test binary run: the Vornelo folder of the conversion output, holding the
// clinic folder kSampleCode and PTdata.ind.
inline constexpr char kSampleCode[] = "3501200000";
const std::filesystem::path& ConvertedSampleVornelo();

}  // namespace hisconv::testing

#endif  // HISCONV_TESTS_SUPPORT_TOOL_FIXTURES_H_
