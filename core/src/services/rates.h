#pragma once
// The refresh of rates and prices: today's fiat rates against USD from the exchange-rate service
// (the latest currency snapshot file when it fails), then the current USD price of every active
// coin from the price sources in the user's order, each source asked only for the coins the
// earlier ones left unpriced.
//
// It runs inside an online command's task: the connection's lock is taken for each statement and
// never across a request; nothing runs in a transaction. The rates are stored as soon as the rate
// answer is in, the coin prices after the last source was asked, each its own statement; what was
// stored before a failure stays.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"

namespace trevla {

struct RefreshOutcome {
  int64_t prices_updated = 0;
  int64_t fiat_rates_updated = 0;
  int64_t at = 0;                        // last_rate_attempt, every point's ts, last_rate_sync
  std::vector<std::string> skipped;      // unpriced coins: their last asked code, else their symbol
  std::vector<std::string> unavailable;  // failed services: source ids, "exchangerate"
};

// The whole refresh. Refused inside the provider window ("... one refresh a minute ..."); the
// client is built before the attempt is stored; no USD fiat asset is not_found "USD is not
// defined as an asset" (the attempt stays stored). A failing service is listed, not an error;
// a failing statement ends the command.
RefreshOutcome refresh_rates(Db& db);

// Currency code -> units of that currency one USD is worth.
using RateMap = std::map<std::string, double>;
// The exchange-rate service's answer: `result` exactly "success" and its `rates` (codes as sent).
// Anything else throws network.
RateMap read_exchange_rates(std::string_view body);
// A currency snapshot file: its `usd` member, codes ASCII-upper-cased. Anything else throws network.
RateMap read_rate_snapshot(std::string_view body);

// The shortest decimal text that reads back as the same float, never with an exponent
// (1.234e-6 gives "0.000001234", 70000 gives "70000").
std::string shortest_decimal_text(double value);
// The text a fetched rate or price is stored with, or none when the value cannot be stored: not a
// finite number above zero, or a text the decimal type reads as zero or cannot hold.
std::optional<std::string> storable_text(double value);

}  // namespace trevla
