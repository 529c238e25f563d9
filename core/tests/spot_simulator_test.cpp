// The trade simulator: the two worked examples key by key, and a table of its edge cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/spot_fixture.h"

using nlohmann::json;
using trevla::ojson;

namespace {

// Compares replies of the `simulate_spot_trade` command with figures worked out by hand. The tests
// store the deposits or trades they need, build a request with draft(), and send it through
// simulate() for the figures or outcome() for the refusal text. The draft is executed at kNoon, so
// deposits dated just before it are on hand while a trade dated a day later is not. Position and
// average cost come from trades alone: a deposited coin can be spent but is no part of the
// position.
class SpotSimulator : public trevla::testing::SpotFixture {
 protected:
  json draft(const std::string& side, const std::string& qty, const std::string& price, const json& extra = json::object()) {
    json d = {{"pair_id", btc_usdt}, {"side", side}, {"executed_at", kNoon}, {"quantity", qty}, {"price", price}};
    // Keys in `extra` overwrite the defaults as well as adding to them; RefusesBadFiguresInOrder
    // swaps in pair 404 this way.
    for (const auto& [k, v] : extra.items()) d[k] = v;
    return d;
  }
  ojson simulate(const json& d) { return ok("simulate_spot_trade", {{"draft", d}}); }
};

TEST_F(SpotSimulator, WorkedBuyExample) {
  // The money is split between a venue and no venue, so that available_here (150) and
  // available_total (250) differ.
  deposit(usdt, venue_a, "150", kNoon - 10);
  deposit(usdt, std::nullopt, "100", kNoon - 10);
  // Naming a venue makes its balance the basis of the shortfall: 200.2 needed less 150 there is
  // 50.2, although 250 in total would cover it.
  const ojson s = simulate(draft("Buy", "2", "100",
                                 {{"fee_amount", "0.2"}, {"exchange_id", venue_a}, {"target_price", "110"},
                                  {"stop_price", "95"}}));
  // The fee is 0.2 / 200 = 0.1% of the gross, and the exit is assumed to cost the same rate.
  // Break-even is 100.1 / 0.999 = 100.2002002; the target gives 220 * 0.999 - 200.2 = 19.58 and
  // the stop 190 * 0.999 - 200.2 = -10.39, hence a ratio of 1.88. share_after is 200 of coin
  // against 49.8 of money left: 200 / 249.8 = 80.1%.
  const json expected = json::parse(fmt::format(R"({{
    "base_symbol": "BTC", "quote_symbol": "USDT", "gross": "200", "fee_in_quote": "0.2", "fee_unconverted": null,
    "net": "200.2", "spend_symbol": "USDT", "needed": "200.2", "available_total": "250", "available_here": "150",
    "venues": [{{"exchange_id": null, "exchange_name": null, "quantity": "100"}},
               {{"exchange_id": {}, "exchange_name": "Alpha", "quantity": "150"}}],
    "shortfall": "50.2", "position_before": "0", "avg_before": null, "position_after": "2", "avg_after": "100.1",
    "break_even": "100.2002002", "realized": null, "uncovered": null, "share_after": "80.1", "move_10": "20",
    "target_profit": "19.58", "target_move": "10", "stop_loss": "-10.39", "stop_move": "-5", "risk_reward": "1.88",
    "risk_share": "4.16"}})",
                                                venue_a));
  // Parsing the dump again turns the ordered reply into plain json, where key order does not
  // count; the order has its own check below.
  EXPECT_EQ(json::parse(s.dump()), expected);
  // All 27 keys, in order.
  std::vector<std::string> keys;
  // Iterates the ordered reply itself, since plain json would hand the keys back sorted.
  for (const auto& [k, v] : s.items()) keys.push_back(k);
  EXPECT_EQ(keys.size(), 27u);
  EXPECT_EQ(keys, (std::vector<std::string>{"base_symbol", "quote_symbol", "gross", "fee_in_quote", "fee_unconverted",
                                            "net", "spend_symbol", "needed", "available_total", "available_here",
                                            "venues", "shortfall", "position_before", "avg_before", "position_after",
                                            "avg_after", "break_even", "realized", "uncovered", "share_after",
                                            "move_10", "target_profit", "target_move", "stop_loss", "stop_move",
                                            "risk_reward", "risk_share"}));
}

