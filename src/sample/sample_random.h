#ifndef HISCONV_SAMPLE_SAMPLE_RANDOM_H_
#define HISCONV_SAMPLE_SAMPLE_RANDOM_H_

// The generator's only source of chance: xoshiro256** seeded through splitmix64, with draws
// built from integer arithmetic alone, so one seed gives the same numbers with every compiler
// and standard library (the std:: distributions do not promise that).

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace hisconv::sample {

class SampleRandom {
 public:
  explicit SampleRandom(std::uint64_t seed);

  std::uint64_t Next();
  // Uniform in [0, n); 0 when n is 0.
  std::uint64_t Below(std::uint64_t n);
  // Uniform in [lo, hi]; lo when hi < lo.
  int Range(int lo, int hi);
  // True with probability num/den.
  bool Chance(std::uint64_t num, std::uint64_t den) { return Below(den) < num; }
  // An index drawn with the given non-negative integer weights; 0 when all are 0.
  std::size_t Weighted(std::span<const std::uint32_t> weights);
  std::size_t Weighted(std::initializer_list<std::uint32_t> weights) {
    return Weighted(std::span<const std::uint32_t>(weights.begin(), weights.size()));
  }
  // A new stream for a part of the model, independent of how many draws this one made.
  static SampleRandom Stream(std::uint64_t seed, std::uint64_t part, std::uint64_t index = 0);

 private:
  std::uint64_t s_[4];
};

}  // namespace hisconv::sample

#endif  // HISCONV_SAMPLE_SAMPLE_RANDOM_H_
