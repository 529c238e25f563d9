#pragma once
#include "dispatcher.h"

namespace trevla {

// trade_coverage, trades_coverage, pair_coverage, matched_realized, fifo_plan, apply_fifo,
// average_prices, unbought_sales, consolidated_pnl, unrealized_pnl, target_average,
// selection_summary, outcome_report, measure_cycles, export_disposals.
void register_analysis_commands(CommandRegistry& registry);

}  // namespace trevla
