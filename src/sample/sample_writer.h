#ifndef HISCONV_SAMPLE_SAMPLE_WRITER_H_
#define HISCONV_SAMPLE_SAMPLE_WRITER_H_

// Writes a sample clinic (sample_model.h) as a source folder of its HIS, and the summary of what
// the seed put there as sample.json beside the folders.

#include <filesystem>
#include <string>

#include "sample/sample_model.h"

namespace hisconv::sample {

// Writes the folder into `out` (created when missing; files of the same names are replaced) and
// adds the counts of what was written to `clinic.summary`. Throws Error(kIo) when a file cannot
// be written.
void WriteSampleFolder(SampleClinic& clinic, const std::filesystem::path& out);

// The summary as JSON text (UTF-8): options, the clinic, counts and lists.
std::string SummaryJson(const SampleClinic& clinic);

// BuildSampleClinic, WriteSampleFolder and sample.json in one; returns the clinic's summary.
SampleSummary GenerateSample(const SampleOptions& options, const std::filesystem::path& out);

}  // namespace hisconv::sample

#endif  // HISCONV_SAMPLE_SAMPLE_WRITER_H_