TEST_F(SpotSimulator, WorkedSellExample) {
  // Two buys at different prices give an average of (3 * 100 + 1 * 120) / 4 = 105.
  create(trade(btc_usdt, "Buy", kNoon - 2 * kDay, "3", "100"));
  create(trade(btc_usdt, "Buy", kNoon - kDay, "1", "120"));
  // Selling 5 with 4 held leaves 1 uncovered. Only the covered 4 earn a result, but they bear the
  // whole fee: 4 * (130 - 105) - 1.3 = 98.7.
  const ojson s = simulate(draft("Sell", "5", "130", {{"fee_amount", "1.3"}, {"fee_asset_id", usdt}}));
  const json expected = json::parse(R"({
    "base_symbol": "BTC", "quote_symbol": "USDT", "gross": "650", "fee_in_quote": "1.3", "fee_unconverted": null,
    "net": "648.7", "spend_symbol": "BTC", "needed": "5", "available_total": "4", "available_here": null,
    "venues": [{"exchange_id": null, "exchange_name": null, "quantity": "4"}],
    "shortfall": "1", "position_before": "4", "avg_before": "105", "position_after": "0", "avg_after": null,
    "break_even": null, "realized": "98.7", "uncovered": "1", "share_after": "0", "move_10": "0",
    "target_profit": null, "target_move": null, "stop_loss": null, "stop_move": null, "risk_reward": null,
    "risk_share": null})");
  EXPECT_EQ(json::parse(s.dump()), expected);
}

TEST_F(SpotSimulator, EdgeCases) {
  deposit(usdt, venue_a, "1000", kNoon - 10);
  // The coins are deposited, not bought, so the sell of 3 below still finds no position: all 3 are
  // uncovered and there is no average.
  deposit(btc, venue_a, "10", kNoon - 10);
  const json at_a = {{"exchange_id", venue_a}};
  struct Case {
    const char* what;
    json draft;
    json expected;  // the keys to compare
  };
  // Twice this quantity overflows the decimals. The last case gives a gross of its own, so the
  // draft is accepted and just the figures that need quantity times price turn null; target_move
  // needs only the two prices, (3 - 2) / 2 = 50%.
  const std::string huge = "79228162514264337593543950335";
  // A fee in the base coin is valued at the draft's price: 0.1 * 100 = 10. On a buy it shrinks the
  // coins received to 1.9 and leaves the money needed at 200; on a sell it adds to the coins
  // needed, 2.1.
  const std::vector<Case> cases = {
      {"no fee", draft("Buy", "2", "100"), {{"fee_in_quote", "0"}, {"net", "200"}, {"needed", "200"}}},
      {"blank optional figures are not given",
       draft("Buy", "2", "100", {{"gross_amount", " "}, {"fee_amount", ""}, {"target_price", " "}, {"stop_price", ""}}),
       {{"gross", "200"}, {"fee_in_quote", "0"}, {"target_move", nullptr}}},
      {"third-coin fee without a value", draft("Buy", "2", "100", {{"fee_amount", "0.1"}, {"fee_asset_id", bnb},
                                                                   {"target_price", "110"}, {"stop_price", "90"}}),
       {{"fee_in_quote", nullptr}, {"fee_unconverted", "BNB"}, {"net", "200"}, {"needed", "200"},
        {"break_even", nullptr}, {"target_profit", nullptr}, {"stop_loss", nullptr}, {"target_move", "10"}}},
      {"third-coin fee sold without a value", draft("Sell", "2", "100", {{"fee_amount", "0.1"}, {"fee_asset_id", bnb}}),
       {{"fee_in_quote", nullptr}, {"net", "200"}, {"realized", nullptr}}},
      {"third-coin fee with a value",
       draft("Buy", "2", "100", {{"fee_amount", "0.1"}, {"fee_asset_id", bnb}, {"fee_value", "0.5"}}),
       {{"fee_in_quote", "0.5"}, {"fee_unconverted", nullptr}, {"net", "200.5"}, {"needed", "200.5"}}},
      {"a fee without an asset is in the quote", draft("Buy", "2", "100", {{"fee_amount", "1"}}),
       {{"fee_in_quote", "1"}, {"net", "201"}, {"needed", "201"}}},
      {"buy with the fee in the base", draft("Buy", "2", "100", {{"fee_amount", "0.1"}, {"fee_asset_id", btc}}),
       {{"fee_in_quote", "10"}, {"net", "210"}, {"needed", "200"}, {"position_after", "1.9"}}},
      {"sell with the fee in the base", draft("Sell", "2", "100", {{"fee_amount", "0.1"}, {"fee_asset_id", btc}}),
       {{"needed", "2.1"}, {"net", "190"}, {"spend_symbol", "BTC"}}},
      {"no venue: the total is the basis", draft("Buy", "20", "100"),
       {{"available_here", nullptr}, {"available_total", "1000"}, {"shortfall", "1000"}}},
      {"a venue holding nothing", draft("Buy", "2", "100", {{"exchange_id", venue_b}}),
       {{"available_here", "0"}, {"available_total", "1000"}, {"shortfall", "200"}}},
      {"equal to what is on hand", draft("Buy", "10", "100", at_a), {{"available_here", "1000"}, {"shortfall", nullptr}}},
      {"sell with nothing held", draft("Sell", "3", "100"),
       {{"avg_before", nullptr}, {"realized", nullptr}, {"uncovered", "3"}, {"position_after", "0"}, {"avg_after", nullptr}}},
      {"a sell gets a target move but no profit", draft("Sell", "1", "100", {{"target_price", "150"}}),
       {{"target_move", "50"}, {"target_profit", nullptr}, {"break_even", nullptr}}},
      {"a fee as large as the gross",
       draft("Buy", "2", "100", {{"fee_amount", "200"}, {"target_price", "110"}, {"stop_price", "90"}}),
       {{"break_even", nullptr}, {"target_profit", nullptr}, {"stop_loss", nullptr}, {"risk_reward", nullptr}}},
      {"a stop above the price", draft("Buy", "1", "100", {{"target_price", "120"}, {"stop_price", "105"}}),
       {{"stop_loss", "5"}, {"target_profit", "20"}, {"risk_reward", nullptr}, {"risk_share", nullptr}}},
      {"figures without a result are null",
       draft("Buy", huge, "2", {{"gross_amount", "1"}, {"target_price", "3"}}),
       {{"position_after", huge}, {"share_after", nullptr}, {"move_10", nullptr}, {"target_profit", nullptr},
        {"target_move", "50"}}},
  };
  for (const auto& c : cases) {
    const ojson s = simulate(c.draft);
    // Reading a key from a const json that is no object throws, which would end the test before
    // the remaining cases ran.
    if (!s.is_object()) continue;
    for (const auto& [key, value] : c.expected.items()) {
      EXPECT_EQ(json::parse(s[key].dump()), value) << c.what << ": " << key;
    }
  }
}

