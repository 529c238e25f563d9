#pragma once
// Proposed values for the open fees of one coin, all priced by one range request: each fee at the
// CoinGecko price nearest its own trade's moment. Nothing is stored; the page puts the proposals
// into its edit boxes and only the user's save writes fee values.
//
// An open fee is a fee gap row without a suggestion of the journal's own whose pair is quoted in
// a stablecoin, so that a USD price may stand for the quote currency.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "decimal.h"
#include "repo/fee_gaps.h"
#include "services/fee_prices.h"

namespace trevla {

struct FeeProposal {
  int64_t trade_id = 0;
  Decimal value;          // the fee's worth in USD, standing for the stablecoin quote
  int64_t priced_on = 0;  // the moment of the price used
};

struct PricedFees {
  std::string symbol;                   // the fee coin asked about
  std::vector<FeeProposal> proposals;   // in fee gap row order (newest trade first)
  int64_t unanswered = 0;               // open fees of that coin left without a value
  int64_t other_coins = 0;              // open fees of other coins, each coin its own call
};

// The coin a batch asks about: the one with the most open fees (of equal counts, the larger asset
// id), with the span of its fees' moments. None without an open fee.
struct FeeBatchCoin {
  int64_t asset_id = 0;
  std::string symbol;
  int64_t first = 0;  // earliest executed_at of its open fees
  int64_t last = 0;   // latest
};
std::optional<FeeBatchCoin> fee_batch_coin(const std::vector<FeeGap>& rows);

// The proposals for `coin` from the open rows of `rows` and the range's entries. Each entry's
// price is read once; an entry whose price does not read as a decimal takes no part. A fee takes
// the entry nearest its moment, of equally near ones the first in the range's order, however far.
PricedFees match_fee_batch(const std::vector<FeeGap>& rows, const FeeBatchCoin& coin,
                           const std::vector<RangeEntry>& range);

// What the batch asks the provider: every price of the coin over [first, last] (and the day
// around it), or an error that ends the batch.
using FeeRangeFetch = std::function<std::vector<RangeEntry>(int64_t asset_id, int64_t first, int64_t last)>;

// The batch: the fee gap rows; none open gives none, without consulting the cool-down; otherwise
// the chosen coin's range (coingecko_price_range: the cool-down, the attempt, the request), then
// the rows again, since fee values may have been saved while the request was out. Takes the
// connection's lock only for its statements.
std::optional<PricedFees> price_fee_batch(Db& db);
// The same with another way to fetch the range (the benchmark's answer already read).
std::optional<PricedFees> price_fee_batch(Db& db, const FeeRangeFetch& fetch);

}  // namespace trevla
