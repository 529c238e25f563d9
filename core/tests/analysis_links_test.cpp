// Round trips of trade links: what one link made, coverage of trades, matched results of a window
// and the FIFO proposals with their writing.
#include <gtest/gtest.h>

#include "api_error.h"
#include "db/trade_links.h"
#include "repo/analysis_links.h"
#include "support/analysis_fixture.h"

using nlohmann::json;
using trevla::ojson;

namespace {

class AnalysisLinks : public trevla::testing::AnalysisFixture {};

TEST_F(AnalysisLinks, LinkResultCountsOnlyFeesWithAQuoteValue) {
  const int64_t t0 = kNoon;
  // Each case: a buy of 2 at 100 with 0.2 USDT fee, a sale at 120 with its own fee, linked for `linked`.
  struct Case {
    const char* what;
    json sale_fee;
    std::string sale_qty, linked;
    Texts expected;  // gross, fee, net, outside
  };
  const std::vector<Case> cases = {
      {"both fees in the quote", fee("0.12", usdt), "1", "1", {"20", "0.22", "19.78", "false"}},
      {"the sale's fee in the base, no value", fee("0.001", btc), "1", "1", {"20", "0.1", "19.9", "true"}},
      {"a third coin with a value, half linked", fee("1", bnb, "0.5"), "2", "1", {"20", "0.35", "19.65", "false"}},
      {"a zero fee in a third coin", fee("0", bnb), "1", "1", {"20", "0.1", "19.9", "false"}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const int64_t b = buy(btc_usdt, t0 + 10 * i, "2", "100", fee("0.2", usdt));
    const int64_t s = sell(btc_usdt, t0 + 10 * i + 1, c.sale_qty, "120", c.sale_fee);
    ok("link_trades", {{"link", {{"buy_trade_id", b}, {"sell_trade_id", s}, {"matched_qty", c.linked}}}});
    const ojson from_buy = ok("trade_coverage", {{"tradeId", b}});
    const ojson from_sell = ok("trade_coverage", {{"tradeId", s}});
    const Texts names = {"gross_pnl", "fee_quote", "net_pnl", "fees_outside_quote"};
    EXPECT_EQ(fields(from_buy["links"][0], names), c.expected) << c.what;
    EXPECT_EQ(fields(from_sell["links"][0], names), c.expected) << c.what;
    EXPECT_EQ(fields(from_buy, names), c.expected) << c.what;
    // Seen from the buy the later sale closes; seen from the sale it does not.
    EXPECT_EQ(from_buy["links"][0]["counterpart_closes"], true) << c.what;
    EXPECT_EQ(from_sell["links"][0]["counterpart_closes"], false) << c.what;
    EXPECT_EQ(from_sell["links"][0]["counterpart_side"], "Buy") << c.what;
  }
}

TEST_F(AnalysisLinks, CoveragePercentRoundsHalfToEvenAndIsNotClamped) {
  struct Case {
    std::string quantity, matched, percent, remaining;
  };
  const std::vector<Case> cases = {
      {"3", "1", "33.33", "2"},         {"3", "2", "66.67", "1"},          {"8", "1", "12.5", "7"},
      {"1", "0.00125", "0.12", "0.99875"}, {"1", "0.00135", "0.14", "0.99865"}, {"1", "0.0001", "0.01", "0.9999"},
      {"1", "0.00004", "0", "0.99996"},  {"1", "1.5", "150", "-0.5"},
  };
  std::vector<int64_t> ids;
  for (size_t i = 0; i < cases.size(); ++i) {
    const int64_t b = buy(btc_usdt, kNoon + i, cases[i].quantity, "100");
    const int64_t s = sell(btc_usdt, kNoon + 100 + i, "5", "110");
    raw_link(b, s, cases[i].matched);  // past the command's checks, so a link may exceed its trade
    ids.push_back(b);
  }
  const ojson list = ok("trades_coverage", {{"tradeIds", ids}});
  ASSERT_EQ(list.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(fields(list[i], {"percent", "remaining_qty", "matched_qty"}),
              (Texts{cases[i].percent, cases[i].remaining, cases[i].matched}))
        << cases[i].quantity << " " << cases[i].matched;
  }
}

TEST_F(AnalysisLinks, CoverageOfListsAndPairs) {
  const int64_t b = buy(btc_usdt, kNoon, "2", "100");
  const int64_t s1 = sell(btc_usdt, kNoon + 1, "1", "110");
  const int64_t s2 = sell(btc_usdt, kNoon + 1, "1", "90");
  const int64_t lone = buy(btc_usd, kNoon - 5, "1", "100");
  raw_link(b, s2, "1");
  raw_link(b, s1, "1");

  // A trade without links.
  EXPECT_EQ(fields(ok("trade_coverage", {{"tradeId", lone}}),
                   {"side", "quantity", "matched_qty", "remaining_qty", "percent", "gross_pnl", "fee_quote", "net_pnl",
                    "fees_outside_quote", "links"}),
            (Texts{"Buy", "1", "0", "1", "0", "0", "0", "0", "false", "[]"}));
  // Two matches listed by link id, each with its own result, summed on the trade.
  const ojson cov = ok("trade_coverage", {{"tradeId", b}});
  EXPECT_EQ(column(cov["links"], "counterpart_id"), (Texts{std::to_string(s2), std::to_string(s1)}));
  EXPECT_EQ(column(cov["links"], "gross_pnl"), (Texts{"-10", "10"}));
  EXPECT_EQ(fields(cov, {"gross_pnl", "percent"}), (Texts{"0", "100"}));
  // Field order as the page reads it.
  std::vector<std::string> keys;
  for (const auto& [k, v] : cov.items()) keys.push_back(k);
  EXPECT_EQ(keys, (Texts{"trade_id", "side", "quantity", "matched_qty", "remaining_qty", "percent", "gross_pnl",
                         "fee_quote", "net_pnl", "fees_outside_quote", "links"}));

  EXPECT_EQ(column(ok("trades_coverage", {{"tradeIds", {s2, b, s2}}}), "trade_id"),
            (Texts{std::to_string(s2), std::to_string(b), std::to_string(s2)}));
  EXPECT_EQ(ok("trades_coverage", {{"tradeIds", json::array()}}), ojson::array());
  EXPECT_EQ(outcome("trades_coverage", {{"tradeIds", {b, 999}}}), "not_found: not found: spot trade 999");
  EXPECT_EQ(outcome("trade_coverage", {{"tradeId", 999}}), "not_found: not found: spot trade 999");

  // Newest first, ties on time by the larger id.
  EXPECT_EQ(column(ok("pair_coverage", {{"pairId", nullptr}}), "trade_id"),
            (Texts{std::to_string(s2), std::to_string(s1), std::to_string(b), std::to_string(lone)}));
  EXPECT_EQ(column(ok("pair_coverage", {{"pairId", btc_usd}}), "trade_id"), (Texts{std::to_string(lone)}));

  // Texts that do not read fail where working out the ids in turn reaches them: the listed trade,
  // then its links by id, each link's quantity before its counterpart.
  const std::string bad = "validation: validation error: invalid decimal '{}': Invalid decimal: unknown character";
  exec(fmt::format("UPDATE spot_trades SET price = 'p' WHERE id = {}", s1));
  exec(fmt::format("UPDATE trade_links SET matched_qty = 'q' WHERE sell_trade_id = {}", s1));
  EXPECT_EQ(outcome("trades_coverage", {{"tradeIds", {lone, s2}}}), "ok");
  EXPECT_EQ(outcome("trades_coverage", {{"tradeIds", {lone, b, s1}}}), fmt::format(fmt::runtime(bad), "q"));
  EXPECT_EQ(outcome("trades_coverage", {{"tradeIds", {s1, b}}}), fmt::format(fmt::runtime(bad), "p"));
  exec(fmt::format("UPDATE trade_links SET matched_qty = '1' WHERE sell_trade_id = {}", s1));
  EXPECT_EQ(outcome("trades_coverage", {{"tradeIds", {b, 999}}}), fmt::format(fmt::runtime(bad), "p"));
}

TEST_F(AnalysisLinks, MatchedRealizedWindowsAndUnmatchedCounts) {
  // A sale before its buy: the link is dated by the buy.
  const int64_t s = sell(btc_usdt, kNoon, "1", "120", fee("0.12", usdt));
  const int64_t b = buy(btc_usdt, kNoon + kDay, "2", "100", fee("0.2", usdt));
  raw_link(b, s, "1");
  buy(bnb_usdt, kNoon, "1", "300");  // unmatched, same quote
  buy(btc_usd, kNoon, "1", "100");   // unmatched, another quote
  const std::string usdt_id = std::to_string(usdt), usd_id_text = std::to_string(usd);
  const Texts names = {"asset_id", "asset_symbol", "gross_pnl", "fee_quote", "net_pnl", "matches",
                       "fees_outside_quote", "unmatched_trades"};
  struct Case {
    const char* what;
    json from, to;
    Texts usdt_line;
  };
  const Texts counted = {usdt_id, "USDT", "20", "0.22", "19.78", "1", "false", "2"};
  const Texts uncounted = {usdt_id, "USDT", "0", "0", "0", "0", "false", "2"};
  const std::vector<Case> cases = {
      {"open window", nullptr, nullptr, counted},
      {"from on the buy", kNoon + kDay, nullptr, counted},
      {"to on the buy", nullptr, kNoon + kDay, counted},
      {"to on the sale only", nullptr, kNoon, uncounted},
      {"from after to", kNoon + kDay, kNoon, uncounted},
  };
  for (const auto& c : cases) {
    const ojson lines = ok("matched_realized", {{"from", c.from}, {"to", c.to}});
    ASSERT_EQ(lines.size(), 2u) << c.what;
    // USD was made before USDT, so its line comes first.
    EXPECT_EQ(fields(lines[0], names), (Texts{usd_id_text, "USD", "0", "0", "0", "0", "false", "1"})) << c.what;
    EXPECT_EQ(fields(lines[1], names), c.usdt_line) << c.what;
  }
}

TEST_F(AnalysisLinks, FifoProposesOnTopOfExistingLinksAndApplyWritesOnce) {
  const int64_t b1 = buy(btc_usdt, kNoon, "1", "100");
  const int64_t b2 = buy(btc_usdt, kNoon + 1, "2", "110");
  const int64_t s = sell(btc_usdt, kNoon + 2, "2.5", "120");
  const Texts names = {"buy_trade_id", "sell_trade_id", "matched_qty", "buy_price", "sell_price", "base_symbol",
                       "quote_symbol", "gross_pnl"};
  const ojson plan = ok("fifo_plan", {{"pairId", btc_usdt}});
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(fields(plan[0], names),
            (Texts{std::to_string(b1), std::to_string(s), "1", "100", "120", "BTC", "USDT", "20"}));
  EXPECT_EQ(fields(plan[1], names),
            (Texts{std::to_string(b2), std::to_string(s), "1.5", "110", "120", "BTC", "USDT", "15"}));

  EXPECT_EQ(ok("apply_fifo", {{"pairId", btc_usdt}}), 2);
  EXPECT_EQ(ok("fifo_plan", {{"pairId", nullptr}}), ojson::array());
  EXPECT_EQ(ok("apply_fifo", {{"pairId", nullptr}}), 0);
  EXPECT_EQ(rows("SELECT buy_trade_id, sell_trade_id, matched_qty, note FROM trade_links ORDER BY id"),
            (Texts{fmt::format("{}|{}|1|-", b1, s), fmt::format("{}|{}|1.5|-", b2, s)}));
  EXPECT_EQ(column(ok("trades_coverage", {{"tradeIds", {s, b1, b2}}}), "percent"), (Texts{"100", "100", "75"}));
}

TEST_F(AnalysisLinks, FifoHandLinksSalesThatWaitAndWidenedCouples) {
  // A hand link of 0.4 to another sale leaves 0.6 of the buy open.
  const int64_t b = buy(btc_usdt, kNoon, "1", "100");
  const int64_t hand_sale = sell(btc_usdt, kNoon + 1, "0.4", "105");
  raw_link(b, hand_sale, "0.4");
  const int64_t later = sell(btc_usdt, kNoon + 2, "1", "110");
  // A sale with no buy before it waits for the next buy (on another pair here, so the pairs stay apart).
  const int64_t early_sale = sell(bnb_usdt, kNoon, "1", "300");
  const int64_t late_buy = buy(bnb_usdt, kNoon + kDay, "3", "250");
  // A couple already linked by hand for part of both is widened, never given a second row.
  const int64_t wb = buy(btc_usd, kNoon, "1", "100");
  const int64_t ws = sell(btc_usd, kNoon + 1, "1", "90");
  raw_link(wb, ws, "0.25");

  const ojson plan = ok("fifo_plan", {{"pairId", nullptr}});
  const Texts names = {"buy_trade_id", "sell_trade_id", "matched_qty", "gross_pnl"};
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_EQ(fields(plan[0], names), (Texts{std::to_string(b), std::to_string(later), "0.6", "6"}));
  EXPECT_EQ(fields(plan[1], names), (Texts{std::to_string(late_buy), std::to_string(early_sale), "1", "50"}));
  EXPECT_GT(plan[1]["buy_at"].get<int64_t>(), plan[1]["sell_at"].get<int64_t>());
  EXPECT_EQ(fields(plan[2], names), (Texts{std::to_string(wb), std::to_string(ws), "0.75", "-7.5"}));

  EXPECT_EQ(ok("apply_fifo", {{"pairId", nullptr}}), 3);
  EXPECT_EQ(rows(fmt::format("SELECT matched_qty FROM trade_links WHERE buy_trade_id = {}", wb)), (Texts{"1"}));
  EXPECT_EQ(ok("fifo_plan", {{"pairId", nullptr}}), ojson::array());
}

TEST_F(AnalysisLinks, ApplyFifoWritesNothingWhenTheWalkFails) {
  // The first pair alone would give a proposal; the second pair's stored link does not read.
  buy(btc_usdt, kNoon, "1", "100");
  sell(btc_usdt, kNoon + 1, "1", "110");
  const int64_t b = buy(bnb_usdt, kNoon, "2", "100");
  const int64_t s = sell(bnb_usdt, kNoon + 1, "2", "110");
  raw_link(b, s, "not a number");
  EXPECT_EQ(outcome("fifo_plan", {{"pairId", nullptr}}),
            "validation: validation error: invalid decimal 'not a number': Invalid decimal: unknown character");
  EXPECT_EQ(outcome("apply_fifo", {{"pairId", nullptr}}),
            "validation: validation error: invalid decimal 'not a number': Invalid decimal: unknown character");
  EXPECT_EQ(query_int("SELECT count(*) FROM trade_links"), 1);
}

// The walk over every link reads trades in batches, by a pass over their ids or one by one when
// they lie far apart; what it hands on must be what loading each trade gives, link by link.
TEST_F(AnalysisLinks, RoundTripsGiveWhatLoadingEachTradeGives) {
  const int64_t b1 = buy(btc_usdt, kNoon, "2", "100", fee("0.2", usdt));
  const int64_t s1 = sell(btc_usdt, kNoon + 1, "1", "120", fee("1", bnb, "0.5"));
  const int64_t b2 = buy(bnb_usdt, kNoon + 2, "3", "10");
  const int64_t s2 = sell(bnb_usdt, kNoon + 3, "3", "12", fee("0.001", bnb));
  const int64_t far = sell(btc_usdt, kNoon + 4, "1", "130");
  // A trade far beyond the others: the batch is read one trade at a time.
  exec(fmt::format("UPDATE spot_trades SET id = 5000000 WHERE id = {}", far));
  raw_link(b2, s2, "3");          // the links' order, not the trades', leads
  raw_link(b1, 5'000'000, "1");
  raw_link(b1, s1, "0.5");
  const std::vector<std::pair<int64_t, int64_t>> expected = {{b2, s2}, {b1, 5'000'000}, {b1, s1}};

  auto walk = [&] {
    std::vector<trevla::RoundTrip> seen;
    auto g = db().lock();
    trevla::for_each_round_trip(g.handle(), [&](const trevla::RoundTrip& r) { seen.push_back(r); });
    return seen;
  };
  auto same = [](const trevla::TradeForLink& a, const trevla::TradeForLink& b) {
    return a.id == b.id && a.pair_id == b.pair_id && a.side == b.side && a.executed_at == b.executed_at &&
           a.quantity == b.quantity && a.price == b.price && a.fee_amount == b.fee_amount &&
           a.fee_asset_id == b.fee_asset_id && a.fee_value == b.fee_value && a.quote_asset_id == b.quote_asset_id;
  };
  const auto seen = walk();
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    auto g = db().lock();
    EXPECT_EQ(seen[i].link.buy_trade_id, expected[i].first) << i;
    EXPECT_EQ(seen[i].link.sell_trade_id, expected[i].second) << i;
    EXPECT_TRUE(same(seen[i].buy, trevla::load_trade_for_link(g.handle(), expected[i].first))) << i;
    EXPECT_TRUE(same(seen[i].sell, trevla::load_trade_for_link(g.handle(), expected[i].second))) << i;
    EXPECT_EQ(seen[i].link.quote_symbol, "USDT") << i;
    EXPECT_EQ(seen[i].sell_base_symbol, i == 0 ? "BNB" : "BTC") << i;
  }

  // A stored text that does not read stops the walk at the first link that needs its trade,
  // after every link before it was handed on.
  exec(fmt::format("UPDATE spot_trades SET price = 'x' WHERE id = {}", s1));
  std::vector<int64_t> reached;
  try {
    auto g = db().lock();
    trevla::for_each_round_trip(g.handle(), [&](const trevla::RoundTrip& r) { reached.push_back(r.link.sell_trade_id); });
    ADD_FAILURE() << "the walk went past the bad text";
  } catch (const trevla::ApiError& e) {
    EXPECT_STREQ(e.what(), "validation error: invalid decimal 'x': Invalid decimal: unknown character");
  }
  EXPECT_EQ(reached, (std::vector<int64_t>{s2, 5'000'000}));
}

TEST_F(AnalysisLinks, NothingWithoutAJournal) {
  ok("lock");
  for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
           {"trades_coverage", {{"tradeIds", json::array()}}},
           {"fifo_plan", json::object()},
           {"apply_fifo", json::object()},
           {"matched_realized", json::object()}}) {
    EXPECT_EQ(outcome(name, args), "bad_password: database is locked or the password is wrong") << name;
  }
}

}  // namespace
