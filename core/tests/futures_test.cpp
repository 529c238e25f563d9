// The futures commands through the real dispatcher on a real journal: positions, fills and
// cashflows, liquidation, the mark-price valuation, look-alikes and the risk calculator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include <fmt/format.h>

#include "db/sql.h"
#include "helpers.h"
#include "support/journal_fixture.h"

using namespace trevla;
using nlohmann::json;
using ::testing::ElementsAre;

namespace {

// Shared ground for the tests below: a journal with one BTC/USDT pair and one venue, plus helpers
// that send commands by name with JSON arguments. The helpers build on one another: new_position
// makes a valid payload, create stores it and yields the id, and add_fill and add_cashflow hang
// records on that id. Results are then read back through commands or, with text, straight from the
// tables. GoogleTest constructs a fresh fixture for each test, so the ids made in the constructor
// belong to that test alone.
class Futures : public trevla::testing::JournalFixture {
 public:
  // The assets come before the pair because make_pair takes their ids. BNB is in neither the pair
  // nor the settlement, so tests can use it for a foreign fee or cashflow asset and for a second
  // pair.
  Futures() {
    btc = make_asset("BTC");
    usdt = make_asset("USDT");
    bnb = make_asset("BNB");
    pair = make_pair(btc, usdt);
    venue = make_venue("Bybit");
  }
  // Drops the fixed time set by the liquidation test. Being in the destructor, it also runs when
  // an ASSERT has ended the test early.
  ~Futures() override { set_test_clock(std::nullopt); }

  // "kind: message" of a refused command, or the shell's plain decoding text.
  std::string failure(const std::string& name, const json& args) {
    // Two error shapes exist: an object with kind and message for refusals by the command itself,
    // and a bare string when the arguments could not be decoded. Anything else is dumped as JSON,
    // so a mismatch shows what really came back instead of throwing.
    const ojson e = err(name, args);
    if (e.is_object()) return e["kind"].get<std::string>() + ": " + e["message"].get<std::string>();
    return e.is_string() ? e.get<std::string>() : e.dump();
  }
  // A payload that create_position accepts as it stands. Tests alter or erase single fields of it,
  // so a refusal can be put down to the changed field. Leverage, margin mode, note and liquidation
  // price are left out on purpose, which exercises their defaults.
  json new_position(const std::string& direction = "Long", int64_t opened_at = 1000) {
    return {{"pair_id", pair}, {"exchange_id", venue}, {"direction", direction},
            {"settle_asset_id", usdt}, {"opened_at", opened_at}};
  }
  // Throws from get when the answer is not a number, since nothing in a test makes sense without
  // its position.
  int64_t create(const json& position) { return ok("create_position", {{"position", position}}).get<int64_t>(); }
  // Quantity and price travel as strings, so trailing zeros reach the command untouched and no
  // binary rounding creeps in. Fields in extra are merged last and would replace the ones set
  // here. An answer that is not a number becomes -1.
  int64_t add_fill(int64_t pos, const std::string& kind, int64_t at, const std::string& qty, const std::string& price,
                   json extra = json::object()) {
    json f = {{"position_id", pos}, {"kind", kind}, {"executed_at", at}, {"quantity", qty}, {"price", price}};
    f.update(extra);
    const ojson id = ok("add_fill", {{"fill", f}});
    return id.is_number() ? id.get<int64_t>() : -1;
  }
  // The amount carries its own sign: a funding payment made is negative, one received is positive.
  // As in add_fill, -1 stands for an answer without an id.
  int64_t add_cashflow(int64_t pos, const std::string& kind, int64_t at, const std::string& amount, int64_t asset) {
    const ojson id = ok("add_cashflow", {{"cashflow", {{"position_id", pos}, {"kind", kind}, {"occurred_at", at},
                                                       {"amount", amount}, {"asset_id", asset}}}});
    return id.is_number() ? id.get<int64_t>() : -1;
  }
  // Reads the database behind the commands' backs. The guard g has to live until the query has
  // finished, because the handle is used under its lock.
  std::string text(const std::string& sql) {
    auto g = db().lock();
    return sql::query_text(g.handle(), sql);
  }
  // Everything a futures command could write: positions, fills, cashflows, ledger rows, prices.
  std::string everything() {
    return text(
        "SELECT IFNULL((SELECT group_concat(id || ':' || status || ':' || qty_opened || ':' || qty_closed || ':' || "
        "realized_pnl || ':' || fees_total || ':' || IFNULL(closed_at, '-') || ':' || IFNULL(note, '-'), ',') "
        "FROM futures_positions), '') || '|' || "
        "IFNULL((SELECT group_concat(id || ':' || quantity, ',') FROM futures_fills), '') || '|' || "
        "IFNULL((SELECT group_concat(id || ':' || amount, ',') FROM futures_cashflows), '') || '|' || "
        "IFNULL((SELECT group_concat(id || ':' || delta, ',') FROM ledger_entries), '') || '|' || "
        "IFNULL((SELECT group_concat(ts || ':' || price, ',') FROM price_points), '')");
  }

