#pragma once
// What a draft spot trade would do if it were recorded: its cost with and without the fee, what
// it needs of the asset it spends and what is on hand where it would happen, the position in the
// pair before and after, what a sale realises, and the outcome at a target and a stop. Reads
// only; each read takes the connection's lock for its own statements and releases it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/side.h"
#include "decimal.h"

namespace trevla {

// The simulator's argument. An optional amount that is absent, null or blank is not given.
struct Draft {
  int64_t pair_id = 0;
  std::optional<int64_t> exchange_id;
  Side side = Side::buy;
  int64_t executed_at = 0;
  std::string quantity;
  std::string price;
  std::optional<std::string> gross_amount;
  std::optional<std::string> fee_amount;
  std::optional<int64_t> fee_asset_id;  // none: the quote asset
  std::optional<std::string> fee_value;
  std::optional<int64_t> editing;  // the recorded trade being corrected; its rows leave the balances
  std::optional<std::string> target_price;
  std::optional<std::string> stop_price;
};

struct SimVenue {
  std::optional<int64_t> exchange_id;
  std::optional<std::string> exchange_name;
  Decimal quantity;
};

// Every figure exact; the places a figure is sent with are applied when it is written. A none is
// a figure that does not apply or has no result (a zero divisor, a product or quotient beyond
// the decimal range).
struct Simulation {
  std::string base_symbol;
  std::string quote_symbol;
  Decimal gross;
  std::optional<Decimal> fee_in_quote;
  std::optional<std::string> fee_unconverted;
  Decimal net;
  std::string spend_symbol;
  Decimal needed;
  Decimal available_total;
  std::optional<Decimal> available_here;
  std::vector<SimVenue> venues;
  std::optional<Decimal> shortfall;
  Decimal position_before;
  std::optional<Decimal> avg_before;
  Decimal position_after;
  std::optional<Decimal> avg_after;
  std::optional<Decimal> break_even;
  std::optional<Decimal> realized;
  std::optional<Decimal> uncovered;
  std::optional<Decimal> share_after;
  std::optional<Decimal> move_10;
  std::optional<Decimal> target_profit;
  std::optional<Decimal> target_move;
  std::optional<Decimal> stop_loss;
  std::optional<Decimal> stop_move;
  std::optional<Decimal> risk_reward;
  std::optional<Decimal> risk_share;
};

struct PairPosition {
  Decimal quantity;  // base held
  Decimal cost;      // its cost in the quote asset, fees left out
};

// Every recorded trade of the base/quote couple, whatever its moment, replayed in time order at
// average cost; a sale never takes more than is held. Takes the connection's lock itself.
PairPosition pair_position_rows(Db& db, int64_t base_asset_id, int64_t quote_asset_id);

// Bad figures are validation errors in the order the draft is read; a pair or fee asset that
// does not exist is the database layer's "Query returned no rows".
Simulation simulate_spot_trade(Db& db, const Draft& draft);

}  // namespace trevla
