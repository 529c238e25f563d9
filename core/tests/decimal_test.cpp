/*
 * Checks Decimal, a signed coefficient below 2^96 with a scale of 0 to 28, in two ways: tables of
 * inputs with known results, and seeded random runs compared with a Python script. Most results
 * are compared as printed text, so arithmetic, rounding and to_string are tested together. In the
 * random runs Generator makes the operands, ours computes the answer, and expect_oracle_agrees
 * sends all the operations to the script in one file and matches its answers by position. Lines
 * and expected answers must therefore be stored in the same order.
 */
#include "decimal.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api_error.h"
#include "support/test_paths.h"

namespace trevla {
namespace {

// The 128-bit integer is a compiler extension; __extension__ keeps GCC and Clang from warning
// about it in pedantic builds.
__extension__ typedef unsigned __int128 u128;
// The first coefficient that does not fit: 2^96 is 79228162514264337593543950336, one more than
// the largest operand in the tables.
constexpr u128 kLimit = u128(1) << 96;

// For operands a test takes for granted. A refusal is recorded as a failure but does not stop the
// test: zero stands in, so a later mismatch in the same test may only be a consequence of it.
Decimal dec(std::string_view text) {
  std::string why;
  auto d = Decimal::parse(text, &why);
  if (!d) ADD_FAILURE() << "test operand '" << text << "' refused: " << why;
  return d.value_or(Decimal());
}

// What parsing gives: the canonical text or "error: <refusal>".
std::string parse_outcome(std::string_view text) {
  // ours() uses this text for the random parse lines too, so the wording of each refusal must
  // match what the oracle prints.
  std::string why;
  auto d = Decimal::parse(text, &why);
  return d ? d->to_string() : "error: " + why;
}

// Once a digit has been read, underscores are accepted anywhere, doubled or trailing, so
// "1__0.0_1_" reads as 10.01; before the first digit they are refused, even after a sign or a
// point. ".." is reported for its second point and "." for having no digits, so a fault in the
// characters comes before the count of digits.
TEST(DecimalParse, AcceptsAndRefusesByTheGrammar) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"12.50", "12.5"},
      {"+3", "3"},
      {"-0", "0"},
      {"-0.000", "0"},
      {".5", "0.5"},
      {"-.5", "-0.5"},
      {"5.", "5"},
      {"1_000", "1000"},
      {"1__0.0_1_", "10.01"},
      {"0007.1000", "7.1"},
      {"79228162514264337593543950335", "79228162514264337593543950335"},
      {"-79228162514264337593543950335", "-79228162514264337593543950335"},
      {"0.0000000000000000000000000001", "0.0000000000000000000000000001"},
      {"1,5", "error: Invalid decimal: unknown character"},
      {"1e5", "error: Invalid decimal: unknown character"},
      {"1 000", "error: Invalid decimal: unknown character"},
      {"+-1", "error: Invalid decimal: unknown character"},
      {"1-", "error: Invalid decimal: unknown character"},
      {"\xC2\xA0" "1", "error: Invalid decimal: unknown character"},
      {"1.2.3", "error: Invalid decimal: two decimal points"},
      {"..", "error: Invalid decimal: two decimal points"},
      {"-", "error: Invalid decimal: no digits found"},
      {".", "error: Invalid decimal: no digits found"},
      {"+.", "error: Invalid decimal: no digits found"},
      {"", "error: Invalid decimal: no digits found"},
      {"_1", "error: Invalid decimal: must start lead with a number"},
      {"-_1", "error: Invalid decimal: must start lead with a number"},
      {"._1", "error: Invalid decimal: must start lead with a number"},
      // A character that breaks the grammar is reported even after digits that would not fit.
      {"123456789012345678901234567890x", "error: Invalid decimal: unknown character"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_outcome(c.in), c.out) << "input: '" << c.in << "'";
}