  // Row ids filled in by the constructor; 0 is just a placeholder until then.
  int64_t btc = 0, usdt = 0, bnb = 0, pair = 0, venue = 0;
};

TEST_F(Futures, APositionIsSentWithItsFieldsInOrder) {
  json p = new_position();
  p["leverage"] = "2.50";
  p["liquidation_price"] = "100.50";
  p["note"] = " as typed ";
  // Three opened at 100 and one closed at 110 gain 10, less the 0.3 fee: realized_pnl 9.7, with 2
  // still open and the status still Open.
  const int64_t id = create(p);
  add_fill(id, "Open", 2000, "3", "100", {{"fee_amount", "0.3"}, {"fee_asset_id", usdt}});
  add_fill(id, "Close", 3000, "1", "110");
  const ojson got = ok("get_position", {{"id", id}});
  // The key order is part of what is checked here, so the keys are collected as sent and compared
  // as a sequence.
  std::vector<std::string> keys;
  for (const auto& [k, v] : got.items()) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("id", "uuid", "pair_id", "base_symbol", "quote_symbol", "exchange_id",
                                "exchange_name", "direction", "margin_mode", "leverage", "settle_asset_id",
                                "settle_symbol", "status", "opened_at", "closed_at", "liquidation_price", "qty_opened",
                                "qty_closed", "qty_open_now", "avg_entry_price", "avg_exit_price", "realized_pnl",
                                "fees_total", "funding_total", "note", "fees_outside_settle"));
  // Starting from the answer itself carries over the uuid, which can't be known beforehand, and
  // keeps the key order; the update then puts the expected value over every other field. Leverage
  // 2.50 comes back as 2.5, while the liquidation price keeps its typed 100.50 and the note its
  // surrounding blanks.
  ojson expected = got;
  expected.update(ojson{{"id", id},
                        {"pair_id", pair},
                        {"base_symbol", "BTC"},
                        {"quote_symbol", "USDT"},
                        {"exchange_id", venue},
                        {"exchange_name", "Bybit"},
                        {"direction", "Long"},
                        {"margin_mode", "CROSS"},
                        {"leverage", "2.5"},
                        {"settle_asset_id", usdt},
                        {"settle_symbol", "USDT"},
                        {"status", "Open"},
                        {"opened_at", 1000},
                        {"closed_at", nullptr},
                        {"liquidation_price", "100.50"},
                        {"qty_opened", "3"},
                        {"qty_closed", "1"},
                        {"qty_open_now", "2"},
                        {"avg_entry_price", "100"},
                        {"avg_exit_price", "110"},
                        {"realized_pnl", "9.7"},
                        {"fees_total", "0.3"},
                        {"funding_total", "0"},
                        {"note", " as typed "},
                        {"fees_outside_settle", false}});
  EXPECT_EQ(got, expected);
  // The uuid was copied from the answer above, so this length check is the one that looks at it:
  // 32 hex digits and 4 hyphens make 36.
  EXPECT_EQ(got["uuid"].get<std::string>().size(), 36u);
  EXPECT_EQ(text(fmt::format("SELECT recorded_by FROM futures_positions WHERE id = {}", id)), "HAND");

  // Without leverage, margin mode or venue; the enumeration also as a one-key map.
  json bare = new_position();
  bare.erase("exchange_id");
  // A one-key object with a null value is the other accepted spelling of an enumeration value; it
  // must decode to the same Short as the plain string.
  bare["direction"] = {{"Short", nullptr}};
  const ojson second = ok("get_position", {{"id", create(bare)}});
  EXPECT_EQ(second["leverage"], "1");
  EXPECT_EQ(second["margin_mode"], "CROSS");
  EXPECT_EQ(second["direction"], "Short");
  EXPECT_EQ(second["exchange_id"], nullptr);
  EXPECT_EQ(second["exchange_name"], nullptr);
  EXPECT_EQ(second["liquidation_price"], nullptr);
  json isolated = new_position();
  isolated["margin_mode"] = "ISOLATED";
  const int64_t third = create(isolated);
  EXPECT_EQ(ok("get_position", {{"id", third}})["margin_mode"], "ISOLATED");

  // The list reads names its own way; it sends the very same records, newest id first.
  const ojson list = ok("list_positions", json::object());
  // ASSERT rather than EXPECT, because the lines below index into the list. All three positions
  // opened at 1000, so the id alone decides their order.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], ok("get_position", {{"id", third}}));
  EXPECT_EQ(list[1], second);
  EXPECT_EQ(list[2], got);
}

