#include <gtest/gtest.h>

#include "api_error.h"

using trevla::ApiError;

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
      {ApiError::in_use("Cold wallet", 3),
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
