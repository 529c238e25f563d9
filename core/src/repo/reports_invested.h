#pragma once
// The money put in against what it is worth now: every opening balance, deposit and withdrawal
// valued at the rate and price of its own day, in one fiat currency, through USD. Reads stored
// prices and rates only; never goes online.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/transfers.h"
#include "decimal.h"

namespace trevla {

// One opening balance, deposit or withdrawal as the summary reads it.
struct InvestedMovement {
  int64_t id = 0;
  TransferKind kind = TransferKind::Deposit;
  int64_t occurred_at = 0;
  int64_t asset_id = 0;
  Decimal amount;
  // Set only when both the price and its asset are stored.
  std::optional<Decimal> cost_basis_price;
  std::optional<int64_t> cost_basis_asset_id;
  std::optional<std::string> venue;
};

// Every OPENING, DEPOSIT and WITHDRAWAL, oldest first (then by id). The caller holds the lock.
std::vector<InvestedMovement> invested_movements(const Db::Guard& guard);

struct MoveRow {
  int64_t transfer_id = 0;
  TransferKind kind = TransferKind::Deposit;
  int64_t asset_id = 0;
  std::string symbol;
  int64_t occurred_at = 0;
  Decimal amount;
  std::optional<std::string> venue;
  std::optional<Decimal> unit_value;  // 8 places
  std::optional<Decimal> value;       // 2 places
  std::string source;                 // "typed", "day", "today", "price" or "rate"
};

struct MissingMove {
  int64_t transfer_id = 0;
  TransferKind kind = TransferKind::Deposit;
  int64_t asset_id = 0;
  std::string symbol;
  int64_t occurred_at = 0;
  std::string needs;  // "price" or "rate"
};

// The figures the summary and the totals both answer, in their answers' order.
struct InvestedFigures {
  int64_t fiat_asset_id = 0;
  std::string fiat_symbol;
  Decimal opening;
  Decimal deposited;
  Decimal withdrawn;
  Decimal base;
  Decimal value_now;
  bool value_complete = false;
  std::optional<Decimal> difference;
  std::optional<Decimal> percent;
  int64_t movements = 0;
};
struct InvestedSummary : InvestedFigures {
  std::vector<MissingMove> missing;
  int64_t at_today_rate = 0;
  std::vector<MoveRow> rows;
};

// The valuation first (its own locks), then the movements under one hold of the lock. The
// currency is the given one, else the display currency, else USD.
// With `rows_limit` only the first (oldest) that many rows are kept; every figure still counts
// every movement. A negative limit is a `validation` error.
InvestedSummary compute_invested_summary(Db& db, std::optional<int64_t> currency,
                                         std::optional<int64_t> rows_limit = std::nullopt);

// The summary's figures without its list of movements, for the places that show only the totals:
// the answer stays a few hundred bytes however many movements the journal holds.
struct InvestedTotals : InvestedFigures {
  int64_t missing = 0;                       // movements not valued
  std::vector<std::string> missing_symbols;  // their distinct symbols, in movement order
  int64_t at_today_rate = 0;
  std::optional<int64_t> first_at;           // the oldest movement's moment
};

InvestedTotals compute_invested_totals(Db& db, std::optional<int64_t> currency);

// ---- pieces, under the lock the caller holds; exposed for their tests

// The nearest stored price of the asset against a fiat currency or a stablecoin within `window`
// ms either way of `moment`; between equally near points the preferred quote wins.
struct NearPrice {
  std::string price;
  int64_t quote_asset_id = 0;
};
std::optional<NearPrice> price_near(const Db::Guard& guard, int64_t asset, int64_t moment, int64_t window,
                                    int64_t preferred_quote);
// The same over a list of quotes read once with price_quotes.
std::optional<NearPrice> price_near(const Db::Guard& guard, int64_t asset, int64_t moment, int64_t window,
                                    int64_t preferred_quote, const std::vector<int64_t>& quotes);
// The assets a price may be quoted in to count here: fiat currencies and stablecoins, by id.
std::vector<int64_t> price_quotes(const Db::Guard& guard);
// How many units of b one unit of a is worth on `day` ("%Y-%m-%d"): the latest a->b rate of that
// day and the 7 before, else 1 / the latest b->a rate of those days, else none.
std::optional<Decimal> day_rate(const Db::Guard& guard, int64_t a, int64_t b, const std::string& day);
// The same at the latest stored day, whatever it is.
std::optional<Decimal> latest_rate_any_day(const Db::Guard& guard, int64_t a, int64_t b);

// "%Y-%m-%d" of `days` calendar days before `day`; none when `day` is not such a text.
std::optional<std::string> days_before(const std::string& day, int days);

}  // namespace trevla
