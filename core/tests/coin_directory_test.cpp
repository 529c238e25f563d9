// Reading the coin directory's answers, ranking search results and judging icon media types:
// the parts of the coin directory that need no server.
#include "services/coin_directory.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api_error.h"
#include "services/asset_icons.h"
#include "services/coin_links.h"

namespace trevla::coins {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs one reader on a body it should refuse and hands back the error text, after checking that
// the error counts as a network one. A body that is accepted gives "(read)", which matches none of
// the expected prefixes, so the caller's check fails with a clear value. An exception of another
// type is not caught here and fails the test by itself.
std::string unreadable(void (*read)(std::string_view), std::string_view body) {
  try {
    read(body);
  } catch (const ApiError& e) {
    EXPECT_EQ(e.kind(), ApiError::Kind::network);
    return e.message();
  }
  return "(read)";
}

// The two readers return different types. These wrappers drop the result so that both fit the one
// function pointer type that unreadable takes.
void read_search(std::string_view body) { (void)read_search_response(body); }
void read_market(std::string_view body) { (void)read_market_response(body); }

TEST(CoinDirectory, ClientWaitsFifteenSecondsAndNamesItself) {
  const http::HttpClient client = directory_client_builder().build();
  EXPECT_EQ(client.timeout(), std::chrono::seconds(15));
  EXPECT_EQ(client.user_agent(), "Trevla");
  const Hosts hosts = directory_hosts();
  EXPECT_EQ(hosts.public_origin, "https://api.coingecko.com");
  EXPECT_EQ(hosts.pro_origin, "https://pro-api.coingecko.com");
}

TEST(CoinDirectory, SearchAnswersReadStrictly) {
  // Covers the four forms a rank may take: a number, null, absent and negative. The extra members
  // "thumb" and "exchanges" and the spaces after the closing brace must not cause a refusal.
  const auto coins = read_search_response(
      R"({"coins":[{"id":"a","symbol":"a","name":"A","market_cap_rank":3,"thumb":"x"},)"
      R"({"id":"b","symbol":"B","name":"B","market_cap_rank":null},{"id":"c","symbol":"c","name":"C"},)"
      R"({"id":"d","symbol":"d","name":"D","market_cap_rank":-4}],"exchanges":[]}   )");
  ASSERT_EQ(coins.size(), 4u);
  EXPECT_EQ(coins[0].market_cap_rank, 3);
  // The reader leaves the ticker as it was sent. Upper case comes later, in best_matches.
  EXPECT_EQ(coins[0].symbol, "a");
  EXPECT_EQ(coins[1].market_cap_rank, std::nullopt);
  EXPECT_EQ(coins[2].market_cap_rank, std::nullopt);
  EXPECT_EQ(coins[3].market_cap_rank, -4);

  struct Case {
    const char* body;
    const char* fault;
  };
  // Ranks must be written as integers that fit int64_t: 1e2 is refused although it equals 100, and
  // 9223372036854775808 is one above the largest value. A repeated member is refused rather than
  // letting one of the two win, and text after the value is refused although trailing spaces are
  // fine.
  const std::vector<Case> refused = {
      {R"({"coins":[{"id":"a","symbol":"A","name":"A","market_cap_rank":12.5}]})", "floating point `12.5`"},
      {R"({"coins":[{"id":"a","symbol":"A","name":"A","market_cap_rank":1e2}]})", "floating point"},
      {R"({"coins":[{"id":"a","symbol":"A","name":"A","market_cap_rank":9223372036854775808}]})", "invalid value"},
      {R"({"coins":[{"id":"a","symbol":"A","name":"A","market_cap_rank":"3"}]})", "string \"3\""},
      {R"({"coins":[{"id":"a","id":"b","symbol":"A","name":"A"}]})", "duplicate member `id`"},
      {R"({"coins":[],"coins":[]})", "duplicate member `coins`"},
      {R"({"coins":[{"symbol":"A","name":"A"}]})", "missing field `id` at coins[0]"},
      {R"({"coins":[{"id":7,"symbol":"A","name":"A"}]})", "integer `7`"},
      {R"({"coins":{}})", "map"},
      {R"({})", "missing field `coins`"},
      {R"({"coins":[]} x)", "parse error"},
      {"<!DOCTYPE html><html></html>", "line 1, column 1"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.body);
    const std::string message = unreadable(read_search, c.body);
    // The prefix and the fault are checked apart, so the wording between them may change without
    // breaking the test.
    EXPECT_THAT(message, StartsWith("network error: unreadable search response: "));
    EXPECT_THAT(message, HasSubstr(c.fault));
  }
}

TEST(CoinDirectory, MarketAnswersReadStrictly) {
  // A null image and an absent one both read as no image. "bitcoin" appears in two elements and
  // both are kept, giving four coins: only a member repeated inside one object is refused, not a
  // repeated coin.
  const auto coins = read_market_response(
      R"([{"id":"bitcoin","image":"https://i/b.png","current_price":1.5},{"id":"x","image":null},{"id":"y"},)"
      R"({"id":"bitcoin","image":"https://i/b2.png"}])");
  ASSERT_EQ(coins.size(), 4u);
  EXPECT_EQ(coins[0].image, "https://i/b.png");
  EXPECT_EQ(coins[1].image, std::nullopt);
  EXPECT_EQ(coins[2].image, std::nullopt);

  // In order: no identifier, an image that is a number, an object where a list is expected, a
  // repeated member, and a second value after the first.
  for (const char* body : {R"([{"image":"x"}])", R"([{"id":"a","image":3}])", R"({"id":"a"})",
                           R"([{"id":"a","image":"x","image":"y"}])", R"([] [])"}) {
    SCOPED_TRACE(body);
    EXPECT_THAT(unreadable(read_market, body), StartsWith("network error: unreadable market response: "));
  }
}

// Builds a search result where only the identifier and rank matter; the name is fixed, and the
// ticker is given only by the upper-case checks.
SearchCoin coin(std::string id, std::optional<int64_t> rank, std::string symbol = "x") {
  return SearchCoin{std::move(id), std::move(symbol), "Name", rank};
}

// Keeps the order of the matches, so one comparison checks both which coins were kept and how they
// were sorted.
std::vector<std::string> ids(const std::vector<CoinMatch>& matches) {
  std::vector<std::string> out;
  for (const auto& m : matches) out.push_back(m.id);
  return out;
}

TEST(CoinDirectory, MatchesSortByRankWithUnrankedLastAndKeepTwelve) {
  // n1 and n2 have no rank and keep the order they came in, behind all the ranked coins.
  EXPECT_EQ(ids(best_matches({coin("five", 5), coin("n1", std::nullopt), coin("one", 1), coin("n2", std::nullopt),
                              coin("three", 3)})),
            (std::vector<std::string>{"one", "three", "five", "n1", "n2"}));
  // Equal ranks keep their input order, so a stays before b. A negative rank sorts as a plain
  // number, and INT64_MAX is still an ordinary rank.
  EXPECT_EQ(ids(best_matches({coin("a", 7), coin("b", 7), coin("neg", -2), coin("max", INT64_MAX)})),
            (std::vector<std::string>{"neg", "a", "b", "max"}));

  // 25 coins: every third unranked. Ranked ones fill all twelve places.
  std::vector<SearchCoin> many;
  // The rank is 100 - i, so later coins rank better. Nine of the 25 have no rank (0, 3, up to 24),
  // which leaves 16 ranked coins for twelve places.
  for (int i = 0; i < 25; ++i)
    many.push_back(coin("c" + std::to_string(i), i % 3 == 0 ? std::nullopt : std::optional<int64_t>(100 - i)));
  auto kept = best_matches(many);
  ASSERT_EQ(kept.size(), 12u);
  // c24 has no rank, so c23 with rank 77 leads. Counting down and skipping multiples of three, the
  // twelfth is c7 with rank 93; c5, c4, c2 and c1 are cut.
  EXPECT_EQ(kept.front().id, "c23");
  EXPECT_EQ(kept.back().id, "c7");
  for (const auto& m : kept) EXPECT_TRUE(m.rank.has_value());
  // Only four ranked: the unranked follow in the answer's order.
  many.clear();
  // Ranks 21 to 24 take the first four places, and the eight left go to c0 through c7.
  for (int i = 0; i < 25; ++i)
    many.push_back(coin("c" + std::to_string(i), i >= 21 ? std::optional<int64_t>(i) : std::nullopt));
  kept = best_matches(many);
  EXPECT_EQ(ids(kept),
            (std::vector<std::string>{"c21", "c22", "c23", "c24", "c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7"}));

  // Tickers are put in upper case by Unicode rules, not just for A to Z. One letter may become
  // two, as ß does, so the result can be longer than the input.
  const auto upper = best_matches({coin("s", 1, "wbtc"), coin("t", 2, "straße"), coin("u", 3, "ǆ")});
  EXPECT_EQ(upper[0].symbol, "WBTC");
  EXPECT_EQ(upper[1].symbol, "STRASSE");
  EXPECT_EQ(upper[2].symbol, "Ǆ");
}

TEST(CoinDirectory, IconMediaTypes) {
  struct Case {
    std::optional<std::string> content_type;
    std::optional<std::string> media_type;
  };
  // The media type is the text before the first semicolon, taken as it stands: the tab in
  // "image/webp\t" stays and capitals are not folded, so "IMAGE/PNG" is refused. An absent header
  // counts as PNG, but an empty one does not.
  const std::vector<Case> cases = {
      {"image/png", "image/png"},         {"image/png; charset=binary", "image/png"},
      {"image/svg+xml", "image/svg+xml"}, {std::nullopt, "image/png"},
      {"caf\xC3\xA9/x", "image/png"},  // not printable ASCII: taken as PNG
      {"image/webp\t;q", "image/webp\t"}, {"IMAGE/PNG", std::nullopt},
      {"text/html", std::nullopt},        {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content_type.value_or("(none)"));
    EXPECT_EQ(icon_media_type(c.content_type), c.media_type);
  }
  // The length of 5 is needed because the body ends in a zero byte, which a plain C string would
  // drop. Five bytes encode to eight characters, the last one padding.
  EXPECT_EQ(icon_data_url("image/png", std::string("\x89PNG\0", 5)), "data:image/png;base64,iVBORwA=");
  // An empty body still gives a well-formed address here. Treating an empty image as unusable is
  // left to the command that fetches icons.
  EXPECT_EQ(icon_data_url("image/gif", ""), "data:image/gif;base64,");
}

TEST(CoinDirectory, TickersMatchOnlyAsciiLettersWithoutRegardToCase) {
  // Folding changes letters only: digits must be equal, and a trailing space makes the lengths
  // differ, so "BTC " is another ticker.
  EXPECT_TRUE(ascii_iequals("btc", "BTC"));
  EXPECT_TRUE(ascii_iequals("1inch", "1INCH"));
  EXPECT_FALSE(ascii_iequals("BTC", "BTC "));
  EXPECT_FALSE(ascii_iequals("é", "É"));  // only A to Z fold
  EXPECT_FALSE(ascii_iequals("ETH", "ETC"));
}

}  // namespace
}  // namespace trevla::coins
