// The shared HTTPS client against the fake server: what every request carries, status and
// transport failures, the redirect rules, the body cap, TLS verification and the abort flag.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api_error.h"
#include "services/http_client.h"
#include "support/fake_https.h"

namespace trevla {
namespace {

using ::testing::HasSubstr;
using testing::FakeHttps;
using testing::FakeRoute;
using testing::ScopedSeam;

// One fake server serves the whole suite, while its routes, its request log and the seam that
// points names such as a.test at it are set afresh for each test. A test sets routes, builds a
// client through client(), sends a request, then checks both the response and the log of what
// reached the server. Expected failures pass through network_failure, which turns the thrown
// ApiError into its text. The seam has to be in place when a request is sent, not when the client
// is built, so a test may swap it under an existing client.
class HttpClientTest : public ::testing::Test {
 protected:
  // gtest calls this once, before the suite's first test, so the server outlives each fixture
  // object and whatever a test leaves in it would reach the next one.
  static void SetUpTestSuite() { server_ = new FakeHttps(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // Emptying the log here lets tests count requests from zero.
  void SetUp() override {
    server_->set_routes({});
    server_->clear_requests();
    seam_.emplace(server_->seam());
  }
  // Ends the seam after each test, so none is left pointing at the server when the suite deletes
  // it.
  void TearDown() override { seam_.reset(); }

  static http::HttpClient client(std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                 std::size_t max_body = http::kDefaultMaxBody) {
    return http::http_client_builder(http::ClientBuilder().timeout(timeout).max_body(max_body)).build();
  }
  // The network error's whole display text.
  template <typename F>
  static std::string network_failure(F&& f) {
    // Only ApiError is caught; another exception type escapes and fails the test. The kind is
    // checked with a non-fatal EXPECT, so the message is still returned for the caller to compare.
    try {
      f();
    } catch (const ApiError& e) {
      EXPECT_EQ(e.kind(), ApiError::Kind::network);
      return e.message();
    }
    // Reached only when f returned normally. The failure is non-fatal because a fatal gtest
    // assertion cannot be used in a function that returns a string.
    ADD_FAILURE() << "no error";
    return {};
  }

  static FakeHttps* server_;
  // Optional so that a test can end the seam midway and put another in its place.
  std::optional<ScopedSeam> seam_;
};
FakeHttps* HttpClientTest::server_ = nullptr;

TEST_F(HttpClientTest, SendsUserAgentEncodedQueryAndHeadersAndReturnsTheAnswer) {
  FakeRoute r = FakeRoute::json("/api/v3/search", R"({"coins":[]})");
  r.headers.emplace_back("X-Answer", "42");
  server_->set_routes({r});

  auto c = client();
  const auto resp = c.get({"https://api.coingecko.com/api/v3/search",
                           {{"query", "bit coin"}, {"ids", "bitcoin,ethereum"}, {"odd", "\xC3\xBC&=+*-._~"}},
                           {{"Accept", "application/json"}, {"x-cg-demo-api-key", "k1", true}}});
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, R"({"coins":[]})");
  // Sent as X-Answer and read as x-answer: header lookup ignores case.
  EXPECT_EQ(resp.header("x-answer"), "42");
  // This is form encoding: a space becomes +, so a literal + has to become %2B. The two UTF-8
  // bytes C3 BC become %C3%BC, and *-._ stay as they are while ~ turns into %7E.
  EXPECT_EQ(resp.url, "https://api.coingecko.com/api/v3/search?query=bit+coin&ids=bitcoin%2Cethereum&odd=%C3%BC%26%3D%2B*-._%7E");

  const auto log = server_->requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].host, "api.coingecko.com");
  EXPECT_EQ(log[0].path, "/api/v3/search");
  // The log holds the query still encoded, so this checks what was really sent and not just the
  // address the client reports.
  EXPECT_EQ(log[0].query, "query=bit+coin&ids=bitcoin%2Cethereum&odd=%C3%BC%26%3D%2B*-._%7E");
  EXPECT_EQ(log[0].header("User-Agent"), "Trevla");
  EXPECT_EQ(log[0].header("Accept"), "application/json");
  EXPECT_EQ(log[0].header("x-cg-demo-api-key"), "k1");
}

TEST_F(HttpClientTest, ErrorStatusesAreReturnedByGetAndRefusedByGetChecked) {
  struct Case {
    int status;
    const char* text;
  };
  // 4xx texts say client error and 5xx texts server error. 599 has no standard reason phrase, so
  // it shows the placeholder.
  const Case cases[] = {
      {400, "network error: HTTP status client error (400 Bad Request) for url (https://a.test/s)"},
      {401, "network error: HTTP status client error (401 Unauthorized) for url (https://a.test/s)"},
      {403, "network error: HTTP status client error (403 Forbidden) for url (https://a.test/s)"},
      {404, "network error: HTTP status client error (404 Not Found) for url (https://a.test/s)"},
      {429, "network error: HTTP status client error (429 Too Many Requests) for url (https://a.test/s)"},
      {500, "network error: HTTP status server error (500 Internal Server Error) for url (https://a.test/s)"},
      {503, "network error: HTTP status server error (503 Service Unavailable) for url (https://a.test/s)"},
      {599, "network error: HTTP status server error (599 <unknown status code>) for url (https://a.test/s)"},
  };
  auto c = client();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.status);
    server_->set_routes({FakeRoute::json("/s", "{\"error\":1}", tc.status)});
    // Each status is asked for twice: get hands the answer back with success() false, while
    // get_checked throws for the same answer.
    const auto resp = c.get({"https://a.test/s", {}, {}});
    EXPECT_EQ(resp.status, tc.status);
    EXPECT_FALSE(resp.success());
    EXPECT_EQ(network_failure([&] { c.get_checked({"https://a.test/s", {}, {}}); }), tc.text);
  }
}

