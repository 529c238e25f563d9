// The reports through trevla-cmd with the program's clock pinned: a small journal of a deposit,
// two buys with tiny fees, funding and a withdrawal, read back as the day's statement, the coin's
// observations and the money put in against what it is worth.
#include <gtest/gtest.h>

#include <string>

#include "support/cmd_journal.h"

using namespace trevla::test;
using nlohmann::json;

// Builds one small journal through commands and checks that several reports agree on the same
// figures. The entries are spread over two days, so the first day's deposit and buy become the
// opening balances of the statement for the second. The later steps depend on order: the clock is
// moved forward before the coin's observations are read, and a price is recorded before the
// holdings are valued.
TEST(ReportsCommandTool, StatementInsightsAndInvestedSummary) {
  // 2024-03-10 12:00:00 UTC is the first day; the second starts at midnight after it.
  constexpr int64_t kDay1 = 1'710'072'000'000;
  // Twelve hours after kDay1, which is 43'200'000 ms; adding the same again puts kDay2 at noon of
  // the second day.
  constexpr int64_t kDay2Start = 1'710'115'200'000;
  constexpr int64_t kDay2 = kDay2Start + 43'200'000;
  constexpr int64_t kDayMs = 86'400'000;
  // One hour past kDay2, so the latest entry, two minutes after kDay2, is still in the past for
  // the program.
  CmdJournal j(kDay2 + 3'600'000);
  CmdProcess& p = j.process();
  const int64_t usd = j.usd();
  const int64_t btc = j.crypto("BTC");
  // The peg to the dollar lets USDT be valued without a recorded price: only BTC gets one below,
  // yet value_complete is expected to be true.
  const int64_t usdt = j.made("create_asset", {{"asset", {{"symbol", "USDT"}, {"kind", "Crypto"}, {"is_stablecoin", true},
                                                            {"pegged_to_id", usd}}}});
  const int64_t alpha = j.venue("Alpha");
  const int64_t pair = j.pair(btc, usdt);

  // Dated an hour before the first buy, so the 1000 USDT are there when 300 of them are spent.
  j.ok("create_transfer", {{"transfer", {{"kind", "Deposit"}, {"occurred_at", kDay1 - 3'600'000}, {"asset_id", usdt},
                                       {"amount", "1000"}, {"to_exchange_id", alpha}}}});
  // The fee is charged in the coin being bought, so each buy adds its quantity less the fee: 0.01
  // - 0.00002 leaves 0.00998 BTC.
  auto buy = [&](int64_t at, const char* qty, const char* price, const char* fee) {
    j.ok("create_spot_trade", {{"trade", {{"pair_id", pair}, {"exchange_id", alpha}, {"side", "Buy"}, {"executed_at", at},
                                        {"quantity", qty}, {"price", price}, {"fee_amount", fee}, {"fee_asset_id", btc}}}});
  };
  buy(kDay1, "0.01", "30000", "0.00002");
  buy(kDay2, "0.02", "31000", "0.00003");
  const int64_t position = j.made("create_position", {{"position", {{"pair_id", pair}, {"exchange_id", alpha},
                                                                      {"direction", "Long"}, {"settle_asset_id", usdt},
                                                                      {"opened_at", kDay2}}}});
  // The sign carries the direction: -3 is funding paid and 1 is funding received. The reports show
  // the two sides separately and also the net of -2.
  for (const char* amount : {"-3", "1"}) {
    j.ok("add_cashflow", {{"cashflow", {{"position_id", position}, {"kind", "Funding"}, {"occurred_at", kDay2 + 60'000},
                                      {"amount", amount}, {"asset_id", usdt}}}});
  }
  j.ok("create_transfer", {{"transfer", {{"kind", "Withdrawal"}, {"occurred_at", kDay2 + 120'000}, {"asset_id", usdt},
                                       {"amount", "50"}, {"from_exchange_id", alpha}, {"fee_amount", "1"},
                                       {"fee_asset_id", usdt}}}});

  auto line = [](const char* kind, int n, const char* in, const char* out) {
    return json{{"kind", kind}, {"movements", n}, {"in", in}, {"out", out}};
  };
  // The range ends on the day's last millisecond. BTC goes from 0.00998 to 0.00998 + 0.02 -
  // 0.00003 = 0.02995, and USDT from 700 to 700 - 620 - 3 + 1 - 50 - 1 = 27. Arrays compare in
  // order, so the sequence of assets and lines is fixed too.
  EXPECT_EQ(j.ok("period_statement", {{"from", kDay2Start}, {"to", kDay2Start + kDayMs - 1}}),
            json::array({{{"asset_id", btc}, {"symbol", "BTC"}, {"opening", "0.00998"}, {"closing", "0.02995"},
                          {"lines", {line("FEE", 1, "0", "0.00003"), line("SPOT_BUY_IN", 1, "0.02", "0")}}},
                         {{"asset_id", usdt}, {"symbol", "USDT"}, {"opening", "700"}, {"closing", "27"},
                          {"lines", {line("FEE", 1, "0", "1"), line("FUNDING", 2, "1", "3"), line("SPOT_BUY_OUT", 1, "0", "620"),
                                     line("TRANSFER_OUT", 1, "0", "50")}}}}));
  // Null bounds leave the period open, so the first day's fee counts as well: 0.00002 + 0.00003 =
  // 0.00005 BTC in two charges.
  EXPECT_EQ(j.ok("fee_report", {{"from", nullptr}, {"to", nullptr}}),
            json::array({{{"asset_symbol", "BTC"}, {"paid_on", "spot"}, {"exchange_name", "Alpha"}, {"charges", 2}, {"total", "0.00005"}},
                         {{"asset_symbol", "USDT"}, {"paid_on", "transfer"}, {"exchange_name", "Alpha"}, {"charges", 1}, {"total", "1"}}}));
  EXPECT_EQ(j.ok("funding_report", {{"from", nullptr}, {"to", nullptr}}),
            json::array({{{"pair", "BTC/USDT"}, {"exchange_name", "Alpha"}, {"asset_symbol", "USDT"}, {"intervals", 2},
                          {"paid", "3"}, {"received", "1"}, {"net", "-2"}}}));

  // 90 days after its last movement (the second buy) the coin is dormant.
  j.set_clock(kDay2 + 90 * kDayMs);
  // The funding and the withdrawal came after the second buy but moved only USDT, so they do not
  // shorten the 90 days counted for BTC.
  EXPECT_EQ(j.ok("asset_insights", {{"assetId", btc}}),
            json::array({{{"code", "atRecord"}, {"values", {"0.02995"}}},
                         {{"code", "neverSold"}, {"values", {"2"}}},
                         {{"code", "dormant"}, {"values", {"90"}}},
                         {{"code", "fees"}, {"values", {"0.00005"}}}}));

  // Needed before the summary, which values the BTC held at this price.
  j.ok("record_manual_price", {{"assetId", btc}, {"price", "40000"}});
  const json s = j.ok("invested_summary", {{"fiatAssetId", nullptr}});
  // The deposit less the withdrawal, 1000 - 50; the withdrawal's fee of 1 does not reduce it.
  EXPECT_EQ(s["base"], "950");
  // 0.02995 BTC at 40000 is 1198, and the remaining 27 USDT count one for one, giving 1225.
  EXPECT_EQ(s["value_now"], "1225");
  EXPECT_EQ(s["value_complete"], true);
  EXPECT_EQ(s["difference"], "275");
  // 275 / 950 is 28.947 percent, rounded to two decimals.
  EXPECT_EQ(s["percent"], "28.95");
  EXPECT_EQ(p.finish(), 0);
}
