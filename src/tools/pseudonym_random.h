#ifndef HISCONV_TOOLS_PSEUDONYM_RANDOM_H_
#define HISCONV_TOOLS_PSEUDONYM_RANDOM_H_

// The chance behind made-up identities: splitmix64 and a bounded draw of our own, both plain
// integer arithmetic, so one seed gives the same draws with every compiler and standard
// library (std::uniform_int_distribution differs between them).

#include <cstdint>
#include <string_view>

namespace hisconv::tools {

class PseudonymRandom {
 public:
  explicit PseudonymRandom(std::uint64_t seed) : state_(seed) {}

  // The next 64 bits of splitmix64.
  std::uint64_t Next();
  // A number 0 … bound - 1, each equally likely (draws in the biased top range are rejected);
  // 0 for a bound of 0.
  std::uint64_t Below(std::uint64_t bound);

 private:
  std::uint64_t state_;
};

// The seed of a clinic's run: `seed` mixed with each byte of the clinic code (cp950), so that
// one seed given for two clinics still gives them different identities.
std::uint64_t MixClinicSeed(std::uint64_t seed, std::string_view clinic_code);

// A seed from the operating system's random source, for runs without a given seed.
std::uint64_t SeedFromSystem();

}  // namespace hisconv::tools

#endif  // HISCONV_TOOLS_PSEUDONYM_RANDOM_H_
