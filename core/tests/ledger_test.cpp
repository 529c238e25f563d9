// Ledger rows and the sums read from them: holdings, balances per venue, first activity,
// available amounts, contract sizes and the venue balance check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "db/ledger.h"
#include "db/sql.h"
#include "helpers.h"
#include "support/journal_fixture.h"

using nlohmann::json;
using trevla::ApiError;
using trevla::Decimal;
using trevla::EntryType;
using trevla::ojson;
using trevla::testing::JournalFixture;

namespace {

// Amounts are written as text and go through the core's own parser, so no expected sum is blurred
// by a binary float.
Decimal dec(const char* s) { return trevla::parse_decimal(s); }

// "SYMBOL=quantity" per holding.
std::vector<std::string> holding_lines(const ojson& list) {
  // The order of the reply is kept, so comparing the lines checks the sorting as well as the sums.
  // Quantities must arrive as JSON strings; get<std::string>() throws on a number.
  std::vector<std::string> out;
  for (const auto& h : list) out.push_back(h["symbol"].get<std::string>() + "=" + h["quantity"].get<std::string>());
  return out;
}

// "venue name or -:SYMBOL=quantity" per balance.
std::vector<std::string> balance_lines(const ojson& list) {
  std::vector<std::string> out;
  for (const auto& b : list) {
    // The null test comes first because get<std::string>() throws on a null name.
    const std::string venue = b["exchange_name"].is_null() ? "-" : b["exchange_name"].get<std::string>();
    out.push_back(venue + ":" + b["asset_symbol"].get<std::string>() + "=" + b["quantity"].get<std::string>());
  }
  return out;
}

// "SYMBOL journal stated difference agrees" per line.
std::vector<std::string> check_lines(const ojson& check) {
  std::vector<std::string> out;
  for (const auto& l : check["lines"]) {
    // The stated amount may be null, which is not the same as a stated "0", so the two print
    // differently. The bool prints as true or false, as in "ETH 3 2.5 -0.5 false".
    out.push_back(fmt::format("{} {} {} {} {}", l["asset_symbol"].get<std::string>(), l["journal"].get<std::string>(),
                              l["stated"].is_null() ? "null" : l["stated"].get<std::string>(),
                              l["difference"].get<std::string>(), l["agrees"].get<bool>()));
  }
  return out;
}

// Fixture that posts rows straight into the ledger, with no trade, transfer or fill recorded
// behind them. The reference ids are therefore free numbers, and several tests give a trade and a
// transfer the same one on purpose.
class Ledger : public JournalFixture {
 protected:
  // The test clock lives outside the fixture. Clearing it in the destructor keeps a fixed time
  // from leaking into the next test, even when an ASSERT leaves the body early.
  ~Ledger() override { trevla::set_test_clock(std::nullopt); }

