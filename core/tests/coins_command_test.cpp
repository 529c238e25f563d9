// search_coins, link_imported_coins and fetch_asset_icons through the dispatcher, on an
// encrypted journal on disk, against the fake HTTPS server: the public host a.test, the pro
// host b.test and an image host icons.test.
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/settings.h"
#include "db/sql.h"
#include "services/asset_icons.h"
#include "services/coin_directory.h"
#include "support/fake_https.h"
#include "support/journal_fixture.h"

namespace trevla {
namespace {

using ::testing::ElementsAre;
using testing::FakeHttps;
using testing::FakeRoute;
using ::testing::HasSubstr;
using testing::RecordedRequest;
using testing::ScopedSeam;

// These names must agree with the addresses that SetUp puts in the seam, since routes and recorded
// requests are matched by host name alone.
constexpr const char* kPublic = "a.test";
constexpr const char* kPro = "b.test";
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8);

// A 1x1 PNG-ish body, Base64 of kPng.
constexpr const char* kPngData = "data:image/png;base64,iVBORw0KGgo=";

// Ties a route to one host. The route is taken by value, so a test can build one answer and use it
// for several hosts.
FakeRoute on(const char* host, FakeRoute r) {
  r.host = host;
  return r;
}

// Builds a search answer from identifier, ticker and rank. The rank is pasted in as JSON text, so
// "5" becomes a number and "null" a real null. Nothing is escaped, so the strings must not contain
// quotes or backslashes. The name is derived from the identifier: "a" gives "a coin".
std::string search_body(const std::vector<std::tuple<std::string, std::string, std::string>>& coins) {
  nlohmann::json arr = nlohmann::json::array();
  for (const auto& [id, symbol, rank] : coins) {
    arr.push_back(nlohmann::json::parse(
        fmt::format(R"({{"id":"{}","symbol":"{}","name":"{} coin","market_cap_rank":{}}})", id, symbol, id, rank)));
  }
  return nlohmann::json{{"coins", arr}}.dump();
}

// Lets the free function image reach the server's directory. It is set only while the suite runs,
// so image must be called from inside a test.
FakeHttps* g_server = nullptr;

// An image answer on icons.test; the body goes through a file, since images are bytes.
FakeRoute image(const std::string& path, const std::string& body, const char* content_type = "image/png",
                int status = 200) {
  // Each call gets its own file name. With a shared name, a later image would overwrite the bytes
  // that an earlier route still has to serve.
  static int serial = 0;
  FakeRoute r;
  r.path = path;
  r.host = "icons.test";
  r.status = status;
  r.body_file = (g_server->dir() / ("image-" + std::to_string(++serial))).string();
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the route can be served.
  std::ofstream(r.body_file, std::ios::binary) << body;
  // Passing a null content type adds no such header, which is how a test gets an image that does
  // not state its type.
  if (content_type) r.headers.emplace_back("Content-Type", content_type);
  return r;
}

// One server is shared by the whole suite, while its routes, its request log and the directory's
// hosts are set afresh for each test. The journal comes from the base fixture.
class CoinsTest : public testing::JournalFixture {
 protected:
  // The server must exist before the first test object is built, because the member seam_ reads it
  // while being constructed.
  static void SetUpTestSuite() { g_server = server_ = new FakeHttps(); }
  static void TearDownTestSuite() {
    delete server_;
    g_server = server_ = nullptr;
  }
  void SetUp() override {
    server_->set_routes({});
    server_->clear_requests();
    // The second value is the time limit for requests. Leaving it out keeps the normal limit, so
    // answers delayed by a few seconds still arrive; tests that want a timeout set the seam again.
    coins::set_test_seam(coins::TestSeam{coins::Hosts{"https://a.test", "https://b.test"}, std::nullopt});
  }
  // The seam lives outside the fixture, so it has to be removed here or it would still be in force
  // for whatever test runs next.
  void TearDown() override { coins::set_test_seam(std::nullopt); }

