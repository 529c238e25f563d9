// Spot trades through the dispatcher: the checks in their order, what a trade stores, its ledger
// rows and price point through create, update and delete, and the import's row check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "db/spot_trades.h"
#include "repo/spot_trades.h"
#include "support/spot_fixture.h"

using nlohmann::json;
using trevla::ojson;
using ::testing::ElementsAre;
using ::testing::StartsWith;

namespace {

// Runs spot trades through the command dispatcher and then reads the tables with SQL, so that
// replies and stored rows are both checked. A trade owns its ledger rows, found by its id, while
// its derived price point is keyed by pair and moment; creating, updating and deleting a trade
// must carry both along. The listing tests build on the same stored trades and page through them
// newest first, with time and id together as the cursor. The import's row check is called
// directly, without a database.
class SpotTrades : public trevla::testing::SpotFixture {
 protected:
  // Ordering by id gives the rows as they were written: base asset, quote asset, then the fee if
  // there is one. Columns are joined with `|` and a NULL shows as `-`.
  std::vector<std::string> ledger_of(int64_t id) {
    return rows(fmt::format("SELECT asset_id, exchange_id, delta, entry_type, occurred_at FROM ledger_entries "
                            "WHERE ref_table = 'spot_trades' AND ref_id = {} ORDER BY id",
                            id));
  }
  // Restricted to derived points, the ones that trades write.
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
  // Twice this quantity overflows the decimals, while the number itself still parses.
  const std::string huge = "79228162514264337593543950335";
  // Rows with two faults fix the order: amounts come before the time, and the time before the pair
  // lookup. Venue and fee asset have no check of their own and are refused by the foreign keys at
  // the write, hence the database error instead of not_found. The order matters because the caller
  // sees just the first fault.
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
      // The reads still value the quantity at the price, whatever total the venue gave.
      {"a given gross does not excuse the product", trade(btc_usdt, "Buy", t0, huge, "2", {{"gross_amount", "5"}}),
       "validation: validation error: quantity * price overflows"},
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
    // An expected text ending in a colon and a blank is only a prefix: the decimal parser's own
    // words follow it and are not pinned here.
    if (c.expected.ends_with(": ")) {
      EXPECT_THAT(got, StartsWith(c.expected)) << c.what;
    } else {
      EXPECT_EQ(got, c.expected) << c.what;
    }
  }

  // The side's object form reads as the name; any other value under the key is refused.
  json sell = trade(btc_usdt, "Buy", t0, "1", "100");
  // An object with the name as key and null as value reads like the plain string "Sell".
  sell["side"] = {{"Sell", nullptr}};
  const int64_t id = create(sell);
  // The table holds the side in capitals, while requests and replies use `Sell`.
  EXPECT_EQ(text(fmt::format("SELECT side FROM spot_trades WHERE id = {}", id)), "SELL");
  sell["side"] = {{"Sell", 1}};
  EXPECT_THAT(outcome("create_spot_trade", {{"trade", sell}}),
              StartsWith("invalid args `trade` for command `create_spot_trade`: invalid type"));
  json missing = trade(btc_usdt, "Buy", t0, "1", "100");
  // A missing time is caught while the arguments are read; a time of 0 gets as far as the trade's
  // own checks and fails there with another text.
  missing.erase("executed_at");
  EXPECT_EQ(outcome("create_spot_trade", {{"trade", missing}}),
            "invalid args `trade` for command `create_spot_trade`: missing field `executed_at`");
}

