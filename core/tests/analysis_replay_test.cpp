// The average-cost replay: per-pair summaries, sales not bought back, consolidated results of a
// window, the open part at today's prices and the buy that reaches a target average.
#include <gtest/gtest.h>

#include "decimal.h"
#include "support/analysis_fixture.h"

using nlohmann::json;
using trevla::ojson;

namespace {

class AnalysisReplay : public trevla::testing::AnalysisFixture {
 protected:
  // The average_prices row of a base symbol against a quote symbol (null when there is none).
  ojson row_of(const ojson& rows, const std::string& base, const std::string& quote) {
    // Returns the first match; the null returned otherwise is what the ASSERT on is_object catches
    // before any field is read.
    for (const auto& r : rows)
      if (r["symbol"] == base && r["quote_symbol"] == quote) return r;
    return nullptr;
  }
};

// Each base symbol stands for one rule of the replay, so its row can be checked without the trades
// of the others.
TEST_F(AnalysisReplay, AverageCostGoldenCases) {
  const int64_t eur = make_asset("EUR", "Fiat");
  const int64_t a = make_asset("AAA"), b = make_asset("BBB"), c = make_asset("CCC"), d = make_asset("DDD"),
                e = make_asset("EEE"), f = make_asset("FFF");
  const int64_t pa = make_pair(a, usdt), pb = make_pair(b, usdt), pc = make_pair(c, usdt), pd = make_pair(d, usdt),
                pe = make_pair(e, usdt), pf = make_pair(f, usdt);
  // Fees in the quote on both sides.
  buy(pa, kNoon, "1", "100", fee("1", usdt));
  // AAA realizes 47.5: proceeds of 150 - 1.5 = 148.5 less a cost of 100 + 1 = 101. The average
  // prices stay at 100 and 150, without fees.
  sell(pa, kNoon + 1, "1", "150", fee("1.5", usdt));
  // A fee paid in the base is carried by the quantity.
  buy(pb, kNoon, "2", "50", fee("0.01", b));
  // A sale with nothing bought before it.
  sell(pc, kNoon, "1", "80");
  // More sold than bought.
  buy(pd, kNoon, "1", "100");
  // DDD has only 1 of the 3 sold covered, at no gain. The other 2 count as uncovered, and their
  // 200 of proceeds is realized in full.
  sell(pd, kNoon + 1, "3", "100");
  // A fee in a third coin without a value.
  buy(pe, kNoon, "1", "10", fee("1", bnb));
  // A trade and an arrival at one moment: the trade first, so the sale is not covered by the arrival.
  sell(pf, kNoon, "1", "40");
  // FFF therefore ends with 1 still held at the arrival's 30, while the sale's 40 is uncovered
  // proceeds.
  transfer("DEPOSIT", f, "1", kNoon, "30", usdt);
  // An arrival priced in EUR joins (BTC, EUR), a key no trade has.
  transfer("AIRDROP", btc, "0.5", kNoon, "20000", eur);

  const ojson rows = ok("average_prices");
  // BBB keeps 2 - 0.01 = 1.99 for a cost of 100. The quotient has no short decimal text, so the
  // expected value comes from the same Decimal division. The fee is worth 0.01 * 50 = 0.5 in the
  // quote.
  const std::string bbb_average = (trevla::Decimal::from_int(100) / trevla::parse_decimal("1.99")).to_string();
  const Texts names = {"quantity_bought", "quantity_sold", "avg_buy_price", "avg_sell_price", "net_quantity",
                       "realized_pnl_quote", "remaining_quantity", "remaining_cost", "avg_remaining_price",
                       "uncovered_quantity", "uncovered_proceeds_quote", "fees_quote", "unpriced_fee_trades"};
  struct Case {
    std::string base, quote;
    Texts expected;
  };
  const std::vector<Case> cases = {
      {"AAA", "USDT", {"1", "1", "100", "150", "0", "47.5", "0", "0", "null", "0", "0", "2.5", "0"}},
      {"BBB", "USDT", {"2", "0", "50", "null", "2", "0", "1.99", "100", bbb_average, "0", "0",
                       "0.5", "0"}},
      {"CCC", "USDT", {"0", "1", "null", "80", "-1", "80", "0", "0", "null", "1", "80", "0", "0"}},
      {"DDD", "USDT", {"1", "3", "100", "100", "-2", "200", "0", "0", "null", "2", "200", "0", "0"}},
      {"EEE", "USDT", {"1", "0", "10", "null", "1", "0", "1", "10", "10", "0", "0", "0", "1"}},
      {"FFF", "USDT", {"1", "1", "30", "40", "0", "40", "1", "30", "30", "1", "40", "0", "0"}},
      {"BTC", "EUR", {"0.5", "0", "20000", "null", "0.5", "0", "0.5", "10000", "20000", "0", "0", "0", "0"}},
  };
  for (const auto& c : cases) {
    const ojson r = row_of(rows, c.base, c.quote);
    ASSERT_TRUE(r.is_object()) << c.base;
    EXPECT_EQ(fields(r, names), c.expected) << c.base << "/" << c.quote;
  }
  // Keys ascending by base, then quote.
  std::vector<std::pair<int64_t, int64_t>> keys;
  for (const auto& r : rows) keys.emplace_back(r["asset_id"].get<int64_t>(), r["quote_asset_id"].get<int64_t>());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // With every case found above, an equal count shows that no other base and quote key produced a
  // row.
  EXPECT_EQ(rows.size(), cases.size());
}

// The buy of 6 closes the sales oldest first: 5 for the first and 1 of the second, which leaves 2
// of the 3 open at 110. The first sale is then no longer listed.
TEST_F(AnalysisReplay, UnboughtSalesCloseOnlyWithLaterBuys) {
  buy(btc_usdt, kNoon - kDay, "1", "90");  // before both sales: closes nothing
  const int64_t s1 = sell(btc_usdt, kNoon, "5", "100");
  const int64_t s2 = sell(btc_usdt, kNoon + 1, "3", "110");
  buy(btc_usdt, kNoon + 2, "6", "95");
  const ojson open = ok("unbought_sales", {{"pairId", btc_usdt}});
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(fields(open[0], {"trade_id", "price", "remaining_quantity"}), (Texts{std::to_string(s2), "110", "2"}));
  (void)s1;
  // An unknown pair is an empty list here, not a not_found error.
  EXPECT_EQ(ok("unbought_sales", {{"pairId", 999}}), ojson::array());
}

// The window picks which results are reported, not which trades are replayed: a sale inside it
// still uses the cost of a buy made before it.
TEST_F(AnalysisReplay, ConsolidatedWindowsCarryCostFromBefore) {
  const int64_t before = kNoon, inside = kNoon + kDay;
  buy(btc_usdt, before, "1", "100", fee("1", usdt));
  sell(btc_usdt, inside, "1", "150", fee("1.5", usdt));
  buy(bnb_usdt, before, "1", "10");  // no fee: never a line of its own
  position(btc_usdt, usdt, "CLOSED", inside, "10", "2", "1");
  position(btc_usdt, usdt, "LIQUIDATED", inside + 5, "-4");
  // An open position has no closing time, and its 100 appears in no line, not even with an open
  // window.
  position(btc_usdt, usdt, "OPEN", std::nullopt, "100");
  position(btc_usdt, usd, "CLOSED", inside + 10 * kDay, "7");
  const Texts names = {"asset_symbol", "spot_realized", "futures_realized", "futures_fees", "futures_funding",
                       "spot_fees", "spot_unpriced_fee_trades", "total"};
  struct Case {
    const char* what;
    json from, to;
    std::vector<Texts> lines;
  };
  // Both bounds are inclusive: the liquidation at inside + 5 brings futures to 10 - 4 = 6 in the
  // first case. The total is spot_realized plus futures_realized, 47.5 + 6 = 53.5; fees and
  // funding are shown beside it and not taken off again. A window with only the buy has its fee of
  // 1 but a total of 0.
  const std::vector<Case> cases = {
      {"only the sale", inside, inside + 5, {{"USDT", "47.5", "6", "2", "1", "1.5", "0", "53.5"}}},
      {"both trades", nullptr, inside, {{"USDT", "47.5", "10", "2", "1", "2.5", "0", "57.5"}}},
      {"only the buy", nullptr, before, {{"USDT", "0", "0", "0", "0", "1", "0", "0"}}},
      {"nothing", inside + 6, inside + kDay, {}},
      {"from after to", inside, before, {}},
      {"everything", nullptr, nullptr,
       {{"USD", "0", "7", "0", "0", "0", "0", "7"}, {"USDT", "47.5", "6", "2", "1", "2.5", "0", "53.5"}}},
  };
  for (const auto& c : cases) {
    const ojson lines = ok("consolidated_pnl", {{"from", c.from}, {"to", c.to}});
    std::vector<Texts> got;
    for (const auto& l : lines) got.push_back(fields(l, names));
    EXPECT_EQ(got, c.lines) << c.what;
  }
}

TEST_F(AnalysisReplay, ConsolidatedCountsUnpricedFeesAndUncoveredSales) {
  sell(btc_usdt, kNoon, "1", "100", fee("1", bnb));  // nothing bought: the whole gross, fee unknown
  const ojson lines = ok("consolidated_pnl");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(fields(lines[0], {"spot_realized", "spot_fees", "spot_unpriced_fee_trades"}), (Texts{"100", "0", "1"}));
}

// A coin's price in USDT comes from two USD prices, the coin's and USDT's own. priced_at is the
// older of the two, which is USDT's at kNoon - 2000 in each priced row.
TEST_F(AnalysisReplay, UnrealizedMarksTheOpenPartAtTodaysPrice) {
  const int64_t x = make_asset("XXX"), y = make_asset("YYY"), z = make_asset("ZZZ"), w = make_asset("WWW");
  const int64_t px = make_pair(x, usdt), py = make_pair(y, usdt), pz = make_pair(z, usdt), pw = make_pair(w, usdt);
  buy(btc_usdt, kNoon - 10, "2", "30000");
  buy(px, kNoon - 10, "1", "100");
  buy(py, kNoon - 10, "1", "100");
  buy(pz, kNoon - 10, "1", "50");  // no price anywhere
  buy(pw, kNoon - 10, "1", "50");  // sold out: no row
  sell(pw, kNoon - 9, "1", "60");
  price(btc, usd, "40000", kNoon - 1000);
  price(usdt, usd, "1", kNoon - 2000);
  // The two prices give exact ties at the third decimal of the percentage. Half to even turns
  // 12.345 into 12.34 and 12.355 into 12.36, where rounding half up would give 12.35 for the
  // first.
  price(x, usd, "112.345", kNoon - 500);
  price(y, usd, "112.355", kNoon - 500);
  const ojson rows = ok("unrealized_pnl");
  const Texts names = {"symbol", "quantity", "avg_cost", "cost_value", "current_price", "market_value", "pnl",
                       "pnl_percent", "priced_at"};
  std::vector<Texts> got;
  for (const auto& r : rows) got.push_back(fields(r, names));
  const std::string older = std::to_string(kNoon - 2000);
  // ZZZ keeps its row with the cost known and each price-based field null, while WWW, sold out,
  // has none.
  EXPECT_EQ(got, (std::vector<Texts>{
                     {"BTC", "2", "30000", "60000", "40000", "80000", "20000", "33.33", older},
                     {"XXX", "1", "100", "100", "112.345", "112.345", "12.345", "12.34", older},
                     {"YYY", "1", "100", "100", "112.355", "112.355", "12.355", "12.36", older},
                     {"ZZZ", "1", "50", "50", "null", "null", "null", "null", "null"},
                 }));
}

// The quantity q solves (200 + price * q) / (2 + q) = target. For target 80 at price 60, 200 + 60q
// = 160 + 80q gives q = 2 and an outlay of 120.
TEST_F(AnalysisReplay, TargetAverageQuantitiesAndReasons) {
  buy(btc_usdt, kNoon, "2", "100");  // held 2 at cost 200
  const std::string third = (trevla::Decimal::from_int(40) / trevla::Decimal::from_int(30)).to_string();
  // The outlay is the already rounded quantity times the price, so the expected text divides first
  // and multiplies afterwards. Reducing it to 200 by hand could differ in the last digits.
  const std::string third_outlay =
      (trevla::Decimal::from_int(40) / trevla::Decimal::from_int(30) * trevla::Decimal::from_int(150)).to_string();
  struct Case {
    std::string target, price;
    Texts expected;  // quantity, outlay, reason
  };
  // Buying at exactly the target price moves the average towards it without reaching it, so 80 at
  // 80 and 120 at 120 are refused like prices on the wrong side. An average that already equals
  // the target is reported as such whatever the price.
  const std::vector<Case> cases = {
      {"80", "60", {"2", "120", "null"}},
      {"80", "90", {"null", "null", "priceTooHigh"}},
      {"120", "110", {"null", "null", "priceTooLow"}},
      {"120", "150", {third, third_outlay, "null"}},
      {"100", "70", {"null", "null", "alreadyThere"}},
      {"80", "80", {"null", "null", "priceTooHigh"}},
      {"120", "120", {"null", "null", "priceTooLow"}},
  };
  for (const auto& c : cases) {
    const ojson t = ok("target_average", {{"pairId", btc_usdt}, {"target", c.target}, {"atPrice", c.price}});
    EXPECT_EQ(fields(t, {"held", "cost", "current_average", "target", "at_price"}),
              (Texts{"2", "200", "100", c.target, c.price}));
    EXPECT_EQ(fields(t, {"quantity", "outlay", "reason"}), c.expected) << c.target << " at " << c.price;
  }
  // Sold out, oversold and unknown pairs hold nothing.
  buy(bnb_usdt, kNoon, "1", "10");
  sell(bnb_usdt, kNoon + 1, "1", "12");
  sell(btc_usd, kNoon, "3", "10");
  // An unknown pair gives the same reason as an empty one instead of a not_found error.
  for (int64_t pair : {bnb_usdt, btc_usd, int64_t{999}}) {
    const ojson t = ok("target_average", {{"pairId", pair}, {"target", "5"}, {"atPrice", "4"}});
    EXPECT_EQ(t["reason"], "nothingHeld") << pair;
  }
  const std::string v = "validation: validation error: ";
  // The order of the checks shows here: with target "0" and an empty price the target is reported,
  // so it is judged before the price text is read.
  EXPECT_EQ(outcome("target_average", {{"pairId", btc_usdt}, {"target", "0"}, {"atPrice", ""}}),
            v + "target average must be > 0");
  EXPECT_EQ(outcome("target_average", {{"pairId", btc_usdt}, {"target", "1"}, {"atPrice", ""}}), v + "amount is empty");
  EXPECT_EQ(outcome("target_average", {{"pairId", btc_usdt}, {"target", "1"}, {"atPrice", "-2"}}),
            v + "price must be > 0");
  // A figure beyond the decimal range is the command's error, never a wrapped value.
  EXPECT_EQ(outcome("target_average", {{"pairId", btc_usdt}, {"target", "79228162514264337593543950335"}, {"atPrice", "1"}}),
            v + "decimal overflow");
}

}  // namespace
