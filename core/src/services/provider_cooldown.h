#pragma once
// The one-call-a-minute rule shared by every request to a price provider (the refresh of rates
// and prices, the day price, the price range behind the fee batch and the gap filler).
//
// There is no timer: the moment of the last attempt is the setting `last_rate_attempt` (a
// successful refresh also stores `last_rate_sync`, which counts when no attempt is stored), and
// the window is worked out when someone asks. A call writes its attempt before its first request,
// so a call that then fails still starts the window. The check and the write are two separate
// holds of the connection's lock: two calls started at the same instant may both pass.
#include <cstdint>
#include <optional>
#include <string>

#include "db/connection.h"

namespace trevla {

inline constexpr int64_t kProviderWindowMs = 60'000;

// Milliseconds until a provider may be asked again, 0..60,000 (0: now). A stored moment that does
// not read as a setting number counts as absent; one in the future opens no window.
int64_t provider_cooldown_ms(Db& db);

// The wording of a refusal: the day price and the range are "calls", the refresh a "refresh".
enum class ProviderCall { call, refresh };

// The first step of every provider call: inside the window, validation "the price provider allows
// one call a minute; {}s left" (or "... one refresh a minute; ..."), whole seconds rounded up.
// Writes nothing either way.
void refuse_inside_cooldown(Db& db, ProviderCall kind);

// Stores `at` as `last_rate_attempt` (its own statement; a failure is a database error).
void store_provider_attempt(Db& db, int64_t at);

// A millisecond moment as a UTC calendar date-time.
struct UtcDateTime {
  int64_t year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};
// None outside the years 0000..9999, the range the day texts the providers take can name.
std::optional<UtcDateTime> utc_date_time(int64_t millis);
// The date-time, or validation "that is not a moment" when there is none.
UtcDateTime not_a_moment(const std::optional<UtcDateTime>& moment);
// "%d-%m-%Y": 01-03-2024.
std::string day_month_year(const UtcDateTime& moment);

}  // namespace trevla
