#pragma once
// Past coin prices from CoinGecko: the price of one coin on one UTC day (the fee view's day
// price) and every price of one coin over a window in one request (behind the fee batch and the
// invested-gap filler). Both are provider calls: the cool-down first, then the attempt stored
// before anything goes online, so a failed call also starts the window. Neither stores a price.
//
// They run inside online commands' tasks: the connection's lock is taken for each read and for the
// attempt's write, never while a request is out.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"

namespace trevla {

struct DayPrice {
  std::string price;  // the USD price as CoinGecko wrote it (see price_number_text)
  int64_t on = 0;     // the moment asked about, unchanged
};

// One moment of a range answer with its price text.
struct RangeEntry {
  int64_t at = 0;
  std::string price;
};

// The asset's stored coingecko_id as it stands, when it holds anything besides white space; else
// (no asset, null, blank, a failing read) validation "this coin has no CoinGecko id, so the
// provider cannot be asked about it".
std::string coingecko_id_of(Db& db, int64_t asset_id);

// The price of the coin on the UTC day of `at` (Unix ms). Failures in order: the cool-down
// ("call" wording), no CoinGecko id, "that is not a moment" (outside the years 0000..9999); then
// the attempt is stored and the request goes; network for a refused or unreadable answer and for
// "the provider has no price for {id} on {dd-mm-yyyy}".
DayPrice fee_price_on_day(Db& db, int64_t asset_id, int64_t at);

// Every price of the coin from one day before `first` to one day after `last` (Unix ms), in the
// answer's order: the cool-down, the id, the attempt, the request.
std::vector<RangeEntry> coingecko_price_range(Db& db, int64_t asset_id, int64_t first, int64_t last);

// ---- pieces, exposed for their tests

// The range's window in whole seconds: first / 1000 - 86,400 to last / 1000 + 86,400 (integer
// division toward zero).
struct RangeWindow {
  int64_t from = 0;
  int64_t to = 0;
};
RangeWindow range_window(int64_t first, int64_t last);

// A coin id as one path segment: everything but ASCII letters, digits and "-._~" as %XX.
std::string encode_path_segment(std::string_view text);

// The sentence for a refused CoinGecko answer (status outside 200..299): the reason, the status
// and the first 160 characters of the body, "{} ({}: {})", or "{} ({})" without a body.
std::string provider_refusal(long status, std::string_view body);

// The answers, read strictly (a member given twice, a required member missing, a value of another
// type: network "unreadable price response: {}"). The day answer's USD price text, none when the
// day has no price; the range answer's usable entries.
std::optional<std::string> read_day_price(std::string_view body);
std::vector<RangeEntry> read_price_range(std::string_view body);

}  // namespace trevla