  // Stores the key exactly as given, spaces included, because trimming it is the commands' job and
  // is tested through them.
  void set_key(const std::string& key) { set_setting(db(), "price_source_key.coingecko", key); }
  // Makes an asset and, when asked, fills in its directory identifier and name. Both columns are
  // written together, so giving just a name sets the identifier to NULL. An empty string is not a
  // null pointer and is stored as an empty string, which the icon tests rely on.
  int64_t crypto(const std::string& symbol, const char* coingecko_id = nullptr, const char* name = nullptr) {
    const int64_t id = make_asset(symbol);
    if (coingecko_id || name) {
      auto g = db().lock();
      sql::Stmt(g.handle(), "UPDATE assets SET coingecko_id = ?2, name = ?3 WHERE id = ?1")
          .bind_all(id, coingecko_id ? std::optional<std::string>(coingecko_id) : std::nullopt,
                    name ? std::optional<std::string>(name) : std::nullopt)
          .run();
    }
    return id;
  }
  // Reads one text column of an asset, with NULL returned as nullopt. A column name cannot be
  // bound as a parameter, so it is pasted into the statement; pass only names written out in the
  // test.
  std::optional<std::string> column(int64_t id, const char* col) {
    auto g = db().lock();
    return sql::query_opt_text(g.handle(), fmt::format("SELECT {} FROM assets WHERE id = ?1", col), id);
  }
  // Requests to one host, in order.
  static std::vector<RecordedRequest> to(const std::string& host) {
    std::vector<RecordedRequest> out;
    for (auto& r : server_->requests())
      if (r.host == host) out.push_back(r);
    return out;
  }

  static FakeHttps* server_;
  // Being a member, the seam is in place before SetUp runs and stays until after TearDown.
  ScopedSeam seam_{server_->seam()};
};
FakeHttps* CoinsTest::server_ = nullptr;

// ---- search_coins and the requests' host and key rule

TEST_F(CoinsTest, SearchSendsTheTrimmedQueryWithoutAKeyAndRanksTheAnswer) {
  set_key("   ");  // blank counts as no key
  server_->set_routes(
      {on(kPublic,
          FakeRoute::json("/api/v3/search", search_body({{"b", "bb", "5"}, {"n", "nn", "null"}, {"a", "aa", "1"}})))});
  // The query starts with a no-break space as well as a plain one and ends with a tab, so trimming
  // has to cover more than ASCII spaces. The inner space survives and is sent as a plus sign.
  const ojson r = ok("search_coins", {{"query", " \u00a0dog coin\t"}});
  // The server lists b, n, a; the reply is ordered by rank 1, 5 and none, with tickers in upper
  // case. A coin without a rank shows null rather than losing the member.
  EXPECT_EQ(r.dump(),
            R"([{"id":"a","symbol":"AA","name":"a coin","rank":1},{"id":"b","symbol":"BB","name":"b coin","rank":5},)"
            R"({"id":"n","symbol":"NN","name":"n coin","rank":null}])");
  const auto log = server_->requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].host, kPublic);
  EXPECT_EQ(log[0].path, "/api/v3/search");
  EXPECT_EQ(log[0].query, "query=dog+coin");
  EXPECT_EQ(log[0].header("User-Agent"), "Trevla");
  EXPECT_FALSE(log[0].header("x-cg-demo-api-key"));
  EXPECT_FALSE(log[0].header("x-cg-pro-api-key"));

  // Nothing to search: no request, even with a key.
  set_key("k");
  EXPECT_EQ(ok("search_coins", {{"query", "  "}}).dump(), "[]");
  // The log was not cleared, so the count of one is still the first search.
  EXPECT_EQ(server_->requests().size(), 1u);
}

