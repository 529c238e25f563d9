// Futures positions through trevla-cmd: two venues, their balances, liquidation, a valuation at
// a mark price, deleting a position, and the risk calculator after the store is locked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/cmd_journal.h"

using namespace trevla::test;
using nlohmann::json;
using ::testing::ElementsAre;

// One journal carries through the whole test, so each step builds on the ones before it, and a
// step put in between changes the balances and counts expected further down.
TEST(FuturesCommandTool, PositionsMoveTheirVenuesBalancesByTheirRealisedResult) {
  constexpr int64_t kNow = 1'710'072'000'000;
  CmdJournal j(kNow);
  CmdProcess& p = j.process();
  const int64_t btc = j.crypto("BTC"), eth = j.crypto("ETH"), usdt = j.crypto("USDT");
  const int64_t btc_usdt = j.pair(btc, usdt);
  const int64_t eth_usdt = j.pair(eth, usdt);
  const int64_t bybit = j.venue("Bybit");
  const int64_t okx = j.venue("OKX");

  auto position = [&](int64_t pair, int64_t venue, const char* direction) {
    return j.made("create_position", {{"position", {{"pair_id", pair}, {"exchange_id", venue},
                                                      {"direction", direction}, {"settle_asset_id", usdt},
                                                      {"opened_at", 1000}, {"leverage", "5"}}}});
  };
  // A null fee leaves out both fee fields, so amount and asset are sent together or not at all.
  auto fill = [&](int64_t pos, const char* kind, int64_t at, const char* qty, const char* price, const char* fee) {
    json f = {{"position_id", pos}, {"kind", kind}, {"executed_at", at}, {"quantity", qty}, {"price", price}};
    if (fee) f.update({{"fee_amount", fee}, {"fee_asset_id", usdt}});
    return j.made("add_fill", {{"fill", f}});
  };

  const int64_t longp = position(btc_usdt, bybit, "Long");
  fill(longp, "Open", 1000, "2", "100", "0.1");
  fill(longp, "Open", 2000, "2", "110", nullptr);
  fill(longp, "Close", 3000, "1", "120", "0.05");
  fill(longp, "Close", 4000, "3", "90", nullptr);
  ASSERT_GT(j.made("add_cashflow", {{"cashflow", {{"position_id", longp}, {"kind", "Funding"}, {"occurred_at", 5000},
                                                    {"amount", "-0.5"}, {"asset_id", usdt}}}}),
            0);
  const int64_t shortp = position(eth_usdt, okx, "Short");
  fill(shortp, "Open", 1500, "1", "50", "0.02");
  fill(shortp, "Close", 2500, "1", "40", "0.02");

  // The entry averages (2 * 100 + 2 * 110) / 4 = 105, so the closes give 1 * 15 and 3 * -15. With
  // 0.15 of fees and 0.5 of funding paid, -30 becomes -30.65.
  json got = j.ok("get_position", {{"id", longp}});
  EXPECT_EQ(got["status"], "Closed");
  EXPECT_EQ(got["realized_pnl"], "-30.65");
  EXPECT_EQ(got["exchange_name"], "Bybit");
  EXPECT_EQ(got["leverage"], "5");
  got = j.ok("get_position", {{"id", shortp}});
  EXPECT_EQ(got["direction"], "Short");
  // A short earns on the fall: 50 - 40 = 10, less two fees of 0.02.
  EXPECT_EQ(got["realized_pnl"], "9.96");
  EXPECT_EQ(got["closed_at"], 2500);

  // Every fee was paid in the settle asset, so each venue's USDT is its position's result.
  auto balances = [&] {
    // The lines keep the order the command gives, so the checks below cover that order too.
    std::vector<std::string> out;
    for (const auto& b : j.ok("balances_by_exchange", json::object())) {
      out.push_back(b["exchange_name"].get<std::string>() + ":" + b["asset_symbol"].get<std::string>() + "=" +
                    b["quantity"].get<std::string>());
    }
    return out;
  };
  EXPECT_THAT(balances(), ElementsAre("Bybit:USDT=-30.65", "OKX:USDT=9.96"));

  // The mark changes the status and nothing else: the balances stay, and taking it away brings
  // back the Closed that follows from the fills.
  EXPECT_EQ(j.ok("mark_liquidated", {{"id", shortp}, {"liquidated", true}}), nullptr);
  EXPECT_EQ(j.ok("get_position", {{"id", shortp}})["status"], "Liquidated");
  std::vector<std::string> statuses;
  for (const auto& x : j.ok("list_positions", {{"status", "Liquidated"}})) statuses.push_back(x["status"]);
  EXPECT_THAT(statuses, ElementsAre("Liquidated"));
  EXPECT_EQ(j.ok("mark_liquidated", {{"id", shortp}, {"liquidated", false}}), nullptr);
  EXPECT_EQ(j.ok("get_position", {{"id", shortp}})["status"], "Closed");
  EXPECT_THAT(balances(), ElementsAre("Bybit:USDT=-30.65", "OKX:USDT=9.96"));

  const int64_t open = position(btc_usdt, bybit, "Long");
  fill(open, "Open", 6000, "0.5", "100", nullptr);
  // 0.5 * (130 - 100) = 15, and the mark price comes back without its trailing zero.
  EXPECT_EQ(j.ok("value_position", {{"id", open}, {"markPrice", "130.0"}}),
            json({{"position_id", open}, {"mark_price", "130"}, {"unrealized_pnl", "15"}, {"settle_symbol", "USDT"}}));

  // Deleting the closed LONG takes its ledger rows: Bybit has nothing left.
  EXPECT_EQ(j.ok("delete_position", {{"id", longp}}), nullptr);
  // The open long on Bybit has paid no fee and realised nothing, so not even a zero line is left
  // for that venue.
  EXPECT_THAT(balances(), ElementsAre("OKX:USDT=9.96"));
  EXPECT_EQ(j.ok("list_fills", {{"positionId", longp}}), json::array());
  EXPECT_EQ(j.ok("list_positions", json::object()).size(), 2u);

  // Locked: the journal's commands refuse, the risk calculator still answers.
  EXPECT_EQ(j.ok("lock", json::object()), nullptr);
  EXPECT_EQ(p.call("list_positions", json::object())["err"]["kind"], "bad_password");
  // For each unit the stop costs 80 - 20 = 60 plus a fee of 0.001 on both prices, 0.1, so 601 /
  // 60.1 = 10 units. That is a notional of 800 and, at leverage 2, a margin of 400. The stop is 60
  // / 80 = 0.75 away while the margin is used up after a fall of half, hence
  // liquidation_before_stop.
  EXPECT_EQ(j.ok("size_from_risk", {{"draft", {{"risk", "601"}, {"entry", "80"}, {"stop", "20"}, {"long", true},
                                             {"fee_rate", "0.001"}, {"leverage", "2"}}}}),
            json({{"quantity", "10"}, {"notional", "800"}, {"margin", "400"}, {"loss_at_stop", "601"},
                  {"fees", "1"}, {"stop_distance", "0.75"}, {"liquidation_before_stop", true}}));

  j.set_clock(nullptr);
  EXPECT_EQ(p.finish(), 0);
}