TEST_F(Futures, RefusalsAnswerTheirTextsAndChangeNothing) {
  // The state the refusals are measured against: 2 opened at 2000 and 1 closed at 3000, so 1 is
  // still open. Several of the expected numbers below follow from it.
  const int64_t p = create(new_position());
  const int64_t open = add_fill(p, "Open", 2000, "2", "100", {{"fee_amount", "0.1"}, {"fee_asset_id", usdt}});
  add_fill(p, "Close", 3000, "1", "110");
  add_cashflow(p, "Funding", 4000, "-0.5", usdt);
  ASSERT_EQ(ok("set_position_note", {{"id", p}, {"note", "kept"}}), nullptr);
  // This lambda and the two after it lay a few changed fields over an otherwise valid payload, so
  // each case shows just what is wrong with it.
  auto position_with = [&](json change) {
    json x = new_position();
    x.update(change);
    return json{{"position", x}};
  };
  auto fill_with = [&](json change) {
    json x = {{"position_id", p}, {"kind", "Open"}, {"executed_at", 5000}, {"quantity", "1"}, {"price", "100"}};
    x.update(change);
    return json{{"fill", x}};
  };
  auto cashflow_with = [&](json change) {
    json x = {{"position_id", p}, {"kind", "Fee"}, {"occurred_at", 5000}, {"amount", "-1"}, {"asset_id", usdt}};
    x.update(change);
    return json{{"cashflow", x}};
  };
  // One refused command: its name, its arguments and the exact text that failure must return.
  struct Case {
    std::string name;
    json args;
    std::string failure;
  };
  // Cases with several faults at once pin the order of the checks: the first one has a bad time,
  // leverage and margin mode, and the time is reported. Closing 1.5 fails against the 1 still
  // open. Closing 1 at time 1500 fails against 0, because it falls before the opening at 2000:
  // what is open is counted at the fill's own moment. Deleting the opening fill fails likewise,
  // since the close at 3000 would then have nothing to close.
  const std::vector<Case> cases{
      {"create_position", position_with({{"opened_at", 0}, {"leverage", "0"}, {"margin_mode", "cross"}}),
       "validation: validation error: open time is required"},
      {"create_position", position_with({{"leverage", "-2"}}), "validation: validation error: leverage must be > 0"},
      {"create_position", position_with({{"liquidation_price", "0"}}),
       "validation: validation error: liquidation price must be > 0"},
      {"create_position", position_with({{"margin_mode", "cross"}}),
       "validation: validation error: unknown margin mode: cross"},
      {"create_position", position_with({{"margin_mode", "CROSS "}}),
       "validation: validation error: unknown margin mode: CROSS "},
      {"create_position", position_with({{"pair_id", 999}}), "not_found: not found: trading pair 999"},
      {"create_position", position_with({{"settle_asset_id", 999}}),
       "database: database error: FOREIGN KEY constraint failed"},
      {"create_position", position_with({{"direction", "long"}}),
       "invalid args `position` for command `create_position`: unknown variant `long`, expected `Long` or `Short`"},
      {"add_fill", fill_with({{"quantity", "0"}}), "validation: validation error: quantity must be > 0"},
      {"add_fill", fill_with({{"fee_amount", "0.5"}}),
       "validation: validation error: a non-zero fee must say which asset it was paid in"},
      {"add_fill", fill_with({{"executed_at", 0}}), "validation: validation error: execution time is required"},
      {"add_fill", fill_with({{"position_id", 999}}), "not_found: not found: futures position 999"},
      {"add_fill", fill_with({{"fee_amount", "1"}, {"fee_asset_id", 999}}), "not_found: not found: asset 999"},
      {"add_fill", fill_with({{"kind", "Close"}, {"quantity", "1.5"}}),
       "validation: validation error: closing 1.5 exceeds the 1 still open"},
      {"add_fill", fill_with({{"kind", "Close"}, {"executed_at", 1500}}),
       "validation: validation error: closing 1 exceeds the 0 still open"},
      {"add_cashflow", cashflow_with({{"amount", "0.000"}}), "validation: validation error: amount cannot be zero"},
      {"add_cashflow", cashflow_with({{"occurred_at", 0}}), "validation: validation error: time is required"},
      {"add_cashflow", cashflow_with({{"position_id", 999}}), "not_found: not found: futures position 999"},
      {"add_cashflow", cashflow_with({{"asset_id", 999}}), "not_found: not found: asset 999"},
      {"delete_fill", {{"id", open}}, "validation: validation error: closing 1 exceeds the 0 still open"},
      {"delete_fill", {{"id", 999}}, "not_found: not found: futures fill 999"},
      {"delete_cashflow", {{"id", 999}}, "not_found: not found: futures cashflow 999"},
      {"delete_position", {{"id", 999}}, "not_found: not found: futures position 999"},
      {"get_position", {{"id", 999}}, "not_found: not found: futures position 999"},
      {"set_position_note", {{"id", 999}, {"note", "x"}}, "not_found: not found: position"},
      {"mark_liquidated", {{"id", p}, {"liquidated", true}},
       "validation: validation error: record the closing fill before marking the position liquidated"},
      {"mark_liquidated", {{"id", 999}, {"liquidated", true}}, "not_found: not found: futures position 999"},
  };
  const std::string before = everything();
  // Guards the snapshot itself: if it came back empty or without the note, the comparisons in the
  // loop would pass without proving anything.
  ASSERT_NE(before.find("kept"), std::string::npos);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args.dump());
    EXPECT_EQ(failure(c.name, c.args), c.failure);
    // Compared after each case, not once at the end, so a partial write is pinned on the command
    // that made it.
    EXPECT_EQ(everything(), before);
  }
}

