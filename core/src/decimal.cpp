#include "decimal.h"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "api_error.h"
#include "helpers.h"

namespace trevla {

namespace {

__extension__ typedef unsigned __int128 u128;

constexpr u128 kLimit = u128(1) << 96;  // every coefficient stays below this

constexpr std::array<uint64_t, 20> kPow10 = [] {
  std::array<uint64_t, 20> p{};
  p[0] = 1;
  for (size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
  return p;
}();

// 192 bits hold every intermediate: a product of two coefficients (< 2^192) and a
// coefficient lifted by 10^28 for alignment (< 2^190), plus one such addition.
struct U192 {
  uint64_t w[3] = {0, 0, 0};  // little-endian limbs

  static U192 from(u128 v) {
    U192 r;
    r.w[0] = static_cast<uint64_t>(v);
    r.w[1] = static_cast<uint64_t>(v >> 64);
    return r;
  }
  bool fits96() const { return w[2] == 0 && (w[1] >> 32) == 0; }
  u128 low128() const { return (u128(w[1]) << 64) | w[0]; }
  bool is_zero() const { return (w[0] | w[1] | w[2]) == 0; }
  int bit_length() const {
    for (int i = 2; i >= 0; --i)
      if (w[i]) return i * 64 + 64 - __builtin_clzll(w[i]);
    return 0;
  }
  // Caller guarantees no overflow of 192 bits.
  void mul_small(uint64_t m) {
    u128 carry = 0;
    for (auto& limb : w) {
      u128 p = u128(limb) * m + carry;
      limb = static_cast<uint64_t>(p);
      carry = p >> 64;
    }
  }
  void mul_pow10(uint32_t n) {
    while (n > 0) {
      uint32_t k = std::min<uint32_t>(n, 19);
      mul_small(kPow10[k]);
      n -= k;
    }
  }
  // Divides in place, returns the remainder.
  uint64_t div_small(uint64_t d) {
    u128 rem = 0;
    for (int i = 2; i >= 0; --i) {
      u128 cur = (rem << 64) | w[i];
      w[i] = static_cast<uint64_t>(cur / d);
      rem = cur % d;
    }
    return static_cast<uint64_t>(rem);
  }
  void add(const U192& o) {
    u128 carry = 0;
    for (int i = 0; i < 3; ++i) {
      u128 s = u128(w[i]) + o.w[i] + carry;
      w[i] = static_cast<uint64_t>(s);
      carry = s >> 64;
    }
  }
  // Requires *this >= o.
  void sub(const U192& o) {
    uint64_t borrow = 0;
    for (int i = 0; i < 3; ++i) {
      u128 d = u128(w[i]) - o.w[i] - borrow;
      w[i] = static_cast<uint64_t>(d);
      borrow = static_cast<uint64_t>(d >> 64) ? 1 : 0;
    }
  }
  int cmp(const U192& o) const {
    for (int i = 2; i >= 0; --i)
      if (w[i] != o.w[i]) return w[i] < o.w[i] ? -1 : 1;
    return 0;
  }
  static U192 mul(u128 a, u128 b) {  // a, b < 2^96
    uint64_t a0 = static_cast<uint64_t>(a), a1 = static_cast<uint64_t>(a >> 64);
    uint64_t b0 = static_cast<uint64_t>(b), b1 = static_cast<uint64_t>(b >> 64);
    U192 r;
    u128 p00 = u128(a0) * b0;
    u128 mid = u128(a0) * b1 + u128(a1) * b0;  // each term < 2^96, no overflow
    u128 p11 = u128(a1) * b1;                   // < 2^64
    r.w[0] = static_cast<uint64_t>(p00);
    u128 s1 = (p00 >> 64) + static_cast<uint64_t>(mid);
    r.w[1] = static_cast<uint64_t>(s1);
    u128 s2 = (s1 >> 64) + (mid >> 64) + p11;
    r.w[2] = static_cast<uint64_t>(s2);
    return r;
  }
};

// A magnitude truncated to `scale` places, plus what was dropped: the first dropped digit and
// whether anything after it was non-zero. Finishing rounds half to even, and when that carries
// the coefficient to 2^96, gives up one more place.
struct Pending {
  u128 q;
  int scale;
  uint32_t round_digit;
  bool sticky;
};

bool finish_half_even(Pending p, u128& out, uint32_t& scale) {
  for (;;) {
    bool up = p.round_digit > 5 || (p.round_digit == 5 && (p.sticky || (p.q & 1)));
    u128 r = p.q + (up ? 1 : 0);
    if (r < kLimit) {
      out = r;
      scale = static_cast<uint32_t>(p.scale);
      return true;
    }
    if (p.scale == 0) return false;
    p.sticky = p.sticky || p.round_digit != 0;
    p.round_digit = static_cast<uint32_t>(p.q % 10);
    p.q /= 10;
    --p.scale;
  }
}

// Brings an exact magnitude n / 10^scale into range: the largest scale <= 28 whose truncated
// coefficient fits, then rounding half to even. False when the whole part does not fit.
bool fit_exact(U192 n, int scale, u128& out, uint32_t& out_scale) {
  uint32_t round_digit = 0;
  bool sticky = false;
  auto drop = [&](int d) {  // d in 1..19
    uint64_t rem = n.div_small(kPow10[d]);
    sticky = sticky || round_digit != 0 || (rem % kPow10[d - 1]) != 0;
    round_digit = static_cast<uint32_t>(rem / kPow10[d - 1]);
    scale -= d;
  };
  while (scale > static_cast<int>(Decimal::kMaxScale)) drop(std::min(19, scale - static_cast<int>(Decimal::kMaxScale)));
  while (!n.fits96()) {
    if (scale == 0) return false;
    // Never more digits than certainly needed: 2^(bits-1) > 2^96 * 10^(d-1).
    int d = 1 + (n.bit_length() - 97) * 3 / 10;
    d = std::clamp(d, 1, std::min(19, scale));
    drop(d);
  }
  return finish_half_even(Pending{n.low128(), scale, round_digit, sticky}, out, out_scale);
}

constexpr u128 pow10_128(uint32_t n) {
  u128 r = 1;
  for (uint32_t i = 0; i < n; ++i) r *= 10;
  return r;
}

constexpr std::array<u128, Decimal::kMaxScale + 1> kPow10_128 = [] {
  std::array<u128, Decimal::kMaxScale + 1> p{};
  for (uint32_t i = 0; i < p.size(); ++i) p[i] = pow10_128(i);
  return p;
}();

// The largest coefficient that, lifted by 10^n, stays below 2^127.
constexpr std::array<u128, Decimal::kMaxScale + 1> kAlignMax = [] {
  std::array<u128, Decimal::kMaxScale + 1> m{};
  for (uint32_t i = 0; i < m.size(); ++i) m[i] = ((u128(1) << 127) - 1) / pow10_128(i);
  return m;
}();

// n / d with its remainder, for d below 2^64: on x86-64 two hardware divisions of 128 by 64
// bits (the high word first, so the second quotient fits) instead of the general 128-bit routine.
inline u128 divmod64(u128 n, uint64_t d, uint64_t& rem) {
#if defined(__x86_64__)
  const uint64_t hi = static_cast<uint64_t>(n >> 64), lo = static_cast<uint64_t>(n);
  const uint64_t q_hi = hi / d;
  uint64_t r = hi % d, q_lo;
  __asm__("divq %[d]" : "=a"(q_lo), "=d"(r) : [d] "r"(d), "a"(lo), "d"(r) : "cc");
  rem = r;
  return (u128(q_hi) << 64) | q_lo;
#else
  rem = static_cast<uint64_t>(n % d);
  return n / d;
#endif
}

int bit_length128(u128 v) {
  const uint64_t hi = static_cast<uint64_t>(v >> 64), lo = static_cast<uint64_t>(v);
  if (hi) return 128 - __builtin_clzll(hi);
  return lo ? 64 - __builtin_clzll(lo) : 0;
}

// fit_exact for a magnitude below 2^128 (any scale up to 56), in 128-bit arithmetic: the same
// digits dropped, the same rounding.
bool fit_exact128(u128 n, int scale, u128& out, uint32_t& out_scale) {
  uint32_t round_digit = 0;
  bool sticky = false;
  auto drop = [&](int d) {  // d in 1..19
    uint64_t rem;
    n = divmod64(n, kPow10[d], rem);
    sticky = sticky || round_digit != 0 || (rem % kPow10[d - 1]) != 0;
    round_digit = static_cast<uint32_t>(rem / kPow10[d - 1]);
    scale -= d;
  };
  while (scale > static_cast<int>(Decimal::kMaxScale)) drop(std::min(19, scale - static_cast<int>(Decimal::kMaxScale)));
  while (n >= kLimit) {
    if (scale == 0) return false;
    int d = 1 + (bit_length128(n) - 97) * 3 / 10;
    d = std::clamp(d, 1, std::min(19, scale));
    drop(d);
  }
  return finish_half_even(Pending{n, scale, round_digit, sticky}, out, out_scale);
}

}  // namespace

// ---- construction -------------------------------------------------------------------------

namespace {
Decimal make(u128 coef, bool negative, uint32_t scale) {
  return Decimal::from_parts(static_cast<uint32_t>(coef >> 64), static_cast<uint32_t>(coef >> 32),
                             static_cast<uint32_t>(coef), negative, scale);
}
u128 coef_of(uint32_t hi, uint32_t mid, uint32_t lo) {
  return (u128(hi) << 64) | (u128(mid) << 32) | lo;
}
}  // namespace

Decimal Decimal::from_int(int64_t v) {
  uint64_t mag = v < 0 ? uint64_t(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  return make(mag, v < 0, 0);
}

void Decimal::bad_scale(uint32_t scale) {
  throw std::invalid_argument(fmt::format("decimal scale {} is above 28", scale));
}

// ---- text ---------------------------------------------------------------------------------

std::optional<Decimal> Decimal::parse(std::string_view text, std::string* error) {
  auto refuse = [&](const char* why) -> std::optional<Decimal> {
    if (error) *error = why;
    return std::nullopt;
  };

  // The common text, at most 28 digits with no separators, in one pass: it fits (10^28 < 2^96)
  // and needs no rounding. The first 19 digits go in 64 bits, only longer texts (a gross amount
  // with ten places) go on in 128. Anything else, every refusal included, takes the general path.
  {
    size_t k = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
      negative = text[0] == '-';
      k = 1;
    }
    uint64_t v = 0;
    u128 wide = 0;
    int digits = 0, fraction = -1;  // fraction: digits after the point; -1 before one is seen
    bool plain = true;
    for (; k < text.size(); ++k) {
      const char c = text[k];
      if (c >= '0' && c <= '9') {
        ++digits;
        if (digits <= 19) {
          v = v * 10 + static_cast<uint64_t>(c - '0');
        } else if (digits <= static_cast<int>(kMaxScale)) {
          wide = (digits == 20 ? u128(v) : wide) * 10 + static_cast<uint64_t>(c - '0');
        } else {
          plain = false;
          break;
        }
        if (fraction >= 0) ++fraction;
      } else if (c == '.' && fraction < 0) {
        fraction = 0;
      } else {
        plain = false;
        break;
      }
    }
    if (plain && digits > 0)
      return make(digits <= 19 ? u128(v) : wide, negative, fraction < 0 ? 0 : static_cast<uint32_t>(fraction));
  }

  // The shape first, so that a stray character anywhere is reported rather than a size problem.
  size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  bool seen_digit = false, seen_point = false;
  for (size_t j = i; j < text.size(); ++j) {
    char c = text[j];
    if (c >= '0' && c <= '9') {
      seen_digit = true;
    } else if (c == '.') {
      if (seen_point) return refuse("Invalid decimal: two decimal points");
      seen_point = true;
    } else if (c == '_') {
      if (!seen_digit) return refuse("Invalid decimal: must start lead with a number");
    } else {
      return refuse("Invalid decimal: unknown character");
    }
  }
  if (!seen_digit) return refuse("Invalid decimal: no digits found");

  // Then the value: digits are taken while they fit; the first one that does not decides the rounding.
  u128 coef = 0;
  uint32_t scale = 0;
  bool in_fraction = false, dropping = false;
  uint32_t first_dropped = 0;
  for (size_t j = i; j < text.size(); ++j) {
    char c = text[j];
    if (c == '.') {
      in_fraction = true;
      continue;
    }
    if (c == '_') continue;
    uint32_t d = static_cast<uint32_t>(c - '0');
    if (dropping) continue;
    u128 next = coef * 10 + d;  // coef < 2^96, no wrap
    if (!in_fraction) {
      if (next >= kLimit) return refuse("Invalid decimal: overflow from too many digits");
      coef = next;
    } else if (scale < kMaxScale && next < kLimit) {
      coef = next;
      ++scale;
    } else {
      dropping = true;
      first_dropped = d;
    }
  }
  if (first_dropped >= 5) {
    ++coef;
    if (coef == kLimit) {
      // 2^96 - 1 ends in 5, so giving up one place rounds up again from there.
      if (scale == 0) return refuse("Invalid decimal: overflow from mantissa after rounding");
      coef = (kLimit - 1) / 10 + 1;
      --scale;
    }
  }
  return make(coef, negative, scale);
}

std::string Decimal::to_string() const {
  u128 c = coef_of(hi_, mid_, lo_);
  char buf[40];
  int n = 0;
  // One 128-bit division, then 64-bit digit work: far cheaper than dividing 128 bits per digit.
  uint64_t high = static_cast<uint64_t>(c / kPow10[19]);
  uint64_t low = static_cast<uint64_t>(c % kPow10[19]);
  do {
    buf[n++] = static_cast<char>('0' + low % 10);
    low /= 10;
  } while (low != 0);
  if (high != 0) {
    while (n < 19) buf[n++] = '0';
    do {
      buf[n++] = static_cast<char>('0' + high % 10);
      high /= 10;
    } while (high != 0);
  }
  // buf holds the digits least significant first.
  int frac = static_cast<int>(scale_);
  int skip = 0;  // trailing fractional zeros
  while (skip < frac && skip < n && buf[skip] == '0') ++skip;
  if (skip == n) skip = frac;  // the coefficient is zero
  std::string out;
  out.reserve(44);
  if (is_negative()) out.push_back('-');
  int whole_digits = n - frac;
  if (whole_digits <= 0) {
    out.push_back('0');
  } else {
    for (int k = n - 1; k >= frac; --k) out.push_back(buf[k]);
  }
  if (frac > skip) {
    out.push_back('.');
    for (int k = frac - 1; k >= skip; --k) out.push_back(k < n ? buf[k] : '0');
  }
  return out;
}

// ---- arithmetic ---------------------------------------------------------------------------

Decimal Decimal::operator-() const {
  Decimal d = *this;
  d.negative_ = !negative_ && !is_zero();
  return d;
}

Decimal Decimal::abs() const {
  Decimal d = *this;
  d.negative_ = false;
  return d;
}

namespace {

struct Parts {
  u128 c;
  uint32_t scale;
  bool neg;
};
Parts parts_of(const Decimal& d, u128 c) { return Parts{c, d.scale(), d.is_negative()}; }

bool add_impl(Parts a, Parts b, Decimal& out) {
  uint32_t scale = std::max(a.scale, b.scale);
  // While the coefficient lifted to the common scale stays below 2^127 (the other one is below
  // 2^96), the sum or difference is exact in 128 bits; only a result of 2^96 or more needs the
  // general path's rounding. Running totals (scale 28) meet amounts of a few places here.
  const uint32_t shift = scale - std::min(a.scale, b.scale);
  if ((a.scale < b.scale ? a.c : b.c) <= kAlignMax[shift]) {
    const u128 x = a.c * kPow10_128[scale - a.scale], y = b.c * kPow10_128[scale - b.scale];
    u128 r;
    bool neg;
    if (a.neg == b.neg) {
      r = x + y;
      neg = a.neg;
    } else if (x >= y) {
      r = x - y;
      neg = a.neg;
    } else {
      r = y - x;
      neg = b.neg;
    }
    if (r < kLimit) {
      out = make(r, neg, scale);
      return true;
    }
    // Below 2^128 still: the digits that do not fit are dropped without going to 192 bits.
    u128 c;
    uint32_t s;
    if (!fit_exact128(r, static_cast<int>(scale), c, s)) return false;
    out = make(c, neg, s);
    return true;
  }
  U192 x = U192::from(a.c), y = U192::from(b.c);
  x.mul_pow10(scale - a.scale);
  y.mul_pow10(scale - b.scale);
  bool neg;
  if (a.neg == b.neg) {
    x.add(y);
    neg = a.neg;
  } else if (x.cmp(y) >= 0) {
    x.sub(y);
    neg = a.neg;
  } else {
    y.sub(x);
    x = y;
    neg = b.neg;
  }
  u128 c;
  uint32_t s;
  if (!fit_exact(x, static_cast<int>(scale), c, s)) return false;
  out = make(c, neg, s);
  return true;
}

bool mul_impl(Parts a, Parts b, Decimal& out) {
  bool neg = a.neg != b.neg;
  uint32_t scale = a.scale + b.scale;
  u128 c;
  uint32_t s;
  if (bit_length128(a.c) + bit_length128(b.c) <= 128) {
    const u128 p = a.c * b.c;  // below 2^128
    if (p < kLimit && scale <= Decimal::kMaxScale) {
      out = make(p, neg, scale);
      return true;
    }
    if (!fit_exact128(p, static_cast<int>(scale), c, s)) return false;
    out = make(c, neg, s);
    return true;
  }
  if (!fit_exact(U192::mul(a.c, b.c), static_cast<int>(scale), c, s)) return false;
  out = make(c, neg, s);
  return true;
}

// a / b = (ca / cb) * 10^(sb - sa): the long division of ca by cb yields the decimal digits of
// the quotient one place at a time, and the place where they stop fitting is the result's scale.
bool div_impl(Parts a, Parts b, Decimal& out) {
  if (b.c == 0) return false;
  bool neg = a.neg != b.neg;
  if (a.c == 0) {
    out = Decimal();
    return true;
  }
  const u128 cb = b.c;
  // A divisor below 2^64 (a quantity, a price) divides by the hardware's 128-by-64 division.
  const bool narrow = (cb >> 64) == 0;
  auto divide = [&](u128 n, u128& rem) -> u128 {
    if (narrow) {
      uint64_t r64;
      const u128 q = divmod64(n, static_cast<uint64_t>(cb), r64);
      rem = r64;
      return q;
    }
    rem = n % cb;
    return n / cb;
  };
  const int shift = static_cast<int>(b.scale) - static_cast<int>(a.scale);
  const int max_digits = static_cast<int>(Decimal::kMaxScale) + shift;  // >= 0
  u128 r;
  u128 q = divide(a.c, r);
  int k = 0;
  bool full = false;  // a further digit would not fit
  // Nine digits at a time while they fit: r < 2^96 and 10^9 < 2^30 keep r * 10^9 below 2^128.
  while (!full && k < max_digits && (r != 0 || k < shift)) {
    int step = std::min(9, max_digits - k);
    u128 r_big = r * kPow10[step];
    u128 r_next;
    u128 next = q * kPow10[step] + divide(r_big, r_next);
    if (next < kLimit) {
      q = next;
      r = r_next;
      k += step;
      continue;
    }
    // Then one at a time up to the first digit that does not fit.
    while (k < max_digits) {
      u128 r10 = r * 10;
      u128 r1;
      u128 n1 = q * 10 + divide(r10, r1);
      if (n1 >= kLimit) {
        full = true;
        break;
      }
      q = n1;
      r = r1;
      ++k;
    }
  }
  int scale = k - shift;
  if (scale < 0) return false;  // the whole part alone does not fit
  u128 r10 = r * 10;
  u128 r_last;
  const u128 digit = divide(r10, r_last);
  Pending p{q, scale, static_cast<uint32_t>(digit), r_last != 0};
  u128 c;
  uint32_t s;
  if (!finish_half_even(p, c, s)) return false;
  out = make(c, neg, s);
  return true;
}

}  // namespace

std::optional<Decimal> Decimal::checked_add(const Decimal& o) const {
  Decimal r;
  if (!add_impl(parts_of(*this, coef_of(hi_, mid_, lo_)), parts_of(o, coef_of(o.hi_, o.mid_, o.lo_)), r))
    return std::nullopt;
  return r;
}

std::optional<Decimal> Decimal::checked_sub(const Decimal& o) const { return checked_add(-o); }

std::optional<Decimal> Decimal::checked_mul(const Decimal& o) const {
  Decimal r;
  if (!mul_impl(parts_of(*this, coef_of(hi_, mid_, lo_)), parts_of(o, coef_of(o.hi_, o.mid_, o.lo_)), r))
    return std::nullopt;
  return r;
}

std::optional<Decimal> Decimal::checked_div(const Decimal& o) const {
  Decimal r;
  if (!div_impl(parts_of(*this, coef_of(hi_, mid_, lo_)), parts_of(o, coef_of(o.hi_, o.mid_, o.lo_)), r))
    return std::nullopt;
  return r;
}

Decimal Decimal::operator+(const Decimal& o) const {
  if (auto r = checked_add(o)) return *r;
  throw DecimalOverflow("decimal overflow");
}

Decimal Decimal::operator-(const Decimal& o) const {
  if (auto r = checked_sub(o)) return *r;
  throw DecimalOverflow("decimal overflow");
}

Decimal Decimal::operator*(const Decimal& o) const {
  if (auto r = checked_mul(o)) return *r;
  throw DecimalOverflow("decimal overflow");
}

Decimal Decimal::operator/(const Decimal& o) const {
  if (o.is_zero()) throw DecimalOverflow("decimal division by zero");
  if (auto r = checked_div(o)) return *r;
  throw DecimalOverflow("decimal overflow");
}

// ---- rounding -----------------------------------------------------------------------------

namespace {
enum class Mode { half_even, half_away, truncate };

Decimal round_to(const Decimal& d, u128 c, uint32_t places, Mode mode) {
  if (d.scale() <= places) return d;
  uint32_t drop = d.scale() - places;
  u128 div = pow10_128(drop);  // drop <= 28, 10^28 < 2^94
  u128 q = c / div, rem = c % div;
  u128 half = div / 2;
  bool up = false;
  switch (mode) {
    case Mode::half_even: up = rem > half || (rem == half && (q & 1)); break;
    case Mode::half_away: up = rem >= half; break;
    case Mode::truncate: break;
  }
  // At least one digit went, so q + 1 <= (2^96 - 1) / 10 + 1 stays in range.
  return make(q + (up ? 1 : 0), d.is_negative(), places);
}
}  // namespace

Decimal Decimal::round_half_even(uint32_t places) const {
  return round_to(*this, coef_of(hi_, mid_, lo_), places, Mode::half_even);
}
Decimal Decimal::round_half_away(uint32_t places) const {
  return round_to(*this, coef_of(hi_, mid_, lo_), places, Mode::half_away);
}
Decimal Decimal::truncate(uint32_t places) const {
  return round_to(*this, coef_of(hi_, mid_, lo_), places, Mode::truncate);
}

Decimal Decimal::normalized() const {
  u128 c = coef_of(hi_, mid_, lo_);
  uint32_t s = scale_;
  if (c == 0) return Decimal();
  while (s > 0 && c % 10 == 0) {
    c /= 10;
    --s;
  }
  return make(c, negative_, s);
}

std::optional<int64_t> Decimal::to_i64_truncated() const {
  u128 whole = coef_of(hi_, mid_, lo_) / pow10_128(scale_);
  constexpr u128 kMax = static_cast<u128>(std::numeric_limits<int64_t>::max());
  if (is_negative()) {
    if (whole > kMax + 1) return std::nullopt;
    return static_cast<int64_t>(uint64_t(0) - static_cast<uint64_t>(whole));
  }
  if (whole > kMax) return std::nullopt;
  return static_cast<int64_t>(whole);
}

std::strong_ordering Decimal::operator<=>(const Decimal& o) const {
  int sa = signum(), sb = o.signum();
  if (sa != sb) return sa <=> sb;
  if (sa == 0) return std::strong_ordering::equal;
  U192 x = U192::from(coef_of(hi_, mid_, lo_)), y = U192::from(coef_of(o.hi_, o.mid_, o.lo_));
  uint32_t s = std::max(scale_, o.scale_);
  x.mul_pow10(s - scale_);
  y.mul_pow10(s - o.scale_);
  int c = x.cmp(y);
  if (sa < 0) c = -c;
  return c <=> 0;
}

// ---- shared amount helpers ----------------------------------------------------------------

Decimal parse_decimal(std::string_view text) {
  // A printable ASCII byte at an end is never white space: stored amounts skip the trim.
  auto printable = [](char c) { return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F; };
  const std::string_view t =
      !text.empty() && printable(text.front()) && printable(text.back()) ? text : trim_unicode(text);
  if (t.empty()) throw ApiError::validation("amount is empty");
  std::string why;
  auto d = Decimal::parse(t, &why);
  if (!d) throw ApiError::validation("invalid decimal '{}': {}", Shown{t}, Shown{why});
  return *d;
}

Decimal positive_decimal(std::string_view text, std::string_view label) {
  Decimal d = parse_decimal(text);
  if (d.signum() <= 0) throw ApiError::validation("{} must be > 0", Shown{label});
  return d;
}

Decimal non_negative_decimal(std::string_view text, std::string_view label) {
  Decimal d = parse_decimal(text);
  if (d.signum() < 0) throw ApiError::validation("{} must be >= 0", Shown{label});
  return d;
}

}  // namespace trevla