TEST_F(HttpClientTest, FollowsHttpsRedirectsToOtherHosts) {
  server_->set_routes({FakeRoute::redirect("/old", "https://b.test/new", 301),
                       {.path = "/new", .host = "b.test", .body = "moved here"}});
  auto c = client();
  const auto resp = c.get({"https://a.test/old", {}, {}});
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, "moved here");
  // The response names the address that finally answered, not the one first asked for.
  EXPECT_EQ(resp.url, "https://b.test/new");
  const auto log = server_->requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].host, "b.test");
  EXPECT_EQ(log[1].header("User-Agent"), "Trevla");
}

TEST_F(HttpClientTest, RedirectsStopAtTenHops) {
  // /hop/0 → /hop/1 → … → /hop/N → /end
  auto chain = [](int hops) {
    std::vector<FakeRoute> routes;
    // With 10 hops, /hop/0 to /hop/8 name the next hop by its full address, and /hop/9 names /end
    // by path alone, so a relative Location has to be resolved too.
    for (int i = 0; i < hops; ++i)
      routes.push_back(FakeRoute::redirect("/hop/" + std::to_string(i),
                                           i + 1 < hops ? "https://a.test/hop/" + std::to_string(i + 1) : "/end"));
    routes.push_back({.path = "/end", .body = "end"});
    return routes;
  };
  auto c = client();
  // Ten redirects are the most that still succeed; /end is the eleventh request.
  server_->set_routes(chain(10));
  EXPECT_EQ(c.get({"https://a.test/hop/0", {}, {}}).body, "end");

  server_->set_routes(chain(11));
  // Drops the requests of the successful chain, so the count below covers the refused one alone.
  server_->clear_requests();
  EXPECT_THAT(network_failure([&] { c.get({"https://a.test/hop/0", {}, {}}); }), HasSubstr("redirects"));
  EXPECT_EQ(server_->requests().size(), 11u);  // the first request and ten redirects; /end never asked
}