TEST_F(Futures, FillsAndCashflowsListInTimeThenIdOrder) {
  const int64_t p = create(new_position());
  EXPECT_EQ(ok("list_fills", {{"positionId", p}}), ojson::array());
  EXPECT_EQ(ok("list_cashflows", {{"positionId", p}}), ojson::array());
  // An unknown position gives an empty list here, not the not_found that get_position answers.
  EXPECT_EQ(ok("list_fills", {{"positionId", 999}}), ojson::array());

  // Entered out of time order on purpose: b is the second one added but the earliest, and a and c
  // share the moment 2000, where the lower id comes first. The expected order is therefore b, a,
  // c.
  const int64_t a = add_fill(p, "Open", 2000, "1.50", "100.0", {{"fee_amount", "0"}, {"fee_asset_id", bnb},
                                                                {"external_id", "x-1"}, {"note", "first"}});
  const int64_t b = add_fill(p, "Open", 1000, "1", "90");
  const int64_t c = add_fill(p, "Close", 2000, "0.5", "95", {{"fee_amount", "0.010"}, {"fee_asset_id", usdt}});
  const ojson fills = ok("list_fills", {{"positionId", p}});
  ASSERT_EQ(fills.size(), 3u);
  // The uuid is taken from the answer, as it differs from run to run. A fill sent without a fee
  // lists a fee of 0 and null for asset and symbol.
  EXPECT_EQ(fills[0], ojson({{"id", b}, {"uuid", fills[0]["uuid"]}, {"position_id", p}, {"kind", "Open"},
                             {"executed_at", 1000}, {"quantity", "1"}, {"price", "90"}, {"fee_amount", "0"},
                             {"fee_asset_id", nullptr}, {"fee_symbol", nullptr}, {"external_id", nullptr},
                             {"note", nullptr}}));
  // A zero fee may still name its asset, and the asset is kept. Quantity and price come back
  // without trailing zeros: 1.50 as 1.5 and 100.0 as 100.
  EXPECT_EQ(fills[1], ojson({{"id", a}, {"uuid", fills[1]["uuid"]}, {"position_id", p}, {"kind", "Open"},
                             {"executed_at", 2000}, {"quantity", "1.5"}, {"price", "100"}, {"fee_amount", "0"},
                             {"fee_asset_id", bnb}, {"fee_symbol", "BNB"}, {"external_id", "x-1"},
                             {"note", "first"}}));
  EXPECT_EQ(fills[2]["id"], c);
  EXPECT_EQ(fills[2]["kind"], "Close");
  EXPECT_EQ(fills[2]["fee_amount"], "0.01");

  // A negative amount under MarginAdd is accepted as it is; the kind does not force a sign. The
  // times again differ from the order of entry: z at 2500 comes first, then x and y, tied at 3000,
  // by id.
  const int64_t x = add_cashflow(p, "MarginAdd", 3000, "-1.50", usdt);
  const int64_t y = add_cashflow(p, "Funding", 3000, "0.2", bnb);
  const int64_t z = add_cashflow(p, "Adjustment", 2500, "1", usdt);
  const ojson flows = ok("list_cashflows", {{"positionId", p}});
  ASSERT_EQ(flows.size(), 3u);
  EXPECT_EQ(flows[0]["id"], z);
  EXPECT_EQ(flows[1], ojson({{"id", x}, {"uuid", flows[1]["uuid"]}, {"position_id", p}, {"kind", "MarginAdd"},
                             {"occurred_at", 3000}, {"amount", "-1.5"}, {"asset_id", usdt},
                             {"asset_symbol", "USDT"}, {"note", nullptr}}));
  EXPECT_EQ(flows[2]["id"], y);
  EXPECT_EQ(flows[2]["asset_symbol"], "BNB");
}

TEST_F(Futures, FillsRecordPricesAndEveryChangeIsReplayed) {
  const int64_t p = create(new_position());
  const int64_t open = add_fill(p, "Open", 1000, "2", "100");
  // A second derived price at the same moment replaces the first; a CLOSE records its price too.
  add_fill(p, "Open", 1000, "1", "130");
  // Closes all of it: 2 at 100 and 1 at 130 average 110, and 3 times (120.5 - 110) gives the 31.5
  // expected below.
  const int64_t close = add_fill(p, "Close", 2000, "3", "120.50");
  EXPECT_EQ(text("SELECT group_concat(ts || '=' || price || ':' || source, ' ') FROM "
                 "(SELECT * FROM price_points ORDER BY ts)"),
            "1000=130:derived 2000=120.5:derived");
  EXPECT_EQ(ok("get_position", {{"id", p}})["status"], "Closed");
  EXPECT_EQ(ok("get_position", {{"id", p}})["realized_pnl"], "31.5");

  // A fill on a closed position is taken; the replay decides the status.
  add_fill(p, "Open", 3000, "1", "100");
  ojson got = ok("get_position", {{"id", p}});
  EXPECT_EQ(got["status"], "Open");
  EXPECT_EQ(got["closed_at"], nullptr);
  EXPECT_EQ(got["qty_open_now"], "1");

  // Deleting a fill twice: the second time it is gone.
  const int64_t extra = add_fill(p, "Open", 4000, "1", "100");
  EXPECT_EQ(ok("delete_fill", {{"id", extra}}), nullptr);
  EXPECT_EQ(failure("delete_fill", {{"id", extra}}), fmt::format("not_found: not found: futures fill {}", extra));

  // The CLOSE first, then every OPEN: the position ends with nothing and no ledger rows.
  EXPECT_EQ(ok("delete_fill", {{"id", close}}), nullptr);
  // The list is fetched once, before the loop starts, so deleting while walking through it does
  // not disturb the iteration.
  for (const auto& f : ok("list_fills", {{"positionId", p}})) EXPECT_EQ(ok("delete_fill", {{"id", f["id"]}}), nullptr);
  got = ok("get_position", {{"id", p}});
  EXPECT_EQ(got["qty_opened"], "0");
  EXPECT_EQ(got["avg_entry_price"], "0");
  EXPECT_EQ(got["realized_pnl"], "0");
  EXPECT_EQ(got["status"], "Open");
  // Replaying with no fills left must also take away the rows that the earlier closing had put in
  // the ledger.
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM ledger_entries"), 0);
  EXPECT_EQ(failure("delete_fill", {{"id", open}}), fmt::format("not_found: not found: futures fill {}", open));

  // A cashflow deleted twice likewise.
  const int64_t cf = add_cashflow(p, "Funding", 5000, "-1", usdt);
  EXPECT_EQ(ok("get_position", {{"id", p}})["funding_total"], "-1");
  EXPECT_EQ(ok("delete_cashflow", {{"id", cf}}), nullptr);
  EXPECT_EQ(ok("get_position", {{"id", p}})["funding_total"], "0");
  EXPECT_EQ(failure("delete_cashflow", {{"id", cf}}), fmt::format("not_found: not found: futures cashflow {}", cf));
}

