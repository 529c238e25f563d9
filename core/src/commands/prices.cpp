// Typed prices and rates, pair prices, the valuation, daily snapshots and the history charts.
#include "commands/prices.h"

#include "db/assets.h"
#include "db/prices.h"
#include "db/snapshots.h"
#include "helpers.h"
#include "records/prices.h"
#include "repo/portfolio.h"
#include "repo/prices.h"

namespace trevla {

namespace {

// The caller chooses the quote asset and the time, so this one can record a price for a past
// moment. record_manual_price fixes both.
ojson record_price(CommandContext& ctx, const Args& args) {
  const int64_t asset = args.i64("assetId");
  const int64_t quote = args.i64("quoteAssetId");
  const int64_t ts = args.i64("ts");
  const std::string& price = args.str("price");
  // The handle stays in a local until the insert is done, since the insert receives only a
  // reference to the Db.
  auto journal = ctx.state.current_db();
  insert_price_point_locked(*journal.db, asset, quote, ts, price, "manual", std::nullopt);
  return nullptr;
}

ojson record_manual_price(CommandContext& ctx, const Args& args) {
  const int64_t asset = args.i64("assetId");
  const std::string& price = args.str("price");
  auto journal = ctx.state.current_db();
  // The quote is looked up, not taken from the caller, so a price typed here is stored against USD
  // at the present time.
  const int64_t usd = usd_asset_id(*journal.db);
  insert_price_point_locked(*journal.db, asset, usd, now_millis(), price, "manual", std::nullopt);
  return nullptr;
}

ojson record_manual_fiat_rate(CommandContext& ctx, const Args& args) {
  const int64_t quote = args.i64("quoteAssetId");
  const std::string& rate = args.str("rate");
  auto journal = ctx.state.current_db();
  const int64_t usd = usd_asset_id(*journal.db);
  // Compares ids before anything is written, so a USD to USD rate never reaches the table through
  // this command.
  if (quote == usd) throw ApiError::validation("USD to USD is always one");
  // The rate says how many units of that currency one USD is worth today.
  insert_fiat_rate(*journal.db, usd, quote, day_key(now_millis()), rate);
  return nullptr;
}

ojson pair_price_command(CommandContext& ctx, const Args& args) {
  const int64_t pair = args.i64("pairId");
  auto journal = ctx.state.current_db();
  const auto price = pair_price(*journal.db, pair);
  // A pair without a price is answered as null, so the caller can tell it from a price of zero.
  return price ? to_json(*price) : ojson(nullptr);
}

ojson valuation(CommandContext& ctx, const Args& args) {
  // A missing fiat is passed on as an empty optional. The choice of a currency is then left to
  // compute_valuation.
  const std::optional<int64_t> fiat = args.opt_i64("fiatAssetId");
  auto journal = ctx.state.current_db();
  return to_json(compute_valuation(*journal.db, fiat));
}

// Values the holdings in USD now and stores the priced rows as today's snapshot, replacing
// whatever today held. The valuation runs before the snapshot's own lock and transaction.
ojson take_snapshot(CommandContext& ctx, const Args&) {
  auto journal = ctx.state.current_db();
  Db& db = *journal.db;
  // The key is the start of the UTC day, not the local one. Snapshots at 10:00 and 23:30 UTC share
  // a key, so the second replaces the first, while one at 00:30 UTC starts a new day.
  const int64_t day = utc_day_start(now_millis());
  const int64_t usd = usd_asset_id(db);
  const PortfolioValuation v = compute_valuation(db, usd);
  std::vector<SnapshotRow> rows;
  rows.reserve(v.rows.size());
  for (const auto& r : v.rows) {
    // A holding that could not be valued gets no row, so the snapshot can hold fewer rows than the
    // valuation. Storing a zero value instead would make it look worthless in the history.
    if (!r.value) continue;
    // Quantity, price and value are stored as decimal text, which avoids rounding through a
    // double. A row with a value but no price is still kept, with "0" as its price.
    rows.push_back(SnapshotRow{r.asset_id, r.quantity.to_string(), r.price ? r.price->to_string() : "0",
                               r.value->to_string()});
  }
  // Also called when no row had a value, so rows may be empty here.
  return replace_daily_snapshot(db, day, rows);
}

ojson value_history_command(CommandContext& ctx, const Args&) {
  auto journal = ctx.state.current_db();
  // Starts as an array so that an empty history is answered as [] and not as null.
  ojson out = ojson::array();
  for (const auto& p : value_history(*journal.db)) out.push_back(to_json(p));
  return out;
}

ojson allocation_history_command(CommandContext& ctx, const Args& args) {
  // A missing offset means 0, the first column, while a missing limit stays empty and is not
  // turned into a number.
  const AllocationColumns columns{args.opt_i64("offset").value_or(0), args.opt_i64("limit")};
  auto journal = ctx.state.current_db();
  return to_json(allocation_history(*journal.db, columns));
}

}  // namespace

void register_prices_commands(CommandRegistry& registry) {
  registry.add("record_price", record_price);
  registry.add("record_manual_price", record_manual_price);
  registry.add("record_manual_fiat_rate", record_manual_fiat_rate);
  registry.add("pair_price", pair_price_command);
  registry.add("valuation", valuation);
  registry.add("take_snapshot", take_snapshot);
  registry.add("value_history", value_history_command);
  registry.add("allocation_history", allocation_history_command);
}

}  // namespace trevla