TEST_F(SpotTrades, StoresCanonicalAmountsAndTheRowsOfEachSide) {
  // No gross is given, so it is computed: 0.10 * 0.5 = 0.05. The fee is the same amount on purpose
  // neutral ground for the ledger check, which expects two separate rows of -0.05.
  const int64_t buy = create(trade(btc_usdt, "Buy", kNoon, "0.10", "0.5",
                                   {{"exchange_id", venue_a}, {"fee_amount", "0.05"}, {"fee_asset_id", usdt},
                                    {"fee_value", "1.2"}, {"note", " as typed "}}));
  // Amounts lose their trailing zeros (0.10 becomes 0.1) but the note keeps its blanks. The fee
  // value of 1.2 is dropped and stored as NULL, since a fee paid in the quote asset already is an
  // amount in the quote.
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
  // The product would be 2 * 0.5 = 1; the reported 1.0000001 wins. In SQL, joining with a NULL
  // gives NULL, so this also proves that the fee value was kept.
  EXPECT_EQ(text(fmt::format("SELECT gross_amount || ' ' || fee_value FROM spot_trades WHERE id = {}", sell)),
            "1.0000001 1.2");
  // The quote row carries the given gross, not the product. The fee leaves in BNB as its own
  // amount, and its value of 1.2 appears nowhere in the ledger.
  EXPECT_THAT(ledger_of(sell), ElementsAre(fmt::format("{}|-|-2|SPOT_SELL_OUT|{}", btc, kNoon + 1),
                                           fmt::format("{}|-|1.0000001|SPOT_SELL_IN|{}", usdt, kNoon + 1),
                                           fmt::format("{}|-|-0.002|FEE|{}", bnb, kNoon + 1)));

  // No fee: "0" and no FEE row.
  const int64_t plain = create(trade(btc_usdt, "Buy", kNoon + 2, "2", "0.5"));
  // An omitted fee is stored as 0, not as NULL, which would blank the joined text.
  EXPECT_EQ(text(fmt::format("SELECT gross_amount || ' ' || fee_amount FROM spot_trades WHERE id = {}", plain)),
            "1 0");
  EXPECT_EQ(ledger_of(plain).size(), 2u);
}

TEST_F(SpotTrades, ExternalIdsAreUniquePerVenueOnly) {
  // The same object is sent twice, so the second attempt differs in nothing that could let it
  // through.
  const json at_a = trade(btc_usdt, "Buy", kNoon, "1", "1", {{"exchange_id", venue_a}, {"external_id", "T-1"}});
  create(at_a);
  EXPECT_EQ(outcome("create_spot_trade", {{"trade", at_a}}),
            "validation: validation error: this trade was already imported");
  // The other venue may use the same id, and trades without a venue may even repeat it among
  // themselves.
  create(trade(btc_usdt, "Buy", kNoon, "1", "1", {{"exchange_id", venue_b}, {"external_id", "T-1"}}));
  create(trade(btc_usdt, "Buy", kNoon, "1", "1", {{"external_id", "T-1"}}));
  create(trade(btc_usdt, "Buy", kNoon, "1", "1", {{"external_id", "T-1"}}));
  // Four of the five attempts are stored: one at each venue and two without one. None has a fee,
  // so each writes two ledger rows, which makes the 8 counted next.
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM spot_trades WHERE external_id = 'T-1'"), 4);
  // The refused attempt left no ledger row or point behind.
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM ledger_entries"), 8);
}

TEST_F(SpotTrades, AnEditKeepsTheStoredExternalId) {
  const int64_t id = create(trade(btc_usdt, "Buy", kNoon, "1", "100", {{"exchange_id", venue_a}, {"external_id", "X9"}}));
  // The page's edit form sends no external id.
  ok("update_spot_trade", {{"id", id}, {"trade", trade(btc_usdt, "Buy", kNoon, "2", "100", {{"exchange_id", venue_a}})}});
  // The quantity shows that the update was applied, the id that a request without one does not
  // clear it.
  EXPECT_EQ(text(fmt::format("SELECT external_id || ' ' || quantity FROM spot_trades WHERE id = {}", id)), "X9 2");
  // This is why the id must survive an edit: without it the next import would store the same venue
  // trade a second time.
  EXPECT_EQ(outcome("create_spot_trade",
                    {{"trade", trade(btc_usdt, "Buy", kNoon, "1", "100", {{"exchange_id", venue_a}, {"external_id", "X9"}})}}),
            "validation: validation error: this trade was already imported");
}