TEST_F(SpotSimulator, PositionCountsEveryTradeWhileBalancesStopAtTheMoment) {
  // This buy lies before the draft and is later named as `editing`.
  const int64_t edited = create(trade(btc_usdt, "Buy", kNoon - kDay, "2", "100"));
  create(trade(btc_usdt, "Buy", kNoon + kDay, "1", "130"));  // after the draft
  // Editing takes the stored trade out of the balances but not out of the position, so the two
  // differ: position 3, on hand 0.
  const ojson s = simulate(draft("Sell", "1", "150", {{"editing", edited}}));
  EXPECT_EQ(s["position_before"], "3");
  // (2 * 100 + 1 * 130) / 3 = 110, with the later buy included; selling one at 150 therefore
  // realizes 40.
  EXPECT_EQ(s["avg_before"], "110");
  EXPECT_EQ(s["available_total"], "0");
  // A place whose balance is zero is left out of the list.
  EXPECT_EQ(s["venues"], ojson::array());
  EXPECT_EQ(s["realized"], "40");
  // Without `editing` the stored trade's two coins are on hand.
  EXPECT_EQ(simulate(draft("Sell", "1", "150"))["available_total"], "2");
}

TEST_F(SpotSimulator, RefusesBadFiguresInOrder) {
  const std::string v = "validation: validation error: ";
  const std::string huge = "79228162514264337593543950335";
  // Drafts with two faults fix the order: a negative fee is reported before the unknown pair, and
  // the unknown pair before the zero target. The lower-case side fails while the arguments are
  // read, so its text has no validation prefix.
  const std::vector<std::pair<json, std::string>> cases = {
      {draft("Buy", "", "1"), v + "amount is empty"},
      {draft("Buy", "0", "1"), v + "quantity must be > 0"},
      {draft("Buy", "1", "-2"), v + "price must be > 0"},
      {draft("Buy", "1", "1", {{"gross_amount", "0"}}), v + "gross must be > 0"},
      {draft("Buy", huge, "2"), v + "decimal overflow on gross"},
      {draft("Buy", "1", "1", {{"fee_amount", "-1"}, {"pair_id", 404}}), v + "fee must be >= 0"},
      {draft("Buy", "1", "1", {{"pair_id", 404}, {"target_price", "0"}}), "database: database error: Query returned no rows"},
      {draft("Buy", "1", "1", {{"fee_amount", "1"}, {"fee_asset_id", bnb}, {"fee_value", "-1"}}), v + "fee value must be >= 0"},
      {draft("Buy", "1", "1", {{"fee_amount", "1"}, {"fee_asset_id", 404}}), "database: database error: Query returned no rows"},
      {draft("Buy", "1", "1", {{"target_price", "0"}}), v + "target must be > 0"},
      {draft("Buy", "1", "1", {{"stop_price", "-1"}}), v + "stop must be > 0"},
      {draft("buy", "1", "1"),
       "invalid args `draft` for command `simulate_spot_trade`: unknown variant `buy`, expected `Buy` or `Sell`"},
  };
  for (const auto& [d, expected] : cases) EXPECT_EQ(outcome("simulate_spot_trade", {{"draft", d}}), expected) << d.dump();
}

}  // namespace
