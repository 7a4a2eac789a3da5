// The patient index lookup over arbitrary index bytes. Input: one byte n, then n % 16 bytes of
// ID text, then the index file. Property: a lookup ends (no loop), reads only buckets inside the
// file, and a found patient comes from an entry of the last bucket walked.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/error.h"
#include "store/patient_index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace hisconv::store;
  if (size == 0) return 0;
  const std::size_t id_size = data[0] % 16u;
  if (size < 1 + id_size) return 0;
  std::string_view id(reinterpret_cast<const char*>(data + 1), id_size);
  hisconv::common::ByteSpan index(data + 1 + id_size, size - 1 - id_size);
  PatientIdLookup lookup;
  try {
    lookup = LookUpPatientId(index, id, "fuzz input");
  } catch (const hisconv::Error&) {
    return 0;
  }
  if (lookup.walk.empty() || lookup.bucket_number < 0 || lookup.bucket_number > 1000) std::abort();
  std::uint64_t previous = 0;
  for (const IndexBucketVisit& visit : lookup.walk) {
    if (visit.offset <= previous && previous != 0) std::abort();
    if (visit.offset + kIdSection.bucket_size() > index.size()) std::abort();
    previous = visit.offset;
  }
  if (lookup.patient != 0) {
    bool seen = false;
    for (const IndexIdEntry& e : lookup.walk.back().used) seen |= e.number() == lookup.patient;
    if (!seen) std::abort();
  }
  return 0;
}
