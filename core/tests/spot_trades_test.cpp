// Spot trades through the dispatcher: the checks in their order, what a trade stores, its ledger
// rows and price point through create, update and delete, and the import's row check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "db/spot_trades.h"
#include "support/spot_fixture.h"

using nlohmann::json;
using trevla::ojson;
using ::testing::ElementsAre;
using ::testing::StartsWith;

namespace {

class SpotTrades : public trevla::testing::SpotFixture {
 protected:
  std::vector<std::string> ledger_of(int64_t id) {
    return rows(fmt::format("SELECT asset_id, exchange_id, delta, entry_type, occurred_at FROM ledger_entries "
                            "WHERE ref_table = 'spot_trades' AND ref_id = {} ORDER BY id",
                            id));
  }
  std::vector<std::string> derived_points() {
    return rows("SELECT asset_id, quote_asset_id, ts, price FROM price_points WHERE source = 'derived' ORDER BY id");
  }
};

TEST_F(SpotTrades, ChecksRunInOrderAndTheFirstFaultIsReported) {
  const int64_t t0 = kNoon;
  struct Case {
    const char* what;
    json trade;
    std::string expected;
  };
  const std::string huge = "79228162514264337593543950335";
  const std::vector<Case> cases = {
      {"a plain buy", trade(btc_usdt, "Buy", t0, "1", "100"), "ok"},
      {"empty quantity", trade(btc_usdt, "Buy", t0, "", "100"), "validation: validation error: amount is empty"},
      {"zero quantity", trade(btc_usdt, "Buy", t0, "0", "100"), "validation: validation error: quantity must be > 0"},
      {"quantity 0 and time 0 report the quantity", trade(btc_usdt, "Buy", 0, "0", "100"),
       "validation: validation error: quantity must be > 0"},
      {"negative price", trade(btc_usdt, "Buy", t0, "1", "-1"), "validation: validation error: price must be > 0"},
      {"zero gross", trade(btc_usdt, "Buy", t0, "1", "1", {{"gross_amount", "0"}}),
       "validation: validation error: gross amount must be > 0"},
      {"product too large", trade(btc_usdt, "Buy", t0, huge, "2"),
       "validation: validation error: quantity * price overflows"},
      {"a given gross is not multiplied", trade(btc_usdt, "Buy", t0, huge, "2", {{"gross_amount", "5"}}), "ok"},
      {"negative fee", trade(btc_usdt, "Buy", t0, "1", "1", {{"fee_amount", "-0.1"}, {"fee_asset_id", 1}}),
       "validation: validation error: fee must be >= 0"},
      {"empty fee text", trade(btc_usdt, "Buy", t0, "1", "1", {{"fee_amount", ""}}),
       "validation: validation error: amount is empty"},
      {"fee without its asset", trade(btc_usdt, "Buy", t0, "1", "1", {{"fee_amount", "0.001"}}),
       "validation: validation error: a non-zero fee must say which asset it was paid in"},
      {"zero fee without an asset", trade(btc_usdt, "Buy", t0, "1", "1", {{"fee_amount", "0"}}), "ok"},
      {"negative fee value", trade(btc_usdt, "Buy", t0, "1", "1", {{"fee_value", "-1"}}),
       "validation: validation error: fee value must be >= 0"},
      {"blank fee value is absent", trade(btc_usdt, "Buy", t0, "1", "1", {{"fee_value", "  "}}), "ok"},
      {"fee value checked before the time", trade(btc_usdt, "Buy", 0, "1", "1", {{"fee_value", "x"}}),
       "validation: validation error: invalid decimal 'x': "},
      {"no time", trade(btc_usdt, "Buy", 0, "1", "1"), "validation: validation error: execution time is required"},
      {"time checked before the pair", trade(42, "Buy", -5, "1", "1"),
       "validation: validation error: execution time is required"},
      {"unknown pair", trade(42, "Buy", t0, "1", "1"), "not_found: not found: trading pair 42"},
      {"unknown venue", trade(btc_usdt, "Buy", t0, "1", "1", {{"exchange_id", 999}}),
       "database: database error: FOREIGN KEY constraint failed"},
      {"unknown fee asset", trade(btc_usdt, "Buy", t0, "1", "1", {{"fee_amount", "1"}, {"fee_asset_id", 999}}),
       "database: database error: FOREIGN KEY constraint failed"},
      {"side in lower case", trade(btc_usdt, "sell", t0, "1", "1"),
       "invalid args `trade` for command `create_spot_trade`: unknown variant `sell`, expected `Buy` or `Sell`"},
  };
  for (const auto& c : cases) {
    const std::string got = outcome("create_spot_trade", {{"trade", c.trade}});
    if (c.expected.ends_with(": ")) {
      EXPECT_THAT(got, StartsWith(c.expected)) << c.what;
    } else {
      EXPECT_EQ(got, c.expected) << c.what;
    }
  }

  // The side's object form reads as the name; any other value under the key is refused.
  json sell = trade(btc_usdt, "Buy", t0, "1", "100");
  sell["side"] = {{"Sell", nullptr}};
  const int64_t id = create(sell);
  EXPECT_EQ(text(fmt::format("SELECT side FROM spot_trades WHERE id = {}", id)), "SELL");
  sell["side"] = {{"Sell", 1}};
  EXPECT_THAT(outcome("create_spot_trade", {{"trade", sell}}),
              StartsWith("invalid args `trade` for command `create_spot_trade`: invalid type"));
  json missing = trade(btc_usdt, "Buy", t0, "1", "100");
  missing.erase("executed_at");
  EXPECT_EQ(outcome("create_spot_trade", {{"trade", missing}}),
            "invalid args `trade` for command `create_spot_trade`: missing field `executed_at`");
}

TEST_F(SpotTrades, StoresCanonicalAmountsAndTheRowsOfEachSide) {
  const int64_t buy = create(trade(btc_usdt, "Buy", kNoon, "0.10", "0.5",
                                   {{"exchange_id", venue_a}, {"fee_amount", "0.05"}, {"fee_asset_id", usdt},
                                    {"fee_value", "1.2"}, {"note", " as typed "}}));
  EXPECT_THAT(rows(fmt::format("SELECT pair_id, exchange_id, side, quantity, price, gross_amount, fee_amount, "
                               "fee_asset_id, fee_value, note, recorded_by, created_at, updated_at "
                               "FROM spot_trades WHERE id = {}",
                               buy)),
              ElementsAre(fmt::format("{}|{}|BUY|0.1|0.5|0.05|0.05|{}|-| as typed |HAND|{}|{}", btc_usdt, venue_a,
                                      usdt, kNoon, kNoon)));
  // The fee is its own row, also when it is paid in the quote asset.
  EXPECT_THAT(ledger_of(buy), ElementsAre(fmt::format("{}|{}|0.1|SPOT_BUY_IN|{}", btc, venue_a, kNoon),
                                          fmt::format("{}|{}|-0.05|SPOT_BUY_OUT|{}", usdt, venue_a, kNoon),
                                          fmt::format("{}|{}|-0.05|FEE|{}", usdt, venue_a, kNoon)));

  // A given gross is stored as the venue reported it; a third-coin fee keeps its value.
  const int64_t sell = create(trade(btc_usdt, "Sell", kNoon + 1, "2", "0.5",
                                    {{"gross_amount", "1.0000001"}, {"fee_amount", "0.002"}, {"fee_asset_id", bnb},
                                     {"fee_value", "1.20"}}));
  EXPECT_EQ(text(fmt::format("SELECT gross_amount || ' ' || fee_value FROM spot_trades WHERE id = {}", sell)),
            "1.0000001 1.2");
  EXPECT_THAT(ledger_of(sell), ElementsAre(fmt::format("{}|-|-2|SPOT_SELL_OUT|{}", btc, kNoon + 1),
                                           fmt::format("{}|-|1.0000001|SPOT_SELL_IN|{}", usdt, kNoon + 1),
                                           fmt::format("{}|-|-0.002|FEE|{}", bnb, kNoon + 1)));

  // No fee: "0" and no FEE row.
  const int64_t plain = create(trade(btc_usdt, "Buy", kNoon + 2, "2", "0.5"));
  EXPECT_EQ(text(fmt::format("SELECT gross_amount || ' ' || fee_amount FROM spot_trades WHERE id = {}", plain)),
            "1 0");
  EXPECT_EQ(ledger_of(plain).size(), 2u);
}

TEST_F(SpotTrades, ExternalIdsAreUniquePerVenueOnly) {
  const json at_a = trade(btc_usdt, "Buy", kNoon, "1", "1", {{"exchange_id", venue_a}, {"external_id", "T-1"}});
  create(at_a);
  EXPECT_EQ(outcome("create_spot_trade", {{"trade", at_a}}),
            "validation: validation error: this trade was already imported");
  create(trade(btc_usdt, "Buy", kNoon, "1", "1", {{"exchange_id", venue_b}, {"external_id", "T-1"}}));
  create(trade(btc_usdt, "Buy", kNoon, "1", "1", {{"external_id", "T-1"}}));
  create(trade(btc_usdt, "Buy", kNoon, "1", "1", {{"external_id", "T-1"}}));
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM spot_trades WHERE external_id = 'T-1'"), 4);
  // The refused attempt left no ledger row or point behind.
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM ledger_entries"), 8);
}

TEST_F(SpotTrades, AnEditKeepsTheStoredExternalId) {
  const int64_t id = create(trade(btc_usdt, "Buy", kNoon, "1", "100", {{"exchange_id", venue_a}, {"external_id", "X9"}}));
  // The page's edit form sends no external id.
  ok("update_spot_trade", {{"id", id}, {"trade", trade(btc_usdt, "Buy", kNoon, "2", "100", {{"exchange_id", venue_a}})}});
  EXPECT_EQ(text(fmt::format("SELECT external_id || ' ' || quantity FROM spot_trades WHERE id = {}", id)), "X9 2");
  EXPECT_EQ(outcome("create_spot_trade",
                    {{"trade", trade(btc_usdt, "Buy", kNoon, "1", "100", {{"exchange_id", venue_a}, {"external_id", "X9"}})}}),
            "validation: validation error: this trade was already imported");
}

TEST_F(SpotTrades, UpdateAndDeleteMoveTheLedgerAndThePricePoint) {
  const int64_t id = create(trade(btc_usdt, "Buy", kNoon, "1", "100", {{"exchange_id", venue_a}}));
  EXPECT_THAT(derived_points(), ElementsAre(fmt::format("{}|{}|{}|100", btc, usdt, kNoon)));
  EXPECT_EQ(text(fmt::format("SELECT recorded_by FROM spot_trades WHERE id = {}", id)), "HAND");

  // New moment and pair: no point stays at the old ones, the ledger rows are the new trade's.
  const int64_t later = kNoon + kDay;
  ok("update_spot_trade",
     {{"id", id},
      {"trade", trade(btc_usd, "Sell", later, "0.5", "90", {{"fee_amount", "0.1"}, {"fee_asset_id", bnb}})}});
  EXPECT_THAT(derived_points(), ElementsAre(fmt::format("{}|{}|{}|90", btc, usd, later)));
  EXPECT_THAT(ledger_of(id), ElementsAre(fmt::format("{}|-|-0.5|SPOT_SELL_OUT|{}", btc, later),
                                         fmt::format("{}|-|45|SPOT_SELL_IN|{}", usd, later),
                                         fmt::format("{}|-|-0.1|FEE|{}", bnb, later)));
  EXPECT_EQ(text(fmt::format("SELECT recorded_by FROM spot_trades WHERE id = {}", id)), "HAND");

  // A failing update leaves the trade whole.
  EXPECT_EQ(outcome("update_spot_trade",
                    {{"id", id}, {"trade", trade(btc_usdt, "Buy", kNoon, "1", "1", {{"exchange_id", 999}})}}),
            "database: database error: FOREIGN KEY constraint failed");
  EXPECT_EQ(ledger_of(id).size(), 3u);
  EXPECT_THAT(derived_points(), ElementsAre(fmt::format("{}|{}|{}|90", btc, usd, later)));

  EXPECT_EQ(outcome("update_spot_trade", {{"id", 777}, {"trade", trade(btc_usdt, "Buy", kNoon, "1", "1")}}),
            "not_found: not found: spot trade 777");
  EXPECT_EQ(outcome("update_spot_trade", {{"id", 777}, {"trade", trade(btc_usdt, "Buy", kNoon, "0", "1")}}),
            "validation: validation error: quantity must be > 0");

  ok("delete_spot_trade", {{"id", id}});
  EXPECT_TRUE(ledger_of(id).empty());
  EXPECT_TRUE(derived_points().empty());
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM spot_trades"), 0);
  EXPECT_EQ(outcome("delete_spot_trade", {{"id", id}}), fmt::format("not_found: not found: spot trade {}", id));
}

TEST_F(SpotTrades, TradesOfOneMillisecondShareTheirPoint) {
  const int64_t first = create(trade(btc_usdt, "Buy", kNoon, "1", "100"));
  create(trade(btc_usdt, "Buy", kNoon, "1", "101"));
  EXPECT_THAT(derived_points(), ElementsAre(fmt::format("{}|{}|{}|101", btc, usdt, kNoon)));
  ok("delete_spot_trade", {{"id", first}});
  EXPECT_TRUE(derived_points().empty());
}

TEST(SpotImportRow, ChecksAmountsThenSymbols) {
  using trevla::ImportTradeRow;
  const std::unordered_set<std::string> known{"A-1"};
  struct Case {
    ImportTradeRow row;
    std::string expected;  // the refusal, or "dup" / "new"
  };
  const std::vector<Case> cases = {
      {{"BTC", "USDT", "1", "2", std::nullopt}, "new"},
      {{" btc ", "usdt", "1", "2", "A-1"}, "dup"},
      {{"BTC", "USDT", "1", "2", "a-1"}, "new"},
      {{" btc ", "BTC", "1", "2", std::nullopt}, "a pair cannot be an asset against itself"},
      {{"", " ", "1", "2", std::nullopt}, "a pair cannot be an asset against itself"},
      {{"", "USDT", "1", "2", std::nullopt}, "the pair is missing a side"},
      {{"BTC", "USDT", "-1", "2", std::nullopt}, "validation error: quantity must be > 0"},
      {{"BTC", "BTC", "1", "0", std::nullopt}, "validation error: price must be > 0"},
      {{"BTC", "USDT", " ", "2", std::nullopt}, "validation error: amount is empty"},
      {{"ß", "SS", "1", "2", std::nullopt}, "a pair cannot be an asset against itself"},
  };
  for (const auto& c : cases) {
    const auto r = trevla::trade_input_from_import_row(c.row, known);
    const std::string got = r.refusal ? *r.refusal : (r.already_imported ? "dup" : "new");
    EXPECT_EQ(got, c.expected) << c.row.base_symbol << "/" << c.row.quote_symbol << " " << c.row.quantity;
  }
}

}  // namespace
