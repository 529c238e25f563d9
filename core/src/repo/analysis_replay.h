#pragma once
// The average-cost replay of the spot trades and of the arrivals that carry a cost basis, pair by
// pair in time order: the per-pair summaries, the realised results of a window beside the futures
// results, the open part marked at today's price, and two smaller walks of one pair (the sales not
// yet bought back, the buy that reaches a target average).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "decimal.h"
#include "repo/analysis_links.h"

namespace trevla {

struct AveragePrices {
  int64_t asset_id = 0;
  std::string symbol;
  int64_t quote_asset_id = 0;
  std::string quote_symbol;
  Decimal quantity_bought;
  Decimal quantity_sold;
  std::optional<Decimal> avg_buy_price;
  std::optional<Decimal> avg_sell_price;
  Decimal net_quantity;
  Decimal realized_pnl_quote;
  Decimal remaining_quantity;
  Decimal remaining_cost;
  std::optional<Decimal> avg_remaining_price;
  Decimal uncovered_quantity;
  Decimal uncovered_proceeds_quote;
  Decimal fees_quote;
  int64_t unpriced_fee_trades = 0;
};

// One row per (base, quote) by base then quote id. Takes the connection's lock itself: the caller
// must not hold it.
std::vector<AveragePrices> average_cost_rows(Db& db);

struct ConsolidatedPnl {
  int64_t asset_id = 0;
  std::string asset_symbol;
  Decimal spot_realized;
  Decimal futures_realized;
  Decimal futures_fees;
  Decimal futures_funding;
  Decimal spot_fees;
  int64_t spot_unpriced_fee_trades = 0;
  Decimal total;
};

// Every event replays; only those inside the window touch a line. By asset id.
std::vector<ConsolidatedPnl> consolidated_pnl(Db& db, const Window& window);

struct UnboughtSale {
  int64_t trade_id = 0;
  int64_t executed_at = 0;
  Decimal price;
  Decimal remaining_quantity;
};

// Sales of the pair that no later buy has taken back yet, oldest first.
std::vector<UnboughtSale> unbought_sales(Db& db, int64_t pair_id);

struct UnrealizedPnl {
  int64_t asset_id = 0;
  std::string symbol;
  int64_t quote_asset_id = 0;
  std::string quote_symbol;
  Decimal quantity;
  Decimal avg_cost;
  Decimal cost_value;
  std::optional<Decimal> current_price;
  std::optional<Decimal> market_value;
  std::optional<Decimal> pnl;
  std::optional<Decimal> pnl_percent;  // 2 places, ties to even
  std::optional<int64_t> priced_at;
};

// The open part of every summary at today's stored prices, larger cost first.
std::vector<UnrealizedPnl> unrealized_pnl(Db& db);

enum class TargetReason { nothing_held, already_there, price_too_high, price_too_low, impossible };

struct TargetAverage {
  Decimal held;
  Decimal cost;
  std::optional<Decimal> current_average;
  Decimal target;
  Decimal at_price;
  std::optional<Decimal> quantity;
  std::optional<Decimal> outlay;
  std::optional<TargetReason> reason;
};

// Plain algebra on the pair's trades (fees and transfers play no part). `target` and `at_price`
// are already read and positive.
TargetAverage target_average(Db& db, int64_t pair_id, const Decimal& target, const Decimal& at_price);

}  // namespace trevla
