#ifndef HISCONV_COMMON_BYTES_H_
#define HISCONV_COMMON_BYTES_H_

// Little-endian field codecs for fixed binary records and a bounds-checked cursor for byte
// streams from outside. Records own std::array<uint8_t, N> and read their fields at named
// offsets through Get*/Put*; offsets are constants of the record, so a bad offset is a
// programmer error (asserted), never a file error.

#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace hisconv::common {

using ByteSpan = std::span<const std::uint8_t>;
using MutableByteSpan = std::span<std::uint8_t>;

inline std::uint8_t GetU8(ByteSpan b, std::size_t off) {
  assert(off < b.size());
  return b[off];
}
inline std::uint16_t GetU16Le(ByteSpan b, std::size_t off) {
  assert(off + 2 <= b.size());
  return static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8));
}
inline std::int16_t GetI16Le(ByteSpan b, std::size_t off) {
  return static_cast<std::int16_t>(GetU16Le(b, off));
}
inline std::uint32_t GetU32Le(ByteSpan b, std::size_t off) {
  assert(off + 4 <= b.size());
  return static_cast<std::uint32_t>(b[off]) | (static_cast<std::uint32_t>(b[off + 1]) << 8) |
         (static_cast<std::uint32_t>(b[off + 2]) << 16) |
         (static_cast<std::uint32_t>(b[off + 3]) << 24);
}
inline std::int32_t GetI32Le(ByteSpan b, std::size_t off) {
  return static_cast<std::int32_t>(GetU32Le(b, off));
}
inline std::uint64_t GetU64Le(ByteSpan b, std::size_t off) {
  return static_cast<std::uint64_t>(GetU32Le(b, off)) |
         (static_cast<std::uint64_t>(GetU32Le(b, off + 4)) << 32);
}
inline std::int64_t GetI64Le(ByteSpan b, std::size_t off) {
  return static_cast<std::int64_t>(GetU64Le(b, off));
}
inline double GetF64Le(ByteSpan b, std::size_t off) {
  return std::bit_cast<double>(GetU64Le(b, off));
}
inline float GetF32Le(ByteSpan b, std::size_t off) {
  return std::bit_cast<float>(GetU32Le(b, off));
}

inline void PutU8(MutableByteSpan b, std::size_t off, std::uint8_t v) {
  assert(off < b.size());
  b[off] = v;
}
inline void PutU16Le(MutableByteSpan b, std::size_t off, std::uint16_t v) {
  assert(off + 2 <= b.size());
  b[off] = static_cast<std::uint8_t>(v);
  b[off + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutI16Le(MutableByteSpan b, std::size_t off, std::int16_t v) {
  PutU16Le(b, off, static_cast<std::uint16_t>(v));
}
inline void PutU32Le(MutableByteSpan b, std::size_t off, std::uint32_t v) {
  assert(off + 4 <= b.size());
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void PutI32Le(MutableByteSpan b, std::size_t off, std::int32_t v) {
  PutU32Le(b, off, static_cast<std::uint32_t>(v));
}
inline void PutU64Le(MutableByteSpan b, std::size_t off, std::uint64_t v) {
  PutU32Le(b, off, static_cast<std::uint32_t>(v));
  PutU32Le(b, off + 4, static_cast<std::uint32_t>(v >> 32));
}
inline void PutI64Le(MutableByteSpan b, std::size_t off, std::int64_t v) {
  PutU64Le(b, off, static_cast<std::uint64_t>(v));
}
inline void PutF64Le(MutableByteSpan b, std::size_t off, double v) {
  PutU64Le(b, off, std::bit_cast<std::uint64_t>(v));
}
inline void PutF32Le(MutableByteSpan b, std::size_t off, float v) {
  PutU32Le(b, off, std::bit_cast<std::uint32_t>(v));
}

// string[n]: one length byte, then n bytes of cp950 text. A stored length above n is read as n
// (the bytes beyond belong to the next field). The writer cuts the text to n bytes and leaves
// the bytes after the text as they were, so an in-place rewrite keeps them.
inline std::string GetStringField(ByteSpan b, std::size_t off, std::size_t n) {
  assert(off + 1 + n <= b.size());
  std::size_t len = b[off] < n ? b[off] : n;
  return std::string(reinterpret_cast<const char*>(b.data() + off + 1), len);
}
inline void PutStringField(MutableByteSpan b, std::size_t off, std::size_t n,
                           std::string_view text) {
  assert(off + 1 + n <= b.size() && n <= 255);
  std::size_t len = text.size() < n ? text.size() : n;
  b[off] = static_cast<std::uint8_t>(len);
  if (len > 0) std::memcpy(b.data() + off + 1, text.data(), len);
}

// Sequential reader over bytes from outside: each Get advances; reading past the end yields zeros
// and clears ok(), so a caller reads a run of fields and checks once.
class ByteCursor {
 public:
  explicit ByteCursor(ByteSpan bytes, std::size_t pos = 0) : bytes_(bytes), pos_(pos) {
    if (pos_ > bytes_.size()) ok_ = false;
  }

  bool ok() const { return ok_; }
  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return ok_ ? bytes_.size() - pos_ : 0; }

  // True (and advances) when n more bytes are there; else clears ok().
  bool Skip(std::size_t n) {
    if (!Has(n)) return false;
    pos_ += n;
    return true;
  }
  std::uint8_t GetU8() { return Has(1) ? bytes_[pos_++] : 0; }
  std::uint16_t GetU16Le() { return Take<std::uint16_t>(2, common::GetU16Le); }
  std::int16_t GetI16Le() { return static_cast<std::int16_t>(GetU16Le()); }
  std::uint32_t GetU32Le() { return Take<std::uint32_t>(4, common::GetU32Le); }
  std::int32_t GetI32Le() { return static_cast<std::int32_t>(GetU32Le()); }
  std::uint64_t GetU64Le() { return Take<std::uint64_t>(8, common::GetU64Le); }
  double GetF64Le() { return std::bit_cast<double>(GetU64Le()); }
  // The next n bytes (empty span and ok() cleared when fewer remain).
  ByteSpan GetBytes(std::size_t n) {
    if (!Has(n)) return {};
    ByteSpan out = bytes_.subspan(pos_, n);
    pos_ += n;
    return out;
  }

 private:
  bool Has(std::size_t n) {
    if (ok_ && n <= bytes_.size() - pos_) return true;
    ok_ = false;
    return false;
  }
  template <typename T>
  T Take(std::size_t n, T (*get)(ByteSpan, std::size_t)) {
    if (!Has(n)) return 0;
    T v = get(bytes_, pos_);
    pos_ += n;
    return v;
  }

  ByteSpan bytes_;
  std::size_t pos_;
  bool ok_ = true;
};

}  // namespace hisconv::common

#endif  // HISCONV_COMMON_BYTES_H_
