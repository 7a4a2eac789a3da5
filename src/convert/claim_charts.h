#ifndef HISCONV_CONVERT_CLAIM_CHARTS_H_
#define HISCONV_CONVERT_CLAIM_CHARTS_H_

// The chart files as the claim correction reads and patches them. Before the first chain walk
// every chart file is read whole once, in order, noting for each complete visit what the walk
// needs (its previous visit, sequence mark and time), so that chains are followed in memory. Visits
// are read and patched in the file's image; the changed span of a file goes back to the file in one
// write when the image leaves memory (a few files are held at a time) or at Flush. Writes are in
// place by byte position in the live chart files: not atomic.

#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "store/chart_file.h"

namespace hisconv::convert {

class ClaimCharts {
 public:
  explicit ClaimCharts(std::filesystem::path vornelo_folder);

  // What the chain walk reads of a complete visit.
  struct VisitSummary {
    store::VisitRef previous;  // the last link block's previous visit
    std::string sequence;      // the first header's sequence mark
    double time = 0;           // the first header's visit time
    int headers = 0;
    bool link_seen = false;
  };
  // The summary of the complete visit that starts at `ref`; nullptr when the file is missing,
  // `ref` is no visit start found by reading its file from the beginning, or the visit is damaged
  // (ReadVisit then tells what is wrong).
  const VisitSummary* Summary(store::VisitRef ref);

  // The visit at `ref` with its changes so far, with the faults of store::ChartReader::ReadVisit.
  // Throws Error(kIo) when an existing file cannot be read.
  store::VisitBlock ReadVisit(store::VisitRef ref);

  // Replaces bytes of the chart file `code` at file offset `offset` (a block read by ReadVisit).
  void Patch(store::FileCode code, std::uint64_t offset, common::ByteSpan bytes);

  // Writes every changed span back. Throws Error(kIo) when a write fails.
  void Flush();

 private:
  struct Image {
    std::vector<std::uint8_t> bytes;
    std::uint64_t dirty_low = UINT64_MAX;
    std::uint64_t dirty_high = 0;
  };
  struct File {
    bool exists = false;
    bool scanned = false;
    std::optional<Image> image;  // while held in memory
    // The complete visits found by reading the file from its start, by rising position.
    std::vector<store::ChartPosition> positions;
    std::vector<VisitSummary> summaries;
  };
  File& Load(store::FileCode code);
  void ScanAll();
  void Scan(store::FileCode code, const Image& image);
  void WriteBack(store::FileCode code, Image& image);

  std::filesystem::path folder_;
  std::map<store::FileCode, File> files_;
  std::list<store::FileCode> held_;  // images in memory, most recently used first
  bool scanned_all_ = false;
  std::size_t visits_ = 0;  // summaries of all files

 public:
  // The visits summarised in all files (a chain longer than this holds a loop).
  std::size_t visits() const { return visits_; }
};

}  // namespace hisconv::convert

#endif  // HISCONV_CONVERT_CLAIM_CHARTS_H_
