#ifndef HISCONV_STORE_FIXED_RECORD_H_
#define HISCONV_STORE_FIXED_RECORD_H_

// Base of the store's fixed binary records: the exact bytes of one record and typed access to
// little-endian fields at the offsets that each record names. Rewriting a record keeps every
// byte that no setter touches.

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.h"

namespace hisconv::store {

template <std::size_t N>
class FixedRecord {
 public:
  static constexpr std::size_t kSize = N;

  // All bytes zero.
  FixedRecord() { bytes_.fill(0); }
  // A copy of `bytes`, which must hold exactly N bytes (callers check lengths read from files
  // before they get here).
  explicit FixedRecord(common::ByteSpan bytes) {
    assert(bytes.size() == N);
    std::copy_n(bytes.begin(), N, bytes_.begin());
  }

  const std::array<std::uint8_t, N>& bytes() const { return bytes_; }
  std::array<std::uint8_t, N>& mutable_bytes() { return bytes_; }
  common::ByteSpan span() const { return common::ByteSpan(bytes_); }

  // Typed access by offset, for the fields without a named accessor. Strings are cp950.
  std::uint8_t U8(std::size_t off) const { return common::GetU8(bytes_, off); }
  std::int16_t I16(std::size_t off) const { return common::GetI16Le(bytes_, off); }
  std::uint16_t U16(std::size_t off) const { return common::GetU16Le(bytes_, off); }
  std::int32_t I32(std::size_t off) const { return common::GetI32Le(bytes_, off); }
  std::uint32_t U32(std::size_t off) const { return common::GetU32Le(bytes_, off); }
  float F32(std::size_t off) const { return common::GetF32Le(bytes_, off); }
  double F64(std::size_t off) const { return common::GetF64Le(bytes_, off); }
  // string[n] at `off`: the length byte (read as at most n) and the text.
  std::string Str(std::size_t off, std::size_t n) const {
    return common::GetStringField(bytes_, off, n);
  }
  // A one-byte character field as a string of that byte.
  std::string Char(std::size_t off) const { return std::string(1, static_cast<char>(U8(off))); }
  // `width` raw bytes at `off` (fixed character runs such as "00").
  std::string Raw(std::size_t off, std::size_t width) const {
    assert(off + width <= N);
    return std::string(reinterpret_cast<const char*>(bytes_.data() + off), width);
  }

  void SetU8(std::size_t off, std::uint8_t v) { common::PutU8(bytes_, off, v); }
  void SetI16(std::size_t off, std::int16_t v) { common::PutI16Le(bytes_, off, v); }
  void SetU16(std::size_t off, std::uint16_t v) { common::PutU16Le(bytes_, off, v); }
  void SetI32(std::size_t off, std::int32_t v) { common::PutI32Le(bytes_, off, v); }
  void SetU32(std::size_t off, std::uint32_t v) { common::PutU32Le(bytes_, off, v); }
  void SetF32(std::size_t off, float v) { common::PutF32Le(bytes_, off, v); }
  void SetF64(std::size_t off, double v) { common::PutF64Le(bytes_, off, v); }
  // Cuts `text` (cp950) to n bytes, even inside a double-byte character.
  void SetStr(std::size_t off, std::size_t n, std::string_view text) {
    common::PutStringField(bytes_, off, n, text);
  }
  // The first byte of `text` (0 when empty).
  void SetChar(std::size_t off, std::string_view text) {
    SetU8(off, text.empty() ? 0 : static_cast<std::uint8_t>(text[0]));
  }
  // `text` copied into `width` bytes at `off`, the rest zero.
  void SetRaw(std::size_t off, std::size_t width, std::string_view text) {
    assert(off + width <= N);
    for (std::size_t i = 0; i < width; ++i) {
      bytes_[off + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0;
    }
  }

  friend bool operator==(const FixedRecord&, const FixedRecord&) = default;

 private:
  std::array<std::uint8_t, N> bytes_;
};

}  // namespace hisconv::store

#endif  // HISCONV_STORE_FIXED_RECORD_H_
