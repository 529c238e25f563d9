/*
 * Works out from stored timestamps how long the price provider must still be left alone, and
 * converts millisecond counts to UTC dates. The wait runs from the last attempt, or from the last
 * sync when no attempt reads as a number. refuse_inside_cooldown only checks and throws; recording
 * a new attempt is a separate call to store_provider_attempt.
 */
#include "services/provider_cooldown.h"

#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "api_error.h"
#include "db/app_settings.h"
#include "db/settings.h"
#include "helpers.h"

namespace trevla {

namespace {

int64_t saturating_sub(int64_t a, int64_t b) {
  int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  // Overflow with a negative `b` means the true difference is too large, otherwise too small, so
  // the result sticks at the matching limit instead of wrapping.
  return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace

int64_t provider_cooldown_ms(Db& db) {
  std::optional<int64_t> stamp;
  {
    auto guard = db.lock();
    if (auto attempt = get_setting(guard, "last_rate_attempt")) stamp = parse_setting_number(*attempt);
    if (!stamp) {
      if (auto sync = get_setting(guard, "last_rate_sync")) stamp = parse_setting_number(*sync);
    }
  }
  if (!stamp) return 0;
  const int64_t elapsed = saturating_sub(now_millis(), *stamp);
  // A stamp in the future (the clock was set back) opens no window: it would never close.
  if (elapsed >= 0 && elapsed < kProviderWindowMs) return kProviderWindowMs - elapsed;
  return 0;
}

void refuse_inside_cooldown(Db& db, ProviderCall kind) {
  const int64_t remaining = provider_cooldown_ms(db);
  if (remaining <= 0) return;
  // Rounded up, so 1 ms left reads as 1s and never as 0s.
  const int64_t seconds = (remaining + 999) / 1000;
  throw ApiError::validation("the price provider allows one {} a minute; {}s left",
                                         kind == ProviderCall::refresh ? Fixed("refresh") : Fixed("call"), seconds);
}

void store_provider_attempt(Db& db, int64_t at) { set_setting(db, "last_rate_attempt", std::to_string(at)); }

std::optional<UtcDateTime> utc_date_time(int64_t millis) {
  constexpr int64_t kDay = 86'400'000;
  int64_t days = millis / kDay;
  int64_t in_day = millis % kDay;
  // Division truncates toward zero, so moments before 1970 need a step back: -1 ms becomes day -1
  // at 86,399,999 ms.
  if (in_day < 0) {
    --days;
    in_day += kDay;
  }
  // Civil date from days since 1970-01-01 in the proleptic Gregorian calendar (400-year eras).
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March, so January and February are 10 and 11 and belong to the next calendar
  // year. Day 0 gives yoe 369, doy 306 and mp 10: 1 January 1970.
  const int64_t mp = (5 * doy + 2) / 153;
  UtcDateTime t;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = yoe + era * 400 + (t.month <= 2 ? 1 : 0);
  if (t.year < 0 || t.year > 9999) return std::nullopt;
  t.hour = static_cast<int>(in_day / 3'600'000);
  t.minute = static_cast<int>(in_day / 60'000 % 60);
  t.second = static_cast<int>(in_day / 1000 % 60);
  t.millisecond = static_cast<int>(in_day % 1000);
  return t;
}

UtcDateTime not_a_moment(const std::optional<UtcDateTime>& moment) {
  if (!moment) throw ApiError::validation("that is not a moment");
  return *moment;
}

std::string day_month_year(const UtcDateTime& moment) {
  return fmt::format("{:02}-{:02}-{:04}", moment.day, moment.month, moment.year);
}

}  // namespace trevla