TEST_F(Futures, DeletingAPositionTakesItsRecordsAndLedgerRowsButNotItsPrices) {
  // A second position that must survive, so that a deletion reaching too far would show in the
  // counts.
  const int64_t keep = create(new_position());
  add_fill(keep, "Open", 500, "1", "50", {{"fee_amount", "0.5"}, {"fee_asset_id", usdt}});
  const int64_t p = create(new_position());
  add_fill(p, "Open", 1000, "2", "100", {{"fee_amount", "0.1"}, {"fee_asset_id", usdt}});
  add_fill(p, "Close", 2000, "2", "90");
  add_cashflow(p, "Funding", 3000, "-1", usdt);
  // A row naming the position itself goes too.
  exec(fmt::format("INSERT INTO ledger_entries (occurred_at, asset_id, exchange_id, delta, entry_type, ref_table, "
                   "ref_id) VALUES (1, {}, NULL, '1', 'ADJUSTMENT', 'futures_positions', {})",
                   usdt, p));
  // One row is the fee of the kept position; three come from the other one, its fee of 0.1, its
  // closing loss of 20 and its funding of -1; the fifth is the row inserted above.
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM ledger_entries"), 5);
  EXPECT_EQ(ok("delete_position", {{"id", p}}), nullptr);
  EXPECT_EQ(failure("get_position", {{"id", p}}), fmt::format("not_found: not found: futures position {}", p));
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM futures_fills"), 1);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM futures_cashflows"), 0);
  EXPECT_EQ(text("SELECT group_concat(delta) FROM ledger_entries"), "-0.5");
  // One price for each of the moments 500, 1000 and 2000. The last two came from fills that are
  // now gone; the market prices they recorded stay.
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM price_points"), 3);
}

TEST_F(Futures, NotesAreTrimmedAndEmptyClears) {
  const int64_t p = create(new_position());
  // The order gives the clearing cases something to clear: the blank note follows hedge, and null
  // follows a b. The first case begins with an ideographic space, so trimming has to cover more
  // than ASCII blanks.
  const std::vector<std::pair<json, json>> cases{
      {"\u3000 hedge \n", "hedge"}, {"   ", nullptr}, {"a b", "a b"}, {nullptr, nullptr}};
  for (const auto& [note, stored] : cases) {
    EXPECT_EQ(ok("set_position_note", {{"id", p}, {"note", note}}), nullptr);
    EXPECT_EQ(ok("get_position", {{"id", p}})["note"], stored) << note.dump();
  }
  // Leaving the note out altogether is accepted as well.
  EXPECT_EQ(ok("set_position_note", {{"id", p}}), nullptr);
}

TEST_F(Futures, ListPositionsClampsItsLimitAndOrdersNewestFirst) {
  // 1,005 positions; opening times repeat so that ids break the ties.
  exec(fmt::format(
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 1005) "
      "INSERT INTO futures_positions (uuid, pair_id, exchange_id, direction, settle_asset_id, status, opened_at, "
      "closed_at, created_at, updated_at) SELECT 'u' || x, {}, NULL, 'LONG', {}, "
      "CASE WHEN x % 5 = 0 THEN 'CLOSED' ELSE 'OPEN' END, 1000 + x / 2, "
      "CASE WHEN x % 5 = 0 THEN 9 END, 1, 1 FROM n",
      pair, usdt));
  // Reduces an answer to its ids, which here equal x as the table starts out empty.
  auto ids = [&](const json& args) {
    std::vector<int64_t> out;
    for (const auto& p : ok("list_positions", args)) out.push_back(p["id"].get<int64_t>());
    return out;
  };
  // The limit is forced into 1 to 1000 instead of being refused: 0 and -4 give one row and 5000
  // gives a thousand. A missing or null limit means 200.
  EXPECT_EQ(ids({{"limit", 0}}).size(), 1u);
  EXPECT_EQ(ids({{"limit", -4}}).size(), 1u);
  EXPECT_EQ(ids({{"limit", 5000}}).size(), 1000u);
  EXPECT_EQ(ids(json::object()).size(), 200u);
  EXPECT_EQ(ids({{"limit", nullptr}, {"offset", nullptr}, {"status", nullptr}}).size(), 200u);
  // Opened at 1000 + x/2: x = 1004 and 1005 share the newest moment, the higher id first.
  EXPECT_THAT(ids({{"limit", 4}}), ElementsAre(1005, 1004, 1003, 1002));
  // A negative offset counts as 0.
  EXPECT_EQ(ids({{"limit", 4}, {"offset", -3}}), ids({{"limit", 4}}));
  EXPECT_THAT(ids({{"limit", 3}, {"offset", 2}}), ElementsAre(1003, 1002, 1001));
  EXPECT_THAT(ids({{"status", "Closed"}, {"limit", 3}}), ElementsAre(1005, 1000, 995));
  // One status with ties: 1003 and 1002 share a moment; 1000, closed, is passed over.
  EXPECT_THAT(ids({{"status", "Open"}, {"limit", 4}, {"offset", 1}}), ElementsAre(1003, 1002, 1001, 999));
  EXPECT_THAT(ids({{"status", {{"Closed", nullptr}}}, {"limit", 1}}), ElementsAre(1005));
  EXPECT_EQ(ids({{"status", "Liquidated"}}).size(), 0u);
  EXPECT_EQ(failure("list_positions", {{"status", "closed"}}),
            "invalid args `status` for command `list_positions`: unknown variant `closed`, expected one of `Open`, "
            "`Closed`, `Liquidated`");
}

