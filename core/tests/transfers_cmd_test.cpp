// Movements through trevla-cmd with the program's clock pinned: the pair price following an
// opening balance's cost basis through its edit and its clearing, a withdrawal and its deposit
// proposed and linked, and a sale with no purchase behind it attributed to an arrival.
#include <gtest/gtest.h>

#include <string>

#include "support/cmd_journal.h"

using namespace trevla::test;
using nlohmann::json;

TEST(TransfersCommandTool, CostBasisLinksAndUncoveredArrivals) {
  // 2024-03-10 12:00:00 UTC.
  constexpr int64_t kNow = 1'710'072'000'000;
  constexpr int64_t kHour = 3'600'000;
  CmdJournal j(kNow);
  CmdProcess& p = j.process();
  const int64_t usd = j.usd();
  const int64_t btc = j.crypto("BTC"), eth = j.crypto("ETH"), usdt = j.crypto("USDT");
  const int64_t btc_usd = j.pair(btc, usd);
  const int64_t eth_usdt = j.pair(eth, usdt);
  const int64_t alpha = j.venue("Alpha");
  const int64_t beta = j.venue("Beta", "WALLET");

  // The pair price follows the opening balance's cost basis through an edit and its clearing.
  json opening = {{"kind", "Opening"},        {"occurred_at", kNow - 5 * kHour}, {"asset_id", btc},
                  {"amount", "2"},             {"to_exchange_id", alpha},        {"cost_basis_price", "30000.00"},
                  {"cost_basis_asset_id", usd}};
  const int64_t opened = j.made("create_transfer", {{"transfer", opening}});
  EXPECT_EQ(j.ok("pair_price", {{"pairId", btc_usd}}), json::array({"30000", kNow - 5 * kHour}));
  opening["cost_basis_price"] = "31500.5";
  opening["occurred_at"] = kNow - 4 * kHour;
  EXPECT_EQ(j.ok("update_transfer", {{"id", opened}, {"transfer", opening}}), nullptr);
  EXPECT_EQ(j.ok("pair_price", {{"pairId", btc_usd}}), json::array({"31500.5", kNow - 4 * kHour}));
  EXPECT_EQ(j.ok("clear_transfer_cost_basis", {{"id", opened}}), nullptr);
  EXPECT_EQ(j.ok("pair_price", {{"pairId", btc_usd}}), nullptr);
  const json listed = j.ok("list_transfers", {{"kind", "Opening"}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["cost_basis_price"], nullptr);
  EXPECT_EQ(listed[0]["recorded_by"], "Hand");

  // A withdrawal of 1.0 BTC and, an hour later at another venue, a deposit of 0.9995 BTC.
  const int64_t out = j.made("create_transfer", {{"transfer",
                                                     {{"kind", "Withdrawal"},
                                                      {"occurred_at", kNow - 3 * kHour},
                                                      {"asset_id", btc},
                                                      {"amount", "1.0"},
                                                      {"from_exchange_id", alpha}}}});
  const int64_t in = j.made("create_transfer", {{"transfer",
                                                    {{"kind", "Deposit"},
                                                     {"occurred_at", kNow - 2 * kHour},
                                                     {"asset_id", btc},
                                                     {"amount", "0.9995"},
                                                     {"to_exchange_id", beta}}}});
  EXPECT_EQ(j.ok("proposed_transfer_pairs", json::object()), json::parse(R"([{
    "withdrawal_id": )" + std::to_string(out) + R"(, "deposit_id": )" + std::to_string(in) + R"(,
    "asset_symbol": "BTC", "left_at": )" + std::to_string(kNow - 3 * kHour) + R"(,
    "arrived_at": )" + std::to_string(kNow - 2 * kHour) + R"(, "amount_out": "1", "amount_in": "0.9995",
    "difference": "0.0005", "from_exchange_name": "Alpha", "to_exchange_name": "Beta"}])"));
  EXPECT_EQ(j.ok("link_proposed_transfers", json::object()), 1);
  const json links = j.ok("linked_transfers", json::object());
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0]["withdrawal_id"], out);
  EXPECT_EQ(links[0]["deposit_id"], in);
  EXPECT_EQ(links[0]["amount_out"], "1");  // as stored: the writer keeps the canonical text
  EXPECT_EQ(j.ok("proposed_transfer_pairs", json::object()), json::array());
  EXPECT_EQ(j.ok("link_proposed_transfers", json::object()), 0);

  // A deposit of 5 ETH, a purchase of 1 and a sale of 3 at 100: two sold coins came from the deposit.
  const int64_t arrived = j.made("create_transfer", {{"transfer",
                                                         {{"kind", "Deposit"},
                                                          {"occurred_at", kNow - 3 * kHour},
                                                          {"asset_id", eth},
                                                          {"amount", "5"},
                                                          {"to_exchange_id", beta}}}});
  auto trade = [&](const std::string& side, int64_t at, const std::string& qty) {
    return j.made("create_spot_trade", {{"trade",
                                            {{"pair_id", eth_usdt},
                                             {"side", side},
                                             {"executed_at", at},
                                             {"quantity", qty},
                                             {"price", "100"},
                                             {"exchange_id", beta}}}});
  };
  EXPECT_GT(trade("Buy", kNow - 2 * kHour, "1"), 0);
  EXPECT_GT(trade("Sell", kNow - kHour, "3"), 0);
  EXPECT_EQ(j.ok("uncovered_arrivals", {{"assetId", eth}, {"quoteAssetId", usdt}}), json::parse(R"([{
    "transfer_id": )" + std::to_string(arrived) + R"(, "kind": "Deposit",
    "occurred_at": )" + std::to_string(kNow - 3 * kHour) + R"(, "venue": "Beta", "amount": "5",
    "attributed_quantity": "2", "attributed_proceeds": "200", "recorded_by": "Hand"}])"));
  // Priced in the pair's quote, the deposit covers the sale itself.
  EXPECT_EQ(j.ok("set_transfer_cost_basis",
               {{"basis", {{"transfer_id", arrived}, {"price", "80"}, {"quote_asset_id", usdt}}}}),
            nullptr);
  EXPECT_EQ(j.ok("uncovered_arrivals", {{"assetId", eth}, {"quoteAssetId", usdt}}), json::array());
  EXPECT_EQ(p.finish(), 0);
}