// Parsing looks at one dropped digit and rounds away from zero from 5 up, unlike the arithmetic
// below, which rounds ties to even. In 7922816251426433759354395033.59 the kept coefficient is
// 79228162514264337593543950335 and the 9 raises it to 2^96; giving up the fractional place turns
// 33.6 at the end into 34. With 79228162514264337593543950335.5 there is no place left to give up,
// so the same carry is an overflow. Leading zeros take no room, however many there are.
TEST(DecimalParse, DropsDigitsThatDoNotFitRoundingByTheFirstDroppedDigit) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      // 29th fractional digit decides alone.
      {"0.00000000000000000000000000014", "0.0000000000000000000000000001"},
      {"0.00000000000000000000000000015", "0.0000000000000000000000000002"},
      {"0.000000000000000000000000000149999", "0.0000000000000000000000000001"},
      {"-0.00000000000000000000000000005", "-0.0000000000000000000000000001"},
      {"-0.00000000000000000000000000004", "0"},
      {"0.99999999999999999999999999995", "1"},
      // Fraction digits beyond what the coefficient holds.
      {"1234567890.12345678901234567890123", "1234567890.1234567890123456789"},
      {"7922816251426433759354395033.54", "7922816251426433759354395033.5"},
      // Rounding carries to 2^96: one fractional place is given up.
      {"7922816251426433759354395033.59", "7922816251426433759354395034"},
      {"79228162514264337593543950335.4", "79228162514264337593543950335"},
      // Dropped digits must still be well formed.
      {"0.000000000000000000000000000001x", "error: Invalid decimal: unknown character"},
      {"0.0000000000000000000000000000011.1", "error: Invalid decimal: two decimal points"},
      {"79228162514264337593543950335.5", "error: Invalid decimal: overflow from mantissa after rounding"},
      {"79228162514264337593543950336", "error: Invalid decimal: overflow from too many digits"},
      {"123456789012345678901234567890", "error: Invalid decimal: overflow from too many digits"},
      {"000000000000000000000000000000000000001", "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_outcome(c.in), c.out) << "input: '" << c.in << "'";
}

