// Asset and trading-pair commands.
#include "commands/assets.h"

#include <fmt/format.h>

#include "db/assets.h"
#include "db/pairs.h"
#include "db/sql.h"
#include "records/assets.h"

namespace trevla {

namespace {

// The arguments are decoded before the journal is taken, so a malformed record is reported even
// when no journal can be had. The symbol is checked after normalizing, and that form is passed to
// the insert beside the record.
ojson create_asset(CommandContext& ctx, const Args& args) {
  const NewAsset asset = args.record("asset", read_new_asset);
  auto journal = ctx.state.current_db_for_writing();
  const std::string symbol = normalize_symbol(asset.symbol);
  if (symbol.empty()) throw ApiError::validation("symbol is required");
  // A stablecoin marked Fiat is refused first, then one with no pegged_to_id. An asset not marked
  // as a stablecoin skips both tests, whatever its peg field holds.
  if (asset.is_stablecoin) {
    if (asset.kind == AssetKind::Fiat) throw ApiError::validation("only a crypto asset can be marked as a stablecoin");
    if (!asset.pegged_to_id) {
      throw ApiError::validation("a stablecoin must declare the fiat currency it is pegged to");
    }
  }
  auto g = journal.db->lock();
  sql::Transaction tx(g);
  Asset stored = insert_asset(g.handle(), asset, symbol);
  tx.commit();
  return to_json(stored);
}

ojson update_asset(CommandContext& ctx, const Args& args) {
  const NewAsset asset = args.record("asset", read_new_asset);
  const int64_t id = args.i64("id");
  auto journal = ctx.state.current_db_for_writing();
  // Nothing is checked or locked here: the callee gets the database itself, not a locked handle,
  // and the symbol as the caller sent it.
  return to_json(update_asset_checked(*journal.db, id, asset));
}

ojson delete_asset(CommandContext& ctx, const Args& args) {
  const int64_t id = args.i64("id");
  auto journal = ctx.state.current_db_for_writing();
  auto g = journal.db->lock();
  sqlite3* h = g.handle();
  // The use count and the DELETE share one lock and one transaction, so no writer that takes this
  // lock can add a reference between them.
  sql::Transaction tx(h);
  const Asset stored = get_asset(h, id);
  // Tested before the uses are counted, so USD gets its own refusal even when records refer to it.
  // Another asset with 3 uses is refused with its symbol and the number 3.
  if (is_usd_asset(h, id)) throw usd_refusal();
  if (const int64_t uses = asset_use_count(h, id); uses > 0) throw ApiError::in_use(Shown{stored.symbol}, uses);
  sql::Stmt(h, "DELETE FROM assets WHERE id = ?1").bind(1, id).run();
  tx.commit();
  return nullptr;
}

ojson archive_asset(CommandContext& ctx, const Args& args) {
  const int64_t id = args.i64("id");
  const bool archived = args.boolean("archived");
  auto journal = ctx.state.current_db_for_writing();
  auto g = journal.db->lock();
  sqlite3* h = g.handle();
  // Only archiving USD is refused; clearing the flag on it passes.
  if (archived && is_usd_asset(h, id)) throw usd_refusal();
  sql::Stmt(h, "UPDATE assets SET is_archived = ?2 WHERE id = ?1").bind_all(id, archived).run();
  // SQLite counts the rows an UPDATE matched, even when the value stays the same, so archiving an
  // archived asset succeeds and 0 means no such id.
  if (sql::changes(h) == 0) throw ApiError::not_found("asset {}", id);
  return nullptr;
}

ojson create_pair(CommandContext& ctx, const Args& args) {
  const int64_t base = args.i64("baseId");
  const int64_t quote = args.i64("quoteId");
  auto journal = ctx.state.current_db_for_writing();
  auto g = journal.db->lock();
  sql::Transaction tx(g);
  const int64_t id = ensure_pair(g.handle(), base, quote);
  tx.commit();
  return id;
}

ojson delete_pair(CommandContext& ctx, const Args& args) {
  const int64_t id = args.i64("id");
  auto journal = ctx.state.current_db_for_writing();
  auto g = journal.db->lock();
  sqlite3* h = g.handle();
  sql::Transaction tx(h);
  // Both kinds of record add up to one figure: 2 spot trades and 1 futures position give 3, and
  // the message says 3.
  const int64_t uses = sql::query_int64(h,
                                        "SELECT (SELECT COUNT(*) FROM spot_trades WHERE pair_id = ?1)"
                                        " + (SELECT COUNT(*) FROM futures_positions WHERE pair_id = ?1)",
                                        id);
  if (uses > 0) {
    throw ApiError::validation("this pair has {} recorded trade(s) and cannot be deleted", uses);
  }
  sql::Stmt(h, "DELETE FROM trading_pairs WHERE id = ?1").bind(1, id).run();
  // An unknown id has no uses, so it passes the test above and is caught here, before the commit.
  if (sql::changes(h) == 0) throw ApiError::not_found("trading pair {}", id);
  tx.commit();
  return nullptr;
}

ojson archive_pair(CommandContext& ctx, const Args& args) {
  const int64_t id = args.i64("id");
  const bool archived = args.boolean("archived");
  auto journal = ctx.state.current_db_for_writing();
  auto g = journal.db->lock();
  sqlite3* h = g.handle();
  // No uses are counted here, so a pair that delete_pair refuses for its trades can still be
  // archived.
  sql::Stmt(h, "UPDATE trading_pairs SET is_archived = ?2 WHERE id = ?1").bind_all(id, archived).run();
  if (sql::changes(h) == 0) throw ApiError::not_found("trading pair {}", id);
  return nullptr;
}

ojson list_pairs(CommandContext& ctx, const Args& args) {
  // Absent means archived pairs are left out, while list_assets reads its flag with the getter for
  // a required argument.
  const bool include_archived = args.opt_bool("includeArchived").value_or(false);
  auto journal = ctx.state.current_db();
  // Held until the rows are read and converted, as the query works on the raw handle.
  auto g = journal.db->lock();
  return to_json_list(list_pairs_query(g.handle(), include_archived));
}

}  // namespace

void register_assets_commands(CommandRegistry& registry) {
  registry.add("list_assets", [](CommandContext& ctx, const Args& args) -> ojson {
    const bool include_archived = args.boolean("includeArchived");
    auto journal = ctx.state.current_db();
    return to_json_list(list_assets_query(*journal.db, include_archived));
  });
  registry.add("create_asset", create_asset);
  registry.add("update_asset", update_asset);
  registry.add("delete_asset", delete_asset);
  registry.add("archive_asset", archive_asset);
  registry.add("list_pairs", list_pairs);
  registry.add("create_pair", create_pair);
  registry.add("delete_pair", delete_pair);
  registry.add("archive_pair", archive_pair);
}

}  // namespace trevla