TEST_F(Futures, LiquidationThroughTheCommand) {
  // Fixes the clock far away from the fill times, so the closed_at of 2000 checked below can only
  // have come from the last fill.
  set_test_clock(1'700'000'000'000);
  const int64_t p = create(new_position());
  EXPECT_EQ(failure("mark_liquidated", {{"id", p}, {"liquidated", true}}),
            "validation: validation error: this position has no fills yet, so there is nothing to liquidate");
  add_fill(p, "Open", 1000, "1", "100");
  add_fill(p, "Close", 2000, "1", "40");
  // The ledger before marking. Liquidation is a matter of status: the loss of 60 was already
  // booked by the closing fill and must not be booked again.
  const std::string rows = text("SELECT group_concat(delta) FROM ledger_entries");
  EXPECT_EQ(ok("mark_liquidated", {{"id", p}, {"liquidated", true}}), nullptr);
  ojson got = ok("get_position", {{"id", p}});
  EXPECT_EQ(got["status"], "Liquidated");
  EXPECT_EQ(got["closed_at"], 2000);
  EXPECT_EQ(got["realized_pnl"], "-60");
  EXPECT_EQ(text("SELECT group_concat(delta) FROM ledger_entries"), rows);
  // Taking the mark off brings back the status that the fills themselves give, which is Closed and
  // not Open.
  EXPECT_EQ(ok("mark_liquidated", {{"id", p}, {"liquidated", false}}), nullptr);
  EXPECT_EQ(ok("get_position", {{"id", p}})["status"], "Closed");
}

TEST_F(Futures, ValuePositionMeasuresTheOpenQuantityFromTheEntryAverage) {
  const int64_t longp = create(new_position("Long"));
  add_fill(longp, "Open", 1000, "2", "100");
  const int64_t shortp = create(new_position("Short"));
  add_fill(shortp, "Open", 1000, "2", "100");
  // OPEN 1 at 100, CLOSE 1 at 120, OPEN 1 at 200: one open, measured from 150 (not from 200).
  const int64_t mixed = create(new_position("Long"));
  add_fill(mixed, "Open", 1000, "1", "100");
  add_fill(mixed, "Close", 2000, "1", "120");
  add_fill(mixed, "Open", 3000, "1", "200");
  const int64_t closed = create(new_position("Long"));
  add_fill(closed, "Open", 1000, "1", "100");
  add_fill(closed, "Close", 2000, "1", "120");
  const int64_t empty = create(new_position("Short"));

  // Gives a question mark when the answer is not an object, so a refused command fails the
  // comparison instead of throwing.
  auto value = [&](int64_t id, const std::string& mark) {
    const ojson v = ok("value_position", {{"id", id}, {"markPrice", mark}});
    return v.is_object() ? v["unrealized_pnl"].get<std::string>() : std::string("?");
  };
  // The mark comes back without its trailing zeros, and 2 times (110 - 100) gives 20. The short
  // below has the same figures with the sign turned round.
  EXPECT_EQ(ok("value_position", {{"id", longp}, {"markPrice", "110.00"}}),
            ojson({{"position_id", longp}, {"mark_price", "110"}, {"unrealized_pnl", "20"},
                   {"settle_symbol", "USDT"}}));
  EXPECT_EQ(value(shortp, "110"), "-20");
  EXPECT_EQ(value(mixed, "210"), "60");
  EXPECT_EQ(value(mixed, "210.50"), "60.5");
  // With nothing open the result is 0 whatever the mark, both after a full close and for a
  // position that never had a fill.
  EXPECT_EQ(value(closed, "1"), "0");
  EXPECT_EQ(value(empty, "99"), "0");

  // The mark price is refused before the position is looked at.
  for (const char* bad : {"0", "-1"}) {
    EXPECT_EQ(failure("value_position", {{"id", 999}, {"markPrice", bad}}),
              "validation: validation error: mark price must be > 0");
  }
  EXPECT_THAT(failure("value_position", {{"id", 999}, {"markPrice", "abc"}}),
              ::testing::StartsWith("validation: validation error: invalid decimal 'abc'"));
  EXPECT_EQ(failure("value_position", {{"id", 999}, {"markPrice", "1"}}), "not_found: not found: futures position 999");
  // A result beyond the decimal range is refused, not wrapped.
  EXPECT_EQ(failure("value_position", {{"id", longp}, {"markPrice", "79228162514264337593543950335"}}),
            "validation: validation error: decimal overflow while summing");
  (void)state_.close();
  EXPECT_EQ(failure("value_position", {{"id", longp}, {"markPrice", "0"}}),
            "bad_password: database is locked or the password is wrong");
}

