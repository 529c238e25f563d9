// The price sources' market codes, their readers of the three services' answers and their
// requests against the fake HTTPS server.
#include "services/price_sources.h"

#include <cmath>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "services/coin_directory.h"
#include "services/price_hosts.h"
#include "support/expect_api_error.h"
#include "support/price_services.h"

namespace trevla {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::FakeRoute;
using testing::on;
using testing::PriceServices;

// The id is fixed at 1, as the market codes compared here depend on the symbol and the CoinGecko
// id. Without a second argument the coin has no CoinGecko id.
CryptoAssetRow coin(std::string symbol, std::optional<std::string> coingecko_id = std::nullopt) {
  return CryptoAssetRow{1, std::move(symbol), std::move(coingecko_id)};
}

// `read` is expected to fail with an ApiError. The kind is checked without ending the test, so the
// message is returned for the caller's comparison in either case.
std::string unreadable(const std::function<void()>& read) {
  const ApiError e = test::api_error_of(read);
  EXPECT_EQ(e.kind(), ApiError::Kind::network);
  return e.message();
}

TEST(PriceSources, MarketCodes) {
  const CoinGeckoSource gecko(std::nullopt);
  const BinanceSource binance;
  const KrakenSource kraken;
  // An empty optional means that the source has no market for the coin.
  struct Case {
    CryptoAssetRow row;
    std::optional<std::string> gecko, binance, kraken;
  };
  // For "btc" the symbol is put in upper case, then Binance appends USDT and Kraken renames BTC to
  // XBT and appends USD. The spaces cut from both ends include the no-break space and the em
  // space. A coin is not quoted in itself, so USDT has no Binance code and USD no Kraken code, and
  // a blank CoinGecko id counts as none.
  const std::vector<Case> cases = {
      {coin("btc", " bitcoin\u00a0"), "bitcoin", "BTCUSDT", "XBTUSD"},
      {coin("ETH", "ethereum"), "ethereum", "ETHUSDT", "ETHUSD"},
      {coin(" Doge "), std::nullopt, "DOGEUSDT", "XDGUSD"},
      {coin("USDT", "tether"), "tether", std::nullopt, "USDTUSD"},
      {coin("usd", " "), std::nullopt, "USDUSDT", std::nullopt},
      {coin("\u2003", ""), std::nullopt, std::nullopt, std::nullopt},
      // Full Unicode upper case: one letter may become two.
      {coin("stra\u00dfe"), std::nullopt, "STRASSEUSDT", "STRASSEUSD"},
      // Only the whole symbol is renamed.
      {coin("BTCB"), std::nullopt, "BTCBUSDT", "BTCBUSD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row.symbol);
    EXPECT_EQ(gecko.market_code(c.row), c.gecko);
    EXPECT_EQ(binance.market_code(c.row), c.binance);
    EXPECT_EQ(kraken.market_code(c.row), c.kraken);
  }
}

TEST(PriceSources, KrakenPairNamesAndPriceTexts) {
  // XXBTZUSD loses its leading X and the Z in fifth place and becomes XBTUSD. The names that stay
  // whole show the limits: YXBTZUSD does not begin with X, XXBTXUSD has no Z in fifth place and
  // XXBTZUSDT has nine characters. The last name has eight characters but nine bytes in UTF-8, so
  // the length must be counted in characters.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"XXBTZUSD", "XBTUSD"}, {"XETHZUSD", "ETHUSD"}, {"XXDGZUSD", "XDGUSD"}, {"USDTZUSD", "USDTUSD"},
      {"SOLUSD", "SOLUSD"},   {"XXBTZEUR", "XBTEUR"}, {"YXBTZUSD", "YXBTZUSD"}, {"XXBTXUSD", "XXBTXUSD"},
      {"XXBTZUSDT", "XXBTZUSDT"}, {"X\u00e9BTZUSD", "\u00e9BTUSD"},
  };
  for (const auto& [name, code] : names) EXPECT_EQ(kraken_pair_code(name), code) << name;

  // The whole text must be a number: a space at either end, a decimal comma, a bare exponent or a
  // hexadecimal form gives no value. A number too large for a double, such as 1e999, gives none
  // either, rather than infinity.
  const std::vector<std::pair<std::string, std::optional<double>>> texts = {
      {"64000.5", 64000.5}, {"+1.5", 1.5},   {"-2", -2.0}, {".5", 0.5},       {"5.", 5.0}, {"1e3", 1000.0},
      {"2.5E-1", 0.25},     {"0", 0.0},      {"", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
      {"1,5", std::nullopt}, {"abc", std::nullopt}, {".", std::nullopt}, {"1e", std::nullopt},
      {"0x10", std::nullopt}, {"1e999", std::nullopt}, {"--1", std::nullopt}, {"nan(1)", std::nullopt},
  };
  for (const auto& [text, value] : texts) EXPECT_EQ(read_price_text(text), value) << text;
  // Infinity and NaN are accepted as words, so a caller can receive a value that is not finite.
  EXPECT_EQ(read_price_text("Infinity"), INFINITY);
  EXPECT_EQ(read_price_text("-inf"), -INFINITY);
  // NaN is not equal to itself, so EXPECT_EQ cannot check it. The value must exist before it is
  // dereferenced on the next line.
  ASSERT_TRUE(read_price_text("NaN"));
  EXPECT_TRUE(std::isnan(*read_price_text("NaN")));
}

TEST(PriceSources, CoinGeckoAnswers) {
  // Only `usd` is read, so the text under `eur` does no harm. A coin without `usd`, or with null
  // there, is left out, while a price of 0 is kept.
  EXPECT_EQ(read_coingecko_prices(
                R"({"bitcoin":{"usd":64000.5,"eur":"x"},"eth":{"eur":3000},"zero":{"usd":0},"gone":{"usd":null},)"
                R"("big":{"usd":70000},"other":{}})"),
            (PriceMap{{"big", 70000.0}, {"bitcoin", 64000.5}, {"zero", 0.0}}));
  EXPECT_TRUE(read_coingecko_prices("{}").empty());
  struct Case {
    const char* body;
    const char* fault;
  };
  // One bad entry refuses the whole answer instead of being skipped. Each fault is only the part
  // of the message that tells this case from the others, as the loop checks the common start
  // separately.
  const std::vector<Case> refused = {
      {R"({"bitcoin":{"usd":"64000"}})", "string \"64000\""},
      {R"({"bitcoin":{"usd":1,"usd":2}})", "duplicate member `usd`"},
      {R"({"bitcoin":[]})", "sequence"},
      {R"([])", "the top level"},
      {"<html>", "line 1, column 1"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.body);
    const std::string m = unreadable([&] { read_coingecko_prices(c.body); });
    EXPECT_THAT(m, StartsWith("network error: unreadable price response: "));
    EXPECT_THAT(m, HasSubstr(c.fault));
  }
}

TEST(PriceSources, BinanceAnswers) {
  const std::vector<std::string> codes = {"BTCUSDT", "ETHUSDT", "SOLUSDT", "XRPUSDT"};
  // BTCUSDT comes twice and the later price replaces 1.0. XRPUSDT also comes twice, but its later
  // text is no number, so 0.5 stays. ETHUSDT has no readable price and is left out, ETHBTC was not
  // asked for, and lower-case btcusdt is a different code.
  EXPECT_EQ(read_binance_prices(R"([{"symbol":"BTCUSDT","price":"1.0"},{"symbol":"ETHBTC","price":"0.05"},)"
                                R"({"symbol":"ETHUSDT","price":"abc","extra":1},{"symbol":"SOLUSDT","price":"150"},)"
                                R"({"symbol":"BTCUSDT","price":"64000.10"},{"symbol":"btcusdt","price":"9"},)"
                                R"({"symbol":"XRPUSDT","price":"0.5"},{"symbol":"XRPUSDT","price":"bad"}])",
                                codes),
            (PriceMap{{"BTCUSDT", 64000.1}, {"SOLUSDT", 150.0}, {"XRPUSDT", 0.5}}));
  struct Case {
    const char* body;
    const char* fault;
  };
  // A price text that is no number only drops its entry, but a wrong shape refuses the whole
  // answer: an object instead of a list, an absent member, or a price sent as a JSON number.
  const std::vector<Case> refused = {
      {R"({"code":-1003,"msg":"Too many requests"})", "invalid type: map, expected a sequence"},
      {R"([{"symbol":"BTCUSDT"}])", "missing field `price` at [0]"},
      {R"([{"price":"1"}])", "missing field `symbol`"},
      {R"([{"symbol":"BTCUSDT","price":64000}])", "integer `64000`"},
      {R"([{"symbol":"BTCUSDT","price":"1","price":"2"}])", "duplicate member `price`"},
      {"", "parse error"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.body);
    const std::string m = unreadable([&] { read_binance_prices(c.body, codes); });
    EXPECT_THAT(m, StartsWith("network error: unreadable price response: "));
    EXPECT_THAT(m, HasSubstr(c.fault));
  }
}

TEST(PriceSources, KrakenAnswers) {
  const std::vector<std::string> codes = {"XBTUSD", "USDTUSD", "SOLUSD", "ETHUSD", "ADAUSD"};
  // The answer's pair names are turned into market codes before they are compared with `codes`,
  // and the result is keyed by code: XXBTZUSD is returned as XBTUSD. The price is the first text
  // of `c`. An empty `c` or a text that is no number leaves the pair out, and DOTUSD was not asked
  // for.
  EXPECT_EQ(read_kraken_prices(R"({"error":[],"result":{"XXBTZUSD":{"a":["1"],"c":["64000.1","0.01"]},)"
                               R"("USDTZUSD":{"c":["1.0001"]},"SOLUSD":{"c":[]},"XETHZUSD":{"c":["n/a"]},)"
                               R"("ADAUSD":{"c":["0.45"]},"DOTUSD":{"c":["7"]}}})",
                               codes),
            (PriceMap{{"ADAUSD", 0.45}, {"USDTUSD", 1.0001}, {"XBTUSD", 64000.1}}));
  // An absent or null `result` is an answer without prices, not an unreadable one.
  EXPECT_TRUE(read_kraken_prices(R"({"error":[]})", codes).empty());
  EXPECT_TRUE(read_kraken_prices(R"({"error":[],"result":null})", codes).empty());

  // A reported error decides even when the result beside it could be read, and only the first
  // error text is passed on.
  EXPECT_EQ(unreadable([&] {
              read_kraken_prices(R"({"error":["EGeneral:Too many requests","x"],"result":{"XXBTZUSD":{"c":["1"]}}})",
                                 codes);
            }),
            "network error: the exchange reported: EGeneral:Too many requests");
  struct Case {
    const char* body;
    const char* fault;
  };
  // A pair with an empty `c` is skipped, but a pair without `c` refuses the whole answer, and so
  // does an answer without `error`.
  const std::vector<Case> refused = {
      {R"({"error":[],"result":{"XXBTZUSD":{"a":["1"]}}})", "missing field `c` at result.`XXBTZUSD`"},
      {R"({"result":{}})", "missing field `error`"},
      {R"({"error":[],"result":{"XXBTZUSD":{"c":[64000]}}})", "integer `64000`"},
      {R"({"error":[7],"result":{}})", "integer `7`"},
      {R"({"error":[],"result":[]})", "sequence"},
      {R"([])", "the top level"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.body);
    const std::string m = unreadable([&] { read_kraken_prices(c.body, codes); });
    EXPECT_THAT(m, StartsWith("network error: unreadable price response: "));
    EXPECT_THAT(m, HasSubstr(c.fault));
  }
}

TEST(PriceSources, ClientsHostsAndTimeOuts) {
  // The clients are only built and asked for their settings; nothing is sent.
  const http::HttpClient refresh = refresh_client_builder().build();
  EXPECT_EQ(refresh.timeout(), std::chrono::seconds(15));
  EXPECT_EQ(refresh.user_agent(), "Trevla");
  const http::HttpClient history = history_client_builder().build();
  EXPECT_EQ(history.timeout(), std::chrono::seconds(20));
  EXPECT_EQ(history.user_agent(), "Trevla");
  // This test belongs to a suite without PriceServices, so it sees the public hosts, whereas
  // SourceRequests sees names ending in .test.
  const PriceHosts hosts = price_hosts();
  EXPECT_EQ(hosts.binance, "https://api.binance.com");
  EXPECT_EQ(hosts.kraken, "https://api.kraken.com");
  EXPECT_EQ(hosts.exchange_rate, "https://open.er-api.com");
  // The argument goes in after the @ sign, where the package version stands.
  EXPECT_EQ(snapshot_url("latest"),
            "https://cdn.jsdelivr.net/npm/@fawazahmed0/currency-api@latest/v1/currencies/usd.json");
}

// All tests of the suite share one PriceServices. Each test first calls serve(), which sets the
// routes and also starts a new request log: the second serve() in the first test is followed by a
// count of 1, not 2. Counts and log indexes therefore refer to the latest serve().
class SourceRequests : public ::testing::Test {
 protected:
  // The 1500 ms must stay below the 3000 ms delay of the slow route in the key test, where that
  // route has to count as a failure.
  static void SetUpTestSuite() { services_ = new PriceServices(std::chrono::milliseconds(1500)); }
  static void TearDownTestSuite() {
    delete services_;
    services_ = nullptr;
  }
  // Each call builds its own client, so no state of a client passes from one fetch to the next.
  PriceMap fetch(const PriceSource& source, const std::vector<std::string>& codes) {
    http::HttpClient client = refresh_client_builder().build();
    return source.fetch_prices(client, codes);
  }
  static PriceServices* services_;
};
// A static member that is not inline needs this definition outside the class; SetUpTestSuite fills
// it in.
PriceServices* SourceRequests::services_ = nullptr;

TEST_F(SourceRequests, CoinGeckoAsksOnceWithoutAKey) {
  services_->serve({on(testing::kCoinGeckoHost,
                       FakeRoute::json("/api/v3/simple/price", R"({"bitcoin":{"usd":64000},"ethereum":{"usd":3000.5}})"))});
  // Three ids go out in one request. The comma is sent as %2C and the space as a plus sign. "a b"
  // has no entry in the answer and is left out without an error.
  EXPECT_EQ(fetch(CoinGeckoSource(std::nullopt), {"bitcoin", "ethereum", "a b"}),
            (PriceMap{{"bitcoin", 64000.0}, {"ethereum", 3000.5}}));
  const auto log = services_->server().requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].host, testing::kCoinGeckoHost);
  EXPECT_EQ(log[0].query, "ids=bitcoin%2Cethereum%2Ca+b&vs_currencies=usd");
  EXPECT_EQ(log[0].header("User-Agent"), "Trevla");
  EXPECT_FALSE(log[0].header("x-cg-demo-api-key"));
  EXPECT_FALSE(log[0].header("x-cg-pro-api-key"));

