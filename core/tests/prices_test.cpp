// Stored prices and rates, the price lookup, pair prices, the valuation, daily snapshots, the
// value history and the allocation history.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "db/prices.h"
#include "db/snapshots.h"
#include "db/sql.h"
#include "helpers.h"
#include "repo/prices.h"
#include "support/expect_api_error.h"
#include "support/journal_fixture.h"

using nlohmann::json;
using trevla::ojson;
using trevla::test::api_failure;

namespace {

// One day in milliseconds, the unit of the moments in these tests.
constexpr int64_t kDay = 86'400'000;
// 2024-03-10 12:00:00 UTC.
constexpr int64_t kNoon = 1'710'072'000'000;

// Holds a journal with its clock pinned at kNoon and helpers that write rows directly in SQL.
// Direct rows go round the checks of the commands, so a test can store a price such as "abc" and
// see how the readers take it. Texts are pasted into the statements as they are, so they must not
// hold a single quote.
class Prices : public trevla::testing::JournalFixture {
 protected:
  Prices() { trevla::set_test_clock(kNoon); }
  // The pinned clock is set through a free function, not held by the fixture, so without this
  // reset it would stay at kNoon for tests that run later in the same process.
  ~Prices() override { trevla::set_test_clock(std::nullopt); }

  // An asset written directly, so the id, the flags and a missing peg can be chosen.
  int64_t asset(const std::string& symbol, const std::string& kind = "CRYPTO", bool stablecoin = false,
                std::optional<int64_t> peg = std::nullopt, std::optional<int64_t> id = std::nullopt) {
    // Without a given id the column gets NULL and SQLite chooses the id. The uuid is made from
    // symbol and kind.
    exec(fmt::format(
        "INSERT INTO assets (id, uuid, symbol, kind, is_stablecoin, pegged_to_id, created_at) "
        "VALUES ({}, 'u-{}-{}', '{}', '{}', {}, {}, 1)",
        id ? std::to_string(*id) : "NULL", symbol, kind, symbol, kind, stablecoin ? 1 : 0,
        peg ? std::to_string(*peg) : "NULL"));
    // The id is looked up by symbol and kind, so a test should use each such pair only once.
    return query_int(fmt::format("SELECT id FROM assets WHERE symbol = '{}' AND kind = '{}'", symbol, kind));
  }
  // A ledger row as the record writers store it.
  void ledger(int64_t at, int64_t asset_id, const std::string& delta) {
    // The sign of the delta chooses the entry type; "0" has no minus sign and is stored as a buy.
    // `ref_` grows with each row, so each row refers to a trade number of its own.
    exec(fmt::format(
        "INSERT INTO ledger_entries (occurred_at, asset_id, exchange_id, delta, entry_type, ref_table, ref_id) "
        "VALUES ({}, {}, NULL, '{}', '{}', 'spot_trades', {})",
        at, asset_id, delta, delta.starts_with('-') ? "SPOT_SELL_OUT" : "SPOT_BUY_IN", ++ref_));
  }
  // The price is stored exactly as given, without the checks and the canonical form of
  // insert_price_point.
  void point(int64_t asset_id, int64_t quote, int64_t ts, const std::string& price,
             const std::string& source = "manual") {
    exec(fmt::format("INSERT INTO price_points (asset_id, quote_asset_id, ts, price, source) VALUES ({}, {}, {}, '{}', '{}')",
                     asset_id, quote, ts, price, source));
  }
  // One unit of `base` is worth `value` units of `quote` on that day.
  void rate(int64_t base, int64_t quote, const std::string& day, const std::string& value) {
    exec(fmt::format("INSERT INTO fiat_rates (base_asset_id, quote_asset_id, rate_date, rate, fetched_at) "
                     "VALUES ({}, {}, '{}', '{}', 1)",
                     base, quote, day, value));
  }
  // Takes the lock for this one read. Tests that already hold `g` query through its handle
  // instead.
  std::string text(const std::string& sql) {
    auto g = db().lock();
    return trevla::sql::query_text(g.handle(), sql);
  }

