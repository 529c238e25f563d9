// The provider cool-down through the dispatcher, on an encrypted journal on disk, with the
// clock pinned.
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/settings.h"
#include "helpers.h"
#include "services/provider_cooldown.h"
#include "support/expect_api_error.h"
#include "support/journal_fixture.h"

namespace trevla {
namespace {

constexpr int64_t kNow = 1'710'072'000'000;  // 2024-03-10 12:00:00 UTC

class CooldownTest : public testing::JournalFixture {
 protected:
  CooldownTest() { set_test_clock(kNow); }
  ~CooldownTest() override { set_test_clock(std::nullopt); }

  // Seeds both settings (nullptr: no row) and asks both commands, which must agree.
  int64_t remaining(const char* attempt, const char* sync) {
    exec("DELETE FROM app_settings WHERE key IN ('last_rate_attempt', 'last_rate_sync')");
    if (attempt) set_setting(db(), "last_rate_attempt", attempt);
    if (sync) set_setting(db(), "last_rate_sync", sync);
    const ojson refresh = ok("refresh_cooldown");
    EXPECT_EQ(ok("fee_price_cooldown"), refresh);
    return refresh.is_number_integer() ? refresh.get<int64_t>() : -1;
  }
  static std::string ago(int64_t ms) { return std::to_string(kNow - ms); }
};

TEST_F(CooldownTest, RemainingTimeFromTheStoredMoments) {
  const std::string one_ms = ago(1), window = ago(60'000), last_ms = ago(59'999), ten_s = ago(10'000);
  const std::string ahead = ago(-30'000), plus = "+" + ago(20'000), padded = " " + ago(1);
  struct Case {
    const char* label;
    const char* attempt;
    const char* sync;
    int64_t expected;
  };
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
  EXPECT_EQ(remaining("9223372036854775807", nullptr), 0);
}

TEST_F(CooldownTest, RefusalsRoundTheSecondsUpAndWriteNothing) {
  struct Case {
    int64_t elapsed;
    ProviderCall kind;
    const char* message;
  };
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
    const int64_t changed = query_int("SELECT total_changes()");
    EXPECT_EQ(test::api_error_of([&] { refuse_inside_cooldown(db(), c.kind); }).message(), c.message);
    EXPECT_EQ(query_int("SELECT total_changes()"), changed);
  }
  set_setting(db(), "last_rate_attempt", ago(60'000));
  EXPECT_NO_THROW(refuse_inside_cooldown(db(), ProviderCall::refresh));

  store_provider_attempt(db(), kNow);
  EXPECT_EQ(get_setting_locked(db(), "last_rate_attempt"), std::to_string(kNow));
}

TEST_F(CooldownTest, NeedsAnOpenJournal) {
  state_.close();
  EXPECT_EQ(err("refresh_cooldown")["kind"], "bad_password");
  EXPECT_EQ(err("fee_price_cooldown")["kind"], "bad_password");
}

TEST(Moments, CalendarDaysAndTheRangeTheyCanName) {
  struct Case {
    int64_t at;
    const char* day;
  };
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
  for (int64_t at : {int64_t{-62'167'219'200'001}, int64_t{253'402'300'800'000}, std::numeric_limits<int64_t>::min(),
                     std::numeric_limits<int64_t>::max()}) {
    SCOPED_TRACE(at);
    EXPECT_EQ(utc_date_time(at), std::nullopt);
    EXPECT_EQ(test::api_failure([&] { not_a_moment(utc_date_time(at)); }), "validation: validation error: that is not a moment");
  }
}

}  // namespace
}  // namespace trevla
