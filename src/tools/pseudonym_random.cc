#include "tools/pseudonym_random.h"

#include <random>

namespace hisconv::tools {

namespace {

// The splitmix64 output function: a bijection that spreads every input bit over the result.
std::uint64_t Finalize(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

constexpr std::uint64_t kGamma = 0x9E3779B97F4A7C15ULL;

}  // namespace

std::uint64_t PseudonymRandom::Next() {
  state_ += kGamma;
  return Finalize(state_);
}

std::uint64_t PseudonymRandom::Below(std::uint64_t bound) {
  if (bound == 0) return 0;
  // 2^64 mod bound: the draws below it would make the low results likelier.
  const std::uint64_t threshold = (0 - bound) % bound;
  for (;;) {
    std::uint64_t x = Next();
    if (x >= threshold) return x % bound;
  }
}

std::uint64_t MixClinicSeed(std::uint64_t seed, std::string_view clinic_code) {
  std::uint64_t h = Finalize(seed + kGamma);
  for (char c : clinic_code) h = Finalize(h ^ static_cast<unsigned char>(c)) + kGamma;
  return h;
}

std::uint64_t SeedFromSystem() {
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

}  // namespace hisconv::tools