TEST_F(HttpClientTest, RedirectsAwayFromHttpsAreRefused) {
  server_->set_routes({FakeRoute::redirect("/plain", "http://a.test/x"),
                       FakeRoute::redirect("/file", "file:///etc/passwd")});
  auto c = client();
  for (const char* path : {"/plain", "/file"}) {
    SCOPED_TRACE(path);
    EXPECT_THAT(network_failure([&] { c.get({std::string("https://a.test") + path, {}, {}}); }),
                HasSubstr("refused: only https addresses are followed"));
  }
  EXPECT_THAT(network_failure([&] { c.get({"http://a.test/plain", {}, {}}); }),
              HasSubstr("only https addresses are allowed"));
  // One request each for /plain and /file. Their targets were not asked for, and the plain http
  // address was refused before anything was sent.
  EXPECT_EQ(server_->requests().size(), 2u);
}

TEST_F(HttpClientTest, RequestCarryingAKeyNeverFollowsARedirect) {
  server_->set_routes({FakeRoute::redirect("/api", "https://b.test/steal"), {.path = "/steal", .body = "{}"}});
  auto c = client();
  const auto resp = c.get({"https://a.test/api", {}, {{"x-cg-pro-api-key", "secret-key", true}}});
  // The redirect itself comes back as an ordinary answer, not as an error, so the caller can still
  // read its Location.
  EXPECT_EQ(resp.status, 302);
  EXPECT_EQ(resp.header("Location"), "https://b.test/steal");
  const auto log = server_->requests();
  ASSERT_EQ(log.size(), 1u);  // the key never travelled to the redirect's target
  EXPECT_EQ(log[0].path, "/api");

  // Without the key header the same address is followed.
  EXPECT_EQ(c.get({"https://a.test/api", {}, {}}).body, "{}");
}

TEST_F(HttpClientTest, BodyCapIsEnforcedWhileReading) {
  auto c = client(std::chrono::seconds(10), 1000);
  // /exact is 10 × 100 = 1000 bytes, equal to the cap, and passes; /over is 1100 bytes and fails.
  server_->set_routes({{.path = "/exact", .body = std::string(100, 'a'), .repeat = 10},
                       {.path = "/over", .body = std::string(100, 'a'), .repeat = 11},
                       // 64 MiB without a declared length: refused long before it has all arrived
                       {.path = "/huge", .body = std::string(64 * 1024, 'b'), .repeat = 1024, .no_length = true},
                       {.path = "/bigerror", .status = 500, .body = std::string(100, 'e'), .repeat = 100}});
  EXPECT_EQ(c.get({"https://a.test/exact", {}, {}}).body.size(), 1000u);
  EXPECT_EQ(network_failure([&] { c.get({"https://a.test/over", {}, {}}); }),
            "network error: response body for url (https://a.test/over) is larger than 1000 bytes");
  EXPECT_THAT(network_failure([&] { c.get({"https://a.test/huge", {}, {}}); }), HasSubstr("larger than 1000 bytes"));
  // An error answer is reported by its status; its body is only cut.
  const auto err = c.get({"https://a.test/bigerror", {}, {}});
  EXPECT_EQ(err.status, 500);
  // The server offers 100 × 100 = 10,000 bytes. Going over the cap is no error here, so
  // get_checked below can still name the 500.
  EXPECT_EQ(err.body.size(), 1000u);
  EXPECT_THAT(network_failure([&] { c.get_checked({"https://a.test/bigerror", {}, {}}); }),
              HasSubstr("500 Internal Server Error"));
}