// Trimming is the work of parse_decimal: Decimal::parse itself refuses a leading U+00A0, as the
// first table shows. The error quotes what is left after trimming, so "  1x  " is reported as
// '1x'.
TEST(DecimalHelpers, ParseDecimalTrimsAndQuotesTheTrimmedText) {
  EXPECT_EQ(parse_decimal("  12.50 \t").to_string(), "12.5");
  // The literal is split because a hex escape takes in every hex digit that follows; unsplit, the
  // 7 would become part of \x80.
  EXPECT_EQ(parse_decimal("\xE3\x80\x80" "7\xC2\xA0").to_string(), "7");  // U+3000, U+00A0
  struct Case {
    const char* in;
    const char* message;
  } cases[] = {
      {"", "validation error: amount is empty"},
      {"   ", "validation error: amount is empty"},
      {"\xC2\x85\xE2\x80\xAF", "validation error: amount is empty"},  // U+0085, U+202F
      {"  1x  ", "validation error: invalid decimal '1x': Invalid decimal: unknown character"},
      {" 1..2", "validation error: invalid decimal '1..2': Invalid decimal: two decimal points"},
  };
  for (const auto& c : cases) {
    try {
      parse_decimal(c.in);
      ADD_FAILURE() << "accepted '" << c.in << "'";
    } catch (const ApiError& e) {
      EXPECT_EQ(e.kind(), ApiError::Kind::validation);
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

TEST(DecimalHelpers, Validators) {
  // Turns a check into text: the message of the ApiError, or "ok" when nothing was thrown. Other
  // exception types pass through and fail the test.
  auto failure = [](auto fn) -> std::string {
    try {
      fn();
    } catch (const ApiError& e) {
      return e.message();
    }
    return "ok";
  };
  EXPECT_EQ(failure([] { positive_decimal("0", "quantity"); }), "validation error: quantity must be > 0");
  // "-0" parses to plain zero, so it fails the same > 0 test as "0" and not a separate check of
  // the sign.
  EXPECT_EQ(failure([] { positive_decimal("-0", "price"); }), "validation error: price must be > 0");
  EXPECT_EQ(failure([] { positive_decimal("-1", "price"); }), "validation error: price must be > 0");
  EXPECT_EQ(positive_decimal("0.000001", "price").to_string(), "0.000001");
  EXPECT_EQ(non_negative_decimal("0", "fee").to_string(), "0");
  EXPECT_EQ(failure([] { non_negative_decimal("-0.01", "fee value"); }),
            "validation error: fee value must be >= 0");
  // The parser's failure passes through unchanged.
  EXPECT_EQ(failure([] { positive_decimal(" ", "amount"); }), "validation error: amount is empty");
}

// Results that do not fit are rounded once, from the exact value. 0.5 and 1.5 units of the 28th
// place become 0 and 2, the even neighbours. For 7922816251426433759354395033.5 + 0.06 the exact
// sum ends in 33.56; one place would need 33.6, whose coefficient is 2^96, so the sum is rounded
// to no places and ends in 34.
TEST(DecimalArithmetic, KnownResults) {
  struct Case {
    const char* a;
    char op;
    const char* b;
    const char* out;
  } cases[] = {
      {"0.1", '+', "0.2", "0.3"},
      {"1.10", '-', "1.1", "0"},
      {"-1.5", '+', "1.5", "0"},
      {"2", '-', "3.25", "-1.25"},
      {"1.5", '*', "-2", "-3"},
      {"-0.5", '*', "0", "0"},
      {"1", '/', "3", "0.3333333333333333333333333333"},
      {"2", '/', "3", "0.6666666666666666666666666667"},
      {"1", '/', "8", "0.125"},
      {"100", '/', "0.01", "10000"},
      {"-7", '/', "2", "-3.5"},
      {"0", '/', "-5", "0"},
      // Too many digits: the largest scale that fits, ties to even.
      {"0.0000000000000000000000000001", '*', "0.5", "0"},
      {"0.0000000000000000000000000003", '*', "0.5", "0.0000000000000000000000000002"},
      {"79228162514264337593543950335", '/', "10", "7922816251426433759354395033.5"},
      {"79228162514264337593543950335", '-', "0.5", "79228162514264337593543950334"},
      {"79228162514264337593543950334", '+', "0.5", "79228162514264337593543950334"},
      {"79228162514264337593543950333", '+', "0.5", "79228162514264337593543950334"},
      {"7922816251426433759354395033.4", '+', "0.04", "7922816251426433759354395033.4"},
      // Rounding would carry to 2^96 at one place, so the next smaller scale is used.
      {"7922816251426433759354395033.5", '+', "0.06", "7922816251426433759354395034"},
      {"1", '/', "0.0000000000000000000000000001", "10000000000000000000000000000"},
  };
  for (const auto& c : cases) {
    Decimal a = dec(c.a), b = dec(c.b);
    Decimal r;
    switch (c.op) {
      case '+': r = a + b; break;
      case '-': r = a - b; break;
      case '*': r = a * b; break;
      case '/': r = a / b; break;
    }
    EXPECT_EQ(r.to_string(), c.out) << c.a << ' ' << c.op << ' ' << c.b;
  }
}

// The operators throw where the checked forms return an empty optional. Division by zero counts as
// overflow in both, so callers have one failure to handle.
TEST(DecimalArithmetic, OverflowThrowsAndCheckedFormsGiveNothing) {
  Decimal max = dec("79228162514264337593543950335");
  EXPECT_THROW(max + dec("1"), DecimalOverflow);
  // The exact magnitude is 79228162514264337593543950335.5. The tie goes to the even neighbour,
  // which ends in 336 and is 2^96 itself.
  EXPECT_THROW(-max - dec("0.5"), DecimalOverflow);  // rounds to 2^96 with no place to give up
  EXPECT_THROW(max * dec("1.0000000001"), DecimalOverflow);
  EXPECT_THROW(max / dec("0.5"), DecimalOverflow);
  EXPECT_THROW(dec("1") / dec("0"), DecimalOverflow);
  EXPECT_FALSE(max.checked_add(dec("1")).has_value());
  EXPECT_FALSE(dec("1").checked_div(Decimal()).has_value());
  EXPECT_FALSE(max.checked_mul(dec("-2")).has_value());
  EXPECT_EQ(max.checked_sub(dec("1"))->to_string(), "79228162514264337593543950334");
  EXPECT_EQ((max + -max).to_string(), "0");
}

// Comparison goes by value, so operands written with different numbers of places can be equal. The
// rounding table shows where the three modes part: 2.345 to two places is a tie, giving 2.34 to
// even and 2.35 away from zero, while 2.3451 is past the tie and gives 2.35 in both.
TEST(DecimalArithmetic, CompareRoundAndConvert) {
  EXPECT_EQ(dec("1.50"), dec("1.5"));
  EXPECT_EQ(dec("-0"), dec("0.000"));
  EXPECT_LT(dec("-2"), dec("-1.99999"));
  EXPECT_LT(dec("0.0000000000000000000000000001"), dec("0.0000000000000000000000000002"));
  EXPECT_GT(dec("79228162514264337593543950335"), dec("7922816251426433759354395033.5"));
  EXPECT_EQ(dec("-0.0").to_string(), "0");
  // Negating zero must not leave a sign behind, or two equal zeros would print differently.
  EXPECT_EQ((-Decimal()).to_string(), "0");
  EXPECT_FALSE((-Decimal()).is_negative());

  struct Case {
    const char* in;
    uint32_t places;
    const char* even;
    const char* away;
    const char* trunc;
  } cases[] = {
      {"2.345", 2, "2.34", "2.35", "2.34"},
      {"2.355", 2, "2.36", "2.36", "2.35"},
      {"-2.345", 2, "-2.34", "-2.35", "-2.34"},
      {"-0.004", 2, "0", "0", "0"},
      {"0.5", 0, "0", "1", "0"},
      {"1.5", 0, "2", "2", "1"},
      {"2.3451", 2, "2.35", "2.35", "2.34"},
      {"7.1", 5, "7.1", "7.1", "7.1"},
      {"7922816251426433759354395033.5", 0, "7922816251426433759354395034", "7922816251426433759354395034",
       "7922816251426433759354395033"},
  };
  for (const auto& c : cases) {
    Decimal d = dec(c.in);
    EXPECT_EQ(d.round_half_even(c.places).to_string(), c.even) << c.in;
    EXPECT_EQ(d.round_half_away(c.places).to_string(), c.away) << c.in;
    EXPECT_EQ(d.truncate(c.places).to_string(), c.trunc) << c.in;
  }

  // Normalizing drops trailing zeros from the stored scale: 12.3400 becomes 1234 at scale 2, with
  // its value unchanged.
  Decimal n = dec("12.3400").normalized();
  EXPECT_EQ(n.scale(), 2u);
  EXPECT_EQ(n, dec("12.34"));
  EXPECT_EQ(dec("-9.99").to_i64_truncated(), -9);
  // The range is judged after the fraction is dropped, so .9 above the largest 64-bit integer
  // still converts, while the next whole number gives an empty result.
  EXPECT_EQ(dec("9223372036854775807.9").to_i64_truncated(), INT64_MAX);
  EXPECT_EQ(dec("-9223372036854775808").to_i64_truncated(), INT64_MIN);
  EXPECT_FALSE(dec("9223372036854775808").to_i64_truncated().has_value());
  // The magnitude of INT64_MIN is 2^63, which no int64_t holds, so negating it in that type would
  // overflow.
  EXPECT_EQ(Decimal::from_int(INT64_MIN).to_string(), "-9223372036854775808");
  // The words go from high to low, then the sign, then the scale. 28 is the largest scale
  // accepted; 29 throws.
  EXPECT_EQ(Decimal::from_parts(0, 0, 5, true, 28).to_string(), "-0.0000000000000000000000000005");
  EXPECT_THROW(Decimal::from_parts(0, 0, 1, false, 29), std::invalid_argument);
}

// ---- differential run against the Python oracle ---------------------------------------------

std::string u128_text(u128 v) {
  // std::to_string has no overload for 128-bit integers, so the digits are taken from the low end
  // and put in front. The do-while makes zero give "0" and not an empty text.
  std::string s;
  do {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return s;
}

// Keeps the raw numbers so that the Decimal and the token for the oracle come from the same
// source, without going through our own parser or printer. A negative zero is possible here.
struct Operand {
  u128 coef;
  uint32_t scale;
  bool negative;
  // Each cast keeps 32 bits, so a coefficient of 2^64 + 5 becomes the words 1, 0 and 5. Bits from
  // 96 up would be lost without notice; the coefficient must stay below kLimit.
  Decimal value() const {
    return Decimal::from_parts(static_cast<uint32_t>(coef >> 64), static_cast<uint32_t>(coef >> 32),
                               static_cast<uint32_t>(coef), negative, scale);
  }
  // Sign, coefficient, slash, scale: -1.25 is written as -125/2.
  std::string token() const { return (negative ? "-" : "") + u128_text(coef) + "/" + std::to_string(scale); }
};

// All draws come from one engine, so adding, removing or reordering a draw changes every later
// case of a run.
class Generator {
 public:
  explicit Generator(uint64_t seed) : rng_(seed) {}

  // Uniform over 0 to n - 1. n must be at least 1, since n - 1 would wrap around for zero.
  uint64_t below(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng_); }

  // A plain uniform draw would almost always have close to 96 bits. The mix adds tiny values,
  // values just under the limit, where rounding can carry to 2^96, and shifted ones that spread
  // over all lengths.
  u128 coefficient() {
    u128 full = ((u128(rng_()) << 64) | rng_()) & (kLimit - 1);
    switch (below(8)) {
      case 0: return below(4);
      case 1: return below(1000);
      case 2: return rng_();
      case 3: return full;
      case 4: return kLimit - 1 - below(1000);
      case 5: {  // a power of ten, give or take a little
        u128 p = 1;
        for (uint64_t k = below(29); k > 0; --k) p *= 10;
        // For p above 1 this gives p - 1, p or p + 1. For p = 1 nothing is subtracted, so the
        // result is 1 to 3.
        return p + below(3) - (p > 1 ? 1 : 0);
      }
      default: return full >> below(96);
    }
  }
  uint32_t scale() {
    switch (below(4)) {
      case 0: return 0;
      case 1: return 28;
      default: return static_cast<uint32_t>(below(29));
    }
  }
  Operand operand() { return Operand{coefficient(), scale(), below(2) == 1}; }
  // A coefficient of about `bits` bits: 2^bits give or take a little, or all ones, kept below 2^96.
  u128 near_power_of_two(int bits) {
    const u128 p = u128(1) << bits;
    // 2^bits is below 1000 here, and subtracting up to 1000 could wrap below zero. From 10 bits
    // on, 1024 - 1 - 999 = 24 is still positive.
    if (bits < 10) return p + below(3);
    u128 c = below(2) == 0 ? p + below(1000) : p - 1 - below(1000);
    return c < kLimit ? c : kLimit - 1 - below(1000);
  }

  // Builds a text in steps: sign, whole part, fraction, underscores, and at times a stray
  // character. The whole part is often a prefix of the largest coefficient, or that number with
  // another last digit, so that it lands on either side of the limit.
  std::string parse_text() {
    static const std::string kMax = "79228162514264337593543950335";
    std::string s;
    switch (below(3)) {
      case 0: s = ""; break;
      case 1: s = "+"; break;
      default: s = "-"; break;
    }
    std::string whole;
    switch (below(4)) {
      case 0: whole = kMax.substr(0, 1 + below(kMax.size())); break;
      case 1: whole = kMax; whole.back() = static_cast<char>('0' + below(10)); break;
      default: whole = digits(below(33)); break;
    }
    std::string frac = digits(below(42));
    // Without the point the fraction's digits simply lengthen the whole number, which leads to
    // overflows from too many digits.
    std::string body = whole + (below(6) == 0 && !frac.empty() ? "" : ".") + frac;
    if (body == ".") body = "0.";
    // Separators anywhere after the first digit.
    for (int n = static_cast<int>(below(3)); n > 0; --n) {
      size_t first_digit = body.find_first_of("0123456789");
      if (first_digit == std::string::npos) break;
      // The position runs from just after the first digit to the very end: for "12.5" it is 1 to
      // 4.
      body.insert(first_digit + 1 + below(body.size() - first_digit), "_");
    }
    // Now and then a fault, to see it refused at any position.
    if (below(12) == 0) {
      static const char kBad[] = {'x', '.', '_', '+', 'e', ','};
      // The result is not always wrong: an underscore after a digit is still valid. The oracle
      // decides what each text should give.
      body.insert(below(body.size() + 1), 1, kBad[below(sizeof kBad)]);
    }
    return s + body;
  }

 private:
  std::string digits(uint64_t n) {
    std::string d;
    for (uint64_t i = 0; i < n; ++i) d.push_back(static_cast<char>('0' + below(10)));
    return d;
  }
  std::mt19937_64 rng_;
};

// Gives our answer in the oracle's notation. An empty optional becomes "overflow", also for
// division by zero; parse and cmp return early because their answers are not Decimals.
std::string ours(const std::string& op, const Operand& a, const Operand& b, uint32_t places,
                 const std::string& text) {
  if (op == "parse") return parse_outcome(text);
  Decimal x = a.value(), y = b.value();
  std::optional<Decimal> r;
  if (op == "add") r = x.checked_add(y);
  else if (op == "sub") r = x.checked_sub(y);
  else if (op == "mul") r = x.checked_mul(y);
  else if (op == "div") r = x.checked_div(y);
  else if (op == "rhe") r = x.round_half_even(places);
  else if (op == "rha") r = x.round_half_away(places);
  else if (op == "trunc") r = x.truncate(places);
  else if (op == "cmp") {
    auto c = x <=> y;
    return c < 0 ? "-1" : c > 0 ? "1" : "0";
  }
  return r ? r->to_string() : "overflow";
}

// Asks the Python oracle for every line and expects our answer to each.
void expect_oracle_agrees(const std::vector<std::string>& lines, const std::vector<std::string>& expected_ours) {
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/trevla-decimal-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  const std::filesystem::path in = dir / "ops.txt", out = dir / "oracle.txt";
  {
    // The inner block closes the stream, which writes out its buffer before the script reads the
    // file.
    std::ofstream f(in);
    for (const auto& l : lines) f << l << '\n';
  }
  std::string cmd = std::string("'") + TREVLA_PYTHON3 + "' '" + TREVLA_SOURCE_DIR + "/core/tests/decimal_oracle.py' '" +
                    in.string() + "' > '" + out.string() + "'";
  // A failed script ends the function here, before the directory is removed, so its input and
  // output remain for a look.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

  std::ifstream f(out);
  std::string answer;
  size_t n = 0, mismatches = 0;
  for (; n < lines.size() && std::getline(f, answer); ++n) {
    // The counter moves only on a mismatch; the first ten are printed and the rest only counted.
    if (answer != expected_ours[n] && ++mismatches <= 10)
      ADD_FAILURE() << lines[n] << "\n  oracle: " << answer << "\n  ours:   " << expected_ours[n];
  }
  EXPECT_EQ(n, lines.size()) << "the oracle answered fewer lines than asked";
  EXPECT_EQ(mismatches, 0u);
  std::filesystem::remove_all(dir);
}

TEST(DecimalDifferential, AgreesWithExactRationalArithmetic) {
  Generator gen(0x7265766c61ULL);
  static const char* kOps[] = {"add", "sub", "mul", "div", "rhe", "rha", "trunc", "cmp", "parse"};
  std::vector<std::string> lines, expected_ours;
  for (int i = 0; i < 30000; ++i) {
    std::string op = kOps[gen.below(std::size(kOps))];
    Operand a = gen.operand(), b = gen.operand();
    // Adds zero divisors to the few that coefficient() produces by itself.
    if (op == "div" && gen.below(50) == 0) b.coef = 0;
    uint32_t places = static_cast<uint32_t>(gen.below(29));
    std::string text = op == "parse" ? gen.parse_text() : "";
    std::string line = op;
    if (op == "parse") line += " " + text;
    else if (op == "rhe" || op == "rha" || op == "trunc") line += " " + a.token() + " " + std::to_string(places);
    else line += " " + a.token() + " " + b.token();
    lines.push_back(line);
    // Stored at the same index as its line, which is how the answers are paired later.
    expected_ours.push_back(ours(op, a, b, places, text));
  }
  expect_oracle_agrees(lines, expected_ours);
}

// Products and sums that land either side of 2^128 (the 128-bit paths against the 192-bit ones),
// and divisors either side of 2^64.
TEST(DecimalDifferential, AgreesAtThe128BitBoundaries) {
  Generator gen(0x31323862697473ULL);
  std::vector<std::string> lines, expected_ours;
  for (int i = 0; i < 12000; ++i) {
    Operand a{0, gen.scale(), gen.below(2) == 1}, b{0, gen.scale(), gen.below(2) == 1};
    std::string op;
    switch (gen.below(3)) {
      case 0: {  // bit lengths summing to 126..130
        op = "mul";
        const int bits_a = 32 + static_cast<int>(gen.below(64));
        a.coef = gen.near_power_of_two(bits_a);
        // A value near 2^k has about k + 1 bits, hence the extra - 1. With bits_a = 64 and a draw
        // of 2 this gives 63, and the product lies near 2^127. The clamp keeps the coefficient
        // below 2^96 when bits_a is small.
        b.coef = gen.near_power_of_two(std::clamp(126 + static_cast<int>(gen.below(5)) - bits_a - 1, 0, 95));
        break;
      }
      case 1: {  // large coefficients lifted to a common scale: sums from 2^95 to past 2^127
        op = gen.below(2) == 0 ? "add" : "sub";
        a.coef = gen.near_power_of_two(80 + static_cast<int>(gen.below(16)));
        b.coef = gen.near_power_of_two(60 + static_cast<int>(gen.below(36)));
        break;
      }
      default: {  // divisors of 62..66 bits
        op = "div";
        // The dividend takes any length up to 96 bits, so quotients range from far below one to
        // very large.
        a.coef = gen.near_power_of_two(static_cast<int>(gen.below(96)));
        b.coef = gen.near_power_of_two(62 + static_cast<int>(gen.below(5)));
        break;
      }
    }
    lines.push_back(op + " " + a.token() + " " + b.token());
    expected_ours.push_back(ours(op, a, b, 0, ""));
  }
  expect_oracle_agrees(lines, expected_ours);
}

}  // namespace
}  // namespace trevla
