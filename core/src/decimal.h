#pragma once
// The exact decimal of every amount: a 96-bit unsigned coefficient, a sign and a scale of 0..28.
// No float ever touches an amount.
#include <compare>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace trevla {

__extension__ typedef unsigned __int128 DecimalCoefficient;

// Thrown by arithmetic whose whole part does not fit (never a wrap) and by division by zero.
struct DecimalOverflow : std::overflow_error {
  using std::overflow_error::overflow_error;
};

class Decimal {
 public:
  static constexpr uint32_t kMaxScale = 28;

  Decimal() = default;  // zero
  static Decimal from_int(int64_t v);
  // Coefficient (< 2^96: hi:32, mid:32, lo:32), sign and scale; throws on a bad scale.
  static Decimal from_parts(uint32_t hi, uint32_t mid, uint32_t lo, bool negative, uint32_t scale) {
    if (scale > kMaxScale) bad_scale(scale);
    Decimal d;
    d.hi_ = hi;
    d.mid_ = mid;
    d.lo_ = lo;
    d.scale_ = scale;
    d.negative_ = negative && !d.is_zero();
    return d;
  }

  // The decimal text grammar without trimming. On refusal returns nullopt and sets `error`
  // to the refusal text ("Invalid decimal: unknown character" …).
  static std::optional<Decimal> parse(std::string_view text, std::string* error = nullptr);

  // Canonical text: optional "-", digits, optional "." and fraction, no trailing fractional
  // zeros, never "-0", no exponent.
  std::string to_string() const;

  bool is_zero() const { return hi_ == 0 && mid_ == 0 && lo_ == 0; }
  bool is_negative() const { return negative_ && !is_zero(); }
  int signum() const { return is_zero() ? 0 : (negative_ ? -1 : 1); }
  uint32_t scale() const { return scale_; }
  // The value is ±coefficient / 10^scale; below 2^96, as from_parts takes it.
  DecimalCoefficient coefficient() const {
    return (static_cast<DecimalCoefficient>(hi_) << 64) | (static_cast<uint64_t>(mid_) << 32) | lo_;
  }

  Decimal operator-() const;
  Decimal abs() const;

  // Exact when the result fits; otherwise rounded half to even at the largest scale whose
  // coefficient fits. A whole part that does not fit throws DecimalOverflow.
  Decimal operator+(const Decimal& o) const;
  Decimal operator-(const Decimal& o) const;
  Decimal operator*(const Decimal& o) const;
  Decimal operator/(const Decimal& o) const;  // throws DecimalOverflow on division by zero
  Decimal& operator+=(const Decimal& o) { return *this = *this + o; }
  Decimal& operator-=(const Decimal& o) { return *this = *this - o; }
  // Non-throwing forms: nullopt where the operator would throw.
  std::optional<Decimal> checked_add(const Decimal& o) const;
  std::optional<Decimal> checked_sub(const Decimal& o) const;
  std::optional<Decimal> checked_mul(const Decimal& o) const;
  std::optional<Decimal> checked_div(const Decimal& o) const;

  // Rounds to at most `places` fractional digits (trailing zeros are then dropped by to_string).
  Decimal round_half_even(uint32_t places) const;
  Decimal round_half_away(uint32_t places) const;
  Decimal truncate(uint32_t places) const;
  // Drops trailing fractional zeros from the coefficient.
  Decimal normalized() const;
  // Whole part toward zero, when it fits in int64.
  std::optional<int64_t> to_i64_truncated() const;

  std::strong_ordering operator<=>(const Decimal& o) const;
  bool operator==(const Decimal& o) const { return (*this <=> o) == 0; }

 private:
  [[noreturn]] static void bad_scale(uint32_t scale);

  uint32_t hi_ = 0, mid_ = 0, lo_ = 0;
  uint32_t scale_ = 0;
  bool negative_ = false;
};

// The shared amount helpers. parse_decimal trims Unicode white space, refuses empty text with
// validation "amount is empty" and bad text with validation "invalid decimal '{}': {}".
Decimal parse_decimal(std::string_view text);
// validation "{label} must be > 0" / "{label} must be >= 0".
Decimal positive_decimal(std::string_view text, std::string_view label);
Decimal non_negative_decimal(std::string_view text, std::string_view label);

}  // namespace trevla
