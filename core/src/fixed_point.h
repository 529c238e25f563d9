#pragma once
// Short decimals in 128-bit fixed point, for the fast exact paths beside the decimal type: an
// amount of at most 12 places and 16 whole digits is a whole number of 10^-12 below 10^28. A
// caller keeps to what is exact there and hands everything else to the decimal type, so that its
// results and errors are the only ones.
#include <array>
#include <cstdint>
#include <string_view>

#include "decimal.h"

namespace trevla::fixed {

__extension__ typedef __int128 i128;
__extension__ typedef unsigned __int128 u128;

constexpr uint32_t kPlaces = 12;
constexpr uint32_t kWholeDigits = 16;
constexpr std::array<uint64_t, kPlaces + 1> kPow10 = [] {
  std::array<uint64_t, kPlaces + 1> p{};
  uint64_t v = 1;
  for (auto& x : p) x = v, v *= 10;
  return p;
}();
// 10^28: no amount in fixed point reaches it.
constexpr u128 kLimit = u128(kPow10[kPlaces]) * kPow10[kPlaces] * 10'000;
// 2^96: the decimal type's coefficients stay below it.
constexpr u128 kDecimalLimit = u128(1) << 96;

// "-"?, 1 to 16 digits, then "." and 1 to 12 digits or nothing; anything else (a sign "+", white
// space, more digits, no decimal at all) is left to the decimal type.
inline bool parse(std::string_view t, u128& units, bool& negative, uint32_t& places) {
  size_t i = 0;
  negative = !t.empty() && t[0] == '-';
  if (negative) i = 1;
  uint64_t whole = 0;
  const size_t whole_from = i;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) whole = whole * 10 + static_cast<uint64_t>(t[i] - '0');
  if (i == whole_from || i - whole_from > kWholeDigits) return false;
  uint64_t fraction = 0;
  places = 0;
  if (i < t.size()) {
    if (t[i] != '.') return false;
    const size_t fraction_from = ++i;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) fraction = fraction * 10 + static_cast<uint64_t>(t[i] - '0');
    places = static_cast<uint32_t>(i - fraction_from);
    if (places == 0 || places > kPlaces || i != t.size()) return false;
  }
  units = u128(whole) * kPow10[kPlaces] + u128(fraction) * kPow10[kPlaces - places];
  return true;
}

// A decimal in 10^-12 when it has at most 12 places and stays below 10^16.
inline bool of(const Decimal& d, i128& units) {
  if (d.scale() > kPlaces) return false;
  const uint64_t step = kPow10[kPlaces - d.scale()];
  const u128 c = d.coefficient();
  if (c >= kLimit / step) return false;
  units = d.is_negative() ? -static_cast<i128>(c * step) : static_cast<i128>(c * step);
  return true;
}

// The decimal of `units` at `scale` (at most 12) places, as the decimal type's exact sum of
// amounts of at most that many places holds it; false when its coefficient does not fit there.
inline bool to_decimal(i128 units, uint32_t scale, Decimal& out) {
  const bool negative = units < 0;
  const u128 coef = static_cast<u128>(negative ? -units : units) / kPow10[kPlaces - scale];
  if (coef >= kDecimalLimit) return false;
  out = Decimal::from_parts(static_cast<uint32_t>(coef >> 64), static_cast<uint32_t>(coef >> 32),
                            static_cast<uint32_t>(coef), negative, scale);
  return true;
}

}  // namespace trevla::fixed
