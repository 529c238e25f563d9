// The overdraw preview of a draft trade, and the fee gaps with their suggestions and fee values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/spot_fixture.h"

using nlohmann::json;
using trevla::ojson;

namespace {

// Checks two helpers around entering trades. The preview tests deposit coins, send a draft and
// compare the lines for assets that fall short, flattened to text. The fee gap tests create trades
// with a BNB fee, then add own trades or price points around them and compare the suggested fee
// value. A suggestion comes from the nearest own trade in the fee coin and the gap's quote within
// seven days. Failing that, a quote marked as a stablecoin may take a fiat price point within two
// days.
class SpotPreview : public trevla::testing::SpotFixture {
 protected:
  // Each line as "SYMBOL available required short_by venue".
  std::vector<std::string> preview(const json& draft, const json& editing = nullptr) {
    // Only assets that fall short produce a line, so an empty result means the draft is covered. A
    // draft without a venue has a null exchange name, shown as "-".
    std::vector<std::string> out;
    ojson lines = ok("preview_spot_trade", {{"trade", draft}, {"editing", editing}});
    for (const auto& l : lines) {
      out.push_back(fmt::format("{} {} {} {} {}", l["symbol"].get<std::string>(), l["available"].get<std::string>(),
                                l["required"].get<std::string>(), l["short_by"].get<std::string>(),
                                l["exchange_name"].is_null() ? "-" : l["exchange_name"].get<std::string>()));
    }
    return out;
  }
};

TEST_F(SpotPreview, MeasuresOutflowsAtTheTradesOwnVenueAndMoment) {
  // Each deposit sets up one boundary: Alpha holds exact amounts, the 50 USDT belong to no venue,
  // and Beta's BTC arrives five milliseconds after noon.
  deposit(usdt, venue_a, "100", kNoon - 10);
  deposit(btc, venue_a, "2", kNoon - 10);
  deposit(usdt, std::nullopt, "50", kNoon - 10);
  deposit(btc, venue_b, "1", kNoon + 5);
  const json at_a = {{"exchange_id", venue_a}};
  struct Case {
    const char* what;
    json trade;
    std::vector<std::string> expected;
  };
  // The first buy needs 100 + 0.1 USDT against 100, so it is 0.1 short. With the fee in BNB the
  // same 100 is just enough, and only BNB is reported. Beta's BTC counts for a sale at noon + 5
  // but not at noon. In the last case BTC comes before BNB, which is the order of their ids and
  // not of their names.
  const std::vector<Case> cases = {
      {"fee in the quote adds to the gross",
       trade(btc_usdt, "Buy", kNoon, "1", "100", {{"exchange_id", venue_a}, {"fee_amount", "0.1"}, {"fee_asset_id", usdt}}),
       {"USDT 100 100.1 0.1 Alpha"}},
      {"a third-coin fee is its own line",
       trade(btc_usdt, "Buy", kNoon, "1", "100", {{"exchange_id", venue_a}, {"fee_amount", "0.1"}, {"fee_asset_id", bnb}}),
       {"BNB 0 0.1 0.1 Alpha"}},
      {"equal is enough", trade(btc_usdt, "Sell", kNoon, "2", "100", at_a), {}},
      {"a fee of 0 requires nothing",
       trade(btc_usdt, "Sell", kNoon, "2", "100", {{"exchange_id", venue_a}, {"fee_amount", "0"}, {"fee_asset_id", bnb}}),
       {}},
      {"other venues do not count", trade(btc_usdt, "Sell", kNoon, "1", "100", {{"exchange_id", venue_b}}),
       {"BTC 0 1 1 Beta"}},
      {"a row at the trade's millisecond is on hand", trade(btc_usdt, "Sell", kNoon + 5, "1", "100", {{"exchange_id", venue_b}}),
       {}},
      {"no venue: venue-less rows only", trade(btc_usdt, "Buy", kNoon, "1", "60"), {"USDT 50 60 10 -"}},
      {"ascending asset ids", trade(btc_usd, "Sell", kNoon, "3", "1", {{"fee_amount", "1"}, {"fee_asset_id", bnb}}),
       {"BTC 0 3 3 -", "BNB 0 1 1 -"}},
  };
  // All cases run against the same deposits. Two of them sell Alpha's whole 2 BTC and both are
  // covered, so a preview doesn't record the draft.
  for (const auto& c : cases) EXPECT_EQ(preview(c.trade), c.expected) << c.what;

  // The line's keys, in order.
  ojson lines = ok("preview_spot_trade", {{"trade", trade(btc_usdt, "Buy", kNoon, "1", "60")}, {"editing", nullptr}});
  // Comparing the dumped text fixes the order of the keys as well as their values. The asset id is
  // filled in because it is assigned when the test runs.
  EXPECT_EQ(lines.dump(), fmt::format(R"([{{"asset_id":{},"symbol":"USDT","available":"50","required":"60",)"
                                      R"("short_by":"10","exchange_name":null}}])",
                                      usdt));
  // A draft goes through validation before any balance is reported, so a zero quantity is an error
  // and not an empty list.
  EXPECT_EQ(outcome("preview_spot_trade", {{"trade", trade(btc_usdt, "Sell", kNoon, "0", "1")}, {"editing", nullptr}}),
            "validation: validation error: quantity must be > 0");
}

TEST_F(SpotPreview, LeavesOutTheEditedTradesOwnRows) {
  deposit(btc, venue_a, "1", kNoon - 10);
  const int64_t sale = create(trade(btc_usdt, "Sell", kNoon, "1", "100", {{"exchange_id", venue_a}}));
  const json bigger = trade(btc_usdt, "Sell", kNoon, "1.5", "100", {{"exchange_id", venue_a}});
  // The stored sale has used up the single BTC. Naming it as the edited trade gives that 1 back,
  // so 1.5 is short by 0.5; without it nothing is on hand and the whole 1.5 is missing.
  EXPECT_EQ(preview(bigger, sale), (std::vector<std::string>{"BTC 1 1.5 0.5 Alpha"}));
  EXPECT_EQ(preview(bigger), (std::vector<std::string>{"BTC 0 1.5 1.5 Alpha"}));
}

// ---- fee gaps

class SpotFeeGaps : public trevla::testing::SpotFixture {
 protected:
  // Each gap as "trade_id fee usd_like suggested unit source source_at" ("-" for null).
  std::vector<std::string> gaps() {
    // Strings are taken without their quotes, while dump() turns the numbers and booleans among
    // these fields into text.
    auto s = [](const ojson& v) {
      if (v.is_null()) return std::string("-");
      return v.is_string() ? v.get<std::string>() : v.dump();
    };
    std::vector<std::string> out;
    for (const auto& g : ok("fee_gaps")) {
      out.push_back(fmt::format("{} {} {} {} {} {} {}", s(g["trade_id"]), s(g["fee_amount"]), s(g["quote_is_usd_like"]),
                                s(g["suggested"]), s(g["unit_price"]), s(g["source"]), s(g["source_at"])));
    }
    return out;
  }
  // The fee coin is neither side of the BTC pairs used here and no fee_value is given, which is
  // what makes the trade a gap.
  int64_t bnb_fee_trade(int64_t pair, int64_t at, const std::string& fee = "0.002") {
    return create(trade(pair, "Buy", at, "1", "100", {{"fee_amount", fee}, {"fee_asset_id", bnb}}));
  }
  // Written straight to the table. The flag and the peg change together, so switching the mark off
  // also clears the peg to USD.
  void mark_stablecoin(int64_t asset, bool on) {
    exec(fmt::format("UPDATE assets SET is_stablecoin = {}, pegged_to_id = {} WHERE id = {}", on ? 1 : 0,
                     on ? std::to_string(usd) : "NULL", asset));
  }
  // Inserts the row directly, so a test can place a price at an exact millisecond without making a
  // trade, which would also count as an own trade.
  void price_point(int64_t asset, int64_t quote, int64_t ts, const std::string& price) {
    exec(fmt::format("INSERT INTO price_points (asset_id, quote_asset_id, ts, price, source) "
                     "VALUES ({}, {}, {}, '{}', 'manual')",
                     asset, quote, ts, price));
  }
};

TEST_F(SpotFeeGaps, SelectsThirdCoinFeesWithoutAValueNewestFirst) {
  // This trade is a gap. The five that follow each miss one condition: a fee in the quote, a fee
  // in the base, a fee of 0, no fee, and a fee whose value is already given. That last value is
  // "0", which still counts as given.
  const int64_t gap = bnb_fee_trade(btc_usdt, kNoon);
  create(trade(btc_usdt, "Buy", kNoon, "1", "100", {{"fee_amount", "0.1"}, {"fee_asset_id", usdt}}));
  create(trade(btc_usdt, "Buy", kNoon, "1", "100", {{"fee_amount", "0.1"}, {"fee_asset_id", btc}}));
  create(trade(btc_usdt, "Buy", kNoon, "1", "100", {{"fee_amount", "0"}, {"fee_asset_id", bnb}}));
  create(trade(btc_usdt, "Buy", kNoon, "1", "100"));
  create(trade(btc_usdt, "Buy", kNoon, "1", "100", {{"fee_amount", "0.002"}, {"fee_asset_id", bnb}, {"fee_value", "0"}}));
  // Stored text "0.0" is not the text "0".
  const int64_t zero_text = bnb_fee_trade(btc_usdt, kNoon - kDay);
  // The amount is changed in the table after the trade was made with 0.002, and the trade must
  // stay in the list.
  exec(fmt::format("UPDATE spot_trades SET fee_amount = '0.0' WHERE id = {}", zero_text));
  const int64_t twin = bnb_fee_trade(btc_usdt, kNoon);
  // The twin shares its millisecond with the first gap and was created later, yet comes first, so
  // ties put the newer trade on top. The USDT quote isn't marked as a stablecoin here, hence the
  // false.
  EXPECT_EQ(gaps(), (std::vector<std::string>{fmt::format("{} 0.002 false - - - -", twin),
                                              fmt::format("{} 0.002 false - - - -", gap),
                                              fmt::format("{} 0.0 false - - - -", zero_text)}));
  // The count the closed panel shows is the list's length.
  EXPECT_EQ(ok("fee_gap_count"), 3);

  const ojson first = ok("fee_gaps")[0];
  EXPECT_EQ(first.dump(), fmt::format(R"({{"trade_id":{},"executed_at":{},"base_symbol":"BTC","quote_symbol":"USDT",)"
                                      R"("fee_amount":"0.002","fee_symbol":"BNB","fee_asset_id":{},)"
                                      R"("quote_is_usd_like":false,"suggested":null,"unit_price":null,)"
                                      R"("source":null,"source_at":null}})",
                                      twin, kNoon, bnb));

  ok("set_fee_value", {{"tradeId", gap}, {"value", "1.20"}});
  // The typed 1.20 is stored as 1.2, and the trade then leaves the list.
  EXPECT_EQ(text(fmt::format("SELECT fee_value FROM spot_trades WHERE id = {}", gap)), "1.2");
  EXPECT_EQ(gaps().size(), 2u);
  // A value of 0 also settles a gap. From three gaps, the two values bring the list down to one,
  // the trade with the "0.0" fee.
  ok("set_fee_value", {{"tradeId", twin}, {"value", "0"}});
  EXPECT_EQ(gaps().size(), 1u);
  EXPECT_EQ(outcome("set_fee_value", {{"tradeId", gap}, {"value", "-1"}}),
            "validation: validation error: fee value must be >= 0");
  EXPECT_EQ(outcome("set_fee_value", {{"tradeId", 999}, {"value", "1"}}), "not_found: not found: spot trade 999");
}

TEST_F(SpotFeeGaps, SuggestsFromOwnTradesThenFiatPricePoints) {
  const int64_t gap = bnb_fee_trade(btc_usdt, kNoon);
  const int64_t eur = make_asset("EUR", "Fiat");
  const int64_t btc_eur = make_pair(btc, eur);
  const int64_t bnb_eur = make_pair(bnb, eur);
  // One millisecond before the other gap, which fixes its place as second in the list.
  const int64_t eur_gap = bnb_fee_trade(btc_eur, kNoon - 1);
  price_point(bnb, usd, kNoon - kDay, "580");
  price_point(bnb, eur, kNoon + 3 * kDay, "500");  // beyond two days

  // An own BNB/USDT trade three days earlier, and a farther one.
  const int64_t own_at = kNoon - 3 * kDay;
  create(trade(bnb_usdt, "Sell", own_at, "1", "600"));
  create(trade(bnb_usdt, "Buy", kNoon - 5 * kDay, "1", "550"));
  create(trade(bnb_eur, "Buy", kNoon + 8 * kDay, "1", "520"));  // eight days after the EUR gap
  // The own trade at 600 gives 0.002 * 600 = 1.2. It wins over the trade at 550, which is two days
  // farther off, and over the point at 580, although that point is nearer in time. The EUR gap
  // stays empty: its own-pair trade lies beyond seven days, and trades quoted in USDT don't serve
  // it.
  EXPECT_EQ(gaps(), (std::vector<std::string>{fmt::format("{} 0.002 false 1.2 600 trade {}", gap, own_at),
                                              fmt::format("{} 0.002 false - - - -", eur_gap)}));

  // Eight days away the own trade is out of reach; the stablecoin quote may use a fiat price.
  exec(fmt::format("UPDATE spot_trades SET executed_at = {} WHERE pair_id = {}", kNoon - 8 * kDay, bnb_usdt));
  // The USD point is only a day away, but it can't be used until USDT is marked as a stablecoin.
  EXPECT_EQ(gaps()[0], fmt::format("{} 0.002 false - - - -", gap));
  mark_stablecoin(usdt, true);
  // With the mark set, the point gives 0.002 * 580 = 1.16, and the source changes from "trade" to
  // "price".
  EXPECT_EQ(gaps()[0], fmt::format("{} 0.002 true 1.16 580 price {}", gap, kNoon - kDay));
  // Of two points the nearer wins, whatever the fiat quote; an EUR quote never uses points.
  price_point(bnb, eur, kNoon + kDay / 2, "530");
  // Half a day beats one day, so the EUR point at 530 replaces the USD one. Its figure is used
  // without conversion: 0.002 * 530 = 1.06. The same point is also within two days of the EUR gap,
  // which still gets no suggestion.
  EXPECT_EQ(gaps(), (std::vector<std::string>{fmt::format("{} 0.002 true 1.06 530 price {}", gap, kNoon + kDay / 2),
                                              fmt::format("{} 0.002 false - - - -", eur_gap)}));
  // An own trade exactly seven days away is in reach again.
  exec(fmt::format("UPDATE spot_trades SET executed_at = {} WHERE pair_id = {} AND price = '600'", kNoon + 7 * kDay,
                   bnb_usdt));
  // Own trades are tried first: this one is seven days off and still wins over a point half a day
  // away.
  EXPECT_EQ(gaps()[0], fmt::format("{} 0.002 true 1.2 600 trade {}", gap, kNoon + 7 * kDay));
}

TEST_F(SpotFeeGaps, LookupsFindTheNearestRowUpToTheWindowsEdges) {
  const int64_t gap = bnb_fee_trade(btc_usdt, kNoon);
  mark_stablecoin(usdt, true);
  constexpr int64_t kWeek = 7 * kDay;
  // Offsets are milliseconds from the gap's own time, negative for earlier.
  struct Row {
    int64_t offset;
    const char* price;
  };
  struct Case {
    const char* what;
    std::vector<Row> trades;  // own BNB/USDT trades
    std::vector<Row> points;  // BNB/USD points
    std::string expected;     // "unit source offset", or "-" without a suggestion
  };
  // Each row has a price of its own, so the expected text shows which row was picked. Window edges
  // are tested as pairs one millisecond apart: seven days before is in reach, seven days and 1 ms
  // is not. In the tie case the later row is inserted first, so insertion order can't explain why
  // the earlier one wins. In the point cases the own trade is missing or just out of reach, which
  // lets the search go on to the points.
  const std::vector<Case> cases = {
      {"a trade exactly seven days before", {{-kWeek, "601"}}, {}, fmt::format("601 trade {}", -kWeek)},
      {"one millisecond further", {{-kWeek - 1, "602"}}, {}, "-"},
      {"one millisecond beyond seven days after", {{kWeek + 1, "603"}}, {}, "-"},
      {"the nearer of before and after", {{-2 * kDay, "604"}, {kDay, "605"}}, {}, fmt::format("605 trade {}", kDay)},
      {"equally near: the earlier", {{kDay, "607"}, {-kDay, "606"}}, {}, fmt::format("606 trade {}", -kDay)},
      {"the same millisecond", {{-1, "609"}, {0, "608"}}, {}, "608 trade 0"},
      {"a point exactly two days after", {{-kWeek - 1, "610"}}, {{2 * kDay, "580"}, {-2 * kDay - 1, "570"}},
       fmt::format("580 price {}", 2 * kDay)},
      {"points beyond two days", {}, {{2 * kDay + 1, "581"}, {-2 * kDay - 1, "571"}}, "-"},
  };
  for (const auto& c : cases) {
    // Rows from the previous case would otherwise compete with this one's. The gap trade is on
    // BTC/USDT and so survives the deletion.
    exec(fmt::format("DELETE FROM spot_trades WHERE pair_id = {}", bnb_usdt));
    exec(fmt::format("DELETE FROM price_points WHERE asset_id = {} AND quote_asset_id = {}", bnb, usd));
    for (const auto& t : c.trades) create(trade(bnb_usdt, "Buy", kNoon + t.offset, "1", t.price));
    for (const auto& p : c.points) price_point(bnb, usd, kNoon + p.offset, p.price);
    // The BNB/USDT trades carry no fee and never become gaps, so the first row is the gap under
    // test. The assertion below confirms it.
    const ojson row = ok("fee_gaps")[0];
    ASSERT_EQ(row["trade_id"], gap);
    // The null check has to come first, since reading a null as a string throws. Subtracting noon
    // turns the source's time back into the offset used in the table.
    const std::string got = row["unit_price"].is_null()
                                ? "-"
                                : fmt::format("{} {} {}", row["unit_price"].get<std::string>(),
                                              row["source"].get<std::string>(), row["source_at"].get<int64_t>() - kNoon);
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

TEST_F(SpotFeeGaps, AProductBeyondTheRangeLeavesOnlyTheSuggestionOut) {
  const int64_t gap = bnb_fee_trade(btc_usdt, kNoon, "79228162514264337593543950335");
  create(trade(bnb_usdt, "Buy", kNoon, "1", "2"));
  // Doubling this fee goes past what the decimal type can hold. The command still succeeds and
  // keeps the gap with its unit price of 2 and its source; only the suggested value is null.
  EXPECT_EQ(gaps(), (std::vector<std::string>{fmt::format("{} 79228162514264337593543950335 false - 2 trade {}", gap, kNoon)}));
}

}  // namespace
