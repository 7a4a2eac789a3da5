/*
 * Deterministic random numbers for the sample builder: a xoshiro256** generator seeded through
 * SplitMix64, so one seed gives one sequence. Stream mixes a seed, a part number and an index into
 * a fresh generator, so each part draws apart from the others. Below, Range and Weighted turn raw
 * draws into uniform or weighted choices.
 */
#include "sample/sample_random.h"

namespace hisconv::sample {

namespace {

std::uint64_t SplitMix(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

SampleRandom::SampleRandom(std::uint64_t seed) {
  std::uint64_t x = seed;
  // Each of the four state words takes the next SplitMix64 output of the seed.
  for (auto& s : s_) s = SplitMix(x);
}

SampleRandom SampleRandom::Stream(std::uint64_t seed, std::uint64_t part, std::uint64_t index) {
  std::uint64_t x = seed ^ 0x5DEECE66Dull;
  std::uint64_t a = SplitMix(x) ^ (part * 0xD1B54A32D192ED03ull);
  std::uint64_t y = a;
  return SampleRandom(SplitMix(y) ^ (index * 0x9E3779B97F4A7C15ull));
}

std::uint64_t SampleRandom::Next() {
  const std::uint64_t result = Rotl(s_[1] * 5, 7) * 9;
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = Rotl(s_[3], 45);
  return result;
}

std::uint64_t SampleRandom::Below(std::uint64_t n) {
  if (n == 0) return 0;
  // Rejection keeps the draw exactly uniform: values from the incomplete last block are redrawn.
  const std::uint64_t limit = ~std::uint64_t{0} - (~std::uint64_t{0} % n);
  std::uint64_t v;
  do {
    v = Next();
  } while (v >= limit);
  return v % n;
}

int SampleRandom::Range(int lo, int hi) {
  if (hi <= lo) return lo;
  // Both ends are inclusive: Range(1, 6) adds 1 to Below(6), giving 1 to 6.
  return lo + static_cast<int>(Below(static_cast<std::uint64_t>(hi - lo) + 1));
}

std::size_t SampleRandom::Weighted(std::span<const std::uint32_t> weights) {
  std::uint64_t total = 0;
  for (std::uint32_t w : weights) total += w;
  if (total == 0) return 0;
  // With weights {1, 3}, r is 0 to 3: r 0 picks index 0 and r 1 to 3 pick index 1, so zero weights
  // are never picked.
  std::uint64_t r = Below(total);
  for (std::size_t i = 0; i < weights.size(); ++i) {
    if (r < weights[i]) return i;
    r -= weights[i];
  }
  return weights.size() - 1;
}

}  // namespace hisconv::sample