  // Without a key there is no second host to turn to, so the 429 is reported after one request.
  services_->serve({on(testing::kCoinGeckoHost, FakeRoute::json("/api/v3/simple/price", "{}", 429))});
  EXPECT_EQ(unreadable([&] { fetch(CoinGeckoSource(std::nullopt), {"bitcoin"}); }),
            "network error: the price provider answered 429 Too Many Requests");
  EXPECT_EQ(services_->server().requests().size(), 1u);
}

TEST_F(SourceRequests, CoinGeckoWithAKeyLetsTheProHostDecideAfterAnyFailure) {
  const std::string good = R"({"bitcoin":{"usd":64000}})";
  // The body is good, so only the delay can make this route fail.
  FakeRoute slow = FakeRoute::json("/api/v3/simple/price", good);
  slow.delay_ms = 3000;
  // Four ways to fail: two statuses, a body that cannot be read and an answer that is too late.
  // Each must lead to the pro host.
  const std::vector<std::pair<const char*, FakeRoute>> failures = {
      {"401", FakeRoute::json("/api/v3/simple/price", "{}", 401)},
      {"500", FakeRoute::json("/api/v3/simple/price", "{}", 500)},
      {"unreadable", FakeRoute::json("/api/v3/simple/price", R"({"bitcoin":{"usd":"1"}})")},
      {"slow", slow},
  };
  for (const auto& [label, answer] : failures) {
    SCOPED_TRACE(label);
    services_->serve({on(testing::kCoinGeckoHost, answer),
                      on(testing::kCoinGeckoProHost, FakeRoute::json("/api/v3/simple/price", good))});
    // The price can only come from the second request, because the first host fails in every case.
    EXPECT_EQ(fetch(CoinGeckoSource(std::string("k-1")), {"bitcoin"}), (PriceMap{{"bitcoin", 64000.0}}));
    const auto log = services_->server().requests();
    ASSERT_EQ(log.size(), 2u);
    // The same key goes to the public host under the demo header and to the pro host under the pro
    // header, one header per request.
    EXPECT_EQ(log[0].header("x-cg-demo-api-key"), "k-1");
    EXPECT_EQ(log[1].host, testing::kCoinGeckoProHost);
    EXPECT_EQ(log[1].query, "ids=bitcoin&vs_currencies=usd");
    EXPECT_EQ(log[1].header("x-cg-pro-api-key"), "k-1");
    EXPECT_FALSE(log[1].header("x-cg-demo-api-key"));
  }
  // A public answer that works is the answer; both failing gives the pro host's failure.
  services_->serve({on(testing::kCoinGeckoHost, FakeRoute::json("/api/v3/simple/price", good))});
  // One request in the log shows that the pro host is not asked once the public host has answered.
  EXPECT_EQ(fetch(CoinGeckoSource(std::string("k")), {"bitcoin"}).size(), 1u);
  EXPECT_EQ(services_->server().requests().size(), 1u);
  // The two statuses differ so that the message tells which failure is reported: 403, the later
  // one.
  services_->serve({on(testing::kCoinGeckoHost, FakeRoute::json("/api/v3/simple/price", "{}", 401)),
                    on(testing::kCoinGeckoProHost, FakeRoute::json("/api/v3/simple/price", "{}", 403))});
  EXPECT_EQ(unreadable([&] { fetch(CoinGeckoSource(std::string("k")), {"bitcoin"}); }),
            "network error: the price provider answered 403 Forbidden");
}

