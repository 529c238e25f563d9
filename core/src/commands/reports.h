#pragma once
#include "dispatcher.h"

namespace trevla {

// The reports of a period (fee_report, funding_report, period_statement) and of one asset
// (asset_peaks, asset_insights), and the money put in (invested_summary, fill_invested_gaps).
void register_reports_commands(CommandRegistry& registry);

}  // namespace trevla