  void trade_row(int64_t trade, int64_t at, int64_t asset, std::optional<int64_t> venue, const char* delta,
                 EntryType kind) {
    // The lock is declared before the transaction, so on the way out the transaction is destroyed
    // first, while the lock is still held.
    auto g = db().lock();
    trevla::sql::Transaction tx(g);
    // The writer is expected to return 1 on every call, also for the second and third row of a
    // test, so the value is not the new row's id.
    EXPECT_EQ(trevla::insert_trade_ledger_entry(g.handle(), at, asset, venue, dec(delta), kind, trade), 1);
    tx.commit();
  }
  void transfer_row(int64_t transfer, int64_t at, int64_t asset, std::optional<int64_t> venue, const char* delta,
                    EntryType kind) {
    auto g = db().lock();
    trevla::sql::Transaction tx(g);
    EXPECT_EQ(trevla::insert_transfer_ledger_entry(g.handle(), at, asset, venue, dec(delta), kind, transfer), 1);
    tx.commit();
  }
  // Futures rows are written by the position engine with a statement of its own, of this form.
  void fill_row(int64_t fill, int64_t at, int64_t asset, std::optional<int64_t> venue, const char* delta,
                const char* kind) {
    // The delta goes in exactly as given, without dec() and without the writers' canonical form.
    // That is how a test can store text such as "1e5", which the reading side then refuses. No
    // venue becomes SQL NULL.
    exec(fmt::format("INSERT INTO ledger_entries (occurred_at, asset_id, exchange_id, delta, entry_type, ref_table, "
                     "ref_id) VALUES ({}, {}, {}, '{}', '{}', 'futures_fills', {})",
                     at, asset, venue ? std::to_string(*venue) : "NULL", delta, kind, fill));
  }
};

TEST_F(Ledger, WritersStoreCanonicalDeltasAndTheDeleterKeepsToItsTable) {
  const int64_t btc = make_asset("BTC");
  const int64_t venue = make_venue("Binance");
  // Trade 5 and transfer 5 share their number, so a delete that matched on ref_id alone would also
  // take the transfer's row and fail the counts below.
  trade_row(5, 100, btc, venue, "1.500", EntryType::SpotBuyIn);
  trade_row(5, 100, btc, std::nullopt, "-0", EntryType::Fee);
  transfer_row(5, 200, btc, venue, "-0.250", EntryType::TransferOut);
  {
    // From here the writers are called on the locked handle itself, since trade_row and
    // transfer_row take the lock on their own.
    auto g = db().lock();
    trevla::sql::Stmt st(g.handle(),
                         "SELECT occurred_at, asset_id, exchange_id, delta, entry_type, ref_table, ref_id "
                         "FROM ledger_entries ORDER BY id");
    std::vector<std::string> rows;
    while (st.step()) {
      rows.push_back(fmt::format("{} {} {} {} {} {} {}", st.int64(0), st.int64(1),
                                 st.opt_int64(2) ? std::to_string(*st.opt_int64(2)) : "null", st.text(3), st.text(4),
                                 st.text(5), st.int64(6)));
    }
    const std::string b = std::to_string(btc), v = std::to_string(venue);
    // Trailing zeros and the sign of a negative zero are gone from the stored text: "1.500" became
    // 1.5 and "-0" became 0.
    EXPECT_THAT(rows, ::testing::ElementsAre("100 " + b + " " + v + " 1.5 SPOT_BUY_IN spot_trades 5",
                                             "100 " + b + " null 0 FEE spot_trades 5",
                                             "200 " + b + " " + v + " -0.25 TRANSFER_OUT transfers 5"));
    // A kind the writer does not take is refused before anything is written.
    EXPECT_THROW(trevla::insert_trade_ledger_entry(g.handle(), 1, btc, venue, dec("1"), EntryType::TransferIn, 1),
                 ApiError);
    EXPECT_THROW(trevla::insert_transfer_ledger_entry(g.handle(), 1, btc, venue, dec("1"), EntryType::SpotBuyIn, 1),
                 ApiError);
    // An asset that does not exist fails on the table's reference, as a database error.
    try {
      // Fee is a kind this writer accepts, so the call gets past the kind check and it is the
      // insert that fails. Without ADD_FAILURE a call that did not throw would pass unnoticed.
      trevla::insert_trade_ledger_entry(g.handle(), 1, 9999, venue, dec("1"), EntryType::Fee, 1);
      ADD_FAILURE() << "a row for a missing asset was written";
    } catch (const ApiError& e) {
      EXPECT_EQ(e.kind(), ApiError::Kind::database);
    }

    // Replacing a trade's rows: delete and repost in one transaction; the transfer's rows stay.
    trevla::sql::Transaction tx(g);
    // Two rows go, the buy and the fee of trade 5. The count also shows that the refused inserts
    // above left nothing behind under that reference.
    EXPECT_EQ(trevla::delete_ledger_for_ref(g.handle(), "spot_trades", 5), 2);
    trevla::insert_trade_ledger_entry(g.handle(), 300, btc, venue, dec("2"), EntryType::SpotBuyIn, 5);
    tx.commit();
    // A reference with no rows gives 0 and is not an error.
    EXPECT_EQ(trevla::delete_ledger_for_ref(g.handle(), "spot_trades", 77), 0);
    // The reposted row comes after the transfer's because it got a higher id; the moment 300 plays
    // no part in this order.
    EXPECT_EQ(trevla::sql::query_text(g.handle(),
                                      "SELECT group_concat(delta || '@' || ref_table, ' ') FROM "
                                      "(SELECT delta, ref_table FROM ledger_entries ORDER BY id)"),
              "-0.25@transfers 2@spot_trades");
  }
  EXPECT_EQ(trevla::parse_entry_type("FUNDING"), EntryType::Funding);
  try {
    // An unknown name throws instead of falling back to some default kind, and the message repeats
    // the name as it was given.
    trevla::parse_entry_type("BONUS");
    ADD_FAILURE();
  } catch (const ApiError& e) {
    EXPECT_EQ(e.message(), "validation error: unknown EntryType: BONUS");
  }
}

TEST_F(Ledger, HoldingsBalancesAndFirstActivityOverTradesTransfersAndFills) {
  // Before any row exists each command answers with an empty array, not null and not an error.
  for (const char* cmd : {"holdings", "holdings_ever", "balances_by_exchange", "first_activity"}) {
    EXPECT_EQ(ok(cmd), ojson::array()) << cmd;
  }
  // The assets are created in an order that differs from their alphabetical one, so a list sorted
  // by symbol cannot be mistaken for one sorted by id.
  const int64_t usdt = make_asset("USDT");
  const int64_t eth = make_asset("ETH");
  const int64_t btcb = make_asset("BTCB");
  const int64_t btc = make_asset("BTC");
  const int64_t sol = make_asset("SOL");
  const int64_t kraken = make_venue("Kraken");
  const int64_t binance = make_venue("Binance", "WALLET");

  transfer_row(1, 1000, usdt, binance, "50000", EntryType::TransferIn);
  // Spot buy of 1 BTC at Binance with a fee in BTC.
  trade_row(1, 2000, btc, binance, "1", EntryType::SpotBuyIn);
  trade_row(1, 2000, usdt, binance, "-30000", EntryType::SpotBuyOut);
  trade_row(1, 2000, btc, binance, "-0.001", EntryType::Fee);
  // An internal move between venues changes no holding.
  transfer_row(2, 3000, btc, binance, "-0.5", EntryType::TransferOut);
  transfer_row(2, 3000, btc, kraken, "0.5", EntryType::TransferIn);
  // A trade without a venue.
  trade_row(2, 4000, eth, std::nullopt, "2", EntryType::SpotBuyIn);
  trade_row(2, 4000, usdt, std::nullopt, "-6000", EntryType::SpotBuyOut);
  // Bought and wholly sold.
  trade_row(3, 5000, sol, binance, "3", EntryType::SpotBuyIn);
  trade_row(4, 6000, sol, binance, "-3", EntryType::SpotSellOut);
  // More spent than recorded as arriving; recorded last yet happened first.
  trade_row(5, 500, btcb, binance, "-0.25", EntryType::SpotSellOut);
  // A futures fill's result and fee at Kraken.
  fill_row(9, 7000, usdt, kraken, "125.5", "FUTURES_PNL");
  fill_row(9, 7000, usdt, kraken, "-0.5", "FEE");
  // Recorded last, but earlier than BTC's other rows.
  trade_row(6, 1500, btc, kraken, "0", EntryType::Fee);

  // BTC is 1 - 0.001 - 0.5 + 0.5 + 0 = 0.999, and USDT is 50000 - 30000 - 6000 + 125.5 - 0.5 =
  // 14125. SOL nets to zero and is left out, while the negative BTCB stays in. The list runs by
  // symbol.
  ojson holdings = ok("holdings");
  EXPECT_THAT(holding_lines(holdings), ::testing::ElementsAre("BTC=0.999", "BTCB=-0.25", "ETH=2", "USDT=14125"));
  // The last movement is the latest moment among BTC's rows, 3000, although the row written last
  // carries 1500.
  EXPECT_EQ(holdings[0], ojson::parse(fmt::format(R"({{"asset_id":{},"symbol":"BTC","kind":"Crypto",)"
                                                  R"("is_stablecoin":false,"quantity":"0.999",)"
                                                  R"("last_movement_at":3000,"icon":null}})",
                                                  btc)));
  // This list differs only in SOL, which was held once and is shown with 0.
  EXPECT_THAT(holding_lines(ok("holdings_ever")),
              ::testing::ElementsAre("BTC=0.999", "BTCB=-0.25", "ETH=2", "SOL=0", "USDT=14125"));

  // Venue-less first, then venues by id (Kraken was created first), assets by id within.
  ojson balances = ok("balances_by_exchange");
  // Each sum covers one asset at one venue: Binance has 50000 - 30000 = 20000 USDT and 1 - 0.001 -
  // 0.5 = 0.499 BTC, Kraken 125.5 - 0.5 = 125 USDT. SOL at Binance nets to zero and gets no line.
  EXPECT_THAT(balance_lines(balances), ::testing::ElementsAre("-:USDT=-6000", "-:ETH=2", "Kraken:USDT=125",
                                                              "Kraken:BTC=0.5", "Binance:USDT=20000",
                                                              "Binance:BTCB=-0.25", "Binance:BTC=0.499"));
  EXPECT_EQ(balances[0]["exchange_id"], nullptr);
  EXPECT_EQ(balances[0]["exchange_kind"], nullptr);
  // Index 4 is the first Binance line, after two without a venue and two of Kraken. Its venue kind
  // comes back as given to make_venue.
  EXPECT_EQ(balances[4], ojson::parse(fmt::format(R"({{"exchange_id":{},"exchange_name":"Binance",)"
                                                  R"("exchange_kind":"WALLET","asset_id":{},"asset_symbol":"USDT",)"
                                                  R"("quantity":"20000"}})",
                                                  binance, usdt)));

  ojson first = ok("first_activity");
  std::vector<std::string> moments;
  for (const auto& m : first) moments.push_back(m["symbol"].get<std::string>() + "@" + m["first_at"].dump());
  // The moment is the earliest one, not that of the first row written. BTC's 1500 comes from a row
  // with a delta of 0, so an empty fee still counts as activity, and SOL is listed although it was
  // sold off.
  EXPECT_THAT(moments, ::testing::ElementsAre("BTC@1500", "BTCB@500", "ETH@4000", "SOL@5000", "USDT@1000"));
}

TEST_F(Ledger, SumsFailOnUnreadableRowsAndOverflow) {
  const int64_t btc = make_asset("BTC");
  // Either row can be read by itself; it is adding the second that leaves the range. The failure
  // must surface as an error, not as a wrapped or clipped total.
  fill_row(1, 1, btc, std::nullopt, "79228162514264337593543950335", "FUTURES_PNL");
  fill_row(2, 2, btc, std::nullopt, "79228162514264337593543950335", "FUTURES_PNL");
  for (const char* cmd : {"holdings", "balances_by_exchange"}) {
    EXPECT_EQ(err(cmd)["message"], "validation error: decimal overflow while summing") << cmd;
  }
  // The moment 10 lies after both rows, so both enter the sum here too.
  EXPECT_EQ(err("available_for_asset", {{"assetId", btc}, {"at", 10}})["message"],
            "validation error: decimal overflow while summing");

  // The large rows are removed first, or their overflow would hide the error the next row is meant
  // to cause.
  exec("DELETE FROM ledger_entries");
  // Exponent notation is refused, not read as 100000. One such row makes the whole command fail;
  // it is not skipped.
  fill_row(3, 1, btc, std::nullopt, "1e5", "FUTURES_PNL");
  for (const char* cmd : {"holdings", "holdings_ever", "balances_by_exchange"}) {
    ojson e = err(cmd);
    EXPECT_EQ(e["kind"], "validation") << cmd;
    EXPECT_THAT(e["message"].get<std::string>(), ::testing::StartsWith("validation error: invalid decimal '1e5'"));
  }

  exec("DELETE FROM ledger_entries");
  fill_row(4, 1, btc, std::nullopt, "1", "FUTURES_PNL");
  exec(fmt::format("PRAGMA ignore_check_constraints = ON; UPDATE assets SET kind = 'TOKEN' WHERE id = {}; "
                   "PRAGMA ignore_check_constraints = OFF;",
                   btc));
  EXPECT_EQ(err("holdings")["message"], "validation error: unknown AssetKind: TOKEN");
  EXPECT_EQ(err("list_assets", {{"includeArchived", true}})["message"], "validation error: unknown AssetKind: TOKEN");
}

// Checks what was on hand at a given moment, per asset and venue, with the option to leave out one
// trade that is being edited.
TEST_F(Ledger, AvailableAmountsAtAMoment) {
  const int64_t usdt = make_asset("USDT");  // the quote has the lower id
  const int64_t btc = make_asset("BTC");
  const int64_t pair = make_pair(btc, usdt);
  const int64_t kraken = make_venue("Kraken");
  const int64_t binance = make_venue("Binance");
  const int64_t gone = make_venue("Gone");

  trade_row(7, 1000, btc, binance, "1.5", EntryType::SpotBuyIn);
  trade_row(7, 1000, usdt, binance, "-100", EntryType::SpotBuyOut);
  trade_row(7, 1000, btc, binance, "-0.25", EntryType::Fee);
  transfer_row(7, 1000, btc, kraken, "2", EntryType::TransferIn);  // same numeric id, another table
  transfer_row(8, 1500, usdt, kraken, "5", EntryType::TransferIn);
  transfer_row(8, 1500, usdt, kraken, "-5", EntryType::TransferOut);  // nets to zero: no line
  transfer_row(9, 2000, usdt, gone, "40", EntryType::TransferIn);
  transfer_row(10, 2001, btc, binance, "10", EntryType::TransferIn);  // one ms too late
  // Transfer 9 now counts as having no venue, so its 40 joins the 1 of the next row and makes 41.
  exec(fmt::format("DELETE FROM exchanges WHERE id = {}", gone));     // its rows lose their venue
  transfer_row(11, 2000, usdt, std::nullopt, "1", EntryType::TransferIn);

  // Without a trade to edit, the argument is sent as an explicit null, not left out.
  auto lines = [&](std::optional<int64_t> editing) {
    json args = {{"pairId", pair}, {"at", 2000}};
    args["editing"] = editing ? json(*editing) : json(nullptr);
    return balance_lines(ok("available_for_pair", args));
  };
  // The moment is inclusive: rows at 2000 count and the one at 2001 does not. Binance has 1.5 -
  // 0.25 = 1.25 BTC. Lines run by asset id first and by venue within, so USDT leads although it is
  // the quote.
  EXPECT_THAT(lines(std::nullopt), ::testing::ElementsAre("-:USDT=41", "Binance:USDT=-100", "Kraken:BTC=2",
                                                          "Binance:BTC=1.25"));
  // Editing trade 7 leaves out its rows at every venue, never the transfer numbered 7.
  EXPECT_THAT(lines(7), ::testing::ElementsAre("-:USDT=41", "Kraken:BTC=2"));
  // One millisecond later the transfer of 10 counts as well: 1.5 - 0.25 + 10 = 11.25.
  EXPECT_THAT(balance_lines(ok("available_for_asset", {{"assetId", btc}, {"at", 2001}})),
              ::testing::ElementsAre("Kraken:BTC=2", "Binance:BTC=11.25"));
  EXPECT_EQ(ok("available_for_asset", {{"assetId", 4242}, {"at", 2001}}), ojson::array());
  // An unknown asset above just has no rows to sum, but an unknown pair is an error, because the
  // pair's own record has to be found first.
  EXPECT_EQ(err("available_for_pair", {{"pairId", 4242}, {"at", 1}}),
            ojson::parse(R"({"args":[],"kind":"database","message":"database error: Query returned no rows"})"));
}

TEST_F(Ledger, ContractSizeThePairsOwnVenueBeforeTheVenueLessOne) {
  const int64_t btc = make_asset("BTC");
  const int64_t pair = make_pair(btc, usd_id());
  const int64_t v3 = make_venue("V3");
  const int64_t v4 = make_venue("V4");
  auto size = [&](std::optional<int64_t> venue) {
    json args = {{"pairId", pair}};
    // Here a missing venue means the argument is left out; the last call of the test sends it as
    // null, and both are accepted.
    if (venue) args["exchangeId"] = *venue;
    return ok("contract_size", args);
  };
  // With no size stored the answer is null, which a caller must tell apart from a number.
  EXPECT_EQ(size(v3), nullptr);
  // The row without a venue has the later learned_at, 5 against 1, so the next check shows that
  // the venue decides and not which size was learned last.
  exec(fmt::format("INSERT INTO contract_sizes (pair_id, exchange_id, size, learned_at) VALUES ({0}, NULL, '0.10', 5), "
                   "({0}, {1}, '0.0001', 1)",
                   pair, v3));
  EXPECT_EQ(size(v3), "0.0001");
  // V4 has no row of its own and falls back to the venue-less one. The text keeps its trailing
  // zero, so it must not pass through a decimal's canonical form.
  EXPECT_EQ(size(v4), "0.10");  // exactly as stored
  EXPECT_EQ(size(std::nullopt), "0.10");
  EXPECT_EQ(ok("contract_size", {{"pairId", 999}, {"exchangeId", nullptr}}), nullptr);
}

TEST_F(Ledger, VenueCheckStoresThePasteAndComparesWithTheJournal) {
  trevla::set_test_clock(1'700'000'000'000);
  const int64_t usdt = make_asset("USDT");
  const int64_t sol = make_asset("SOL");
  const int64_t btc = make_asset("BTC");
  const int64_t eth = make_asset("ETH");
  // Two assets share the symbol EUR, with 10 of one and 5 of the other at the venue. A paste knows
  // only symbols, so the two cannot be told apart there.
  const int64_t eur_crypto = make_asset("EUR");
  const int64_t eur_fiat = make_asset("EUR", "Fiat");
  const int64_t venue = make_venue("Binance");
  const int64_t other = make_venue("Kraken");
  transfer_row(1, 1, usdt, venue, "710.93", EntryType::TransferIn);
  transfer_row(2, 1, sol, venue, "2", EntryType::TransferIn);
  transfer_row(3, 1, btc, venue, "1", EntryType::TransferIn);
  transfer_row(4, 1, btc, venue, "-1", EntryType::TransferOut);  // nets to zero
  transfer_row(5, 1, eth, venue, "3", EntryType::TransferIn);
  transfer_row(6, 1, eth, other, "100", EntryType::TransferIn);  // another venue: not counted
  transfer_row(7, 1, eur_crypto, venue, "10", EntryType::TransferIn);
  transfer_row(8, 1, eur_fiat, venue, "5", EntryType::TransferIn);

  ojson out = ok("check_against_exchange",
                 {{"exchangeId", venue},
                  {"text", "usdt 710.930\r\nSOL Solana 1.688 $250.12\nDOGE 5\nBTC 1,234\n\nXRP\nETH 2.5"}});
  ASSERT_TRUE(out.is_object());
  // The comma makes "1,234" unreadable, which leaves BTC without an amount, so both are reported.
  // XRP has no amount either and lands here, while DOGE has one but matches no asset and is
  // unknown.
  EXPECT_EQ(out["unreadable"], ojson::parse(R"(["1,234", "BTC", "XRP"])"));
  EXPECT_EQ(out["unknown"], ojson::parse(R"(["DOGE"])"));
  EXPECT_EQ(out["check"]["checked_at"], 1'700'000'000'000);
  // Disagreeing lines (and lines with nothing stated) first, then agreeing ones, each by symbol.
  const std::vector<std::string> expected = {"ETH 3 2.5 -0.5 false", "EUR 15 null 0 false", "EUR 15 null 0 false",
                                             "SOL 2 1.688 -0.312 false", "USDT 710.93 710.93 0 true"};
  // The difference is stated minus journal: 2.5 - 3 = -0.5 and 1.688 - 2 = -0.312. Each EUR line
  // shows the joint sum 15. BTC nets to zero with nothing stated, so it has no line, and the 100
  // ETH at the other venue stay out.
  EXPECT_EQ(check_lines(out["check"]), expected);
  // USDT, SOL and ETH are stored; unknown and unreadable words leave no row.
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM exchange_balances"), 3);

  // A later check replaces what it reads and keeps the rest; a stated zero agrees with zero.
  trevla::set_test_clock(1'700'000'000'500);
  // SOL is named twice in different case with the same amount and must end up as one line.
  ojson again = ok("check_against_exchange", {{"exchangeId", venue}, {"text", "BTC 0\nSOL 2\nsol 2.000"}});
  // BTC has a line now because a zero was stated for it, while ETH and USDT keep the amounts of
  // the first paste.
  EXPECT_EQ(check_lines(again["check"]),
            (std::vector<std::string>{"ETH 3 2.5 -0.5 false", "EUR 15 null 0 false", "EUR 15 null 0 false",
                                      "BTC 0 0 0 true", "SOL 2 2 0 true", "USDT 710.93 710.93 0 true"}));
  // Reading the check later, without a paste, must give the same result as the reply to the paste.
  EXPECT_EQ(ok("exchange_check", {{"exchangeId", venue}}), again["check"]);
  EXPECT_EQ(again["check"]["checked_at"], 1'700'000'000'500);
  // ojson keeps members in the order they were written, so these lists pin the order of the keys
  // and not just their presence.
  std::vector<std::string> keys;
  for (const auto& [k, _] : again.items()) keys.push_back(k);
  EXPECT_THAT(keys, ::testing::ElementsAre("check", "unreadable", "unknown"));
  keys.clear();
  for (const auto& [k, _] : again["check"]["lines"][0].items()) keys.push_back(k);
  EXPECT_THAT(keys, ::testing::ElementsAre("asset_symbol", "journal", "stated", "difference", "agrees"));

  // A waiting coin does not take the amount of a line naming its own coin.
  ojson mended = ok("check_against_exchange", {{"exchangeId", other}, {"text", "BTC\nETH 100\nBTC\nBitcoin 0.5"}});
  // The first BTC is still waiting when "ETH 100" names its own coin, and the second when "Bitcoin
  // 0.5" does. Both end without an amount, and 0.5 is not credited to BTC although Bitcoin is
  // unknown.
  EXPECT_EQ(mended["unreadable"], ojson::parse(R"(["BTC", "BTC"])"));
  EXPECT_EQ(mended["unknown"], ojson::parse(R"(["Bitcoin"])"));
  EXPECT_EQ(check_lines(mended["check"]), std::vector<std::string>{"ETH 100 100 0 true"});
}

TEST_F(Ledger, VenueCheckOfAnUnknownVenue) {
  make_asset("BTC");
  make_asset("ETH");
  // Both lines can be read and both assets exist, so it is storing the amounts for venue 999 that
  // fails. The count of 0 shows that no part of the paste stays behind.
  ojson e = err("check_against_exchange", {{"exchangeId", 999}, {"text", "ETH 1\nBTC 2"}});
  EXPECT_EQ(e["kind"], "database");
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM exchange_balances"), 0);
  // With no amount to store, the missing venue goes unnoticed: the reply is an ordinary empty
  // check whose checked_at is null.
  ojson empty = ok("check_against_exchange", {{"exchangeId", 999}, {"text", "nothing to read here 1,234"}});
  EXPECT_EQ(empty, ojson::parse(R"({"check":{"checked_at":null,"lines":[]},"unreadable":["1,234","nothing"],"unknown":[]})"));
  EXPECT_EQ(ok("exchange_check", {{"exchangeId", 999}}), ojson::parse(R"({"checked_at":null,"lines":[]})"));
}

}  // namespace