TEST_F(SourceRequests, ExchangesAreReadWhateverTheStatus) {
  // Both bodies are good but carry an error status. The prices must still be returned, unlike
  // CoinGecko, where a 500 counts as a failure.
  services_->serve({
      on(testing::kBinanceHost, FakeRoute::json("/api/v3/ticker/price", R"([{"symbol":"BTCUSDT","price":"64000"}])", 503)),
      on(testing::kKrakenHost, FakeRoute::json("/0/public/Ticker", R"({"error":[],"result":{"XXBTZUSD":{"c":["64001"]}}})", 500)),
  });
  EXPECT_EQ(fetch(BinanceSource(), {"BTCUSDT"}), (PriceMap{{"BTCUSDT", 64000.0}}));
  EXPECT_EQ(fetch(KrakenSource(), {"XBTUSD"}), (PriceMap{{"XBTUSD", 64001.0}}));
  EXPECT_THAT(services_->asked(),
              ElementsAre("binance.test /api/v3/ticker/price", "kraken.test /0/public/Ticker"));
  for (const auto& r : services_->server().requests()) EXPECT_EQ(r.header("User-Agent"), "Trevla");

  // The server's own 404 page is no ticker list.
  services_->serve({});
  // The failure comes from reading the body, not from the status, so the message speaks of an
  // unreadable response and not of 404.
  EXPECT_THAT(unreadable([&] { fetch(BinanceSource(), {"BTCUSDT"}); }),
              StartsWith("network error: unreadable price response: "));
}

}  // namespace
}  // namespace trevla