TEST_F(SpotTrades, UpdateAndDeleteMoveTheLedgerAndThePricePoint) {
  const int64_t id = create(trade(btc_usdt, "Buy", kNoon, "1", "100", {{"exchange_id", venue_a}}));
  // The trade's price becomes a point for base against quote at the moment of execution.
  EXPECT_THAT(derived_points(), ElementsAre(fmt::format("{}|{}|{}|100", btc, usdt, kNoon)));
  EXPECT_EQ(text(fmt::format("SELECT recorded_by FROM spot_trades WHERE id = {}", id)), "HAND");

  // New moment and pair: no point stays at the old ones, the ledger rows are the new trade's.
  const int64_t later = kNoon + kDay;
  // Changes pair, side, time and venue at once, so anything still filed under the old values would
  // show up in the checks that follow.
  ok("update_spot_trade",
     {{"id", id},
      {"trade", trade(btc_usd, "Sell", later, "0.5", "90", {{"fee_amount", "0.1"}, {"fee_asset_id", bnb}})}});
  EXPECT_THAT(derived_points(), ElementsAre(fmt::format("{}|{}|{}|90", btc, usd, later)));
  // The trade keeps its id, and the two rows of the buy are replaced by three. The sell brings in
  // 0.5 * 90 = 45, and the column for the venue is empty because the new trade names none.
  EXPECT_THAT(ledger_of(id), ElementsAre(fmt::format("{}|-|-0.5|SPOT_SELL_OUT|{}", btc, later),
                                         fmt::format("{}|-|45|SPOT_SELL_IN|{}", usd, later),
                                         fmt::format("{}|-|-0.1|FEE|{}", bnb, later)));
  // An edit leaves the mark of who recorded the trade as it was.
  EXPECT_EQ(text(fmt::format("SELECT recorded_by FROM spot_trades WHERE id = {}", id)), "HAND");

  // A failing update leaves the trade whole.
  EXPECT_EQ(outcome("update_spot_trade",
                    {{"id", id}, {"trade", trade(btc_usdt, "Buy", kNoon, "1", "1", {{"exchange_id", 999}})}}),
            "database: database error: FOREIGN KEY constraint failed");
  // Still the three rows of the sell, and below still its point at 90. The foreign key fails at
  // the write, so whatever the update had changed by then must be rolled back with it.
  EXPECT_EQ(ledger_of(id).size(), 3u);
  EXPECT_THAT(derived_points(), ElementsAre(fmt::format("{}|{}|{}|90", btc, usd, later)));

  EXPECT_EQ(outcome("update_spot_trade", {{"id", 777}, {"trade", trade(btc_usdt, "Buy", kNoon, "1", "1")}}),
            "not_found: not found: spot trade 777");
  // With an unknown id and a bad quantity, the quantity is reported: the amounts are checked
  // before the stored trade is looked up.
  EXPECT_EQ(outcome("update_spot_trade", {{"id", 777}, {"trade", trade(btc_usdt, "Buy", kNoon, "0", "1")}}),
            "validation: validation error: quantity must be > 0");

  // Deleting the trade has to remove its ledger rows and its point too, or balances and prices
  // would go on counting it.
  ok("delete_spot_trade", {{"id", id}});
  EXPECT_TRUE(ledger_of(id).empty());
  EXPECT_TRUE(derived_points().empty());
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM spot_trades"), 0);
  // A second delete is an error, not a silent success.
  EXPECT_EQ(outcome("delete_spot_trade", {{"id", id}}), fmt::format("not_found: not found: spot trade {}", id));
}

TEST_F(SpotTrades, TradesOfOneMillisecondShareTheirPoint) {
  const int64_t first = create(trade(btc_usdt, "Buy", kNoon, "1", "100"));
  create(trade(btc_usdt, "Buy", kNoon, "1", "101"));
  // There is one point per pair and moment, and the later write replaces the price: 101, not 100.
  EXPECT_THAT(derived_points(), ElementsAre(fmt::format("{}|{}|{}|101", btc, usdt, kNoon)));
  // The point is found by pair and moment and not by trade, so deleting the first trade removes it
  // although the second is still stored.
  ok("delete_spot_trade", {{"id", first}});
  EXPECT_TRUE(derived_points().empty());
}

// ---- listing

class SpotList : public trevla::testing::SpotFixture {
 protected:
  // One page: the ids in order, and `more`.
  std::pair<std::vector<int64_t>, bool> page(json query) {
    ojson p = ok("list_spot_trades", {{"query", query}});
    std::vector<int64_t> ids;
    // Without this, reading `more` from a reply that is no object would throw; an empty page lets
    // the caller's comparison fail instead.
    if (!p.is_object()) return {ids, false};
    for (const auto& t : p["trades"]) ids.push_back(t["id"].get<int64_t>());
    return {ids, p["more"].get<bool>()};
  }
  // Read from the table because page() returns ids alone, while a cursor needs the time as well.
  int64_t at_of(int64_t id) { return query_int(fmt::format("SELECT executed_at FROM spot_trades WHERE id = {}", id)); }
};

