#pragma once
// Price lookups over the stored price points and fiat rates. Nothing here goes online and
// nothing writes. The Guard functions run under the lock their caller holds; they never lock.
#include <cstdint>
#include <optional>
#include <string>

#include "db/connection.h"
#include "decimal.h"

namespace trevla {

// The answer of a price lookup.
struct PriceAt {
  Decimal price;                         // one unit of the asset in the quote asset
  std::optional<int64_t> ts;             // when observed; none for a rate or a peg
  std::string source;                    // a stored source, "identity", "exchangerate" or "peg"
  std::optional<std::string> quoted_in;  // what a fetched price was really quoted in
  bool assumed_peg = false;
};

// How many units of `quote` one unit of `base` is worth: 1 when they are the same asset
// (nothing is read); else the latest day's base->quote rate; else 1 / the latest quote->base
// rate. A failing statement counts as no row; a stored rate that does not read as a decimal is
// parse_decimal's validation error.
std::optional<Decimal> latest_fiat_rate(const Db::Guard& guard, int64_t base, int64_t quote);
// The greatest rate_date of the rows joining a and b in either direction; any failure is none.
std::optional<std::string> latest_rate_date(const Db::Guard& guard, int64_t a, int64_t b);

// The price of `asset` in `quote` at `moment`, first answer wins:
//   1. the same asset: 1, "identity", ts = moment (nothing is read);
//   2. the latest stored point at or before the moment, whatever its source (a failing lookup
//      counts as none; a stored text that does not read is an error);
//   3. the asset's row (no row: database error; an unknown kind: its validation error);
//   4. a fiat asset: the latest fiat rate, "exchangerate", whatever the moment;
//   5. a stablecoin with a peg: the peg's latest fiat rate, "peg", assumed_peg;
//   6. none.
// Among points of one moment the one written last (highest id) wins.
std::optional<PriceAt> price_at(const Db::Guard& guard, int64_t asset, int64_t quote, int64_t moment);

struct PairPrice {
  Decimal price;              // base in quote
  std::optional<int64_t> ts;  // the older of the two observed moments, none when neither has one
};
// The pair's base priced in its quote through USD now. None when a side has no price or the
// quotient does not fit. A missing pair is the database layer's "Query returned no rows".
std::optional<PairPrice> pair_price(Db& db, int64_t pair_id);

}  // namespace trevla
