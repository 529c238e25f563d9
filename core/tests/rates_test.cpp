// The provider cool-down and the refresh of rates and prices through the dispatcher, on an
// encrypted journal on disk, with the clock pinned; the services are the fake HTTPS server.
#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/settings.h"
#include "db/sql.h"
#include "helpers.h"
#include "services/provider_cooldown.h"
#include "services/rates.h"
#include "support/expect_api_error.h"
#include "support/journal_fixture.h"
#include "support/price_services.h"

namespace trevla {
namespace {

// Both fixtures pin the clock here, and the day 2024-03-10 in the expected rates follows from it.
// At noon the one-minute steps of next_minute() stay within the same UTC day.
constexpr int64_t kNow = 1'710'072'000'000;  // 2024-03-10 12:00:00 UTC

class CooldownTest : public testing::JournalFixture {
 protected:
  CooldownTest() { set_test_clock(kNow); }
  // Lets go of the pinned clock, so a later test does not inherit this one's time.
  ~CooldownTest() override { set_test_clock(std::nullopt); }

  // Seeds both settings (nullptr: no row) and asks both commands, which must agree.
  int64_t remaining(const char* attempt, const char* sync) {
    // Both rows go first, so a nullptr really means no row and nothing of the previous case is
    // left behind.
    exec("DELETE FROM app_settings WHERE key IN ('last_rate_attempt', 'last_rate_sync')");
    if (attempt) set_setting(db(), "last_rate_attempt", attempt);
    if (sync) set_setting(db(), "last_rate_sync", sync);
    const ojson refresh = ok("refresh_cooldown");
    EXPECT_EQ(ok("fee_price_cooldown"), refresh);
    // An answer that is not an integer becomes -1, which no case expects: the comparison then
    // fails under its label instead of the conversion throwing.
    return refresh.is_number_integer() ? refresh.get<int64_t>() : -1;
  }
  // A negative argument gives a moment ahead of the clock: ago(-30'000) is kNow + 30,000.
  static std::string ago(int64_t ms) { return std::to_string(kNow - ms); }
};

TEST_F(CooldownTest, RemainingTimeFromTheStoredMoments) {
  // These strings need names because the cases below keep only their c_str() pointers, which must
  // stay valid until the loop is done.
  const std::string one_ms = ago(1), window = ago(60'000), last_ms = ago(59'999), ten_s = ago(10'000);
  const std::string ahead = ago(-30'000), plus = "+" + ago(20'000), padded = " " + ago(1);
  struct Case {
    const char* label;
    const char* attempt;
    const char* sync;
    int64_t expected;
  };
  // The expected value is 60,000 minus the age of the moment that counts, and 0 once that is used
  // up or the moment lies ahead. A readable attempt decides alone, even when it has run out: one a
  // minute old gives 0 although the sync is 1 ms old. Only a missing or unreadable attempt hands
  // over to the sync, so "soon" with a sync 10 s ago gives 60,000 - 10,000 = 50,000.
  const std::vector<Case> cases = {
      {"nothing stored", nullptr, nullptr, 0},
      {"attempt 1 ms ago", one_ms.c_str(), nullptr, 59'999},
      {"attempt 59,999 ms ago", last_ms.c_str(), nullptr, 1},
      {"attempt exactly a minute ago", window.c_str(), nullptr, 0},
      {"attempt in the future", ahead.c_str(), nullptr, 0},
      {"the attempt counts before the sync", window.c_str(), one_ms.c_str(), 0},
      {"only a sync", nullptr, ten_s.c_str(), 50'000},
      {"unreadable attempt, sync 10 s ago", "soon", ten_s.c_str(), 50'000},
      {"attempt with blanks reads as absent", padded.c_str(), nullptr, 0},
      {"attempt with a plus sign", plus.c_str(), nullptr, 40'000},
      {"attempt as a decimal", "1710071999999.0", ten_s.c_str(), 50'000},
      {"attempt beyond 64 bits", "9223372036854775808", nullptr, 0},
      // now - (-2^63) overflows: saturated, it is far past the window.
      {"attempt at the lowest moment", "-9223372036854775808", nullptr, 0},
      {"empty attempt", "", ten_s.c_str(), 50'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(remaining(c.attempt, c.sync), c.expected);
  }

  // The other end of the saturation: a clock before 1970 against the highest moment.
  set_test_clock(-5);
  // -5 - (2^63 - 1) lies 4 below the lowest 64-bit value. Saturated, the age stays negative, so
  // the attempt still counts as one in the future and nothing is left to wait.
  EXPECT_EQ(remaining("9223372036854775807", nullptr), 0);
}

TEST_F(CooldownTest, RefusalsRoundTheSecondsUpAndWriteNothing) {
  struct Case {
    int64_t elapsed;
    ProviderCall kind;
    const char* message;
  };
  // The milliseconds left are rounded up to whole seconds, so a refusal does not say 0s: 59,999 ms
  // elapsed leave 1 ms, told as 1s, and 999 ms elapsed leave 59,001 ms, told as 60s. The kind
  // changes only the words, "call" or "refresh", not the window.
  const std::vector<Case> cases = {
      {999, ProviderCall::call, "validation error: the price provider allows one call a minute; 60s left"},
      {59'000, ProviderCall::refresh, "validation error: the price provider allows one refresh a minute; 1s left"},
      {59'001, ProviderCall::call, "validation error: the price provider allows one call a minute; 1s left"},
      {59'999, ProviderCall::refresh, "validation error: the price provider allows one refresh a minute; 1s left"},
      {0, ProviderCall::call, "validation error: the price provider allows one call a minute; 60s left"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.elapsed);
    set_setting(db(), "last_rate_attempt", ago(c.elapsed));
    // SQLite's total_changes() counts the rows changed through the connection since it was opened.
    // It is read after the seeding, so a write made by the refusal itself would show up as a
    // difference.
    const int64_t changed = query_int("SELECT total_changes()");
    EXPECT_EQ(test::api_error_of([&] { refuse_inside_cooldown(db(), c.kind); }).message(), c.message);
    EXPECT_EQ(query_int("SELECT total_changes()"), changed);
  }
  // The window is open at its far end: with exactly 60,000 ms elapsed the call goes through.
  set_setting(db(), "last_rate_attempt", ago(60'000));
  EXPECT_NO_THROW(refuse_inside_cooldown(db(), ProviderCall::refresh));

  store_provider_attempt(db(), kNow);
  EXPECT_EQ(get_setting_locked(db(), "last_rate_attempt"), std::to_string(kNow));
}

TEST_F(CooldownTest, NeedsAnOpenJournal) {
  // The moments live in the journal's own settings, so without an open journal both commands
  // answer with an error and not with 0.
  state_.close();
  EXPECT_EQ(err("refresh_cooldown")["kind"], "bad_password");
  EXPECT_EQ(err("fee_price_cooldown")["kind"], "bad_password");
}

TEST(Moments, CalendarDaysAndTheRangeTheyCanName) {
  struct Case {
    int64_t at;
    const char* day;
  };
  // The cases sit on both sides of a border. One millisecond moves 1 March to 2 March, and -1 must
  // round down to the last day of 1969, where a division cutting towards zero would give 1 January
  // 1970.
  const std::vector<Case> cases = {
      {1'709'337'599'999, "01-03-2024"},  // the last millisecond of 1 March 2024
      {1'709'337'600'000, "02-03-2024"},
      {0, "01-01-1970"},
      {-1, "31-12-1969"},
      {-62'167'219'200'000, "01-01-0000"},  // the first moment of year 0
      {253'402'300'799'999, "31-12-9999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    EXPECT_EQ(day_month_year(not_a_moment(utc_date_time(c.at))), c.day);
  }
  const auto t = utc_date_time(1'709'337'599'999);
  ASSERT_TRUE(t);
  EXPECT_EQ(fmt::format("{}:{}:{}.{}", t->hour, t->minute, t->second, t->millisecond), "23:59:59.999");
  // The first two values lie one millisecond outside the first and last moments accepted above.
  // The other two are the ends of the 64-bit range, where the day arithmetic must give no date
  // instead of overflowing.
  for (int64_t at : {int64_t{-62'167'219'200'001}, int64_t{253'402'300'800'000}, std::numeric_limits<int64_t>::min(),
                     std::numeric_limits<int64_t>::max()}) {
    SCOPED_TRACE(at);
    EXPECT_EQ(utc_date_time(at), std::nullopt);
    EXPECT_EQ(test::api_failure([&] { not_a_moment(utc_date_time(at)); }), "validation: validation error: that is not a moment");
  }
}

// ---- refresh_rates

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::FakeRoute;
using testing::on;
using testing::PriceServices;

constexpr const char* kFxPath = "/v6/latest/USD";
// Routes are given without a query: the request goes out with ?ids=...&vs_currencies=usd behind
// this path and is still answered by it.
constexpr const char* kGeckoPath = "/api/v3/simple/price";
constexpr const char* kBinancePath = "/api/v3/ticker/price";
constexpr const char* kKrakenPath = "/0/public/Ticker";

// The rates are pasted in as raw JSON, so a test can pass values of a wrong type or out of range.
// Answers with another "result" or without rates have to be built by hand with kFxPath.
FakeRoute fx(const std::string& rates) {
  return on(testing::kFxHost, FakeRoute::json(kFxPath, R"({"result":"success","base_code":"USD","rates":)" + rates + "}"));
}
// Currency codes are in lower case here, unlike in the rate service's answer. The date is kNow's
// day, so the expected rate day is the same whichever of the two answers.
FakeRoute snapshot(const std::string& usd) {
  return on(testing::kSnapshotHost,
            FakeRoute::json(testing::kLatestSnapshotPath, R"({"date":"2024-03-10","usd":)" + usd + "}"));
}
FakeRoute gecko(const std::string& body, int status = 200) {
  return on(testing::kCoinGeckoHost, FakeRoute::json(kGeckoPath, body, status));
}
FakeRoute binance(const std::string& body, int status = 200) {
  return on(testing::kBinanceHost, FakeRoute::json(kBinancePath, body, status));
}
FakeRoute kraken(const std::string& body, int status = 200) {
  return on(testing::kKrakenHost, FakeRoute::json(kKrakenPath, body, status));
}

// The fake server is started once and shared by the suite, while the journal, the clock and now_
// are new for each test. Each test therefore sets its own routes with serve() before it refreshes.
class RefreshTest : public testing::JournalFixture {
 protected:
  // The 2,000 ms lie between the two delays used below: an answer after 1,500 ms still arrives,
  // one after 3,000 ms counts as too slow.
  static void SetUpTestSuite() { services_ = new PriceServices(std::chrono::milliseconds(2000)); }
  static void TearDownTestSuite() {
    delete services_;
    services_ = nullptr;
  }
  RefreshTest() { set_test_clock(kNow); }
  ~RefreshTest() override { set_test_clock(std::nullopt); }

  int64_t coin(const std::string& symbol, std::optional<std::string> coingecko_id = std::nullopt) {
    const int64_t id = make_asset(symbol);
    if (coingecko_id) {
      auto g = db().lock();
      // Written straight into the table, so a code with blanks around it, such as " bitcoin ",
      // reaches the refresh as it stands.
      sql::Stmt(g.handle(), "UPDATE assets SET coingecko_id = ?2 WHERE id = ?1").bind_all(id, *coingecko_id).run();
    }
    return id;
  }
  // "SYMBOL price source quoted_in ts" per stored point, in the order written.
  std::vector<std::string> points() {
    // The guard is held until the rows are read, so this can be called while a refresh runs on
    // another thread.
    auto g = db().lock();
    sql::Stmt st(g.handle(),
                 "SELECT a.symbol, p.price, p.source, IFNULL(p.quoted_in, '-'), p.ts, q.symbol FROM price_points p "
                 "JOIN assets a ON a.id = p.asset_id JOIN assets q ON q.id = p.quote_asset_id ORDER BY p.id");
    // "now" means kNow, not now_: a point written after next_minute() shows its moment as a
    // number.
    std::vector<std::string> out;
    while (st.step())
      out.push_back(fmt::format("{} {} {} {} {}{}", st.text(0), st.text(1), st.text(2), st.text(3),
                                st.int64(4) == kNow ? "now" : std::to_string(st.int64(4)),
                                st.text(5) == "USD" ? "" : " in " + st.text(5)));
    return out;
  }
  // "SYMBOL rate day" per stored USD rate, by symbol.
  std::vector<std::string> rates() {
    auto g = db().lock();
    sql::Stmt st(g.handle(),
                 "SELECT q.symbol, r.rate, r.rate_date FROM fiat_rates r JOIN assets b ON b.id = r.base_asset_id "
                 "JOIN assets q ON q.id = r.quote_asset_id WHERE b.symbol = 'USD' ORDER BY q.symbol");
    std::vector<std::string> out;
    while (st.step()) out.push_back(fmt::format("{} {} {}", st.text(0), st.text(1), st.text(2)));
    return out;
  }
  std::optional<std::string> setting(const char* key) { return get_setting_locked(db(), key); }
  // Lets the next refresh through the cool-down.
  void next_minute() {
    // Exactly a minute is the shortest step that ends the window. Tests also use now_ afterwards
    // as the moment they expect to find stored.
    now_ += 60'000;
    set_test_clock(now_);
  }

  static PriceServices* services_;
  int64_t now_ = kNow;
};
PriceServices* RefreshTest::services_ = nullptr;

TEST_F(RefreshTest, RatesThenEachSourceForTheCoinsStillUnpriced) {
  const int64_t eur = make_asset("EUR", "Fiat");
  make_asset("JPY", "Fiat");
  make_asset("GBP", "Fiat");
  coin("BTC", "bitcoin");
  coin("WBTC", " bitcoin ");  // the same code: one group, priced together
  coin("ETH", "ethereum");     // CoinGecko has no price: Binance prices it
  coin("DOGE");                // Binance lacks it: Kraken names it XDGUSD
  coin("USDT");                // no Binance code; Kraken's USDTZUSD
  coin("XYZ");                 // nobody prices it: listed under Kraken's code
  ok("archive_asset", {{"id", coin("ARC", "arc")}, {"archived", true}});
  ok("archive_asset", {{"id", make_asset("CHF", "Fiat")}, {"archived", true}});
  // With no attempt stored the sync decides about the cool-down, and moment 5 is long past. It
  // also lets the check below see that the refresh replaced it.
  set_setting(db(), "last_rate_sync", "5");

  services_->serve({
      fx(R"({"USD":1,"EUR":0.9,"JPY":150.25,"CHF":0.88,"AUD":1.5,"X":"ignored?"})"),
      gecko(R"({"bitcoin":{"usd":64000.5},"ethereum":{"eur":3000}})"),
      binance(R"([{"symbol":"ETHUSDT","price":"3100.10"},{"symbol":"XYZUSDT","price":"0"},{"symbol":"BNBUSDT","price":"500"}])"),
      kraken(R"({"error":[],"result":{"XXDGZUSD":{"c":["0.15","1"]},"USDTZUSD":{"c":["1.0002"]}}})"),
  });
  // A rate that is not a number makes the service's answer unreadable: the snapshot is asked.
  services_->server().add_route(snapshot(R"({"eur":0.91,"jpy":150})"));
  const ojson r = ok("refresh_rates");
  // Prices are counted per stored point, not per code: BTC and WBTC share one code but count as
  // two, and with ETH, USDT and DOGE that makes 5. The rate service is not listed as unavailable,
  // because the snapshot answered in its place. GBP, which got no rate, is not reported among the
  // skipped.
  EXPECT_EQ(r.dump(), fmt::format(R"({{"prices_updated":5,"fiat_rates_updated":2,"at":{},"skipped":["XYZUSD"],)"
                                  R"("unavailable":[]}})",
                                  kNow));
  EXPECT_THAT(rates(), ElementsAre("EUR 0.91 2024-03-10", "JPY 150 2024-03-10"));
  // Points follow the order of the sources, and Kraken's two the order of its codes, USDTUSD
  // before XDGUSD, although DOGE was created first. A Binance price is stored against USD with
  // USDT noted as the currency it was quoted in.
  EXPECT_THAT(points(), ElementsAre("BTC 64000.5 coingecko - now", "WBTC 64000.5 coingecko - now",
                                    "ETH 3100.1 binance USDT now", "USDT 1.0002 kraken - now",
                                    "DOGE 0.15 kraken - now"));
  EXPECT_EQ(setting("last_rate_attempt"), std::to_string(kNow));
  EXPECT_EQ(setting("last_rate_sync"), std::to_string(kNow));
  // Without a price_sources setting the order is CoinGecko, Binance, Kraken. The shared code is
  // asked for once, and the archived coin's "arc" is not asked for at all.
  EXPECT_THAT(services_->asked(),
              ElementsAre("fx.test /v6/latest/USD",
                          "snap.test /npm/@fawazahmed0/currency-api@latest/v1/currencies/usd.json",
                          "a.test /api/v3/simple/price?ids=bitcoin%2Cethereum&vs_currencies=usd",
                          "binance.test /api/v3/ticker/price", "kraken.test /0/public/Ticker"));
  for (const auto& q : services_->server().requests()) EXPECT_EQ(q.header("User-Agent"), "Trevla");

  // The next run replaces today's rates and adds points of its own moment.
  next_minute();
  services_->serve({fx(R"({"EUR":0.1,"JPY":1e-6})"), gecko("{}"), binance("[]"), kraken(R"({"error":[]})")});
  const ojson again = ok("refresh_rates");
  EXPECT_EQ(again["fiat_rates_updated"], 2);
  EXPECT_EQ(again["prices_updated"], 0);
  // Coins left over are listed under the codes of Kraken, the last source. BTC and WBTC shared a
  // code at CoinGecko but have one each here, so both appear.
  EXPECT_EQ(again["skipped"].dump(), R"(["ETHUSD","USDTUSD","WBTCUSD","XBTUSD","XDGUSD","XYZUSD"])");
  EXPECT_THAT(rates(), ElementsAre("EUR 0.1 2024-03-10", "JPY 0.000001 2024-03-10"));
  EXPECT_EQ(points().size(), 5u);
  // Two stored rates are enough to move the sync, even though no coin got a price.
  EXPECT_EQ(setting("last_rate_sync"), std::to_string(now_));
  EXPECT_EQ(query_int(fmt::format("SELECT count(*) FROM fiat_rates WHERE quote_asset_id = {}", eur)), 1);
}

// A number that cannot be stored drops only its own currency or coin, unlike a rate that is not a
// number, which spoils the whole answer. A coin passed over at one source is still asked for at
// the next: AAA has 0 at CoinGecko and gets 2 from Binance.
TEST_F(RefreshTest, ValuesThatCannotBeStoredArePassedOver) {
  make_asset("EUR", "Fiat");
  make_asset("GBP", "Fiat");
  make_asset("HUF", "Fiat");
  make_asset("JPY", "Fiat");
  make_asset("KRW", "Fiat");
  make_asset("NOK", "Fiat");
  coin("AAA", "aaa");
  coin("BBB", "bbb");
  coin("CCC", "ccc");
  coin("DDD", "ddd");
  coin("EEE", "eee");
  // The setting picks the sources and their order. Binance comes last, so the coins left over are
  // listed under codes ending in USDT.
  set_setting(db(), "price_sources", "coingecko,binance");
  // GBP 0, HUF below the decimal type's smallest step, KRW beyond its range, NOK negative.
  services_->serve({
      fx(R"({"EUR":0.9,"GBP":0,"HUF":1e-30,"JPY":150,"KRW":1e30,"NOK":-1})"),
      gecko(R"({"aaa":{"usd":0},"bbb":{"usd":-2},"ccc":{"usd":1e-29},"ddd":{"usd":1e40},"eee":{"usd":0.1}})"),
      binance(R"([{"symbol":"AAAUSDT","price":"2"},{"symbol":"BBBUSDT","price":"nan"},{"symbol":"CCCUSDT","price":"inf"}])"),
  });
  const ojson r = ok("refresh_rates");
  EXPECT_EQ(r["fiat_rates_updated"], 2);
  EXPECT_EQ(r["prices_updated"], 2);
  EXPECT_EQ(r["skipped"].dump(), R"(["BBBUSDT","CCCUSDT","DDDUSDT"])");
  EXPECT_THAT(rates(), ElementsAre("EUR 0.9 2024-03-10", "JPY 150 2024-03-10"));
  EXPECT_THAT(points(), ElementsAre("EEE 0.1 coingecko - now", "AAA 2 binance USDT now"));
  EXPECT_EQ(setting("last_rate_sync"), std::to_string(kNow));
}

TEST_F(RefreshTest, TheSnapshotFileStandsInForTheRateService) {
  make_asset("EUR", "Fiat");
  const int64_t chf = make_asset("CHF", "Fiat");
  exec(fmt::format("UPDATE assets SET symbol = 'chf' WHERE id = {}", chf));  // stored in lower case
  struct Case {
    const char* label;
    FakeRoute rate_answer;
  };
  FakeRoute slow = fx(R"({"EUR":0.5})");
  slow.delay_ms = 3000;
  // Where these answers hold a EUR rate it is 0.5 or 0.6, so the 0.9 expected below can come only
  // from the snapshot.
  const std::vector<Case> cases = {
      {"down", on(testing::kFxHost, FakeRoute::json(kFxPath, "<html>busy</html>", 503))},
      {"not a success", on(testing::kFxHost, FakeRoute::json(kFxPath, R"({"result":"error","rates":{"EUR":0.5}})"))},
      {"no rates", on(testing::kFxHost, FakeRoute::json(kFxPath, R"({"result":"success"})"))},
      {"a rate given twice", on(testing::kFxHost, FakeRoute::json(kFxPath, R"({"result":"success","rates":{"EUR":0.5,"EUR":0.6}})"))},
      {"too slow", slow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case refreshes once and so starts the window again; without this step the next one
    // would be refused.
    next_minute();
    services_->serve({c.rate_answer, snapshot(R"({"eur":0.9,"chf":0.8,"usd":1})")});
    const ojson r = ok("refresh_rates");
    // The count shows that this case stored a rate, since the row left by the case before reads
    // the same. It is 1 because the lower-case chf is not matched, although the snapshot has a
    // rate for it, and the base currency gets no row.
    EXPECT_EQ(r["fiat_rates_updated"], 1);
    EXPECT_EQ(r["unavailable"].dump(), "[]");
    EXPECT_THAT(rates(), ElementsAre("EUR 0.9 2024-03-10"));
  }
  // Both down, and the coins priced: only the rates are missing.
  coin("BTC", "bitcoin");
  set_setting(db(), "price_sources", "coingecko");
  next_minute();
  exec("DELETE FROM fiat_rates");
  // There is no route for the rate service, and a rate given as a string makes the snapshot
  // unreadable. The pair is reported under the single name "exchangerate".
  services_->serve({snapshot(R"({"eur":"0.9"})"), gecko(R"({"bitcoin":{"usd":64000}})")});
  const ojson r = ok("refresh_rates");
  EXPECT_EQ(r.dump(), fmt::format(R"({{"prices_updated":1,"fiat_rates_updated":0,"at":{},"skipped":[],)"
                                  R"("unavailable":["exchangerate"]}})",
                                  now_));
  EXPECT_TRUE(rates().empty());
  EXPECT_EQ(setting("last_rate_sync"), std::to_string(now_));
}

TEST_F(RefreshTest, EveryServiceDownStoresNothingButTheAttempt) {
  make_asset("EUR", "Fiat");
  coin("BTC", "bitcoin");
  coin("SOL");
  coin("USD");  // a coin named USD: Kraken cannot name it, Binance can
  // Blanks around the names are ignored, and the order given here is the order of the requests
  // below.
  set_setting(db(), "price_sources", "kraken, binance ,coingecko");
  set_setting(db(), "last_rate_sync", "7");
  // Failure comes in two forms: an error status, and Kraken's answer with status 200 and a filled
  // "error" list. The price of 1 beside that error must not be stored.
  services_->serve({on(testing::kBinanceHost, FakeRoute::json(kBinancePath, R"({"code":0,"msg":"busy"})", 418)),
                    kraken(R"({"error":["EService:Unavailable"],"result":{"XXBTZUSD":{"c":["1"]}}})"),
                    gecko("{}", 429)});
  const ojson r = ok("refresh_rates");
  // Each coin is listed under its code at the last source that has one for it: BTC as CoinGecko's
  // "bitcoin", SOL and the USD coin, without such an id, under Binance's codes. The unavailable
  // services are sorted by name, not by when they were asked.
  EXPECT_EQ(r.dump(), fmt::format(R"({{"prices_updated":0,"fiat_rates_updated":0,"at":{},)"
                                  R"("skipped":["SOLUSDT","USDUSDT","bitcoin"],)"
                                  R"("unavailable":["binance","coingecko","exchangerate","kraken"]}})",
                                  kNow));
  EXPECT_EQ(setting("last_rate_sync"), "7");
  EXPECT_EQ(setting("last_rate_attempt"), std::to_string(kNow));
  EXPECT_TRUE(points().empty());
  EXPECT_TRUE(rates().empty());
  EXPECT_THAT(services_->asked(),
              ElementsAre("fx.test /v6/latest/USD",
                          "snap.test /npm/@fawazahmed0/currency-api@latest/v1/currencies/usd.json",
                          "kraken.test /0/public/Ticker", "binance.test /api/v3/ticker/price",
                          "a.test /api/v3/simple/price?ids=bitcoin&vs_currencies=usd"));

  // Ten seconds later the next refresh is refused before anything, in the refresh's words.
  set_test_clock(kNow + 10'000);
  // Serving an empty list also clears the recorded requests, so the check for none at the end sees
  // only what the refused refresh sent.
  services_->serve({});
  // An unchanged count means that a refused refresh does not store a new attempt, which would push
  // the end of the window back each time.
  const int64_t changed = query_int("SELECT total_changes()");
  EXPECT_EQ(err("refresh_rates")["message"],
            "validation error: the price provider allows one refresh a minute; 50s left");
  EXPECT_EQ(query_int("SELECT total_changes()"), changed);
  EXPECT_TRUE(services_->server().requests().empty());
}

TEST_F(RefreshTest, ASourceWithoutCodesIsNotAskedAndUnnamedCoinsKeepTheirSymbol) {
  coin("BTC");
  coin("USD");
  set_setting(db(), "price_sources", "coingecko,kraken");
  // An empty set of rates is still a valid answer, so the snapshot is not asked. In the same way
  // an empty result from Kraken leaves it available, with its coins merely skipped.
  services_->serve({fx(R"({})"), kraken(R"({"error":[],"result":{}})")});
  const ojson r = ok("refresh_rates");
  EXPECT_EQ(r["skipped"].dump(), R"(["USD","XBTUSD"])");
  EXPECT_EQ(r["unavailable"].dump(), "[]");
  EXPECT_THAT(services_->asked(), ElementsAre("fx.test /v6/latest/USD", "kraken.test /0/public/Ticker"));
  // Nothing stored: the sync moment stays unwritten.
  EXPECT_EQ(setting("last_rate_sync"), std::nullopt);

  // Without a USD currency the refresh ends after storing its attempt.
  next_minute();
  // The kind is needed in the condition because a coin named USD exists as well, and only the
  // currency is to be archived.
  exec("UPDATE assets SET is_archived = 1 WHERE symbol = 'USD' AND kind = 'FIAT'");
  services_->serve({});
  EXPECT_EQ(err("refresh_rates")["message"], "not found: USD is not defined as an asset");
  // The attempt is stored before USD is looked up, so even a refresh that ends this way starts the
  // window.
  EXPECT_EQ(setting("last_rate_attempt"), std::to_string(now_));
  EXPECT_TRUE(services_->server().requests().empty());
}

TEST_F(RefreshTest, AFailingWriteEndsTheRefreshAndKeepsWhatWasStored) {
  make_asset("EUR", "Fiat");
  const int64_t jpy = make_asset("JPY", "Fiat");
  make_asset("SEK", "Fiat");
  coin("AAA", "aaa");
  coin("BBB", "bbb");
  set_setting(db(), "price_sources", "coingecko");
  // ABORT undoes only the refused insert. EUR, written before JPY, stays; SEK, which would come
  // after it, is not reached.
  exec(fmt::format("CREATE TRIGGER refuse_rate BEFORE INSERT ON fiat_rates WHEN NEW.quote_asset_id = {} "
                   "BEGIN SELECT RAISE(ABORT, 'rate refused'); END",
                   jpy));
  services_->serve({fx(R"({"EUR":0.9,"JPY":150,"SEK":10})"), gecko(R"({"aaa":{"usd":1},"bbb":{"usd":2}})")});
  ojson e = err("refresh_rates");
  EXPECT_EQ(e["kind"], "database");
  EXPECT_THAT(e["message"].get<std::string>(), HasSubstr("rate refused"));
  EXPECT_THAT(rates(), ElementsAre("EUR 0.9 2024-03-10"));
  EXPECT_TRUE(points().empty());
  EXPECT_EQ(setting("last_rate_attempt"), std::to_string(kNow));
  // The sync is written last, so an error leaves it absent even though a rate was stored.
  EXPECT_EQ(setting("last_rate_sync"), std::nullopt);

  // The same for the coin prices: the points before the refused one stay.
  exec("DROP TRIGGER refuse_rate");
  exec("CREATE TRIGGER refuse_point BEFORE INSERT ON price_points WHEN NEW.price = '2' "
       "BEGIN SELECT RAISE(ABORT, 'point refused'); END");
  // The routes served above stay in place for the second refresh; only the clock has to move past
  // the window.
  next_minute();
  e = err("refresh_rates");
  EXPECT_THAT(e["message"].get<std::string>(), HasSubstr("point refused"));
  EXPECT_THAT(rates(), ElementsAre("EUR 0.9 2024-03-10", "JPY 150 2024-03-10", "SEK 10 2024-03-10"));
  EXPECT_THAT(points(), ElementsAre(fmt::format("AAA 1 coingecko - {}", now_)));
  EXPECT_EQ(setting("last_rate_sync"), std::nullopt);
}

TEST_F(RefreshTest, RatesAreStoredBeforeTheCoinsAreAskedAndTheConnectionStaysFree) {
  make_asset("EUR", "Fiat");
  coin("BTC", "bitcoin");
  set_setting(db(), "price_sources", "coingecko");
  FakeRoute slow = gecko(R"({"bitcoin":{"usd":64000}})");
  // Long enough to look at the journal during the request, yet short enough for the answer to be
  // accepted.
  slow.delay_ms = 1500;
  services_->serve({fx(R"({"EUR":0.9})"), slow});
  Reply reply;
  // Until the join below only EXPECT checks are used: an ASSERT that failed would leave the
  // function with the thread still joinable, and its destructor would end the program.
  std::thread caller([&] { reply = call("refresh_rates"); });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The time limit keeps a refresh that never reaches CoinGecko from hanging the test.
  while (services_->to(testing::kCoinGeckoHost).empty() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // While CoinGecko is being asked, the rate is in and other commands run.
  EXPECT_THAT(rates(), ElementsAre("EUR 0.9 2024-03-10"));
  // If the refresh held the connection until its end, rates() above would have waited for it and
  // the BTC point would already be here.
  EXPECT_TRUE(points().empty());
  EXPECT_TRUE(ok("list_assets", {{"includeArchived", true}}).is_array());
  // The reply is written by the other thread and may be read only after this.
  caller.join();
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_THAT(points(), ElementsAre("BTC 64000 coingecko - now"));
}

TEST(RefreshTexts, ShortestDecimalWithoutExponent) {
  const std::vector<std::pair<double, const char*>> cases = {
      {0.9, "0.9"}, {150.0, "150"}, {0.1 + 0.2, "0.30000000000000004"}, {1.234e-6, "0.000001234"},
      {1e21, "1000000000000000000000"}, {64000.5, "64000.5"},
  };
  // The text is the shortest one that reads back as the same double. 0.1 + 0.2 keeps its long tail
  // because it is not the double written 0.3, and 1e21 is spelled out with its zeros.
  for (const auto& [value, text] : cases) EXPECT_EQ(shortest_decimal_text(value), text);
  EXPECT_EQ(storable_text(1e-6), "0.000001");
  // Only the presence of a text is checked here; the upper limit lies between this value and the
  // 1e29 of the next line.
  EXPECT_TRUE(storable_text(7.9e28));
  EXPECT_EQ(storable_text(1e29), std::nullopt);   // beyond the decimal type
  EXPECT_EQ(storable_text(4e-29), std::nullopt);  // reads as zero
  EXPECT_EQ(storable_text(-0.0), std::nullopt);
}

}  // namespace
}  // namespace trevla