TEST_F(SpotList, SendsEveryFieldInOrder) {
  const int64_t id = create(trade(btc_usdt, "Sell", kNoon, "1.50", "100",
                                  {{"exchange_id", venue_a}, {"fee_amount", "0.01"}, {"fee_asset_id", bnb},
                                   {"fee_value", "3"}, {"external_id", "E1"}, {"note", "n"}}));
  const ojson p = ok("list_spot_trades", {{"query", json::object()}});
  ASSERT_EQ(p["trades"].size(), 1u);
  const ojson& t = p["trades"][0];
  const std::string uuid = t["uuid"].get<std::string>();
  // Comparing the dumped text pins the order of the fields and the form of each value: 1.50 comes
  // back as "1.5", the gross is 1.5 * 100 = 150, and side and mark are sent as `Sell` and `Hand`
  // though the table holds capitals. The uuid differs from run to run, so it is taken from the
  // reply.
  EXPECT_EQ(t.dump(), fmt::format(R"({{"id":{},"uuid":"{}","pair_id":{},"base_symbol":"BTC","quote_symbol":"USDT",)"
                                  R"("exchange_id":{},"exchange_name":"Alpha","side":"Sell","executed_at":{},)"
                                  R"("quantity":"1.5","price":"100","gross_amount":"150","fee_amount":"0.01",)"
                                  R"("fee_asset_id":{},"fee_symbol":"BNB","fee_value":"3","external_id":"E1",)"
                                  R"("note":"n","recorded_by":"Hand"}})",
                                  id, uuid, btc_usdt, venue_a, kNoon, bnb));
  // 32 hex digits and 4 hyphens.
  EXPECT_EQ(uuid.size(), 36u);
  EXPECT_FALSE(p["more"].get<bool>());

  // No venue, no fee asset, no mark: nulls.
  const int64_t bare = create(trade(btc_usdt, "Buy", kNoon - 1, "1", "1"));
  // Trades created here are marked HAND, so the unmarked state has to be set by hand.
  exec(fmt::format("UPDATE spot_trades SET recorded_by = NULL WHERE id = {}", bare));
  // The cursor names the first trade and is exclusive, which leaves only the bare one, a
  // millisecond older.
  const ojson q = ok("list_spot_trades", {{"query", {{"before", {{"executed_at", kNoon}, {"id", id}}}}}});
  ASSERT_EQ(q["trades"].size(), 1u);
  for (const char* key : {"exchange_id", "exchange_name", "fee_asset_id", "fee_symbol", "fee_value", "external_id",
                          "note", "recorded_by"}) {
    EXPECT_TRUE(q["trades"][0][key].is_null()) << key;
  }
}

TEST_F(SpotList, PageSizesAreClamped) {
  using trevla::trade_page_size;
  // No limit means 100; a given one is forced into 1 to 1000, so zero and negative limits still
  // return a row.
  EXPECT_EQ(trade_page_size(std::nullopt), 100);
  EXPECT_EQ(trade_page_size(0), 1);
  EXPECT_EQ(trade_page_size(-5), 1);
  EXPECT_EQ(trade_page_size(5000), 1000);
  EXPECT_EQ(trade_page_size(1000), 1000);
  create(trade(btc_usdt, "Buy", kNoon, "1", "1"));
  create(trade(btc_usdt, "Buy", kNoon + 1, "1", "1"));
  // The same rules seen through the command: 0 yields one of the two trades, and an explicit null
  // counts as no limit.
  EXPECT_EQ(page({{"limit", 0}}).first.size(), 1u);
  EXPECT_EQ(page({{"limit", nullptr}}).first.size(), 2u);
}

