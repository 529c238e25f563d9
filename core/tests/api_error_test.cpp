#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "api_error.h"

using trevla::ApiError;
using trevla::Fixed;
using trevla::kMessageChars;
using trevla::Shown;

TEST(ApiError, JsonFormKeepsMemberOrderAndTexts) {
  struct Case {
    ApiError err;
    const char* json;
  };
  const Case cases[] = {
      {ApiError::bad_password(),
       R"({"args":[],"kind":"bad_password","message":"database is locked or the password is wrong"})"},
      {ApiError::validation("amount is empty"),
       R"({"args":[],"kind":"validation","message":"validation error: amount is empty"})"},
      {ApiError::too_soon(7), R"({"args":[],"kind":"too_soon","message":"wait 7 more seconds before trying again"})"},
      {ApiError::in_use(Shown{"Cold wallet"}, 3),
       "{\"args\":[\"Cold wallet\"],\"kind\":\"in_use\",\"message\":\"Cold wallet is used by 3 recorded row(s) "
       "\u2014 archive it instead of deleting\"}"},
      {ApiError::not_found(""), R"({"args":[],"kind":"not_found","message":"not found: "})"},
      {ApiError::network("HTTP 503"), R"({"args":[],"kind":"network","message":"network error: HTTP 503"})"},
      {ApiError::database("UNIQUE constraint failed: assets.symbol"),
       R"({"args":[],"kind":"database","message":"database error: UNIQUE constraint failed: assets.symbol"})"},
      {ApiError::too_soon(-2), R"({"args":[],"kind":"too_soon","message":"wait -2 more seconds before trying again"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.err.to_json().dump(), c.json);
}

TEST(ApiError, IoCarriesTheOsTextAndCode) {
  auto e = ApiError::io_errno(2);
  EXPECT_EQ(e.message(), "io error: No such file or directory (os error 2)");
  EXPECT_STREQ(e.kind_name(), "io");
}

// Whether an error text can be filled with a value of type T.
template <typename T>
constexpr bool fills_a_text = requires(T v) { ApiError::validation("{}", v); };

// A raw text never reaches an error: only a Shown value, a Fixed text or a number does, and whatever
// is put together is cut and escaped once more whole.
TEST(ApiError, TextsTakeOutsideValuesOnlyShown) {
  static_assert(!fills_a_text<std::string>);
  static_assert(!fills_a_text<const std::string&>);
  static_assert(!fills_a_text<std::string_view>);
  static_assert(!fills_a_text<const char*>);
  static_assert(!fills_a_text<char>);
  static_assert(!fills_a_text<std::filesystem::path>);
  static_assert(fills_a_text<Shown>);
  static_assert(fills_a_text<Fixed>);
  static_assert(fills_a_text<int64_t>);

  const std::string marks = "\u202E\u2066\xC2\x85\x01";
  const std::string hostile = marks + std::string(100'000, 'Q') + marks;
  const auto clean = [](const std::string& text) {
    for (const std::string_view raw : {"\u202E", "\u2066", "\xC2\x85", "\x01"}) {
      if (text.find(raw) != std::string::npos) return false;
    }
    return true;
  };
  const ApiError quoted = ApiError::validation("{} is not a fiat currency", Shown{hostile});
  EXPECT_EQ(quoted.message(), "validation error: \\u202e\\u2066\\u0085\\u0001" + std::string(116, 'Q') +
                                  "\u2026 (100008 characters) is not a fiat currency");
  // A text relayed whole (another error's, a reader's) runs to kMessageChars at most.
  const ApiError relayed = ApiError::network("unreadable price response: {}", Shown{hostile, kMessageChars});
  EXPECT_LT(relayed.message().size(), 800u);
  EXPECT_TRUE(clean(relayed.message()));
  // The name an in_use error carries is shown in its args as in its message.
  const ApiError used = ApiError::in_use(Shown{hostile}, 2);
  EXPECT_LT(used.to_json().dump().size(), 1'000u);
  EXPECT_TRUE(clean(used.to_json()["args"][0].get<std::string>()));
  EXPECT_TRUE(clean(used.message()));
  EXPECT_EQ(ApiError::in_use(Shown{"Cold wallet"}, 3).to_json()["args"], nlohmann::json::array({"Cold wallet"}));
  // Texts of the program's own come through as they are written.
  EXPECT_EQ(ApiError::not_found("{} is missing beside the database", Fixed("trevla.key")).message(),
            "not found: trevla.key is missing beside the database");
}
