// The version check: the comparison table, strict reading of the version document, and the
// whole check against the fake maker's site, including when it must not go online at all.
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api_error.h"
#include "services/update.h"
#include "support/fake_https.h"

namespace trevla {
namespace {

using ::testing::HasSubstr;
using testing::FakeHttps;
using testing::FakeRoute;
using testing::ScopedSeam;

TEST(VersionIsNewer, ComparesNumericPiecesAgainstTheBuiltInVersion) {
  // The table below is written against 1.0.6, so a changed built-in version stops the test here
  // instead of failing row after row.
  ASSERT_EQ(update::built_in_version(), "1.0.6");
  struct Case {
    const char* published;
    bool newer;
  };
  const Case cases[] = {
      {"1.0.7", true},
      {"1.1", true},
      {"2", true},
      {"1.0.6.1", true},
      {"1.0.10", true},  // numbers, not text
      {" 1.0.7\n", true},
      {"\xC2\xA0" "1.0.7\t", true},  // Unicode white space around it
      {"+1.+0.+7", true},
      {"18446744073709551615", true},  // the largest 64-bit piece
      {"1.0.6", false},
      {"1.0.6.0", false},
      {"1.0.6.0.0.0", false},
      {"1.0", false},
      {"1.0.5", false},
      {"0.9.9", false},
      {"v1.0.7", false},
      {"1.0.7-beta", false},
      {"1..7", false},
      {"1.0.7.", false},
      {".1.0.7", false},
      {"1.-1.7", false},
      {"1.0.+", false},
      {"1.0.++7", false},
      {"1. 0.7", false},
      {"1.0.18446744073709551616", false},  // one past the largest piece
      {"99999999999999999999999", false},
      {"", false},
      {"   ", false},
      {"\xD9\xA1.0.7", false},  // digits of other scripts are not digits here
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.published);
    EXPECT_EQ(update::version_is_newer(c.published), c.newer);
  }
  // Either side without parts is never newer.
  EXPECT_FALSE(update::version_is_newer("2.0", "1.x"));
  // The same "2.0" wins against a readable version, so the refusal above came from "1.x". The
  // first piece decides here, and 9 and 99 no longer matter.
  EXPECT_TRUE(update::version_is_newer("2.0", "1.9.99"));
}

TEST(VersionDocument, AnAnswerNestedTooDeepIsUnreadableNotACrash) {
  // 256 levels in all are read; one more, or 100,000, is refused while reading.
  const auto nested = [](size_t levels) {
    // The outer object is one level, so nested(256) holds 255 arrays inside it. Levels must be at
    // least 1, because the unsigned subtraction would wrap at 0. The version comes before the deep
    // member, so a refusal shows that the rest of the document counts too.
    return R"({"version":"1.2.3","x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_EQ(update::read_version_document(nested(256)), "1.2.3");
  for (size_t levels : {size_t{257}, size_t{100000}}) {
    SCOPED_TRACE(levels);
    try {
      update::read_version_document(nested(levels));
      ADD_FAILURE() << "read";
    } catch (const ApiError& e) {
      EXPECT_EQ(e.kind(), ApiError::Kind::network);
      EXPECT_THAT(e.message(), HasSubstr("nested deeper than 256 levels"));
    }
  }
}

TEST(VersionDocument, ReadsTheObjectAndTheOneElementArrayStrictly) {
  EXPECT_EQ(update::read_version_document(R"({"version":"1.2.3"})"), "1.2.3");
  // The reader hands the text back with its spaces; trimming shows only in the result of
  // check_for_update.
  EXPECT_EQ(update::read_version_document(R"({"notes":{"a":1},"version":" 1.2.3 ","x":[1,2]})"), " 1.2.3 ");
  EXPECT_EQ(update::read_version_document(" [\"1.2.3\"]\n"), "1.2.3");

  struct Bad {
    const char* body;
    const char* why;
  };
  // Repeated names are refused in each object separately, even in members the check has no use
  // for, such as `notes`. In the third row the repeated `b` is reported rather than the wrong
  // element type.
  const Bad bad[] = {
      {R"({"version":"1.0.7","version":"1.0.8"})", "duplicate member `version`"},
      {R"({"version":"1.0.7","notes":{"a":1,"a":2}})", "duplicate member `a`"},
      {R"([{"version":"1","b":1,"b":2}])", "duplicate member `b`"},
      {R"({"ver":"1.0.7"})", "missing field `version`"},
      {R"({"version":107})", "invalid type number"},
      {R"({"version":null})", "invalid type null"},
      {R"([])", "invalid length 0"},
      {R"(["1.0.7","1.0.8"])", "invalid length 2"},
      {R"([107])", "invalid type number"},
      {R"("1.0.7")", "invalid type string"},
      {R"({"version":"1.0.7"} x)", "parse error"},
      {"<!DOCTYPE html><html><body>Moved</body></html>", "parse error"},
      {"", "parse error"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.body);
    try {
      update::read_version_document(b.body);
      ADD_FAILURE() << "read";
    } catch (const ApiError& e) {
      EXPECT_EQ(e.kind(), ApiError::Kind::network);
      EXPECT_THAT(e.message(), HasSubstr("network error: error decoding response body: "));
      EXPECT_THAT(e.message(), HasSubstr(b.why));
    }
  }
}

class VersionCheckTest : public ::testing::Test {
 protected:
  // One fake site serves the whole suite. It must exist before the first fixture object is built,
  // because the initializer of seam_ dereferences site_.
  static void SetUpTestSuite() { site_ = new FakeHttps(FakeHttps::Options{.hosts = {"trevla.app"}}); }
  static void TearDownTestSuite() {
    delete site_;
    site_ = nullptr;
  }
  // The site outlives each test, so routes and logged requests left by an earlier one would
  // otherwise distort the request counts.
  void SetUp() override {
    site_->set_routes({});
    site_->clear_requests();
  }
  // The setting is passed as a callable, and the default "1" permits going online. The lambda
  // refers to the parameter, so it is valid only until this function returns.
  static std::optional<std::string> check(std::optional<std::string> setting = "1") {
    return update::check_for_update([&] { return setting; });
  }
  static FakeHttps* site_;
  ScopedSeam seam_{site_->seam()};
};
FakeHttps* VersionCheckTest::site_ = nullptr;

TEST_F(VersionCheckTest, AnswersANewerPublishedVersionOnly) {
  ASSERT_EQ(update::version_document_url(), "https://trevla.app/version.json");
  struct Case {
    const char* body;
    std::optional<std::string> answer;
  };
  // In the second row the raw string leaves \n as a JSON escape; the parser turns it into a line
  // break, which is then trimmed along with the spaces.
  const Case cases[] = {
      {R"({"version":"1.0.7"})", "1.0.7"},
      {R"({"version":"  1.1 \n","channel":"stable"})", "1.1"},
      {R"(["2.0"])", "2.0"},
      {R"({"version":"1.0.6"})", std::nullopt},
      {R"({"version":"1.0.6.0"})", std::nullopt},
      {R"({"version":"1.0.5"})", std::nullopt},
      {R"({"version":"v2"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    site_->set_routes({FakeRoute::json("/version.json", c.body)});
    EXPECT_EQ(check(), c.answer);
  }
  const auto log = site_->requests();
  // Replacing the routes does not clear the log, so the seven cases together must leave exactly
  // seven requests, with no retries.
  ASSERT_EQ(log.size(), std::size(cases));
  for (const auto& r : log) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.host, "trevla.app");
    EXPECT_EQ(r.path, "/version.json");
    EXPECT_EQ(r.query, "");
    EXPECT_EQ(r.header("User-Agent"), "Trevla");
  }
}

TEST_F(VersionCheckTest, FailedOrUnreadableAnswersAreNetworkErrors) {
  struct Case {
    FakeRoute route;
    const char* text;
  };
  // The 503 row carries a readable, newer version, which shows that the status is judged before
  // the body. The last row's body is valid too, but cut short in transit, so it counts as a failed
  // request and not as a decoding error.
  const Case cases[] = {
      {FakeRoute::json("/version.json", "{}", 404),
       "network error: HTTP status client error (404 Not Found) for url (https://trevla.app/version.json)"},
      {FakeRoute::json("/version.json", R"({"version":"9"})", 503),
       "network error: HTTP status server error (503 Service Unavailable) for url (https://trevla.app/version.json)"},
      {FakeRoute::json("/version.json", "<html><body>Hello</body></html>"),
       "network error: error decoding response body: "},
      {FakeRoute::json("/version.json", R"({"version":"1.0.7","version":"1.0.8"})"),
       "network error: error decoding response body: duplicate member `version`"},
      {{.path = "/version.json", .body = R"({"version":"1.0.7"})", .truncate_to = 5},
       "network error: request for url (https://trevla.app/version.json) failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    site_->set_routes({c.route});
    try {
      check();
      ADD_FAILURE() << "no error";
    } catch (const ApiError& e) {
      EXPECT_EQ(e.kind(), ApiError::Kind::network);
      EXPECT_THAT(e.message(), HasSubstr(c.text));
    }
  }
}

TEST_F(VersionCheckTest, FollowsARedirectOnTheMakersSite) {
  // Version 1.2 is served only at the second path, so getting it proves the redirect was followed.
  site_->set_routes({FakeRoute::redirect("/version.json", "/v2/version.json", 301),
                     FakeRoute::json("/v2/version.json", R"({"version":"1.2"})")});
  EXPECT_EQ(check(), "1.2");
}

TEST_F(VersionCheckTest, GoesOnlineOnlyWhenTheSettingIsExactlyOne) {
  // A newer version is on offer throughout, so an empty answer below can come only from the
  // setting.
  site_->set_routes({FakeRoute::json("/version.json", R"({"version":"1.0.7"})")});
  // The setting is compared without trimming, unlike the published version: "1 " and " 1" both
  // refuse.
  const std::optional<std::string> refused[] = {std::nullopt, "0", "1 ", " 1", "true", "", "01", "yes"};
  for (const auto& s : refused) {
    SCOPED_TRACE(s.value_or("<absent>"));
    EXPECT_EQ(check(s), std::nullopt);
  }
  // This has to come before the permitted call, which adds the single request counted at the end.
  EXPECT_TRUE(site_->requests().empty());
  EXPECT_EQ(check("1"), "1.0.7");
  EXPECT_EQ(site_->requests().size(), 1u);
}

}  // namespace
}  // namespace trevla