TEST_F(SpotList, PagesByCursorNewestFirst) {
  std::vector<trevla::NewSpotTrade> many;
  // Every fifth trade shares its millisecond with the one before, so pages end inside such couples.
  for (int i = 0; i < 250; ++i) many.push_back(new_trade(btc_usdt, trevla::Side::buy, kNoon + i - i / 5, "1"));
  // Time never falls as the ids rise, so newest first is simply the reverse order of insertion.
  auto ids = insert_many(many);
  std::vector<int64_t> seen;
  json query = {{"limit", 100}};
  std::vector<std::pair<size_t, bool>> shapes;
  // Three pages are expected; the bound keeps a cursor that does not advance from looping forever.
  for (int guard = 0; guard < 5; ++guard) {
    const auto [got, more] = page(query);
    shapes.emplace_back(got.size(), more);
    seen.insert(seen.end(), got.begin(), got.end());
    if (!more) break;
    // The last row's time and id together. The first page ends at i = 150 and the next starts at i
    // = 149, both at kNoon + 120, so a cursor of time alone would skip or repeat a trade there.
    query["before"] = {{"executed_at", at_of(got.back())}, {"id", got.back()}};
    // Added between two pages and newer than all the others (they end at kNoon + 200). Paging by
    // offset would now shift by one and show a row twice.
    if (guard == 0) create(trade(btc_usdt, "Buy", kNoon + 10'000, "1", "1"));  // a new trade at the top
  }
  // 250 trades give 100, 100 and 50. The trade added on the way is not among them, because it lies
  // before the cursor.
  EXPECT_EQ(shapes, (std::vector<std::pair<size_t, bool>>{{100, true}, {100, true}, {50, false}}));
  std::vector<int64_t> expected(ids.rbegin(), ids.rend());
  // The stable sort keeps the reversed ids in place within one millisecond, so the higher id comes
  // first, as in the listing.
  std::stable_sort(expected.begin(), expected.end(), [&](int64_t a, int64_t b) { return at_of(a) > at_of(b); });
  EXPECT_EQ(seen, expected);

  // Two trades of one millisecond split by a page of one: the lower id comes next.
  const int64_t a = create(trade(btc_usd, "Buy", kNoon + kDay, "1", "1"));
  const int64_t b = create(trade(btc_usd, "Buy", kNoon + kDay, "1", "1"));
  // The other pair keeps the trades above out of these pages.
  const auto first = page({{"pair_id", btc_usd}, {"limit", 1}});
  EXPECT_EQ(first, (std::pair<std::vector<int64_t>, bool>{{b}, true}));
  const auto second = page({{"pair_id", btc_usd}, {"limit", 1}, {"before", {{"executed_at", kNoon + kDay}, {"id", b}}}});
  EXPECT_EQ(second, (std::pair<std::vector<int64_t>, bool>{{a}, false}));
}

TEST_F(SpotList, FiltersByPairVenueAndInclusiveTimes) {
  const int64_t here = create(trade(btc_usdt, "Buy", kNoon, "1", "1", {{"exchange_id", venue_a}}));
  const int64_t nowhere = create(trade(btc_usdt, "Buy", kNoon, "1", "1"));
  const int64_t other = create(trade(bnb_usdt, "Buy", kNoon + 5, "1", "1", {{"exchange_id", venue_a}}));
  EXPECT_EQ(page({{"exchange_id", venue_a}}).first, (std::vector<int64_t>{other, here}));
  // Both have the same time, so the higher id leads.
  EXPECT_EQ(page({{"pair_id", btc_usdt}}).first, (std::vector<int64_t>{nowhere, here}));
  // Equal bounds still find the trades at that very millisecond, as both ends are inclusive.
  EXPECT_EQ(page({{"from", kNoon}, {"to", kNoon}}).first, (std::vector<int64_t>{nowhere, here}));
  EXPECT_EQ(page({{"from", kNoon + 1}}).first, (std::vector<int64_t>{other}));
  EXPECT_EQ(page({{"to", kNoon - 1}}).first, (std::vector<int64_t>{}));
  EXPECT_EQ(outcome("list_spot_trades", {{"query", {{"coverage", "Half"}}}}),
            "invalid args `query` for command `list_spot_trades`: unknown variant `Half`, expected one of `All`, "
            "`Open`, `Partly`, `Closed`, `Unfinished`");
  // A cursor needs both its parts; half of one is refused rather than ignored.
  EXPECT_EQ(outcome("list_spot_trades", {{"query", {{"before", {{"id", 1}}}}}}),
            "invalid args `query` for command `list_spot_trades`: missing field `executed_at`");
}

TEST_F(SpotList, CoverageStatesFollowTheLinkedSum) {
  const int64_t sell = create(trade(btc_usdt, "Sell", kNoon, "5", "1"));
  const int64_t full = create(trade(btc_usdt, "Buy", kNoon + 1, "1", "1"));
  const int64_t part = create(trade(btc_usdt, "Buy", kNoon + 2, "1", "1"));
  const int64_t none = create(trade(btc_usdt, "Buy", kNoon + 3, "1", "1"));
  const int64_t over = create(trade(btc_usdt, "Buy", kNoon + 4, "1", "1"));
  const int64_t other_sell = create(trade(btc_usdt, "Sell", kNoon - 1, "5", "1"));
  // The buys have a quantity of 1. Their links add up to 0.4 + 0.6 = 1 for `full`, 0.4 for `part`,
  // nothing for `none` and 1.4 for `over`. The sells of 5 reach 1.5 and 1.3, so both stay partly
  // covered.
  raw_link(full, sell, "0.4");
  raw_link(full, other_sell, "0.6");
  raw_link(part, sell, "0.4");
  raw_link(over, sell, "0.7");
  raw_link(over, other_sell, "0.7");
  // Open means no link at all, Partly a sum below the quantity, and Closed a sum equal to it or
  // above, which is why `over` counts as closed. Unfinished is Open and Partly together.
  const std::vector<std::pair<std::string, std::vector<int64_t>>> cases = {
      {"All", {over, none, part, full, sell, other_sell}},
      {"Open", {none}},
      {"Partly", {part, sell, other_sell}},
      {"Closed", {over, full}},
      {"Unfinished", {none, part, sell, other_sell}},
  };
  for (const auto& [state, expected] : cases) {
    EXPECT_EQ(page({{"coverage", state}}).first, expected) << state;
    // The state can also come as an object with a null value, as the side of a trade can.
    EXPECT_EQ(page({{"coverage", {{state, nullptr}}}}).first, expected) << state;
  }
  // A full page stops before it reads further, so the next page can come back empty.
  EXPECT_EQ(page({{"coverage", "Closed"}, {"limit", 2}}), (std::pair<std::vector<int64_t>, bool>{{over, full}, true}));
  // Only the two sells lie past this cursor and neither is closed, so the page is empty and `more`
  // turns false.
  EXPECT_EQ(page({{"coverage", "Closed"}, {"limit", 2}, {"before", {{"executed_at", kNoon + 1}, {"id", full}}}}),
            (std::pair<std::vector<int64_t>, bool>{{}, false}));
}

TEST_F(SpotList, ClosedTradesAreFoundUnderManyOpenOnes) {
  const int64_t buy = create(trade(btc_usdt, "Buy", kNoon, "2", "1"));
  const int64_t sell = create(trade(btc_usdt, "Sell", kNoon + 1, "2", "1"));
  // The link covers the full 2 of both trades, so buy and sell are each closed.
  ok("link_trades", {{"link", {{"buy_trade_id", buy}, {"sell_trade_id", sell}, {"matched_qty", "2"}}}});
  std::vector<trevla::NewSpotTrade> open;
  // All of these are newer than the closed couple and far more than the default page of 100, so
  // the filter has to read past them; applying the limit before the filter would return an empty
  // page.
  for (int i = 0; i < 500; ++i) open.push_back(new_trade(btc_usdt, trevla::Side::buy, kNoon + kDay + i, "1"));
  insert_many(open);
  EXPECT_EQ(page({{"coverage", "Closed"}}), (std::pair<std::vector<int64_t>, bool>{{sell, buy}, false}));
}

TEST_F(SpotList, LookAlikesShareSideAndPairWithinADayAndFivePercent) {
  // The bounds for a quantity of 100 are 95 and 105, both included; 94.99 just misses. The same
  // holds for time: exactly one day away matches, one millisecond more does not.
  const int64_t q95 = create(trade(btc_usdt, "Buy", kNoon, "95", "1"));
  const int64_t q105 = create(trade(btc_usdt, "Buy", kNoon, "105.0", "1"));
  create(trade(btc_usdt, "Buy", kNoon, "94.99", "1"));
  create(trade(btc_usdt, "Sell", kNoon, "100", "1"));
  create(trade(bnb_usdt, "Buy", kNoon, "100", "1"));
  const int64_t day_before = create(trade(btc_usdt, "Buy", kNoon - kDay, "100", "1"));
  create(trade(btc_usdt, "Buy", kNoon - kDay - 1, "100", "1"));
  const int64_t day_after = create(trade(btc_usdt, "Buy", kNoon + kDay, "100", "1"));
  create(trade(btc_usdt, "Buy", kNoon + kDay + 1, "100", "1"));
  // `editing` is json so that a case can pass either null or the id of a trade.
  auto similar = [&](json draft, json editing) {
    std::vector<int64_t> ids;
    ojson list = ok("similar_spot_trades", {{"trade", draft}, {"editing", editing}});
    for (const auto& t : list) ids.push_back(t["id"].get<int64_t>());
    return ids;
  };
  // The price is not read, so a half-filled form can already be compared. The result is newest
  // first, and at kNoon the higher id, q105, precedes q95.
  EXPECT_EQ(similar(trade(btc_usdt, "Buy", kNoon, "100", "not a price"), nullptr),
            (std::vector<int64_t>{day_after, q105, q95, day_before}));
  // A trade being edited must not be reported as its own look-alike.
  EXPECT_EQ(similar(trade(btc_usdt, "Buy", kNoon, "100", "1"), q105), (std::vector<int64_t>{day_after, q95, day_before}));
  EXPECT_EQ(outcome("similar_spot_trades", {{"trade", trade(btc_usdt, "Buy", kNoon, "0", "1")}, {"editing", nullptr}}),
            "validation: validation error: quantity must be > 0");
  // The price is 1, so the product would fit; it is the comparison itself that refuses this
  // quantity.
  EXPECT_EQ(outcome("similar_spot_trades",
                    {{"trade", trade(btc_usdt, "Buy", kNoon, "79228162514264337593543950335", "1")}, {"editing", nullptr}}),
            "validation: validation error: quantity is too large to compare");

  // The first 200 rows of the window are all that is read, before the quantity test: the newest
  // look-alike and 199 trades of another size fill them.
  std::vector<trevla::NewSpotTrade> newer;
  // These lie between day_after and the look-alikes at kNoon. The 200 rows read are day_after and
  // the newest 199 of these, so q105, q95 and day_before are never reached.
  for (int i = 0; i < 200; ++i) newer.push_back(new_trade(btc_usdt, trevla::Side::buy, kNoon + 1 + i, "1"));
  insert_many(newer);
  EXPECT_EQ(similar(trade(btc_usdt, "Buy", kNoon, "100", "1"), nullptr), (std::vector<int64_t>{day_after}));
}

TEST(SpotImportRow, ChecksAmountsThenSymbols) {
  using trevla::ImportTradeRow;
  // External ids already stored. They are matched exactly, so `a-1` is new although `A-1` is
  // known.
  const std::unordered_set<std::string> known{"A-1"};
  struct Case {
    ImportTradeRow row;
    std::string expected;  // the refusal, or "dup" / "new"
  };
  // Symbols are trimmed and put in upper case before they are compared, so ` btc ` equals BTC and
  // ß, which becomes SS in capitals, equals SS. Equality is tested before emptiness: two blank
  // symbols count as the same asset, a single one as a missing side. Trailing fields left out of a
  // row stay unset.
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
      // The writer's other rules on the row's amounts, in its order, before the pair's.
      {{"BTC", "BTC", "1", "2", std::nullopt, "21,000.00"},
       "validation error: invalid decimal '21,000.00': Invalid decimal: unknown character"},
      {{"BTC", "USDT", "1", "2", std::nullopt, "0"}, "validation error: gross amount must be > 0"},
      {{"BTC", "USDT", "79228162514264337593543950335", "2", std::nullopt}, "validation error: quantity * price overflows"},
      {{"BTC", "USDT", "79228162514264337593543950335", "2", std::nullopt, "1"}, "validation error: quantity * price overflows"},
      {{"BTC", "USDT", "1", "2", std::nullopt, std::nullopt, "-0.1", "BNB"}, "validation error: fee must be >= 0"},
      {{"BTC", "USDT", "1", "2", std::nullopt, std::nullopt, "0.1", " "},
       "validation error: a non-zero fee must say which asset it was paid in"},
      {{"BTC", "USDT", "1", "2", std::nullopt, std::nullopt, "0.000", ""}, "new"},
      {{"BTC", "USDT", "1", "2", "A-1", std::nullopt, "0.1", "bnb"}, "dup"},
  };
  for (const auto& c : cases) {
    const auto r = trevla::trade_input_from_import_row(c.row, known);
    // A refusal takes precedence over the duplicate mark. Its text lacks the leading `validation:
    // ` because the function is called directly and not through the dispatcher.
    const std::string got = r.refusal ? *r.refusal : (r.already_imported ? "dup" : "new");
    EXPECT_EQ(got, c.expected) << c.row.base_symbol << "/" << c.row.quote_symbol << " " << c.row.quantity;
  }
}

}  // namespace