TEST_F(Futures, SimilarPositionsAreOpenLookAlikesWithinADay) {
  constexpr int64_t T = 10'000'000'000;
  constexpr int64_t kDay = 86'400'000;
  const int64_t other_venue = make_venue("Kraken");
  // Creates a position that can differ in direction, venue and opening time; no venue is sent as
  // an explicit null.
  auto make = [&](const std::string& dir, std::optional<int64_t> v, int64_t at) {
    json p = new_position(dir, at);
    p["exchange_id"] = v ? json(*v) : json(nullptr);
    return create(p);
  };
  // The first two sit exactly on the edges of the window, one day either side of T, and count. The
  // next two are one millisecond further out and do not.
  const int64_t early = make("Long", venue, T - kDay);
  const int64_t late = make("Long", venue, T + kDay);
  make("Long", venue, T + kDay + 1);
  make("Long", venue, T - kDay - 1);
  const int64_t elsewhere = make("Long", other_venue, T);
  const int64_t nowhere = make("Long", std::nullopt, T);
  // From here to the last create, each position except same misses on one point: direction, status
  // or pair.
  make("Short", venue, T);
  const int64_t same = make("Long", venue, T);
  const int64_t closed = make("Long", venue, T);
  // Both fills carry the same moment, so it is their id order that puts the opening before the
  // close.
  add_fill(closed, "Open", T, "1", "1");
  add_fill(closed, "Close", T, "1", "1");
  const int64_t liquidated = make("Long", venue, T);
  exec(fmt::format("UPDATE futures_positions SET status = 'LIQUIDATED', closed_at = 1 WHERE id = {}", liquidated));
  const int64_t other_pair = make_pair(bnb, usdt);
  json elsewhere_pair = new_position("Long", T);
  elsewhere_pair["pair_id"] = other_pair;
  create(elsewhere_pair);

  // Asks for look-alikes of a long at T and returns their ids in the order sent. The second
  // argument names a position being edited, which must not be reported as its own double; null
  // means a new one.
  auto similar = [&](std::optional<int64_t> v, json editing = nullptr) {
    json p = new_position("Long", T);
    p["exchange_id"] = v ? json(*v) : json(nullptr);
    // Nothing else of the record is used or checked.
    p["leverage"] = "not a number";
    p["margin_mode"] = "whatever";
    p["settle_asset_id"] = 999;
    std::vector<int64_t> out;
    for (const auto& x : ok("similar_positions", {{"position", p}, {"editing", editing}})) {
      out.push_back(x["id"].get<int64_t>());
    }
    return out;
  };
  // A named venue matches that venue alone, so even the position without a venue is left out.
  // Without a venue in the question, all venues match, as the next line shows; at the shared time
  // T the higher ids lead.
  EXPECT_THAT(similar(venue), ElementsAre(late, same, early));
  EXPECT_THAT(similar(std::nullopt), ElementsAre(late, same, nowhere, elsewhere, early));
  EXPECT_THAT(similar(other_venue), ElementsAre(elsewhere));
  EXPECT_THAT(similar(venue, same), ElementsAre(late, early));
  // A day after the last moment there is stays the last moment: it does not wrap round.
  constexpr int64_t kLast = std::numeric_limits<int64_t>::max();
  // Within a day of the largest possible moment. If adding a day wrapped to a negative number, the
  // window would be empty and this position would be missed.
  const int64_t at_the_end = make("Long", venue, kLast - 1000);
  std::vector<int64_t> found;
  for (const auto& x : ok("similar_positions", {{"position", new_position("Long", kLast)}})) found.push_back(x["id"]);
  EXPECT_THAT(found, ElementsAre(at_the_end));
  exec(fmt::format("DELETE FROM futures_positions WHERE id = {}", at_the_end));

  // More than 20: the 20 newest, the higher id first among equal opening times.
  std::vector<int64_t> crowd;
  // Opened one millisecond after T, so they rank behind late but ahead of same and early.
  for (int i = 0; i < 22; ++i) crowd.push_back(make("Long", venue, T + 1));
  const auto got = similar(venue);
  ASSERT_EQ(got.size(), 20u);
  EXPECT_EQ(got.front(), late);
  EXPECT_EQ(got[1], crowd.back());
  // Late takes one of the 20 places, leaving 19 for the crowd: its indices 21 down to 3. The three
  // oldest of the crowd, along with same and early, fall off the end.
  EXPECT_EQ(got.back(), crowd[3]);
}

