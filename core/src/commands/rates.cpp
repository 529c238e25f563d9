// The provider cool-down and the commands that ask the price providers. The online ones run as
// tasks on the dispatcher's pool; each keeps the journal's handle for its whole run and locks the
// connection only around its statements, never while a request is out.
#include "commands/rates.h"

#include "records/rates.h"
#include "services/fee_batch.h"
#include "services/fee_prices.h"
#include "services/provider_cooldown.h"
#include "services/rates.h"

namespace trevla {

namespace {

ojson provider_cooldown(CommandContext& ctx, const Args&) {
  const OpenJournal journal = ctx.state.current_db();
  return provider_cooldown_ms(*journal.db);
}

ojson refresh_rates_command(CommandContext& ctx, const Args&) {
  const OpenJournal journal = ctx.state.current_db();
  return to_json(refresh_rates(*journal.db));
}

ojson fee_price_on_day_command(CommandContext& ctx, const Args& args) {
  const int64_t asset_id = args.i64("assetId");
  const int64_t at = args.i64("at");
  const OpenJournal journal = ctx.state.current_db();
  return to_json(fee_price_on_day(*journal.db, asset_id, at));
}

ojson price_fee_batch_command(CommandContext& ctx, const Args&) {
  const OpenJournal journal = ctx.state.current_db();
  return to_json(price_fee_batch(*journal.db));
}

}  // namespace

void register_rates_commands(CommandRegistry& registry) {
  // One window for every provider call; the refresh view and the fee view each ask it.
  registry.add("refresh_cooldown", provider_cooldown);
  registry.add("fee_price_cooldown", provider_cooldown);
  registry.add("refresh_rates", refresh_rates_command);
  registry.add("fee_price_on_day", fee_price_on_day_command);
  registry.add("price_fee_batch", price_fee_batch_command);
}

}  // namespace trevla
