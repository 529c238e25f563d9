/*
 * Times trevla::Decimal in parsing, printing and checked addition, multiplication and division.
 * BM_Parse and BM_ToString step through the same nine sample texts in turn, so their figures
 * average over the mix. The arithmetic cases hand one fixed pair and a lambda to run_pairs, which
 * keeps the parsing of the operands out of the timed loop.
 */
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "decimal.h"

namespace {

using trevla::Decimal;

// Typical journal amounts and a few at the edges of the range.
const std::vector<std::string>& texts() {
  static const std::vector<std::string> t = {
      "0.00012345", "1234.5", "-42", "0.1", "65432.10987654", "1000000",
      "7922816251426433759354395033.5", "0.0000000000000000000000000001", "3.14159265358979323846264338327950"};
  return t;
}

std::vector<Decimal> values() {
  std::vector<Decimal> v;
  // The parse result is dereferenced unchecked, so every sample text has to be one that parse
  // accepts.
  for (const auto& s : texts()) v.push_back(*Decimal::parse(s));
  return v;
}

void BM_Parse(benchmark::State& state) {
  const auto& t = texts();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Decimal::parse(t[i]));
    i = (i + 1) % t.size();
  }
}
BENCHMARK(BM_Parse);

void BM_ToString(benchmark::State& state) {
  auto v = values();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(v[i].to_string());
    i = (i + 1) % v.size();
  }
}
BENCHMARK(BM_ToString);

// Pairs of everyday amounts (fast paths) and of long fractions (the rounding paths).
template <typename Op>
void run_pairs(benchmark::State& state, const char* a, const char* b, Op op) {
  Decimal x = *Decimal::parse(a), y = *Decimal::parse(b);
  for (auto _ : state) {
    // Makes the compiler treat x as changed on every pass; otherwise it could compute the result
    // once and reuse it.
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(op(x, y));
  }
}

void BM_AddSmall(benchmark::State& s) { run_pairs(s, "1234.56", "0.44", [](auto a, auto b) { return a.checked_add(b); }); }
void BM_AddWide(benchmark::State& s) {
  run_pairs(s, "7922816251426433759354395033.5", "0.0000000000000000000000000001",
            [](auto a, auto b) { return a.checked_add(b); });
}
void BM_MulSmall(benchmark::State& s) { run_pairs(s, "0.5", "65432.1", [](auto a, auto b) { return a.checked_mul(b); }); }
// Each factor has 28 decimal places, so the exact product needs 56.
void BM_MulWide(benchmark::State& s) {
  run_pairs(s, "1.2345678901234567890123456789", "9.8765432109876543210987654321",
            [](auto a, auto b) { return a.checked_mul(b); });
}
// 100 / 8 ends at 12.5, while 1 / 3 below never ends and has to be cut off somewhere.
void BM_DivExact(benchmark::State& s) { run_pairs(s, "100", "8", [](auto a, auto b) { return a.checked_div(b); }); }
void BM_DivRepeating(benchmark::State& s) { run_pairs(s, "1", "3", [](auto a, auto b) { return a.checked_div(b); }); }
// The exact quotient has over fifty digits before the point. run_pairs does not unwrap results, so
// a failed operation would be timed like any other.
void BM_DivWide(benchmark::State& s) {
  run_pairs(s, "7922816251426433759354395033.5", "0.0000000000000000000000000007",
            [](auto a, auto b) { return a.checked_div(b); });
}
BENCHMARK(BM_AddSmall);
BENCHMARK(BM_AddWide);
BENCHMARK(BM_MulSmall);
BENCHMARK(BM_MulWide);
BENCHMARK(BM_DivExact);
BENCHMARK(BM_DivRepeating);
BENCHMARK(BM_DivWide);

}  // namespace