TEST_F(Futures, SizeFromRiskWorksOutTheSizeAndAnswersWhileLocked) {
  (void)state_.close();
  auto plan = [&](json draft) { return ok("size_from_risk", {{"draft", draft}}); };
  // Chosen to come out even. One unit loses 80 - 20 = 60 at the stop and pays 0.001 of 80 + 20 in
  // fees, 60.1 together, so 601 buys 10 units. The notional is then 800, the margin at leverage 2
  // is 400 and the fees are 1. The stop distance is 60 / 80 = 0.75. At leverage 2 liquidation is
  // put at a move of 80 / 2 = 40, which comes before the stop's 60.
  const json base = {{"risk", "601"}, {"entry", "80"}, {"stop", "20"}, {"long", true}, {"fee_rate", "0.001"},
                     {"leverage", "2"}};
  auto with = [&](json change) {
    json d = base;
    d.update(change);
    return d;
  };
  EXPECT_EQ(plan(base), ojson({{"quantity", "10"}, {"notional", "800"}, {"margin", "400"}, {"loss_at_stop", "601"},
                               {"fees", "1"}, {"stop_distance", "0.75"}, {"liquidation_before_stop", true}}));
  // At leverage 1 the liquidation move is the full 80, beyond the stop at 60, so the flag turns
  // false.
  const ojson one = plan(with({{"leverage", "1"}}));
  EXPECT_EQ(one["margin"], "800");
  EXPECT_EQ(one["liquidation_before_stop"], false);

  // 601 / 60 at the decimal type's full precision.
  const ojson no_fee = plan(with({{"fee_rate", nullptr}}));
  EXPECT_EQ(no_fee["quantity"], "10.016666666666666666666666667");
  EXPECT_EQ(no_fee["fees"], nullptr);
  EXPECT_EQ(no_fee["loss_at_stop"], "601.00000000000000000000000002");
  EXPECT_EQ(plan(with({{"fee_rate", "0"}})), no_fee);
  EXPECT_EQ(plan(with({{"fee_rate", " "}})), no_fee);
  json absent = base;
  absent.erase("fee_rate");
  EXPECT_EQ(plan(absent), no_fee);
  // The highest rate accepted. A unit costs 60 + 100 = 160, the quantity is 601 / 160 = 3.75625,
  // and 100 times that is 375.625.
  EXPECT_EQ(plan(with({{"fee_rate", "1"}}))["fees"], "375.625");

  // A stop at exactly entry / leverage counts as reached after the liquidation.
  EXPECT_EQ(plan(with({{"stop", "40"}, {"fee_rate", nullptr}}))["liquidation_before_stop"], true);
  // A blank leverage means none was given: there is no margin to state and no liquidation to come
  // first. A leverage of 0, in contrast, is refused below.
  const ojson unlevered = plan(with({{"leverage", "   "}}));
  EXPECT_EQ(unlevered["margin"], nullptr);
  EXPECT_EQ(unlevered["liquidation_before_stop"], false);
  // The long mirrored: the same 60 between the prices and the same fees give the same 10 units,
  // but the distance is taken from the lower entry, 60 / 20 = 3.
  const ojson shortp = plan(with({{"long", false}, {"entry", "20"}, {"stop", "80"}}));
  EXPECT_EQ(shortp["quantity"], "10");
  EXPECT_EQ(shortp["stop_distance"], "3");

  const std::string v = "validation: validation error: ";
  // Drafts with two faults fix the order of the checks: risk before entry, the stop's side before
  // the fee rate, the fee rate before leverage. In the overflow case the quantity, risk divided by
  // 1, still fits; multiplying it by the entry of 2 does not.
  const std::vector<std::pair<json, std::string>> refusals{
      {with({{"risk", ""}}), v + "amount is empty"},
      {with({{"risk", "0"}}), v + "the amount you are willing to lose has to be above zero"},
      {with({{"risk", "-5"}, {"entry", "0"}}), v + "the amount you are willing to lose has to be above zero"},
      {with({{"entry", "0"}}), v + "the entry price has to be above zero"},
      {with({{"stop", " 0 "}}), v + "the stop price has to be above zero"},
      {with({{"stop", "80"}}), v + "a long's stop has to be below the entry"},
      {with({{"stop", "81"}, {"fee_rate", "2"}}), v + "a long's stop has to be below the entry"},
      {with({{"long", false}, {"stop", "80"}}), v + "a short's stop has to be above the entry"},
      {with({{"long", false}}), v + "a short's stop has to be above the entry"},
      {with({{"fee_rate", "1.0001"}, {"leverage", "0"}}), v + "the fee rate is a fraction: 0.0005 for 0.05%"},
      {with({{"fee_rate", "-0.0001"}}), v + "the fee rate is a fraction: 0.0005 for 0.05%"},
      {with({{"leverage", "0"}}), v + "leverage has to be above zero"},
      {with({{"risk", "79228162514264337593543950335"}, {"entry", "2"}, {"stop", "1"}, {"fee_rate", nullptr}}),
       v + "the figures are too large to size a position"},
      {with({{"long", "yes"}}),
       "invalid args `draft` for command `size_from_risk`: invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& [draft, text] : refusals) EXPECT_EQ(failure("size_from_risk", {{"draft", draft}}), text) << draft;
  // The second character is a letter o. Just the start is compared, leaving the detail after the
  // colon open.
  EXPECT_THAT(failure("size_from_risk", {{"draft", with({{"entry", "8o"}})}}),
              ::testing::StartsWith(v + "invalid decimal '8o': "));
}

TEST_F(Futures, JournalCommandsAnswerLockedWhileTheStoreIsLocked) {
  (void)state_.close();
  // The arguments below are well formed, so decoding can't fail first, and id 1 names no position
  // here: the lock must be reported ahead of not_found.
  const std::string locked = "bad_password: database is locked or the password is wrong";
  EXPECT_EQ(failure("list_positions", json::object()), locked);
  EXPECT_EQ(failure("get_position", {{"id", 1}}), locked);
  EXPECT_EQ(failure("create_position", {{"position", new_position()}}), locked);
  EXPECT_EQ(failure("list_fills", {{"positionId", 1}}), locked);
  EXPECT_EQ(failure("add_cashflow", {{"cashflow", {{"position_id", 1}, {"kind", "Fee"}, {"occurred_at", 1},
                                                   {"amount", "1"}, {"asset_id", 1}}}}),
            locked);
  EXPECT_EQ(failure("similar_positions", {{"position", new_position()}}), locked);
  EXPECT_EQ(failure("mark_liquidated", {{"id", 1}, {"liquidated", false}}), locked);
}

}  // namespace
