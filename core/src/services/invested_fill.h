#pragma once
// Filling the invested summary's gaps on request: currency rates of past movement days from the
// published daily snapshot files (not a provider call: no cool-down), then the past prices of
// one coin through one CoinGecko range request (under the cool-down). Everything is stored as it
// arrives, each value its own statement, and no lock is held while a file or the range is out.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"

namespace trevla {

struct InvestedFill {
  int64_t rate_days = 0;       // days that got at least one rate in this press
  int64_t rate_days_left = 0;  // movement days still without a rate touching USD
  std::optional<std::string> coin;
  int64_t prices = 0;
  int64_t coins_left = 0;
  std::optional<std::string> coin_error;  // the display text of the range request's failure
};

inline constexpr const char* kFirstSnapshotDay = "2024-03-02";
inline constexpr size_t kSnapshotDaysPerPress = 31;

// The snapshot file of one day: the template's "{day}" (every one) replaced by the day text.
std::string snapshot_day_url(const std::string& day);

// The days on or after the first published file, in the given order.
std::vector<std::string> snapshot_days(const std::vector<std::string>& days);

// The movement days (UTC) without any fiat rate touching USD, newest first. The caller holds the lock.
std::vector<std::string> missing_rate_days(const Db::Guard& guard, int64_t usd);

// One press. Fails only for no USD asset, a failing statement, a client that cannot be built or a
// rate the writer refuses for another reason than its value; a day file that cannot be had is
// skipped, a value no rate can be made of is skipped like a missing currency, and the coin
// step's failure is reported in coin_error.
InvestedFill fill_invested_gaps(Db& db);

}  // namespace trevla
