// The reports: what a period cost in fees and funding, each asset's account of it, one asset's
// history of holdings with its observations, and the money put in against what it is worth now.
#include "commands/reports.h"

#include "commands/arg_shapes.h"
#include "records/fields.h"
#include "records/reports.h"
#include "repo/reports.h"
#include "repo/reports_invested.h"
#include "repo/reports_walk.h"
#include "services/invested_fill.h"

namespace trevla {

namespace {

// The walk's result as it stands: the record, the most held since and every rise.
ojson asset_peaks_command(CommandContext& ctx, const Args& args) {
  const int64_t asset = args.i64("assetId");
  auto journal = ctx.state.current_db();
  return to_json(asset_history_walk(*journal.db, asset));
}

ojson invested_summary_command(CommandContext& ctx, const Args& args) {
  const std::optional<int64_t> fiat = args.opt_i64("fiatAssetId");
  const std::optional<int64_t> limit = args.opt_i64("limit");
  auto journal = ctx.state.current_db();
  return to_json(compute_invested_summary(*journal.db, fiat, limit));
}

ojson invested_totals_command(CommandContext& ctx, const Args& args) {
  const std::optional<int64_t> fiat = args.opt_i64("fiatAssetId");
  auto journal = ctx.state.current_db();
  return to_json(compute_invested_totals(*journal.db, fiat));
}

// Online: runs as a task and keeps the journal's handle for its whole run, locking the connection
// only around its statements.
ojson fill_invested_gaps_command(CommandContext& ctx, const Args&) {
  auto journal = ctx.state.current_db();
  return to_json(fill_invested_gaps(*journal.db));
}

}  // namespace

void register_reports_commands(CommandRegistry& registry) {
  registry.add("fee_report", journal_list(window_arg<ReportWindow>, fee_report));
  registry.add("funding_report", journal_list(window_arg<ReportWindow>, funding_report));
  registry.add("period_statement", journal_list(window_arg<ReportWindow>, period_statement));
  registry.add("asset_peaks", asset_peaks_command);
  registry.add("asset_insights", journal_list(id_arg("assetId"), asset_insights));
  registry.add("invested_summary", invested_summary_command);
  registry.add("invested_totals", invested_totals_command);
  registry.add("fill_invested_gaps", fill_invested_gaps_command);
}

}  // namespace trevla
