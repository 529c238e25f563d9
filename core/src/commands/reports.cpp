// The reports: what a period cost in fees and funding, each asset's account of it, one asset's
// history of holdings with its observations, and the money put in against what it is worth now.
#include "commands/reports.h"

#include "records/fields.h"
#include "records/reports.h"
#include "repo/reports.h"
#include "repo/reports_invested.h"
#include "repo/reports_walk.h"
#include "services/invested_fill.h"

namespace trevla {

namespace {

ReportWindow window_args(const Args& args) { return ReportWindow{args.opt_i64("from"), args.opt_i64("to")}; }

ojson fee_report_command(CommandContext& ctx, const Args& args) {
  const ReportWindow window = window_args(args);
  auto journal = ctx.state.current_db();
  return to_json_list(fee_report(*journal.db, window));
}

ojson funding_report_command(CommandContext& ctx, const Args& args) {
  const ReportWindow window = window_args(args);
  auto journal = ctx.state.current_db();
  return to_json_list(funding_report(*journal.db, window));
}

ojson period_statement_command(CommandContext& ctx, const Args& args) {
  const ReportWindow window = window_args(args);
  auto journal = ctx.state.current_db();
  return to_json_list(period_statement(*journal.db, window));
}

// The walk's result as it stands: the record, the most held since and every rise.
ojson asset_peaks_command(CommandContext& ctx, const Args& args) {
  const int64_t asset = args.i64("assetId");
  auto journal = ctx.state.current_db();
  return to_json(asset_history_walk(*journal.db, asset));
}

ojson asset_insights_command(CommandContext& ctx, const Args& args) {
  const int64_t asset = args.i64("assetId");
  auto journal = ctx.state.current_db();
  return to_json_list(asset_insights(*journal.db, asset));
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
  registry.add("fee_report", fee_report_command);
  registry.add("funding_report", funding_report_command);
  registry.add("period_statement", period_statement_command);
  registry.add("asset_peaks", asset_peaks_command);
  registry.add("asset_insights", asset_insights_command);
  registry.add("invested_summary", invested_summary_command);
  registry.add("invested_totals", invested_totals_command);
  registry.add("fill_invested_gaps", fill_invested_gaps_command);
}

}  // namespace trevla
