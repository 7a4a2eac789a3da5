// The chart file's visit reader over arbitrary bytes. Input: one byte giving the start offset
// (within the rest), then the chart bytes. Property: the reader never throws and never reads
// outside the bytes; a complete visit encodes back into bytes that read as the same blocks.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "store/chart_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace hisconv::store;
  if (size == 0) return 0;
  hisconv::common::ByteSpan chart(data + 1, size - 1);
  const std::uint64_t offset = data[0];
  VisitBlock visit = ReadVisitBlock(chart, offset, 1000);
  if (!visit.complete()) {
    if (visit.FaultText().empty()) std::abort();
    return 0;
  }
  if (visit.end_offset > 1000 + chart.size()) std::abort();
  std::vector<std::uint8_t> again;
  EncodeVisitBlocks(visit.blocks, again);
  VisitBlock reread = ReadVisitBlock(again, 0);
  if (!reread.complete() || reread.blocks.size() != visit.blocks.size()) std::abort();
  for (std::size_t i = 0; i < visit.blocks.size(); ++i) {
    if (reread.blocks[i].tag != visit.blocks[i].tag) std::abort();
  }
  return 0;
}