TEST_F(HttpClientTest, TruncatedSlowAndUnknownAnswersFail) {
  server_->set_routes({{.path = "/cut", .body = std::string(500, 'x'), .truncate_to = 40},
                       {.path = "/slow", .body = "late", .delay_ms = 3000}});
  auto c = client(std::chrono::milliseconds(400));
  // A body that ends after 40 of its 500 bytes must be an error, not a short answer.
  EXPECT_THAT(network_failure([&] { c.get({"https://a.test/cut", {}, {}}); }),
              HasSubstr("request for url (https://a.test/cut) failed: "));
  EXPECT_THAT(network_failure([&] { c.get({"https://a.test/slow", {}, {}}); }), HasSubstr("timed out"));

  // The seam can only shorten a client's time-out.
  auto patient = client(std::chrono::seconds(30));
  seam_.reset();
  // The client allows 30 s and the server answers after 3 s, so only the seam's 300 ms can cause
  // this time-out.
  seam_.emplace(server_->seam(std::chrono::milliseconds(300)));
  EXPECT_THAT(network_failure([&] { patient.get({"https://a.test/slow", {}, {}}); }), HasSubstr("timed out"));

  // A host the seam does not map is looked up for real, and there is no network here.
  EXPECT_THAT(network_failure([&] { patient.get({"https://unmapped.invalid/x", {}, {}}); }),
              HasSubstr("request for url (https://unmapped.invalid/x) failed: "));
}

TEST_F(HttpClientTest, CertificatesAreVerified) {
  // A server whose certificate the test CA did not sign.
  FakeHttps rogue(FakeHttps::Options{.hosts = {"a.test"}, .trusted = false});
  {
    // The inner braces end this seam before the next one is set up.
    ScopedSeam s(rogue.seam());
    auto c = client();
    EXPECT_THAT(network_failure([&] { c.get({"https://a.test/x", {}, {}}); }), HasSubstr("certificate"));
  }
  // A trusted certificate that does not name the host asked for.
  FakeHttps narrow(FakeHttps::Options{.hosts = {"a.test"}});
  http::TestSeam seam = narrow.seam();
  // The certificate names a.test alone, so b.test is mapped to the same port by hand. Without this
  // the request would fail at name lookup and never reach the certificate check.
  seam.hosts.emplace_back("b.test", narrow.port());
  ScopedSeam s(seam);
  auto c = client();
  EXPECT_EQ(c.get({"https://a.test/x", {}, {}}).status, 404);  // reached: "no route"
  EXPECT_THAT(network_failure([&] { c.get({"https://b.test/x", {}, {}}); }), HasSubstr("b.test"));
  // Only the a.test request is logged: the b.test connection failed before an HTTP request was
  // sent.
  EXPECT_EQ(narrow.requests().size(), 1u);
  EXPECT_TRUE(rogue.requests().empty());
}

TEST_F(HttpClientTest, AbortStopsTransfersInFlightAndRefusesNewOnes) {
  server_->set_routes({{.path = "/slow", .body = "late", .delay_ms = 20000}});
  std::atomic<bool> started{false};
  std::string failure;
  std::thread worker([&] {
    auto c = client(std::chrono::seconds(60));
    // Set just before the request starts, so the main thread waits a further 300 ms to let the
    // transfer get under way.
    started = true;
    failure = network_failure([&] { c.get({"https://a.test/slow", {}, {}}); });
  });
  while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  http::abort_all_transfers();
  worker.join();
  // The worker wrote this string without a lock; reading it is sound only after the join. The
  // server would answer after 20 s and the client give up after 60 s, so the abort is what ended
  // the transfer.
  EXPECT_THAT(failure, HasSubstr("was aborted"));

  auto c = client();
  server_->set_routes({{.path = "/fast", .body = "ok"}});
  // The abort flag stays set, so even a client built afterwards is refused.
  EXPECT_THAT(network_failure([&] { c.get({"https://a.test/fast", {}, {}}); }), HasSubstr("was aborted"));
  // Must run before the test ends, or later tests in the same process would have their requests
  // refused.
  http::reset_transfer_abort();
  EXPECT_EQ(c.get({"https://a.test/fast", {}, {}}).body, "ok");
}

}  // namespace
}  // namespace trevla