TEST_F(CoinsTest, SearchWithoutAJournalIsRefusedBeforeAnything) {
  state_.close();
  // With an open journal an empty query would return an empty list. Getting an error instead shows
  // that the journal is checked before the query is looked at; the empty symbol list below works
  // the same way.
  const ojson e = err("search_coins", {{"query", ""}});
  EXPECT_EQ(e["kind"], "bad_password");
  EXPECT_EQ(err("fetch_asset_icons")["kind"], "bad_password");
  EXPECT_EQ(err("link_imported_coins", {{"symbols", nlohmann::json::array()}})["kind"], "bad_password");
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(CoinsTest, KeyGoesToThePublicHostThenToTheProHostAfterAnyFailure) {
  // The spaces around the key must be gone in the headers checked below.
  set_key(" secret-key ");
  const std::string good = search_body({{"bitcoin", "btc", "1"}});
  // Each public failure is followed by one pro request carrying the pro-key header.
  struct Case {
    const char* label;
    FakeRoute public_answer;
  };
  FakeRoute slow = FakeRoute::json("/api/v3/search", good);
  // Three seconds is well past the one-second limit set in the loop, so this answer counts as a
  // timeout.
  slow.delay_ms = 3000;
  FakeRoute truncated = FakeRoute::json("/api/v3/search", good);
  truncated.truncate_to = 10;
  // The rows cover refusals by status, a body that cannot be read, a late answer, a cut-off one
  // and a redirect. All of them must lead to the same second attempt, not just the statuses that
  // point at the key.
  const std::vector<Case> cases = {
      {"400", FakeRoute::json("/api/v3/search", "{}", 400)},
      {"401", FakeRoute::json("/api/v3/search", "{}", 401)},
      {"403", FakeRoute::json("/api/v3/search", "{}", 403)},
      {"429", FakeRoute::json("/api/v3/search", "{}", 429)},
      {"500", FakeRoute::json("/api/v3/search", "{}", 500)},
      {"unreadable", FakeRoute::json("/api/v3/search", "<html>")},
      {"slow", slow},
      {"truncated", truncated},
      // A request with a key never follows a redirect, so the key stays with the directory.
      {"redirect", FakeRoute::redirect("/api/v3/search", "https://icons.test/steal")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    server_->set_routes({on(kPublic, c.public_answer), on(kPro, FakeRoute::json("/api/v3/search", good))});
    server_->clear_requests();
    // The short limit applies to both hosts, but the pro host answers without delay, so just the
    // held-back public answer runs into it.
    coins::set_test_seam(
        coins::TestSeam{coins::Hosts{"https://a.test", "https://b.test"}, std::chrono::milliseconds(1000)});
    const ojson r = ok("search_coins", {{"query", "btc"}});
    ASSERT_TRUE(r.is_array());
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["id"], "bitcoin");
    const auto log = server_->requests();
    // One attempt per host and no more. The log for the redirect row also shows that icons.test
    // was never asked.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].host, kPublic);
    EXPECT_EQ(log[0].header("x-cg-demo-api-key"), "secret-key");
    // Each host gets the key under its own header name and must not see the other one.
    EXPECT_FALSE(log[0].header("x-cg-pro-api-key"));
    EXPECT_EQ(log[1].host, kPro);
    EXPECT_EQ(log[1].query, "query=btc");
    EXPECT_EQ(log[1].header("x-cg-pro-api-key"), "secret-key");
    EXPECT_FALSE(log[1].header("x-cg-demo-api-key"));
  }

  // The pro host's redirect is not followed either; its refusal is the error shown.
  server_->set_routes({on(kPublic, FakeRoute::json("/api/v3/search", "{}", 401)),
                       on(kPro, FakeRoute::redirect("/api/v3/search", "https://icons.test/steal", 307))});
  server_->clear_requests();
  const ojson e = err("search_coins", {{"query", "btc"}});
  EXPECT_EQ(e["kind"], "network");
  EXPECT_EQ(e["message"], "network error: the price provider answered 307 Temporary Redirect");
  EXPECT_TRUE(to("icons.test").empty());
  // The whole error is searched, not just its message, so the key cannot turn up in another member
  // either.
  EXPECT_THAT(e.dump(), ::testing::Not(HasSubstr("secret-key")));
}

TEST_F(CoinsTest, SearchFailuresCarryTheStatusOrTheFault) {
  struct Case {
    FakeRoute answer;
    std::string message;
  };
  // A readable answer, but past the client's body cap.
  FakeRoute big = FakeRoute::json("/api/v3/search", "");
  big.body_file = (server_->dir() / "big.json").string();
  {
    // The JSON is complete and trailing spaces are allowed, so size is the only ground for
    // refusal: 17 * 1024 * 1024 spaces, or 17,825,792, plus the 12 bytes of the object. The inner
    // block closes the file before the server has to read it.
    std::ofstream f(big.body_file, std::ios::binary);
    f << R"({"coins":[]})" << std::string(17u * 1024u * 1024u, ' ');
  }
  const std::vector<Case> cases = {
      {FakeRoute::json("/api/v3/search", "{}", 429),
       "network error: the price provider answered 429 Too Many Requests"},
      {FakeRoute::json("/api/v3/search", "{}", 500),
       "network error: the price provider answered 500 Internal Server Error"},
      {FakeRoute::json("/api/v3/search", "{}", 599),
       "network error: the price provider answered 599 <unknown status code>"},
      {FakeRoute::json("/api/v3/search", R"({"coins":[{"id":"a","symbol":"A","name":"A","market_cap_rank":12.5}]})"),
       "network error: unreadable search response: "},
      {big, "network error: response body for url (https://a.test/api/v3/search?query=x) is larger than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    server_->set_routes({on(kPublic, c.answer)});
    server_->clear_requests();
    const ojson e = err("search_coins", {{"query", "x"}});
    EXPECT_EQ(e["kind"], "network");
    // Only the start is compared, because some rows end in details such as the parser's wording or
    // the size limit.
    EXPECT_THAT(e["message"].get<std::string>(), ::testing::StartsWith(c.message));
    EXPECT_EQ(server_->requests().size(), 1u);  // no key: no second attempt
  }

  // With a key and both hosts failing, the second attempt's error is the one shown.
  set_key("k");
  // The two statuses differ on purpose: seeing 403 in the message proves that it came from the pro
  // host.
  server_->set_routes({on(kPublic, FakeRoute::json("/api/v3/search", "{}", 401)),
                       on(kPro, FakeRoute::json("/api/v3/search", "{}", 403))});
  EXPECT_EQ(err("search_coins", {{"query", "x"}})["message"],
            "network error: the price provider answered 403 Forbidden");
}

TEST_F(CoinsTest, ConnectionIsFreeWhileASearchWaits) {
  FakeRoute slow = FakeRoute::json("/api/v3/search", search_body({{"a", "a", "1"}}));
  // Three seconds leaves time to run another command while the search is still waiting. No time
  // limit is set here, so the search itself succeeds in the end.
  slow.delay_ms = 3000;
  server_->set_routes({on(kPublic, slow)});
  std::atomic<bool> answered{false};
  Reply reply;
  // The search blocks its caller, so it runs on a thread of its own. The flag is set after the
  // reply is written and tells the test whether the search has finished.
  std::thread caller([&] {
    reply = call("search_coins", {{"query", "a"}});
    answered = true;
  });
  // Waits until the server has logged the search, which proves that it is on its way. The
  // ten-second limit lets a run that never sends anything fail instead of hanging.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server_->requests().empty() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(server_->requests().size(), 1u);
  // A synchronous command answers while the search is out.
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(ok("list_assets", {{"includeArchived", true}}).is_array());
  // If the search held the connection, this command would wait for most of the three seconds. Two
  // seconds separates the two cases with room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(2000));
  // Confirms that the search was still out when the list came back; otherwise the timing above
  // would prove nothing.
  EXPECT_FALSE(answered.load());
  // The reply is a plain variable written by the other thread, so it may be read only after the
  // join.
  caller.join();
  EXPECT_TRUE(reply.ok);
}

// ---- link_imported_coins

TEST_F(CoinsTest, LinksTheBestRankedExactTickerOneAssetAtATime) {
  const int64_t abc = crypto("ABC");
  const int64_t named = crypto("XYZ", nullptr, "My XYZ");
  const int64_t unranked = crypto("UNR");
  const int64_t linked_before = crypto("OLD", "old-coin");
  make_asset("EUR", "Fiat");
  const int64_t archived = crypto("ARC");
  // An archived asset can still be linked, as the reply and the column check below show.
  ok("archive_asset", {{"id", archived}, {"archived", true}});

  // There are no search routes for EUR, "nope" or OLD, because the run is expected to skip them
  // without asking.
  server_->set_routes({
      // Three coins with the ticker, ranked 250, 12 and null, and a better-ranked other ticker.
      on(kPublic, FakeRoute{.path = "/api/v3/search",
                            .query = "query=ABC",
                            .body = search_body({{"abc-250", "abc", "250"},
                                                 {"abcd", "abcd", "1"},
                                                 {"abc-null", "ABC", "null"},
                                                 {"abc-12", "Abc", "12"}})}),
      on(kPublic,
         FakeRoute{.path = "/api/v3/search", .query = "query=XYZ", .body = search_body({{"xyz", "xyz", "40"}})}),
      on(kPublic,
         FakeRoute{.path = "/api/v3/search", .query = "query=UNR", .body = search_body({{"unr", "unr", "null"}})}),
      on(kPublic,
         FakeRoute{.path = "/api/v3/search", .query = "query=ARC", .body = search_body({{"arc", "arc", "9"}})}),
      on(kPublic, FakeRoute::json("/api/v3/coins/markets", "[]")),
  });
  // "abc" finds the asset ABC regardless of case. EUR is fiat, "nope" matches no asset and OLD
  // already has a link, so these appear in neither list. UNR is searched, but its only match has
  // no rank, so it is reported as unlinked.
  const ojson r = ok("link_imported_coins", {{"symbols", {"abc", "EUR", "nope", "OLD", "XYZ", "UNR", "arc", "Abc"}}});
  // Handled twice when given twice: the run works on the list it read at the start.
  EXPECT_EQ(r.dump(),
            R"({"linked":[{"symbol":"ABC","coingecko_id":"abc-12","name":"abc-12 coin"},)"
            R"({"symbol":"XYZ","coingecko_id":"xyz","name":"xyz coin"},)"
            R"({"symbol":"ARC","coingecko_id":"arc","name":"arc coin"},)"
            R"({"symbol":"ABC","coingecko_id":"abc-12","name":"abc-12 coin"}],"unlinked":["UNR"],"failure":null})");
  // "abcd" ranks first but is a different ticker, and the coin without a rank is passed over. Of
  // ranks 250 and 12, the lower number wins.
  EXPECT_EQ(column(abc, "coingecko_id"), "abc-12");
  // This asset had no name, so it takes the coin's.
  EXPECT_EQ(column(abc, "name"), "abc-12 coin");
  EXPECT_EQ(column(named, "name"), "My XYZ");  // its own name stays
  EXPECT_EQ(column(unranked, "coingecko_id"), std::nullopt);
  EXPECT_EQ(column(linked_before, "coingecko_id"), "old-coin");
  EXPECT_EQ(column(archived, "coingecko_id"), "arc");
  // Searches in order, then one markets request for the icons.
  std::vector<std::string> queries;
  for (const auto& q : server_->requests()) queries.push_back(q.path + "?" + q.query);
  // The repeated ticker causes a fifth search. The icon request then names each identifier once,
  // in alphabetical order, and includes old-coin: it was linked before this run but still has no
  // icon.
  EXPECT_THAT(queries,
              ElementsAre("/api/v3/search?query=ABC", "/api/v3/search?query=XYZ", "/api/v3/search?query=UNR",
                          "/api/v3/search?query=ARC", "/api/v3/search?query=ABC",
                          "/api/v3/coins/markets?vs_currency=usd&ids=abc-12%2Carc%2Cold-coin%2Cxyz&per_page=250"));
}

TEST_F(CoinsTest, AFailedSearchStopsTheRunButKeepsEarlierLinks) {
  const int64_t first = crypto("AAA");
  crypto("BBB");
  crypto("CCC");
  // AAA has an answer of its own; the search route without a query gives 429 to the others.
  server_->set_routes({
      on(kPublic,
         FakeRoute{.path = "/api/v3/search", .query = "query=AAA", .body = search_body({{"aaa", "aaa", "3"}})}),
      on(kPublic, FakeRoute::json("/api/v3/search", "{}", 429)),
      on(kPublic, FakeRoute::json("/api/v3/coins/markets", "[]")),
  });
  // The command itself succeeds and reports the problem in "failure". BBB was asked and failed,
  // CCC was never asked, and both are listed as unlinked so that the caller knows what is left.
  const ojson r = ok("link_imported_coins", {{"symbols", {"AAA", "BBB", "CCC"}}});
  EXPECT_EQ(r["linked"].size(), 1u);
  EXPECT_EQ(r["unlinked"].dump(), R"(["BBB","CCC"])");
  EXPECT_EQ(r["failure"], "network error: the price provider answered 429 Too Many Requests");
  EXPECT_EQ(column(first, "coingecko_id"), "aaa");
  std::vector<std::string> queries;
  for (const auto& q : server_->requests()) queries.push_back(q.query);
  // There is no search for CCC, yet the icon request still goes out, because AAA was linked before
  // the run stopped.
  EXPECT_THAT(queries, ElementsAre("query=AAA", "query=BBB", ::testing::StartsWith("vs_currency=usd")));

  // Nothing linked: no icon request. An empty list sends nothing at all.
  server_->clear_requests();
  EXPECT_EQ(ok("link_imported_coins", {{"symbols", {"BBB"}}})["failure"],
            "network error: the price provider answered 429 Too Many Requests");
  // The single request is the failed search.
  EXPECT_EQ(server_->requests().size(), 1u);
  server_->clear_requests();
  EXPECT_EQ(ok("link_imported_coins", {{"symbols", nlohmann::json::array()}}).dump(),
            R"({"linked":[],"unlinked":[],"failure":null})");
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(CoinsTest, ARefusedLinkEndsTheRunWithItsError) {
  crypto("AAA");
  const int64_t gone = crypto("BBB");
  FakeRoute slow{.path = "/api/v3/search", .query = "query=AAA", .body = search_body({{"aaa", "aaa", "3"}})};
  // Holds the run on its first asset long enough for the delete below to finish first.
  slow.delay_ms = 1500;
  server_->set_routes({
      on(kPublic, slow),
      on(kPublic,
         FakeRoute{.path = "/api/v3/search", .query = "query=BBB", .body = search_body({{"bbb", "bbb", "3"}})}),
  });
  Reply reply;
  std::thread caller([&] { reply = call("link_imported_coins", {{"symbols", {"AAA", "BBB"}}}); });
  // While the first search is out, the second asset is deleted by another command.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Once the first search is logged, the run has already read its list of assets, so BBB is still
  // on it when the row disappears.
  while (server_->requests().empty() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ok("delete_asset", {{"id", gone}});
  caller.join();
  // A failed search would be reported inside a successful reply. A link that cannot be stored is
  // different: the whole call returns the error.
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.value["kind"], "not_found");
  EXPECT_EQ(reply.value["message"], fmt::format("not found: asset {}", gone));
  // The link for AAA was stored before BBB was reached and is not rolled back.
  EXPECT_EQ(query_int("SELECT count(*) FROM assets WHERE coingecko_id = 'aaa'"), 1);
}

// ---- fetch_asset_icons

TEST_F(CoinsTest, IconsAreStoredAsDataAddressesAndUnusableOnesAreMissing) {
  struct Icon {
    const char* id;
    FakeRoute answer;                   // route on icons.test, path "/<id>"
    std::optional<std::string> stored;  // nullopt: missing
  };
  const std::string max(coins::kMaxIconBytes, 'x');
  std::string max_data = "data:image/png;base64,";  // "xxx" is "eHh4"; the last two bytes "eHg="
  // Three bytes make four characters: 43690 groups cover 131070 bytes and the last group adds two,
  // for 131072 in all. The comparison therefore also fixes the value of kMaxIconBytes.
  for (int i = 0; i < 43690; ++i) max_data += "eHh4";
  max_data += "eHg=";
  FakeRoute truncated = image("/truncated", kPng);
  // Only three of the eight bytes arrive. A partial image must count as missing rather than be
  // stored.
  truncated.truncate_to = 3;
  FakeRoute slow = image("/slow", kPng);
  slow.delay_ms = 3000;
  FakeRoute no_type = image("/no-type", kPng, nullptr);
  // The rows come in pairs around each rule: exactly the largest size and one byte more, a known
  // type and the same type in capitals, a redirect to https that is followed and one to plain http
  // that is not.
  const std::vector<Icon> icons = {
      {"png", image("/png", kPng, "image/png; charset=binary"), kPngData},
      {"svg", image("/svg", "<svg/>", "image/svg+xml"), "data:image/svg+xml;base64,PHN2Zy8+"},
      {"no-type", no_type, kPngData},
      {"max", image("/max", max), max_data},
      {"over-max", image("/over-max", max + "x"), std::nullopt},
      {"upper", image("/upper", kPng, "IMAGE/PNG"), std::nullopt},
      {"html", image("/html", "<html>", "text/html"), std::nullopt},
      {"not-found", image("/not-found", kPng, "image/png", 404), std::nullopt},
      {"empty", image("/empty", ""), std::nullopt},
      {"truncated", truncated, std::nullopt},
      {"slow", slow, std::nullopt},
      {"to-https", FakeRoute::redirect("/to-https", "https://icons.test/png"), kPngData},
      {"to-http", FakeRoute::redirect("/to-http", "http://icons.test/png"), std::nullopt},
  };
  std::vector<FakeRoute> routes;
  nlohmann::json markets = nlohmann::json::array();
  // Holds pointers into icons, which stay valid because that vector is const and is not changed
  // after this point.
  std::vector<std::pair<int64_t, const Icon*>> assets;
  for (const auto& icon : icons) {
    FakeRoute r = icon.answer;
    // The redirect routes were made without a host, so it is set here for every row; the image
    // routes already have it.
    r.host = "icons.test";
    routes.push_back(r);
    markets.push_back({{"id", icon.id}, {"image", std::string("https://icons.test/") + icon.id}});
    // The tickers T0, T1 and so on come from the number of assets added so far, which keeps them
    // distinct. The coin identifier doubles as the path on the image host.
    assets.emplace_back(crypto(std::string("T") + std::to_string(assets.size()), icon.id), &icon);
  }
  // Candidates the answer cannot serve: no image, a plain-http address, not in the answer at all.
  crypto("N1", "null-image");
  crypto("N2", "plain-http");
  crypto("N3", "not-listed");
  markets.push_back({{"id", "null-image"}, {"image", nullptr}});
  markets.push_back({{"id", "plain-http"}, {"image", "http://icons.test/png"}});
  routes.push_back(on(kPublic, FakeRoute::json("/api/v3/coins/markets", markets.dump())));
  server_->set_routes(routes);
  // The limit of 1500 ms lies below the 3000 ms delay of the slow image, so that one times out
  // while the others have time to arrive.
  coins::set_test_seam(
      coins::TestSeam{coins::Hosts{"https://a.test", "https://b.test"}, std::chrono::milliseconds(1500)});

  const ojson r = ok("fetch_asset_icons");
  // The five are png, svg, no-type, max and to-https. The other eight rows and the three extra
  // candidates make up the eleven missing ones, listed by identifier in alphabetical order rather
  // than in the order the assets were made.
  EXPECT_EQ(r["fetched"], 5);
  EXPECT_EQ(
      r["missing"].dump(),
      R"(["empty","html","not-found","not-listed","null-image","over-max","plain-http","slow","to-http","truncated","upper"])");
  // A failed icon leaves the column NULL. No marker is stored, which is why the asset is tried
  // again on the next run.
  for (const auto& [id, icon] : assets) {
    SCOPED_TRACE(icon->id);
    EXPECT_EQ(column(id, "icon"), icon->stored);
  }
  // This is a lower bound, because following a redirect adds a second request to the same host.
  EXPECT_TRUE(to("icons.test").size() >= icons.size());
  for (const auto& req : to("icons.test")) {
    EXPECT_EQ(req.header("User-Agent"), "Trevla");
    EXPECT_FALSE(req.header("x-cg-demo-api-key"));
  }

  // Stored icons are not asked for again; the missing ones are.
  server_->clear_requests();
  const ojson again = ok("fetch_asset_icons");
  // The missing icons fail again for the same reasons, so nothing new is stored.
  EXPECT_EQ(again["fetched"], 0);
  const auto asked = to(kPublic);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_THAT(asked[0].query, HasSubstr("ids=empty%2Chtml%2Cnot-found%2Cnot-listed%2Cnull-image%2C"));
  // The svg icon was stored in the first run, so its identifier must be gone from the list.
  EXPECT_THAT(asked[0].query, ::testing::Not(HasSubstr("svg")));
}

TEST_F(CoinsTest, IconCandidatesAndTheMarketsRequest) {
  // Nothing to fetch: no request at all.
  crypto("NOID");
  crypto("EMPTYID", "");
  const int64_t fiat = make_asset("EUR", "Fiat");
  exec(fmt::format("UPDATE assets SET coingecko_id = 'euro' WHERE id = {}", fiat));
  const int64_t has_icon = crypto("HAS", "has");
  exec(fmt::format("UPDATE assets SET icon = 'data:image/png;base64,AA==' WHERE id = {}", has_icon));
  EXPECT_EQ(ok("fetch_asset_icons").dump(), R"({"fetched":0,"missing":[]})");
  EXPECT_TRUE(server_->requests().empty());

  // An empty icon counts as none; two assets with one identifier are served one per run.
  const int64_t blank = crypto("BLANK", "blank");
  exec(fmt::format("UPDATE assets SET icon = '' WHERE id = {}", blank));
  const int64_t twin_a = crypto("TWA", "twin");
  const int64_t twin_b = crypto("TWB", "twin");
  set_key("k");
  // The icon lookup follows the same rule as the searches: the public host first, then the pro
  // host with the same key after a failure.
  server_->set_routes({
      on(kPublic, FakeRoute::json("/api/v3/coins/markets", "{}", 401)),
      on(kPro, FakeRoute::json(
                   "/api/v3/coins/markets",
                   R"([{"id":"blank","image":"https://icons.test/i"},{"id":"twin","image":"https://icons.test/i"}])")),
      image("/i", kPng),
  });
  // The two fetched are blank and one of the twins. The twin left over is not reported as missing,
  // because its identifier was served.
  EXPECT_EQ(ok("fetch_asset_icons").dump(), R"({"fetched":2,"missing":[]})");
  const auto pub = to(kPublic);
  const auto pro = to(kPro);
  ASSERT_EQ(pub.size(), 1u);
  ASSERT_EQ(pro.size(), 1u);
  // The identifier shared by the twins is sent once.
  EXPECT_EQ(pub[0].query, "vs_currency=usd&ids=blank%2Ctwin&per_page=250");
  EXPECT_EQ(pub[0].header("x-cg-demo-api-key"), "k");
  EXPECT_EQ(pro[0].header("x-cg-pro-api-key"), "k");
  EXPECT_EQ(column(blank, "icon"), kPngData);
  // Exactly one twin has an icon at this point. Which of them is left open, so the test does not
  // depend on the order of the rows.
  EXPECT_NE(column(twin_a, "icon").has_value(), column(twin_b, "icon").has_value());
  // The twin that was served is no longer a candidate, so this run reaches the other one.
  EXPECT_EQ(ok("fetch_asset_icons")["fetched"], 1);
  EXPECT_EQ(column(twin_a, "icon"), kPngData);
  EXPECT_EQ(column(twin_b, "icon"), kPngData);

  // A refused markets request ends the run with its error; nothing is stored.
  const int64_t later = crypto("LATER", "later");
  // An empty key counts as no key, so there is no second attempt and the public host's 429 is the
  // error returned.
  set_key("");
  server_->set_routes({on(kPublic, FakeRoute::json("/api/v3/coins/markets", "{}", 429))});
  const ojson e = err("fetch_asset_icons");
  EXPECT_EQ(e["kind"], "network");
  EXPECT_EQ(e["message"], "network error: CoinGecko answered 429 Too Many Requests");
  EXPECT_EQ(column(later, "icon"), std::nullopt);
}

TEST_F(CoinsTest, IconsStoredBeforeAFailureStay) {
  const int64_t a = crypto("AAA", "a-coin");
  const int64_t b = crypto("BBB", "b-coin");
  const int64_t c = crypto("CCC", "c-coin");
  FakeRoute slow_b = image("/b", kPng);
  // Keeps the second image on its way long enough for the test to look at the stored rows in
  // between.
  slow_b.delay_ms = 2500;
  server_->set_routes({
      on(kPublic,
         FakeRoute::json(
             "/api/v3/coins/markets",
             R"([{"id":"a-coin","image":"https://icons.test/a"},{"id":"b-coin","image":"https://icons.test/b"},)"
             R"({"id":"c-coin","image":"https://icons.test/c"}])")),
      image("/a", kPng),
      slow_b,
      image("/c", kPng),
  });
  // The third icon's statement fails (a constraint the test adds).
  exec(
      fmt::format("CREATE TRIGGER refuse_icon BEFORE UPDATE OF icon ON assets WHEN NEW.id = {} "
                  "BEGIN SELECT RAISE(ABORT, 'icon refused'); END",
                  c));
  Reply reply;
  std::thread caller([&] { reply = call("fetch_asset_icons"); });
  // While the second image is on its way, the first is already stored and the connection free.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Images are fetched one at a time, so a second request to the image host means that the first
  // icon has been dealt with. The time limit keeps a broken run from hanging here.
  while (to("icons.test").size() < 2 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // This read needs the connection that the command uses too. It can succeed here because the
  // command does not hold on to it while an image is downloading.
  EXPECT_EQ(column(a, "icon"), kPngData);
  EXPECT_EQ(column(b, "icon"), std::nullopt);
  caller.join();
  // An image that cannot be used is merely counted as missing, but a failed write ends the run and
  // becomes the error of the call.
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.value["kind"], "database");
  EXPECT_THAT(reply.value["message"].get<std::string>(), HasSubstr("icon refused"));
  // Each icon is stored on its own, not in one transaction for the whole run, so the failure on
  // the third undoes neither of the first two.
  EXPECT_EQ(column(a, "icon"), kPngData);
  EXPECT_EQ(column(b, "icon"), kPngData);
  EXPECT_EQ(column(c, "icon"), std::nullopt);
}

}  // namespace
}  // namespace trevla
