// Day and range prices from CoinGecko: reading the answers and turning refusals into sentences,
// then fee_price_on_day and the range request against the fake HTTPS server.
#include "services/fee_prices.h"

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/settings.h"
#include "db/sql.h"
#include "helpers.h"
#include "support/expect_api_error.h"
#include "support/journal_fixture.h"
#include "support/price_services.h"

namespace trevla {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::FakeRoute;
using testing::on;
using testing::PriceServices;

// Each entry is written as `time=price` and a blank, so the expected texts end in a blank and an
// empty list gives an empty text.
std::string entries(const std::vector<RangeEntry>& list) {
  std::string out;
  for (const auto& e : list) out += fmt::format("{}={} ", e.at, e.price);
  return out;
}

TEST(FeePriceReading, PathSegmentsWindowsAndRefusals) {
  // Letters, digits and `.`, `_`, `~`, `-` pass as they are, and the other bytes tried here become
  // %XX, so é, two bytes in UTF-8, gives %C3%A9. The dots of `../x` stay, but its slash is
  // encoded, which keeps it one segment.
  const std::vector<std::pair<std::string, std::string>> ids = {
      {"bitcoin", "bitcoin"}, {"a.b_c~d-E9", "a.b_c~d-E9"}, {"a/b?c", "a%2Fb%3Fc"},
      {"x y#z%", "x%20y%23z%25"}, {"\u00e9", "%C3%A9"}, {"../x", "..%2Fx"},
  };
  for (const auto& [id, segment] : ids) EXPECT_EQ(encode_path_segment(id), segment) << id;

  // The window is in whole seconds and reaches a day of 86,400 s to either side: 1,710,000,000,500
  // ms is second 1,710,000,000, giving 1,709,913,600 and 1,710,086,400. Equal ends therefore still
  // ask for two days.
  const RangeWindow w = range_window(1'710'000'000'500, 1'710'000'000'500);
  EXPECT_EQ(w.from, 1'709'913'600);
  EXPECT_EQ(w.to, 1'710'086'400);
  const RangeWindow before_1970 = range_window(-1'500, 999);
  EXPECT_EQ(before_1970.from, -86'401);  // -1.5 s truncates toward zero to -1 s
  EXPECT_EQ(before_1970.to, 86'400);

  // Of the 164 characters the first 160 are 3 blanks and 157 x, and once the blanks go 157 x
  // remain. Trimming before cutting would give 158 x and two é instead.
  const std::string long_body = std::string(3, ' ') + std::string(158, 'x') + "\u00e9\u00e9\u00e9";
  struct Case {
    long status;
    std::string body;
    std::string message;
  };
  // The wording of the body goes before the status: one that names the past or a time range, in
  // upper or lower case, gets the free-plan sentence even on a 401 that would otherwise blame the
  // key. A blank body leaves only the status in the brackets, and bytes that are not UTF-8 become
  // replacement characters.
  const std::vector<Case> cases = {
      {401, "", "the price provider refused the key; check it under Settings (401)"},
      {403, " \n\t", "the price provider refused the key; check it under Settings (403)"},
      {402, "Payment Required", "the price provider did not answer (402: Payment Required)"},
      {404, R"({"error":"coin not found"})",
       R"(the price provider does not know this coin's CoinGecko id (404: {"error":"coin not found"}))"},
      {401, R"({"error":"Your request exceeds the allowed time range. Public API users are limited to querying historical data within the PAST 365 days."})",
       R"(the free plan only reaches about a year back (401: {"error":"Your request exceeds the allowed time range. Public API users are limited to querying historical data within the PAST 365 days."}))"},
      {400, "TIME RANGE too wide", "the free plan only reaches about a year back (400: TIME RANGE too wide)"},
      {500, "", "the price provider did not answer (500)"},
      {429, "slow down", "the price provider is limiting calls; wait a minute and try again (429: slow down)"},
      {503, "\xff\xfe ok", "the price provider did not answer (503: \ufffd\ufffd ok)"},
      // 160 characters (not bytes) are kept, then the blanks around them go.
      {502, long_body, "the price provider did not answer (502: " + std::string(157, 'x') + ")"},
      {502, std::string(157, 'y') + "\u00e9\u00e9\u00e9\u00e9", "the price provider did not answer (502: " +
                                                               std::string(157, 'y') + "\u00e9\u00e9\u00e9)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(provider_refusal(c.status, c.body), c.message);
  }
}

TEST(FeePriceReading, DayPriceTexts) {
  // The price is put in as raw JSON, not in quotes, so each case decides how the number is
  // written. The eur price ahead of it must not be picked up.
  auto day = [](const std::string& usd) {
    return read_day_price(R"({"id":"bitcoin","market_data":{"current_price":{"eur":1,"usd":)" + usd + "}}}");
  };
  // An integer keeps its digits, even 30 of them, where a double would hold only about 17. A
  // number with a point or an exponent comes back in its shortest form and without the exponent:
  // 0.10 is 0.1, 1e2 is 100.0 and 1.234e-6 is 0.000001234.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"0.1", "0.1"},
      {"0.10", "0.1"},
      {"70000", "70000"},
      {"70000.0", "70000.0"},
      {"1e2", "100.0"},
      {"1.234e-6", "0.000001234"},
      {"0.0123", "0.0123"},
      {"-5", "-5"},
      {"18446744073709551615", "18446744073709551615"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"0.30000000000000004", "0.30000000000000004"},
  };
  for (const auto& [usd, text] : texts) EXPECT_EQ(day(usd), text) << usd;

  // Having no price is an answer and not a fault when market_data or usd is missing or null.
  EXPECT_EQ(day("null"), std::nullopt);
  EXPECT_EQ(read_day_price(R"({"id":"bitcoin"})"), std::nullopt);
  EXPECT_EQ(read_day_price(R"({"market_data":null})"), std::nullopt);
  EXPECT_EQ(read_day_price(R"({"market_data":{"current_price":{}}})"), std::nullopt);

  struct Case {
    const char* body;
    const char* fault;
  };
  // Here the shape itself is wrong. A market_data object must have current_price, although usd
  // inside it may be missing. A price in quotes is not converted, a repeated member is refused
  // instead of the last one winning, and text after the document fails the whole answer.
  const std::vector<Case> refused = {
      {R"({"market_data":{"current_price":{"usd":"64000"}}})", "string \"64000\""},
      {R"({"market_data":{"current_price":{"usd":true}}})", "boolean"},
      {R"({"market_data":{"current_price":{"usd":1e400}}})", "number overflow"},
      {R"({"market_data":{"current_price":{"usd":1,"usd":2}}})", "duplicate member `usd`"},
      {R"({"market_data":{},"market_data":{}})", "duplicate member `market_data`"},
      {R"({"market_data":{"market_cap":{}}})", "missing field `current_price`"},
      {R"({"market_data":{"current_price":null}})", "null"},
      {R"({"market_data":[]})", "sequence"},
      {R"([])", "the top level"},
      {"", "parse error"},
      {R"({"market_data":{"current_price":{"usd":1}}} x)", "parse error"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.body);
    const ApiError e = test::api_error_of([&] { read_day_price(c.body); });
    EXPECT_THAT(e.message(), StartsWith("network error: unreadable price response: "));
    EXPECT_THAT(e.message(), HasSubstr(c.fault));
  }
  // The brackets are never closed, so the body is bad JSON as well; the depth limit has to be
  // noticed before the end of the text is reached.
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "[";
  EXPECT_THAT(test::api_error_of([&] { read_day_price(deep); }).message(), HasSubstr("nested deeper than 256 levels"));
}

TEST(FeePriceReading, RangeEntries) {
  // Dropped without an error are entries with a null or fewer than two values, and times that are
  // not written as an integer or do not fit 64 signed bits: 1e3 and 9223372036854775808 go,
  // 9223372036854775807 stays. The third value of [2,3,4] is ignored, and the order of the answer
  // is kept, so -1 is not moved to the front. market_caps is not read, so its "x" does no harm.
  EXPECT_EQ(entries(read_price_range(
                R"({"prices":[[1710000000000,64000.5],[1710000000000.5,1],[null,1],[1,null],[5],[],[2,3,4],)"
                R"([9223372036854775808,1],[9223372036854775807,0.10],[-1,70000],[1e3,2],[7,1.5e-7]],)"
                R"("market_caps":[[1,"x"]]})")),
            "1710000000000=64000.5 2=3 9223372036854775807=0.1 -1=70000 7=0.00000015 ");
  EXPECT_EQ(entries(read_price_range(R"({"prices":[]})")), "");
  // Unlike a null, a price in quotes or an entry that is not a list fails the whole answer, as
  // does a missing, repeated or wrongly typed `prices`.
  for (const char* body : {R"({})", R"({"prices":{}})", R"({"prices":[[1,"2"]]})", R"({"prices":[1]})",
                           R"({"prices":[],"prices":[]})"}) {
    SCOPED_TRACE(body);
    EXPECT_THAT(test::api_error_of([&] { read_price_range(body); }).message(),
                StartsWith("network error: unreadable price response: "));
  }
}

// ---- against the fake server

constexpr int64_t kNow = 1'710'072'000'000;  // 2024-03-10 12:00:00 UTC
// 2024-03-01 23:59:59.999 UTC. One millisecond more is 2 March, so a day that was rounded up or
// taken in another zone would show in the query.
constexpr int64_t kLastOfMarch1 = 1'709'337'599'999;

FakeRoute history(const char* host, const std::string& body, int status = 200, const char* coin = "bitcoin") {
  return on(host, FakeRoute::json(fmt::format("/api/v3/coins/{}/history", coin), body, status));
}
std::string usd_body(const std::string& usd) {
  return R"({"id":"bitcoin","market_data":{"current_price":{"usd":)" + usd + "}}}";
}

// One fake server is shared by the suite, while the clock and the coin are set up for each test.
// serve() replaces the routes and starts a new request log, so the counts in the tests cover only
// what came after the last serve().
class DayPriceTest : public testing::JournalFixture {
 protected:
  static void SetUpTestSuite() { services_ = new PriceServices(std::chrono::milliseconds(2000)); }
  static void TearDownTestSuite() {
    delete services_;
    services_ = nullptr;
  }
  DayPriceTest() {
    set_test_clock(now_);
    coin_ = make_asset("BTC");
    set_coingecko_id(coin_, "bitcoin");
  }
  // The test clock outlives the fixture object; left in place, it would give a later test this
  // one's time.
  ~DayPriceTest() override { set_test_clock(std::nullopt); }

  void set_coingecko_id(int64_t asset, std::optional<std::string> id) {
    auto g = db().lock();
    sql::Stmt(g.handle(), "UPDATE assets SET coingecko_id = ?2 WHERE id = ?1").bind_all(asset, id).run();
  }
  // Calls are limited to one a minute, and 60,000 ms is just enough to be let through again.
  void next_minute() {
    now_ += 60'000;
    set_test_clock(now_);
  }
  std::optional<std::string> attempt() { return get_setting_locked(db(), "last_rate_attempt"); }
  // Gives the answer of a call that worked and the error object of one that failed, so a test
  // reads `price` or `message` from the same place. An asset of -1 means the test's own coin.
  ojson day(int64_t at, int64_t asset = -1) { return call("fee_price_on_day", {{"assetId", asset < 0 ? coin_ : asset}, {"at", at}}).value; }

  static PriceServices* services_;
  int64_t now_ = kNow;
  int64_t coin_ = 0;
};
PriceServices* DayPriceTest::services_ = nullptr;

TEST_F(DayPriceTest, AsksForTheUtcDayAndAnswersTheMomentAsked) {
  // The no-break space is trimmed like the ordinary blanks: the header checked below holds just
  // ck-1.
  set_setting(db(), "price_source_key.coingecko", " \u00a0ck-1 ");
  services_->serve({history(testing::kCoinGeckoHost, usd_body("70000"))});
  // `on` is the moment asked about, not midnight of the day whose price came back.
  EXPECT_EQ(day(kLastOfMarch1).dump(), fmt::format(R"({{"price":"70000","on":{}}})", kLastOfMarch1));
  EXPECT_EQ(attempt(), std::to_string(now_));
  auto log = services_->server().requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].host, testing::kCoinGeckoHost);
  EXPECT_EQ(log[0].path, "/api/v3/coins/bitcoin/history");
  EXPECT_EQ(log[0].query, "date=01-03-2024&localization=false");
  EXPECT_EQ(log[0].header("x-cg-demo-api-key"), "ck-1");
  EXPECT_FALSE(log[0].header("x-cg-pro-api-key"));
  EXPECT_EQ(log[0].header("User-Agent"), "Trevla");

  // The next millisecond is the next day; a blank key sends no key and never retries.
  next_minute();
  set_setting(db(), "price_source_key.coingecko", "  ");
  // The pro host would answer with a price, so a retry would show both in the reply and as a
  // second request.
  services_->serve({history(testing::kCoinGeckoHost, "{}", 401), history(testing::kCoinGeckoProHost, usd_body("1"))});
  EXPECT_EQ(day(kLastOfMarch1 + 1)["message"],
            "network error: the price provider refused the key; check it under Settings (401: {})");
  log = services_->server().requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].query, "date=02-03-2024&localization=false");
  EXPECT_FALSE(log[0].header("x-cg-demo-api-key"));

  // A day before the coin existed has no market data.
  next_minute();
  services_->serve({history(testing::kCoinGeckoHost, R"({"id":"bitcoin","name":"Bitcoin"})")});
  EXPECT_EQ(day(0)["message"], "network error: the provider has no price for bitcoin on 01-01-1970");
}

TEST_F(DayPriceTest, RefusedAnswersAndTheProRetry) {
  // Without a key the pro host is not tried, so the retry cases need one.
  set_setting(db(), "price_source_key.coingecko", "k");
  struct Case {
    const char* label;
    std::vector<FakeRoute> routes;
    std::string outcome;  // the price, or the error message
    // a.test is the demo host and b.test the pro host, in the order they must be asked.
    std::vector<std::string> hosts;
  };
  const std::string past = R"({"error":"only the past 365 days"})";
  // With a key, a 400, 401 or 403 leads to one more try on the pro host, and that second answer
  // decides the outcome. A 402, 404, 500 or unreadable 200 is final: the 402 case has a working
  // pro route that must stay unused.
  const std::vector<Case> cases = {
      {"401 then pro 200",
       {history(testing::kCoinGeckoHost, "{}", 401), history(testing::kCoinGeckoProHost, usd_body("64000.1"))},
       "64000.1",
       {"a.test", "b.test"}},
      {"400 then pro 403",
       {history(testing::kCoinGeckoHost, "{}", 400), history(testing::kCoinGeckoProHost, "denied", 403)},
       "network error: the price provider refused the key; check it under Settings (403: denied)",
       {"a.test", "b.test"}},
      {"403 then pro 401 saying past",
       {history(testing::kCoinGeckoHost, "{}", 403), history(testing::kCoinGeckoProHost, past, 401)},
       "network error: the free plan only reaches about a year back (401: " + past + ")",
       {"a.test", "b.test"}},
      {"402 at once",
       {history(testing::kCoinGeckoHost, "Payment Required", 402), history(testing::kCoinGeckoProHost, usd_body("1"))},
       "network error: the price provider did not answer (402: Payment Required)",
       {"a.test"}},
      {"404 with a body",
       {history(testing::kCoinGeckoHost, R"({"error":"coin not found"})", 404)},
       R"(network error: the price provider does not know this coin's CoinGecko id (404: {"error":"coin not found"}))",
       {"a.test"}},
      {"500 empty", {history(testing::kCoinGeckoHost, "", 500)}, "network error: the price provider did not answer (500)",
       {"a.test"}},
      {"unreadable", {history(testing::kCoinGeckoHost, "<html>")}, "network error: unreadable price response: ",
       {"a.test"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The case before has used up its minute; without this step the call would be refused offline.
    next_minute();
    services_->serve(c.routes);
    const Reply r = call("fee_price_on_day", {{"assetId", coin_}, {"at", kLastOfMarch1}});
    if (r.ok) {
      EXPECT_EQ(r.value["price"], c.outcome);
    } else {
      EXPECT_EQ(r.value["kind"], "network");
      // Only the start is compared, because the unreadable case ends in the parser's own words.
      EXPECT_THAT(r.value["message"].get<std::string>(), StartsWith(c.outcome));
    }
    const auto log = services_->server().requests();
    ASSERT_EQ(log.size(), c.hosts.size());
    for (size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i].host, c.hosts[i]);
    // The retry repeats the path and the query and moves the key to the other header.
    if (log.size() == 2) {
      EXPECT_EQ(log[1].path, "/api/v3/coins/bitcoin/history");
      EXPECT_EQ(log[1].query, "date=01-03-2024&localization=false");
      EXPECT_EQ(log[1].header("x-cg-pro-api-key"), "k");
      EXPECT_FALSE(log[1].header("x-cg-demo-api-key"));
    }
    // Whatever came of it, the attempt started the window.
    EXPECT_EQ(attempt(), std::to_string(now_));
  }
}

TEST_F(DayPriceTest, RefusalsBeforeGoingOnlineWriteNothing) {
  const int64_t plain = make_asset("PLAIN");
  const int64_t blank = make_asset("BLANK");
  // An em space counts as blank, so this id is treated as no id.
  set_coingecko_id(blank, " \u2003");
  // A usable route is up, so the empty log below means that nothing was asked, not that asking
  // failed.
  services_->serve({history(testing::kCoinGeckoHost, usd_body("1"))});
  const std::string no_id = "validation error: this coin has no CoinGecko id, so the provider cannot be asked about it";
  EXPECT_EQ(day(kLastOfMarch1, plain)["message"], no_id);
  EXPECT_EQ(day(kLastOfMarch1, blank)["message"], no_id);
  EXPECT_EQ(day(kLastOfMarch1, 999'999)["message"], no_id);
  // One millisecond before the year 0 and, on the next line, the first millisecond of the year
  // 10000.
  EXPECT_EQ(day(-62'167'219'200'001)["message"], "validation error: that is not a moment");
  EXPECT_EQ(day(253'402'300'800'000)["message"], "validation error: that is not a moment");
  EXPECT_EQ(attempt(), std::nullopt);
  EXPECT_TRUE(services_->server().requests().empty());

  // A call that fails on the network still starts the window: the next is refused offline,
  // before its coin is even looked at.
  services_->serve({});
  EXPECT_THAT(day(kLastOfMarch1)["message"].get<std::string>(), StartsWith("network error: "));
  // This leaves 999 ms of the minute, which the message rounds up to 1s.
  set_test_clock(now_ + 59'001);
  services_->serve({history(testing::kCoinGeckoHost, usd_body("1"))});
  EXPECT_EQ(day(kLastOfMarch1, plain)["message"],
            "validation error: the price provider allows one call a minute; 1s left");
  EXPECT_TRUE(services_->server().requests().empty());

  // The minute is still running, but a closed journal is reported ahead of it.
  state_.close();
  EXPECT_EQ(day(kLastOfMarch1)["kind"], "bad_password");
}

TEST_F(DayPriceTest, TheCoinIdIsOnePathSegment) {
  // Unencoded, the slash would add a path segment and the question mark would start the query.
  set_coingecko_id(coin_, "a/b?c");
  services_->serve({on(testing::kCoinGeckoHost, FakeRoute::json("/api/v3/coins/a%2Fb%3Fc/history", usd_body("2")))});
  EXPECT_EQ(day(kLastOfMarch1)["price"], "2");
  const auto log = services_->server().requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/api/v3/coins/a%2Fb%3Fc/history");
  EXPECT_EQ(log[0].query, "date=01-03-2024&localization=false");
}

TEST_F(DayPriceTest, TheRangeAsksOneWindowAndKeepsTheUsableEntries) {
  set_setting(db(), "price_source_key.coingecko", "k");
  const std::string path = "/api/v3/coins/bitcoin/market_chart/range";
  services_->serve({on(testing::kCoinGeckoHost, FakeRoute::json(path, "{}", 401)),
                    on(testing::kCoinGeckoProHost,
                       FakeRoute::json(path, R"({"prices":[[1709913600000,61000],[1709913600001.5,1],[1710000000000,null],)"
                                             R"([1710086400000,62000.25,9]],"total_volumes":[]})"))});
  // Both ends are the same moment, so the queries below span a day to either side of it. The
  // half-millisecond time and the null price are dropped, and the 9 is ignored.
  const auto got = coingecko_price_range(db(), coin_, 1'710'000'000'500, 1'710'000'000'500);
  EXPECT_EQ(entries(got), "1709913600000=61000 1710086400000=62000.25 ");
  EXPECT_EQ(attempt(), std::to_string(now_));
  const auto log = services_->server().requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].path, path);
  EXPECT_EQ(log[0].query, "vs_currency=usd&from=1709913600&to=1710086400");
  EXPECT_EQ(log[1].host, testing::kCoinGeckoProHost);
  EXPECT_EQ(log[1].query, "vs_currency=usd&from=1709913600&to=1710086400");

  // Inside the window the range is refused in the call's words, offline.
  set_test_clock(now_ + 1);
  services_->serve({});
  // 59,999 ms are left, rounded up to 60s.
  EXPECT_EQ(test::api_failure([&] { coingecko_price_range(db(), coin_, 0, 0); }),
            "validation: validation error: the price provider allows one call a minute; 60s left");
  EXPECT_TRUE(services_->server().requests().empty());
}

}  // namespace
}  // namespace trevla
