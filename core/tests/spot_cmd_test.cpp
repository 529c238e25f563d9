// Spot trades through trevla-cmd with the program's clock pinned: the simulator over balances the
// trades made, the pair price following a trade's edit and removal, and links read back by coverage.
#include <gtest/gtest.h>

#include <string>

#include "support/cmd_journal.h"

using namespace trevla::test;
using nlohmann::json;

// Drives one journal through its command process and reads the results back through further
// commands, so each block builds on the trades before it. Two USDT-earning sales fund a simulated
// buy, then a BTC/USD trade is created, edited and deleted while its pair price is read after each
// step. Last, BTC/USDT trades are linked and unlinked while coverage filters are queried. The
// BTC/USDT trades must come after the simulation, which expects a position of 0 before the draft.
TEST(SpotCommandTool, TradesFeedTheSimulatorPricesAndCoverage) {
  // 2024-03-10 12:00:00 UTC.
  constexpr int64_t kNow = 1'710'072'000'000;
  constexpr int64_t kHour = 3'600'000;
  CmdJournal j(kNow);
  CmdProcess& p = j.process();
  const int64_t usd = j.usd();
  const int64_t btc = j.crypto("BTC"), usdt = j.crypto("USDT"), eth = j.crypto("ETH");
  const int64_t btc_usdt = j.pair(btc, usdt);
  const int64_t eth_usdt = j.pair(eth, usdt);
  const int64_t btc_usd = j.pair(btc, usd);
  const int64_t venue = j.venue("Alpha");

  // Keys in extra are written over the base object, so a caller can add a field such as
  // exchange_id or replace a default. Quantities and prices travel as strings, which keeps them
  // exact decimals.
  auto trade = [](int64_t pair, const std::string& side, int64_t at, const std::string& qty, const std::string& price,
                  json extra = json::object()) {
    json t = {{"pair_id", pair}, {"side", side}, {"executed_at", at}, {"quantity", qty}, {"price", price}};
    for (const auto& [k, v] : extra.items()) t[k] = v;
    return t;
  };

  // USDT at the venue and without one, from sales of another coin.
  j.made("create_spot_trade", {{"trade", trade(eth_usdt, "Sell", kNow - 2 * kHour, "1.5", "100", {{"exchange_id", venue}})}});
  // This sale brings in 100 USDT with no venue. With the 1.5 * 100 = 150 at Alpha it makes 250 in
  // total, of which the draft at Alpha can use 150.
  j.made("create_spot_trade", {{"trade", trade(eth_usdt, "Sell", kNow - 2 * kHour, "1", "100")}});
  const json sim = j.ok("simulate_spot_trade",
                      {{"draft", {{"pair_id", btc_usdt}, {"exchange_id", venue}, {"side", "Buy"}, {"executed_at", kNow},
                                  {"quantity", "2"}, {"price", "100"}, {"fee_amount", "0.2"}, {"target_price", "110"},
                                  {"stop_price", "95"}}}});
  // Gross is 2 * 100 = 200 and the fee brings the need to 200.2, which is 50.2 more than Alpha's
  // 150. The average is 200.2 / 2 = 100.1. The exit figures fit a sale charged the same 0.1% fee:
  // break-even is 100.1 / 0.999, the target gives 220 - 0.22 - 200.2 = 19.58 and the stop 190 -
  // 0.19 - 200.2 = -10.39. Shares are taken of the total 250, so 10.39 is 4.16%.
  EXPECT_EQ(sim, json::parse(R"({
    "base_symbol": "BTC", "quote_symbol": "USDT", "gross": "200", "fee_in_quote": "0.2", "fee_unconverted": null,
    "net": "200.2", "spend_symbol": "USDT", "needed": "200.2", "available_total": "250", "available_here": "150",
    "venues": [{"exchange_id": null, "exchange_name": null, "quantity": "100"},
               {"exchange_id": )" + std::to_string(venue) + R"(, "exchange_name": "Alpha", "quantity": "150"}],
    "shortfall": "50.2", "position_before": "0", "avg_before": null, "position_after": "2", "avg_after": "100.1",
    "break_even": "100.2002002", "realized": null, "uncovered": null, "share_after": "80.1", "move_10": "20",
    "target_profit": "19.58", "target_move": "10", "stop_loss": "-10.39", "stop_move": "-5", "risk_reward": "1.88",
    "risk_share": "4.16"})"));

  // The pair price follows the trade's derived point through its edit and its removal.
  const int64_t buy = j.made("create_spot_trade", {{"trade", trade(btc_usd, "Buy", kNow - kHour, "0.5", "60000")}});
  EXPECT_EQ(j.ok("pair_price", {{"pairId", btc_usd}}), json::array({"60000", kNow - kHour}));
  j.ok("update_spot_trade", {{"id", buy}, {"trade", trade(btc_usd, "Buy", kNow - 3 * kHour, "0.5", "58000.50")}});
  // The edit moves the trade two hours back, and the price's time has to move with it. The typed
  // 58000.50 comes back without its trailing zero.
  EXPECT_EQ(j.ok("pair_price", {{"pairId", btc_usd}}), json::array({"58000.5", kNow - 3 * kHour}));
  j.ok("delete_spot_trade", {{"id", buy}});
  EXPECT_EQ(j.ok("pair_price", {{"pairId", btc_usd}}), nullptr);

  // A buy and a sell linked in full are Closed; the partly sold buy is Unfinished.
  const int64_t b1 = j.made("create_spot_trade", {{"trade", trade(btc_usdt, "Buy", kNow - kHour, "1", "100")}});
  const int64_t s1 = j.made("create_spot_trade", {{"trade", trade(btc_usdt, "Sell", kNow, "0.4", "110")}});
  const int64_t b2 = j.made("create_spot_trade", {{"trade", trade(btc_usdt, "Buy", kNow - kHour, "0.4", "100")}});
  // The 0.4 uses up both b2 and s1, while b1 gets no link at all.
  const int64_t link = j.made("link_trades", {{"link", {{"buy_trade_id", b2}, {"sell_trade_id", s1}, {"matched_qty", "0.4"}}}});
  EXPECT_GT(link, 0);
  auto ids = [&](const std::string& coverage) {
    std::vector<int64_t> out;
    const json page = j.ok("list_spot_trades", {{"query", {{"pair_id", btc_usdt}, {"coverage", coverage}}}});
    for (const auto& t : page["trades"]) out.push_back(t["id"].get<int64_t>());
    return out;
  };
  // Order counts in this comparison: s1 was executed an hour after b2 and comes first.
  EXPECT_EQ(ids("Closed"), (std::vector<int64_t>{s1, b2}));
  EXPECT_EQ(ids("Unfinished"), (std::vector<int64_t>{b1}));
  j.ok("unlink_trades", {{"linkId", link}});
  // Coverage follows the links that exist now, so removing the only one empties the Closed list.
  EXPECT_EQ(ids("Closed"), (std::vector<int64_t>{}));
  EXPECT_EQ(p.finish(), 0);
}