  int64_t ref_ = 0;
};

// "price source ts quoted_in peg" or "none".
std::string describe(const std::optional<trevla::PriceAt>& p) {
  // One line of text lets a table of cases compare all the fields of a price at once. A dash
  // stands for an absent moment or quote and for a price that rests on no peg.
  if (!p) return "none";
  return fmt::format("{} {} {} {} {}", p->price.to_string(), p->source, p->ts ? std::to_string(*p->ts) : "-",
                     p->quoted_in.value_or("-"), p->assumed_peg ? "peg" : "-");
}

// ---- price_at and the fiat-rate lookups

TEST_F(Prices, PriceAtFollowsItsStepsInOrder) {
  const int64_t usd = usd_id();
  const int64_t btc = asset("BTC");
  const int64_t eur = asset("EUR", "FIAT");
  const int64_t usdc = asset("USDC", "CRYPTO", true, usd);
  const int64_t naked = asset("NAKED", "CRYPTO", true);  // a stablecoin with no peg currency
  const int64_t eurt = asset("EURT", "CRYPTO", true, eur);
  // The points and rates are laid out so that each step of price_at has a case that reaches it:
  // identity, stored point, fiat rate, peg, none.
  point(btc, usd, 1000, "100", "derived");
  point(btc, usd, 3000, "300");
  point(btc, usd, 5000, "500", "derived");
  point(btc, usd, 5000, "501", "manual");  // written last at the same moment: it is the one chosen
  exec(fmt::format("UPDATE price_points SET quoted_in = 'USDT' WHERE asset_id = {} AND ts = 1000", btc));
  rate(usd, eur, "2024-01-01", "0.5");
  rate(usd, eur, "2024-01-02", "0.8");
  point(eur, usd, 9000, "1.1");

  // Expected values follow the rate of 0.8 euros per dollar from the later day. EUR in USD is 1 /
  // 0.8 = 1.25, USDC in EUR is 1 × 0.8, and EURT in USD takes the 1.25 of the euro it is pegged
  // to. A stored point must lie at or before the moment: at 8999 the euro still has its rate, at
  // 9000 the point of 1.1.
  struct Case {
    int64_t asset, quote, moment;
    const char* want;
  } cases[] = {
      {999'999, 999'999, 42, "1 identity 42 - -"},  // no such asset, and no read
      {btc, usd, 2999, "100 derived 1000 USDT -"},  // the point 1 ms later is ignored
      {btc, usd, 3000, "300 manual 3000 - -"},
      {btc, usd, 999, "none"},                      // before every point
      {btc, usd, 7000, "501 manual 5000 - -"},
      {btc, eur, 7000, "none"},                     // no point in EUR and no rate for a coin
      {eur, usd, 8999, "1.25 exchangerate - - -"},  // 1 / 0.8, whatever the moment
      {eur, usd, 0, "1.25 exchangerate - - -"},
      {eur, usd, 9000, "1.1 manual 9000 - -"},      // a stored point beats the rate
      {usd, eur, 1, "0.8 exchangerate - - -"},
      {usdc, usd, 1, "1 peg - - peg"},
      {usdc, eur, 1, "0.8 peg - - peg"},
      {eurt, usd, 1, "1.25 peg - - peg"},
      {naked, usd, 1, "none"},
  };
  // The lock is held for all the cases, since price_at works under its caller's lock.
  auto g = db().lock();
  for (const auto& c : cases) {
    EXPECT_EQ(describe(trevla::price_at(g, c.asset, c.quote, c.moment)), c.want)
        << c.asset << " in " << c.quote << " at " << c.moment;
  }
}

TEST_F(Prices, PriceAtErrors) {
  const int64_t usd = usd_id();
  const int64_t bad = asset("BAD");
  // The helper stores a text that record_price would refuse, so the failure comes when the price
  // is read.
  point(bad, usd, 10, "abc");
  auto g = db().lock();
  EXPECT_EQ(api_failure([&] { trevla::price_at(g, bad, usd, 20); }),
            "validation: validation error: invalid decimal 'abc': Invalid decimal: unknown character");
  // The same unknown id succeeds in the case table above, where asset and quote are equal and
  // nothing is read. Here the asset itself has to be looked up.
  EXPECT_EQ(api_failure([&] { trevla::price_at(g, 999'999, usd, 20); }),
            "database: database error: Query returned no rows");
}

TEST_F(Prices, LatestFiatRate) {
  const int64_t usd = usd_id();
  const int64_t eur = asset("EUR", "FIAT");
  const int64_t chf = asset("CHF", "FIAT");
  const int64_t gbp = asset("GBP", "FIAT");
  const int64_t jpy = asset("JPY", "FIAT");
  rate(usd, eur, "2024-01-02", "0.9");
  rate(eur, usd, "2024-01-05", "2");  // the direction asked for wins over a later reverse row
  // Only the reverse direction is stored for CHF, with two days, so the answer shows both that the
  // later day counts and that its rate is inverted.
  rate(chf, usd, "2024-01-01", "4");
  rate(chf, usd, "2024-01-03", "1.25");
  rate(usd, jpy, "2024-01-01", "x");
  auto g = db().lock();
  // Hides the fixture's text(), which would take the lock that is already held here.
  auto text = [&](int64_t b, int64_t q) {
    auto r = trevla::latest_fiat_rate(g, b, q);
    return r ? r->to_string() : "none";
  };
  // A currency in itself is 1, with no row needed.
  EXPECT_EQ(text(usd, usd), "1");
  EXPECT_EQ(text(usd, eur), "0.9");
  EXPECT_EQ(text(eur, usd), "2");
  EXPECT_EQ(text(usd, chf), "0.8");  // 1 / the latest day's reverse rate
  EXPECT_EQ(text(usd, gbp), "none");
  // A rate that cannot be read is an error. It is not treated like an absent rate, which gives
  // none.
  EXPECT_EQ(api_failure([&] { trevla::latest_fiat_rate(g, usd, jpy); }),
            "validation: validation error: invalid decimal 'x': Invalid decimal: unknown character");
  // The date is the latest of either direction. For USD to EUR it is that of the reverse row,
  // January 5, while the rate returned above comes from the row of January 2.
  EXPECT_EQ(trevla::latest_rate_date(g, usd, eur), "2024-01-05");
  EXPECT_EQ(trevla::latest_rate_date(g, chf, usd), "2024-01-03");
  EXPECT_EQ(trevla::latest_rate_date(g, usd, gbp), std::nullopt);
}

// ---- the price-point writer

TEST_F(Prices, WriterStoresCanonicalTextAndRefusesBadPrices) {
  const int64_t usd = usd_id();
  const int64_t btc = asset("BTC");
  // The spaces are cut and the last zero is dropped before the price is stored, and the source is
  // "manual".
  EXPECT_EQ(ok("record_price", {{"assetId", btc}, {"quoteAssetId", usd}, {"ts", 5}, {"price", " 2.50 "}}), nullptr);
  EXPECT_EQ(text("SELECT price || ' ' || source || ' ' || ts FROM price_points"), "2.5 manual 5");

  // Zero and negative prices are numbers but are refused as prices; an empty text and a text that
  // is no number each have a message of their own.
  const std::pair<const char*, const char*> refused[] = {
      {"0", "validation error: price must be > 0"},
      {"-1", "validation error: price must be > 0"},
      {"", "validation error: amount is empty"},
      {"abc", "validation error: invalid decimal 'abc': Invalid decimal: unknown character"},
  };
  for (const auto& [price, message] : refused) {
    const ojson e = err("record_price", {{"assetId", btc}, {"quoteAssetId", usd}, {"ts", 6}, {"price", price}});
    EXPECT_EQ(e["message"], message) << price;
  }
  // Still the one row from before the loop: a refused price writes nothing.
  EXPECT_EQ(query_int("SELECT count(*) FROM price_points"), 1);
  // The price is valid here, so the unknown asset is only noticed by the database, and the kind is
  // not that of a validation error.
  const ojson unknown = err("record_price", {{"assetId", 999'999}, {"quoteAssetId", usd}, {"ts", 6}, {"price", "1"}});
  EXPECT_EQ(unknown["kind"], "database");
}

TEST_F(Prices, WriterUpsertsOnAssetQuoteMomentAndSource) {
  const int64_t usd = usd_id();
  const int64_t btc = asset("BTC");
  auto g = db().lock();  // the writer runs under its caller's lock and takes none itself
  sqlite3* h = g.handle();
  // The return value is the number of rows written, and an update counts as 1 too.
  EXPECT_EQ(trevla::insert_price_point(h, btc, usd, 100, "10", "coingecko", "USDT"), 1);
  const int64_t id = trevla::sql::query_int64(h, "SELECT id FROM price_points");
  // Same asset, quote, moment and source: the row keeps its id and takes the new price. The quote
  // coin is overwritten as well, so USDT becomes null rather than staying from the first write.
  EXPECT_EQ(trevla::insert_price_point(h, btc, usd, 100, "11.0", "coingecko", std::nullopt), 1);
  EXPECT_EQ(trevla::sql::query_text(h, "SELECT id || ' ' || price || ' ' || ifnull(quoted_in, 'null') FROM price_points"),
            fmt::format("{} 11 null", id));
  // Another source at the same moment is a row of its own.
  trevla::insert_price_point(h, btc, usd, 100, "12", "manual", std::nullopt);
  trevla::insert_price_point(h, btc, usd, 100, "13", "derived", std::nullopt);
  // One row for each source: coingecko, manual and derived.
  EXPECT_EQ(trevla::sql::query_int64(h, "SELECT count(*) FROM price_points"), 3);
}

TEST_F(Prices, WriterLeavesTheTransactionToItsCaller) {
  const int64_t usd = usd_id();
  const int64_t btc = asset("BTC");
  auto g = db().lock();
  sqlite3* h = g.handle();
  {
    // Nothing commits this transaction, so the end of the block rolls it back.
    trevla::sql::Transaction tx(g);
    EXPECT_EQ(trevla::insert_price_point(h, btc, usd, 1, "10", "derived", std::nullopt), 1);
    // The failed insert does not end the transaction by itself; the first point is still pending
    // in it until the block ends.
    EXPECT_EQ(api_failure([&] { trevla::insert_price_point(h, 999'999, usd, 1, "10", "derived", std::nullopt); }),
              "database: database error: FOREIGN KEY constraint failed");
    // The caller rolls back: the first point goes too.
  }
  // A count of 1 would mean that the writer had committed on its own.
  EXPECT_EQ(trevla::sql::query_int64(h, "SELECT count(*) FROM price_points"), 0);
}

TEST_F(Prices, TypedPriceAndRate) {
  const int64_t usd = usd_id();
  const int64_t btc = asset("BTC");
  const int64_t eur = asset("EUR", "FIAT");
  EXPECT_EQ(ok("record_manual_price", {{"assetId", btc}, {"price", "65000.00"}}), nullptr);
  // The command takes no quote and no moment: it fills in USD and the time of the clock.
  EXPECT_EQ(text("SELECT quote_asset_id || ' ' || ts || ' ' || price || ' ' || source FROM price_points"),
            fmt::format("{} {} 65000 manual", usd, kNoon));

  EXPECT_EQ(ok("record_manual_fiat_rate", {{"quoteAssetId", eur}, {"rate", "0.90"}}), nullptr);
  // One hour later is still March 10 in UTC, so the second rate falls on the same day as the
  // first.
  trevla::set_test_clock(kNoon + 3600'000);
  EXPECT_EQ(ok("record_manual_fiat_rate", {{"quoteAssetId", eur}, {"rate", "0.92"}}), nullptr);
  // A count of 1 shows that the second rate replaced the first. Only the moment of fetching tells
  // that the row was written an hour later.
  EXPECT_EQ(text("SELECT count(*) || ' ' || base_asset_id || ' ' || rate_date || ' ' || rate || ' ' || fetched_at "
                 "FROM fiat_rates"),
            fmt::format("1 {} 2024-03-10 0.92 {}", usd, kNoon + 3600'000));

  // USD is refused before its rate text is read.
  EXPECT_EQ(err("record_manual_fiat_rate", {{"quoteAssetId", usd}, {"rate", "abc"}})["message"],
            "validation error: USD to USD is always one");
  EXPECT_EQ(err("record_manual_fiat_rate", {{"quoteAssetId", eur}, {"rate", "0"}})["message"],
            "validation error: rate must be > 0");
  // USD is looked up by its symbol when a price is typed, so without that row the command has no
  // quote to store.
  exec("DELETE FROM assets WHERE symbol = 'USD'");
  EXPECT_EQ(err("record_manual_price", {{"assetId", btc}, {"price", "1"}})["message"],
            "not found: USD is not defined as an asset");
}

// ---- pair_price

TEST_F(Prices, PairPrice) {
  const int64_t usd = usd_id();
  const int64_t btc = asset("BTC");
  const int64_t eth = asset("ETH");
  const int64_t eur = asset("EUR", "FIAT");
  const int64_t usdc = asset("USDC", "CRYPTO", true, usd);
  const int64_t eurt = asset("EURT", "CRYPTO", true, eur);
  const int64_t big = asset("BIG");
  const int64_t dust = asset("DUST");
  // This one rate gives both directions: 0.8 euros per dollar and 1.25 dollars per euro.
  rate(usd, eur, "2024-03-01", "0.8");
  point(btc, usd, kNoon - 3600'000, "60000", "derived");
  point(eth, usd, kNoon - 7200'000, "3000");
  // This is 2 to the power of 96 minus 1, the largest value that a 96-bit decimal holds. Divided
  // by the tiny price below, it leaves the range.
  point(big, usd, 1, "79228162514264337593543950335");
  point(dust, usd, 1, "0.0000000000000000000000000001");

  // Creates the pair and asks for its price in one step, so each call needs a base and quote that
  // have no pair yet.
  auto price = [&](int64_t base, int64_t quote) { return ok("pair_price", {{"pairId", make_pair(base, quote)}}); };
  EXPECT_EQ(price(btc, usd), ojson::array({"60000", kNoon - 3600'000}));  // the quote's "now" does not decide
  // 60000 / 3000 = 20. The two prices are one and two hours old, and the older moment is the one
  // reported.
  EXPECT_EQ(price(btc, eth), ojson::array({"20", kNoon - 7200'000}));
  // 60000 dollars at 0.8 euros per dollar is 48000. The rate carries no moment, so that of the BTC
  // price stands alone.
  EXPECT_EQ(price(btc, eur), ojson::array({"48000", kNoon - 3600'000}));
  EXPECT_EQ(price(usdc, eurt), ojson::array({"0.8", nullptr}));  // two pegs, no moment
  // A price that is absent on either side gives null as the whole answer, not an error.
  EXPECT_EQ(price(asset("NOPRICE"), usd), nullptr);
  EXPECT_EQ(price(usd, asset("NOPRICE2")), nullptr);
  EXPECT_EQ(price(big, dust), nullptr);  // the quotient does not fit
  // A pair that does not exist is an error, in contrast to a pair without a price.
  EXPECT_EQ(err("pair_price", {{"pairId", 999'999}})["message"], "database error: Query returned no rows");
}

// ---- valuation

// "SYMBOL quantity price value priced_by" per row.
std::vector<std::string> rows_of(const ojson& v) {
  // Makes each row of a valuation one line of text, so that the values and the order of the rows
  // are checked in one comparison. A JSON null becomes the word null, as in "BTC 2 null null
  // null".
  std::vector<std::string> out;
  for (const auto& r : v["rows"]) {
    auto s = [](const ojson& x) { return x.is_null() ? std::string("null") : x.get<std::string>(); };
    out.push_back(fmt::format("{} {} {} {} {}", r["symbol"].get<std::string>(), s(r["quantity"]), s(r["price"]),
                              s(r["value"]), s(r["priced_by"])));
  }
  return out;
}

TEST_F(Prices, ValuationOfAnEmptyJournal) {
  const int64_t eur = asset("EUR", "FIAT");
  rate(usd_id(), eur, "2024-03-09", "0.9");
  const ojson v = ok("valuation", {{"fiatAssetId", eur}});
  // The keys are read in the order they have in the answer, so a change of order fails here even
  // when the contents are the same.
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"fiat_asset_id", "fiat_symbol", "total", "priced_at", "last_sync",
                                            "unpriced", "assumed_pegs", "rows", "fx_rate", "fx_date"}));
  // With no rows there is no moment of pricing, but the chosen currency still brings its rate and
  // the day of that rate.
  EXPECT_EQ(v, ojson({{"fiat_asset_id", eur}, {"fiat_symbol", "EUR"}, {"total", "0"}, {"priced_at", nullptr},
                      {"last_sync", nullptr}, {"unpriced", ojson::array()}, {"assumed_pegs", false},
                      {"rows", ojson::array()}, {"fx_rate", "0.9"}, {"fx_date", "2024-03-09"}}));
}

TEST_F(Prices, ValuationInUsd) {
  const int64_t usd = usd_id();
  const int64_t btc = asset("BTC");
  const int64_t usdc = asset("USDC", "CRYPTO", true, usd);
  // Three holdings priced in three ways: by a stored point, by identity and by a peg.
  ledger(1, btc, "0.5");
  ledger(2, usd, "50.00");
  ledger(3, usdc, "10");
  point(btc, usd, kNoon - 1000, "60000");
  exec("UPDATE assets SET icon = 'data:image/png;base64,AA==' WHERE symbol = 'BTC'");
  // The setting is stored as text, while the answer gives the moment as a number.
  exec("INSERT INTO app_settings (key, value, updated_at) VALUES ('last_rate_sync', '1700000000000', 1)");

  const ojson v = ok("valuation", {{"fiatAssetId", nullptr}});  // the display currency is USD by default
  // The rows run from the highest value to the lowest: 0.5 × 60000 = 30000, then 50, then 10,
  // which makes the total 30060.
  EXPECT_EQ(rows_of(v), (std::vector<std::string>{"BTC 0.5 60000 30000 manual", "USD 50 1 50 identity",
                                                  "USDC 10 1 10 peg"}));
  EXPECT_EQ(v["total"], "30060");
  // The older of the two known moments, one second before the pinned noon of the USD row. The peg
  // row has none and does not count.
  EXPECT_EQ(v["priced_at"], kNoon - 1000);
  EXPECT_EQ(v["last_sync"], 1'700'000'000'000);
  // One row valued by a peg is enough to set this for the whole answer.
  EXPECT_EQ(v["assumed_pegs"], true);
  // USD against itself needs no conversion, so no rate and no day are given.
  EXPECT_EQ(v["fx_rate"], nullptr);
  EXPECT_EQ(v["fx_date"], nullptr);
  const ojson& b = v["rows"][0];
  std::vector<std::string> keys;
  for (const auto& [k, _] : b.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"asset_id", "symbol", "kind", "quantity", "price", "value", "icon",
                                            "priced_at", "assumed_peg", "priced_by", "quoted_in"}));
  EXPECT_EQ(b["kind"], "Crypto");
  EXPECT_EQ(b["icon"], "data:image/png;base64,AA==");
  EXPECT_EQ(v["rows"][1]["priced_at"], kNoon);  // identity is priced now
  EXPECT_EQ(v["rows"][1]["kind"], "Fiat");
  EXPECT_EQ(v["rows"][2]["priced_at"], nullptr);
  EXPECT_EQ(v["rows"][2]["assumed_peg"], true);
}

TEST_F(Prices, ValuationInAnotherCurrency) {
  const int64_t usd = usd_id();
  const int64_t btc = asset("BTC");
  const int64_t eur = asset("EUR", "FIAT");
  const int64_t gbp = asset("GBP", "FIAT");
  const int64_t chf = asset("CHF", "FIAT");
  ledger(1, btc, "2");
  point(btc, usd, 1, "100");
  // EUR has its rate from the dollar and CHF has it towards the dollar, so the two valuations
  // below use a direct and an inverted rate.
  rate(usd, eur, "2024-03-08", "0.9");
  rate(chf, usd, "2024-03-07", "1.25");

  const ojson in_eur = ok("valuation", {{"fiatAssetId", eur}});
  // 100 dollars × 0.9 = 90 euros each, and 2 × 90 = 180. The row still says manual, the source of
  // the dollar price.
  EXPECT_EQ(rows_of(in_eur), (std::vector<std::string>{"BTC 2 90 180 manual"}));
  EXPECT_EQ(in_eur["fx_rate"], "0.9");
  EXPECT_EQ(in_eur["fx_date"], "2024-03-08");

  const ojson in_chf = ok("valuation", {{"fiatAssetId", chf}});
  // 1 / 1.25 = 0.8, so 80 each and 160 in all. The day reported is that of the inverted row.
  EXPECT_EQ(rows_of(in_chf), (std::vector<std::string>{"BTC 2 80 160 manual"}));
  EXPECT_EQ(in_chf["fx_rate"], "0.8");
  EXPECT_EQ(in_chf["fx_date"], "2024-03-07");

  // The dollar price exists, but without a rate it cannot be carried over. The holding stays in
  // the rows with nulls, is named in `unpriced` and adds nothing to the total.
  const ojson in_gbp = ok("valuation", {{"fiatAssetId", gbp}});  // no rate joins GBP to USD
  EXPECT_EQ(rows_of(in_gbp), (std::vector<std::string>{"BTC 2 null null null"}));
  EXPECT_EQ(in_gbp["unpriced"], ojson::array({"BTC"}));
  EXPECT_EQ(in_gbp["total"], "0");
  EXPECT_EQ(in_gbp["fx_rate"], nullptr);
  EXPECT_EQ(in_gbp["fx_date"], nullptr);

  // The display currency when none is given.
  exec(fmt::format("INSERT INTO app_settings (key, value, updated_at) VALUES ('display_fiat', '{}', 1)", eur));
  EXPECT_EQ(ok("valuation", {{"fiatAssetId", nullptr}})["fiat_symbol"], "EUR");

  // An asset that exists but is no fiat currency is refused by name; an unknown id fails in the
  // lookup before that.
  EXPECT_EQ(err("valuation", {{"fiatAssetId", btc}})["message"], "validation error: BTC is not a fiat currency");
  EXPECT_EQ(err("valuation", {{"fiatAssetId", 999'999}})["message"], "database error: Query returned no rows");
}

TEST_F(Prices, ValuationRowOrderAndFailures) {
  const int64_t usd = usd_id();
  // The order in this list is mixed on purpose: neither symbols nor values are sorted, so the
  // order of the answer cannot come from the order of writing.
  const struct {
    const char* symbol;
    const char* quantity;
    const char* price;  // nullptr: no price
  } holdings[] = {{"AAA", "1", "10"}, {"ZRX", "5", nullptr}, {"BBB", "1", "250"}, {"ADA", "7", nullptr},
                  {"CCC", "3", "10"}, {"NEG", "-0.5", "4"},  {"DDD", "1", "30"}};
  for (const auto& h : holdings) {
    const int64_t id = asset(h.symbol);
    ledger(1, id, h.quantity);
    if (h.price) point(id, usd, 1, h.price);
  }
  // A moment of the last sync that is no number is answered as null and does not stop the
  // valuation.
  exec("INSERT INTO app_settings (key, value, updated_at) VALUES ('last_rate_sync', 'abc', 1)");
  const ojson v = ok("valuation", {{"fiatAssetId", usd}});
  // Values 250, the two 30s in holdings (symbol) order, 10, the negative one last; then the
  // unpriced by symbol.
  EXPECT_EQ(rows_of(v), (std::vector<std::string>{"BBB 1 250 250 manual", "CCC 3 10 30 manual", "DDD 1 30 30 manual",
                                                  "AAA 1 10 10 manual", "NEG -0.5 4 -2 manual", "ADA 7 null null null",
                                                  "ZRX 5 null null null"}));
  EXPECT_EQ(v["unpriced"], ojson::array({"ADA", "ZRX"}));
  // 250 + 30 + 30 + 10 - 2 = 318: the negative holding is subtracted, and the two unpriced ones
  // are left out.
  EXPECT_EQ(v["total"], "318");
  EXPECT_EQ(v["last_sync"], nullptr);

  // A product that does not fit ends the valuation with a refusal, not a crash.
  const int64_t huge = asset("HUGE");
  // The largest decimal, which the price of 2 below takes out of range.
  ledger(2, huge, "79228162514264337593543950335");
  point(huge, usd, 1, "2");
  EXPECT_EQ(err("valuation", {{"fiatAssetId", usd}})["message"],
            "validation error: decimal overflow while summing: the HUGE holding cannot be valued");

  // The huge holding has to go first, or the next valuation could end with its overflow instead of
  // the unreadable price.
  exec("DELETE FROM ledger_entries WHERE asset_id = " + std::to_string(huge));
  // Spoils the price of BBB alone. One unreadable price of a held asset refuses the whole
  // valuation, whereas an absent price only leaves its row unpriced.
  exec("UPDATE price_points SET price = 'x' WHERE price = '250'");
  EXPECT_EQ(err("valuation", {{"fiatAssetId", usd}})["message"],
            "validation error: invalid decimal 'x': Invalid decimal: unknown character");
  exec("DELETE FROM assets WHERE symbol = 'USD'");
  EXPECT_EQ(err("valuation", {{"fiatAssetId", nullptr}})["message"], "not found: USD is not defined as an asset");
}

// ---- snapshots and value history

TEST(SnapshotDay, FloorsTowardMinusInfinity) {
  // The negative moments are the reason for this table: -1 belongs to the day that starts at
  // -kDay, while plain integer division, which cuts towards zero, would put it in day 0. A moment
  // exactly at midnight, such as kDay or -kDay, is the start of its own day.
  const std::pair<int64_t, int64_t> cases[] = {
      {0, 0},           {kDay - 1, 0},       {kDay, kDay},           {kNoon, kNoon - kDay / 2},
      {-1, -kDay},      {-kDay, -kDay},      {-kDay - 1, -2 * kDay},
  };
  for (const auto& [at, day] : cases) EXPECT_EQ(trevla::utc_day_start(at), day) << at;
}

TEST_F(Prices, SnapshotsReplaceTheirDay) {
  const int64_t usd = usd_id();
  const int64_t btc = asset("BTC");
  const int64_t eth = asset("ETH");
  const int64_t ada = asset("ADA");
  ledger(1, btc, "2");
  ledger(1, eth, "10");
  ledger(1, ada, "100");  // never priced: not stored
  point(btc, usd, 1, "100.50");
  point(eth, usd, 1, "5");
  // kNoon is twelve hours into its day, so half a day less is midnight UTC.
  const int64_t today = kNoon - kDay / 2;

  // BTC and ETH are stored; the count leaves out ADA, which has no price.
  EXPECT_EQ(ok("take_snapshot"), 2);
  // Brings ETH to exactly 0. The next snapshot must leave it out and also remove the row that the
  // first one stored for it.
  ledger(2, eth, "-10");
  trevla::set_test_clock(today + kDay - 1);  // 23:59:59.999, still the same day
  EXPECT_EQ(ok("take_snapshot"), 1);
  // Only BTC is left for the day: quantity 2, price 100.5 and value 201. The price of the day goes
  // into the column avg_cost, and the start of the day serves both as moment and as trigger_id.
  EXPECT_EQ(text("SELECT group_concat(ts || ' ' || asset_id || ' ' || quantity || ' ' || avg_cost || ' ' || value_usd "
                 "|| ' ' || trigger_table || ' ' || trigger_id, '; ') FROM portfolio_snapshots"),
            fmt::format("{0} {1} 2 100.5 201 daily {0}", today, btc));

  trevla::set_test_clock(today + kDay);  // 00:00:00.000 the next day
  point(btc, usd, 2, "110");
  EXPECT_EQ(ok("take_snapshot"), 1);
  // The new day adds a row and leaves the earlier one alone: 2 × 100.5 = 201 and 2 × 110 = 220.
  EXPECT_EQ(ok("value_history"), ojson::array({{{"ts", today}, {"total", "201"}, {"assets", 1}},
                                               {{"ts", today + kDay}, {"total", "220"}, {"assets", 1}}}));

  // No prices at all: the day's rows go and none come.
  exec("DELETE FROM price_points");
  // The count is that of the rows written, so it is 0 although a row was removed.
  EXPECT_EQ(ok("take_snapshot"), 0);
  EXPECT_EQ(ok("value_history"), ojson::array({{{"ts", today}, {"total", "201"}, {"assets", 1}}}));
}

TEST_F(Prices, AFailedSnapshotKeepsTheDay) {
  const int64_t btc = asset("BTC");
  const std::vector<trevla::SnapshotRow> first{{btc, "1", "10", "10"}};
  EXPECT_EQ(trevla::replace_daily_snapshot(db(), kDay, first), 1);
  // The first row is valid and the second names an unknown asset, so the failure comes after the
  // old day has been cleared and a new row written.
  const std::vector<trevla::SnapshotRow> second{{btc, "2", "10", "20"}, {999'999, "1", "1", "1"}};
  EXPECT_EQ(api_failure([&] { trevla::replace_daily_snapshot(db(), kDay, second); }),
            "database: database error: FOREIGN KEY constraint failed");
  // The old quantity is back, so clearing and writing the day must be one transaction.
  EXPECT_EQ(text("SELECT group_concat(quantity) FROM portfolio_snapshots"), "1");
}

TEST_F(Prices, ValueHistorySumsEachDayExactly) {
  EXPECT_EQ(ok("value_history"), ojson::array());
  const int64_t a = asset("A"), b = asset("B"), c = asset("C");
  // The later day is written first, so the answer has to sort the days itself. The value of 5
  // carries another trigger than 'daily' and must not be counted: it belongs neither in the sum
  // nor in the three assets.
  exec(fmt::format(
      "INSERT INTO portfolio_snapshots (ts, asset_id, quantity, avg_cost, value_usd, trigger_table, trigger_id) VALUES "
      "({1}, {2}, '1', '1', '0.1', 'daily', {1}), ({0}, {2}, '1', '1', '0.1', 'daily', {0}), "
      "({0}, {3}, '1', '1', '0.2', 'daily', {0}), ({0}, {4}, '1', '1', '100000000000000000000.0000001', 'daily', {0}), "
      "({0}, {4}, '1', '1', '5', 'other', 9)",
      kDay, 2 * kDay, a, b, c));
  // 0.1 + 0.2 + 100000000000000000000.0000001 keeps all its digits. A double holds about 17 and
  // would lose the fraction, so the sum must be made in decimals.
  EXPECT_EQ(ok("value_history"), ojson::array({{{"ts", kDay}, {"total", "100000000000000000000.3000001"}, {"assets", 3}},
                                               {{"ts", 2 * kDay}, {"total", "0.1"}, {"assets", 1}}}));
  // The decimal reader takes no exponent, and one such value refuses the whole history.
  exec("UPDATE portfolio_snapshots SET value_usd = '1e5' WHERE ts = " + std::to_string(2 * kDay));
  EXPECT_EQ(err("value_history")["message"],
            "validation error: invalid decimal '1e5': Invalid decimal: unknown character");
}

// ---- allocation history

// The answer expanded to the full matrix it stands for: per moment, every asset's quantity as the
// latest balance written at or before it, "0" before its first. Also checks the form's own rules.
std::vector<std::vector<std::string>> expand(const ojson& h) {
  // In each series, `moments` holds indexes into `times`, and `quantities` holds the balance that
  // begins at each of them. With five times, the moments 0, 1, 3 and the quantities 2, 1.5, -0.5
  // expand to 2, 1.5, 1.5, -0.5, -0.5.
  const size_t moments = h["times"].size();
  EXPECT_EQ(h["series"].size(), h["symbols"].size());
  // Filled with "0" from the start, so the moments before the first balance of an asset need no
  // step of their own.
  std::vector<std::vector<std::string>> rows(moments, std::vector<std::string>(h["symbols"].size(), "0"));
  for (size_t c = 0; c < h["series"].size(); ++c) {
    const ojson& s = h["series"][c];
    EXPECT_EQ(s["moments"].size(), s["quantities"].size());
    EXPECT_FALSE(s["moments"].empty()) << "an asset is listed only with a row";
    for (size_t k = 0; k < s["moments"].size(); ++k) {
      const auto at = s["moments"][k].get<size_t>();
      // The indexes must rise strictly; two balances of one asset at the same moment would break
      // the form.
      if (k > 0) EXPECT_LT(s["moments"][k - 1].get<size_t>(), at);
      EXPECT_LT(at, moments);
      // A balance holds until the next one of the same asset begins, and the last one holds to the
      // end.
      const size_t until = k + 1 < s["moments"].size() ? s["moments"][k + 1].get<size_t>() : moments;
      // The second bound keeps the write inside `rows` when an index is too high, because the
      // check above records a failure without stopping.
      for (size_t m = at; m < until && m < moments; ++m) rows[m][c] = s["quantities"][k].get<std::string>();
    }
  }
  return rows;
}

TEST_F(Prices, AllocationHistoryReplaysTheLedger) {
  EXPECT_EQ(ok("allocation_history"),
            ojson({{"symbols", ojson::array()}, {"times", ojson::array()}, {"series", ojson::array()}}));
  // The ids 7, 3 and 9 are chosen so that the order by id differs from the order of creation and
  // from that of the first rows.
  const int64_t eth = asset("ETH", "CRYPTO", false, std::nullopt, 7);
  const int64_t btc = asset("BTC", "CRYPTO", false, std::nullopt, 3);
  const int64_t doge = asset("DOGE", "CRYPTO", false, std::nullopt, 9);
  exec("UPDATE assets SET is_archived = 1 WHERE symbol = 'DOGE'");
  ledger(1000, eth, "2");    // ETH first in time, yet listed after BTC
  ledger(2000, btc, "1");    // a buy: two rows, one moment
  ledger(2000, eth, "-0.5");
  ledger(3000, btc, "-1");   // a full sale
  ledger(4000, eth, "-2");   // below zero
  ledger(5000, doge, "3");   // archived assets count
  ledger(5000, doge, "-1");  // two rows of one asset at one moment: one balance
  const ojson h = ok("allocation_history");
  auto q = [](std::initializer_list<const char*> v) { return ojson(std::vector<std::string>(v.begin(), v.end())); };
  // By asset id: 3, 7, 9.
  EXPECT_EQ(h["symbols"], ojson::array({"BTC", "ETH", "DOGE"}));
  // Seven ledger rows but five moments, because 2000 and 5000 hold two rows each.
  EXPECT_EQ(h["times"], ojson::array({1000, 2000, 3000, 4000, 5000}));
  // ETH runs 2, then 2 - 0.5 = 1.5, then 1.5 - 2 = -0.5. It has no entry at index 2, where only
  // BTC moved. BTC keeps its "0" after the full sale, which ends the balance of 1. DOGE has 3 - 1
  // = 2 as its single balance.
  EXPECT_EQ(h["series"], ojson::array({{{"moments", {1, 2}}, {"quantities", q({"1", "0"})}},
                                       {{"moments", {0, 1, 3}}, {"quantities", q({"2", "1.5", "-0.5"})}},
                                       {{"moments", {4}}, {"quantities", q({"2"})}}}));
  using Row = std::vector<std::string>;
  EXPECT_EQ(expand(h), (std::vector<Row>{{"0", "2", "0"}, {"1", "1.5", "0"}, {"0", "1.5", "0"}, {"0", "-0.5", "0"},
                                        {"0", "-0.5", "2"}}));

  ledger(6000, btc, "one");
  EXPECT_EQ(err("allocation_history")["message"],
            "validation error: invalid decimal 'one': Invalid decimal: unknown character");
}

// Random ledgers: the answer, expanded, equals the full matrix replayed as the rows are read
// (every point of every asset), while it holds no more balances than the ledger has rows.
TEST_F(Prices, AllocationHistoryLosesNothingOnRandomLedgers) {
  // A fixed seed gives the same ledgers on every run, so a failing round can be repeated by its
  // number.
  std::mt19937_64 rng(39);
  // These hold a zero delta, pairs that cancel out and steps of a millionth, so balances stand
  // still, return to 0 and go below it.
  const std::vector<std::string> deltas{"1", "-1", "0.5", "-0.25", "0", "3.000001", "-2", "10", "-0.000001"};
  for (int round = 0; round < 12; ++round) {
    // The ledger is emptied before the assets it refers to are deleted. The pattern R% matches the
    // assets made by this test and spares USD.
    exec("DELETE FROM ledger_entries");
    exec("DELETE FROM assets WHERE symbol LIKE 'R%'");
    // Between 1 and 9 assets, so `a` is at most 8.
    const int assets = 1 + static_cast<int>(rng() % 9);
    std::vector<int64_t> ids;
    for (int a = 0; a < assets; ++a) {
      // Ids out of creation order, so the id order differs from the order of first rows.
      ids.push_back(asset(fmt::format("R{}", a), "CRYPTO", false, std::nullopt, 1000 - a * 7 + round * 100));
    }
    // Between 0 and 159 rows. Zero is possible and then checks the empty answer.
    const int rows = static_cast<int>(rng() % 160);
    for (int r = 0; r < rows; ++r) {
      // Few distinct moments, so moments often hold several rows, of one asset or several.
      ledger(static_cast<int64_t>(rng() % 40) * 1000, ids[rng() % ids.size()], deltas[rng() % deltas.size()]);
    }

    // The full matrix: a copy of all running balances at each moment, in (occurred_at, id) order.
    std::vector<int64_t> times;
    // One entry for each element of `times`, with the balances of all assets seen up to that
    // moment.
    std::vector<std::map<int64_t, trevla::Decimal>> copies;
    // Only assets with at least one ledger row get in, sorted by id, which is both the set and the
    // order expected in the answer.
    std::map<int64_t, std::string> symbols;
    {
      // The block ends the lock before the command below is run.
      auto g = db().lock();
      trevla::sql::Stmt st(g.handle(),
                           "SELECT l.occurred_at, a.id, a.symbol, l.delta FROM ledger_entries l "
                           "JOIN assets a ON a.id = l.asset_id ORDER BY l.occurred_at, l.id");
      std::map<int64_t, trevla::Decimal> running;
      while (st.step()) {
        symbols.emplace(st.int64(1), st.text(2));
        // A new asset starts from the zero that the map creates. checked_add returns an optional,
        // dereferenced at once: 160 deltas of at most 10 in size stay far inside the range.
        running[st.int64(1)] = *running[st.int64(1)].checked_add(trevla::parse_decimal(st.text(3)));
        // A new moment adds a copy of the balances. Another row at the same moment replaces the
        // copy, so what remains is the state after the last row of that moment.
        if (times.empty() || times.back() != st.int64(0)) {
          times.push_back(st.int64(0));
          copies.push_back(running);
        } else {
          copies.back() = running;
        }
      }
    }
    std::vector<std::vector<std::string>> matrix;
    for (const auto& copy : copies) {
      std::vector<std::string> row;
      // An asset whose first row comes later is not yet in the copy and counts as "0", the same
      // value that expand() uses.
      for (const auto& [id, _] : symbols) row.push_back(copy.contains(id) ? copy.at(id).to_string() : "0");
      matrix.push_back(row);
    }

    const ojson h = ok("allocation_history");
    std::vector<std::string> listed;
    for (const auto& [_, symbol] : symbols) listed.push_back(symbol);
    EXPECT_EQ(h["symbols"], ojson(listed)) << "round " << round;
    EXPECT_EQ(h["times"], ojson(times)) << "round " << round;
    EXPECT_EQ(expand(h), matrix) << "round " << round;
    size_t written = 0;
    for (const auto& s : h["series"]) written += s["quantities"].size();
    // Not an equality, because several rows of one asset at one moment are written as one balance.
    EXPECT_LE(written, static_cast<size_t>(rows)) << "round " << round;
  }
}

}  // namespace
