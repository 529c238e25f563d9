// Spot trades: the writes, the list and look-alikes, the preview, fee gaps, links and the simulator.
#include "commands/spot.h"

#include "db/spot_trades.h"
#include "db/sql.h"
#include "db/trade_links.h"
#include "records/spot.h"
#include "repo/fee_gaps.h"
#include "repo/spot_simulator.h"
#include "repo/spot_trades.h"

namespace trevla {

namespace {

ojson create_spot_trade(CommandContext& ctx, const Args& args) {
  // The trade is decoded before the journal is asked for, so a malformed record is refused without
  // taking the connection lock.
  const NewSpotTrade trade = args.record("trade", read_new_spot_trade);
  auto journal = ctx.state.current_db_for_writing();
  auto g = journal.db->lock();
  // The guard comes first and the transaction second, so they are undone in the opposite order and
  // a rollback still happens under the lock. The other transactions in this file follow the same
  // order.
  sql::Transaction tx(g);
  const int64_t id = insert_spot_trade(g.handle(), trade, false);
  tx.commit();
  return id;
}

ojson update_spot_trade_command(CommandContext& ctx, const Args& args) {
  const int64_t id = args.i64("id");
  // Uses the same reader as create_spot_trade, so an edit sends a complete trade and not just the
  // fields that changed.
  const NewSpotTrade trade = args.record("trade", read_new_spot_trade);
  auto journal = ctx.state.current_db_for_writing();
  auto g = journal.db->lock();
  sql::Transaction tx(g);
  update_spot_trade(g.handle(), id, trade);
  // Reached only if the update did not throw. Any change made before a failure is dropped with the
  // uncommitted transaction.
  tx.commit();
  return nullptr;
}

ojson delete_spot_trade_command(CommandContext& ctx, const Args& args) {
  const int64_t id = args.i64("id");
  auto journal = ctx.state.current_db_for_writing();
  auto g = journal.db->lock();
  sql::Transaction tx(g);
  // The delete gets the raw handle, so the lock and the transaction have to be held here for its
  // whole run.
  delete_spot_trade(g.handle(), id);
  tx.commit();
  return nullptr;
}

ojson list_spot_trades_command(CommandContext& ctx, const Args& args) {
  const TradeQuery query = args.record("query", read_trade_query);
  auto journal = ctx.state.current_db();
  // The reading commands pass the Db itself and take no guard here, unlike the writes that work on
  // g.handle().
  return to_json(list_spot_trades(*journal.db, query));
}

ojson similar_spot_trades_command(CommandContext& ctx, const Args& args) {
  const NewSpotTrade trade = args.record("trade", read_new_spot_trade);
  // Optional, and passed on next to the typed trade, so the query can tell an edit of a stored
  // trade from a new one.
  const auto editing = args.opt_i64("editing");
  auto journal = ctx.state.current_db();
  return to_json_list(similar_spot_trades(*journal.db, trade, editing));
}

ojson preview_spot_trade_command(CommandContext& ctx, const Args& args) {
  // The preview decodes the trade with the same reader as create and update, so a record one of
  // them refuses as malformed is refused here too. It takes the read handle and opens no
  // transaction.
  const NewSpotTrade trade = args.record("trade", read_new_spot_trade);
  const auto editing = args.opt_i64("editing");
  auto journal = ctx.state.current_db();
  return to_json_list(preview_spot_trade(*journal.db, trade, editing));
}

ojson fee_gaps(CommandContext& ctx, const Args&) {
  auto journal = ctx.state.current_db();
  return to_json_list(fee_gap_rows(*journal.db));
}

// What the Spot tab shows of the gaps until their panel is opened.
ojson fee_gap_count(CommandContext& ctx, const Args&) {
  auto journal = ctx.state.current_db();
  // Counts the very rows fee_gaps lists, so the number and the panel follow the same rules. The
  // price is that the full list is built for each count. The cast turns the unsigned size into the
  // signed integer used for numbers elsewhere in the answers.
  return static_cast<int64_t>(fee_gap_rows(*journal.db).size());
}

ojson set_fee_value_command(CommandContext& ctx, const Args& args) {
  const int64_t id = args.i64("tradeId");
  // Kept as text on its way to the store, with no conversion to a floating number here.
  const std::string& value = args.str("value");
  auto journal = ctx.state.current_db_for_writing();
  // Takes the Db and not a handle, and no guard is held around it. Check its own locking before
  // adding one here.
  set_fee_value(*journal.db, id, value);
  return nullptr;
}

ojson link_trades(CommandContext& ctx, const Args& args) {
  const NewTradeLink link = args.record("link", read_new_trade_link);
  auto journal = ctx.state.current_db_for_writing();
  auto g = journal.db->lock();
  sql::Transaction tx(g);
  // The new link's id is the answer. The caller needs it as linkId for relink_trades and
  // unlink_trades.
  const int64_t id = link_trade(g.handle(), link);
  tx.commit();
  return id;
}

ojson relink_trades(CommandContext& ctx, const Args& args) {
  const int64_t link_id = args.i64("linkId");
  // The quantity travels as text because a value such as 0.1 has no exact double, and a rounded
  // match could leave a tiny remainder.
  const std::string& qty = args.str("matchedQty");
  auto journal = ctx.state.current_db_for_writing();
  auto g = journal.db->lock();
  sql::Transaction tx(g);
  // Changes the quantity of an existing link found by its id. The two trades are not sent again.
  relink_trade(g.handle(), link_id, qty);
  tx.commit();
  return nullptr;
}

ojson unlink_trades(CommandContext& ctx, const Args& args) {
  const int64_t link_id = args.i64("linkId");
  auto journal = ctx.state.current_db_for_writing();
  auto g = journal.db->lock();
  // Runs under the lock without a transaction opened here. If this command gains a second write,
  // add a transaction as in link_trades so both succeed or fail together.
  unlink_trade(g.handle(), link_id);
  return nullptr;
}

ojson simulate_spot_trade_command(CommandContext& ctx, const Args& args) {
  // A draft has its own reader and type, so it is not interchangeable with the trade record used
  // by create and preview.
  const Draft draft = args.record("draft", read_sim_draft);
  auto journal = ctx.state.current_db();
  return to_json(simulate_spot_trade(*journal.db, draft));
}

}  // namespace

// Callers reach the handlers by these strings. Several handlers carry a _command suffix, which
// keeps them apart from the repo functions of the same name that they call, so registering the
// unsuffixed function by mistake would pick the wrong one.
void register_spot_commands(CommandRegistry& registry) {
  registry.add("create_spot_trade", create_spot_trade);
  registry.add("update_spot_trade", update_spot_trade_command);
  registry.add("delete_spot_trade", delete_spot_trade_command);
  registry.add("list_spot_trades", list_spot_trades_command);
  registry.add("similar_spot_trades", similar_spot_trades_command);
  registry.add("preview_spot_trade", preview_spot_trade_command);
  registry.add("fee_gaps", fee_gaps);
  registry.add("fee_gap_count", fee_gap_count);
  registry.add("set_fee_value", set_fee_value_command);
  registry.add("link_trades", link_trades);
  registry.add("relink_trades", relink_trades);
  registry.add("unlink_trades", unlink_trades);
  registry.add("simulate_spot_trade", simulate_spot_trade_command);
}

}  // namespace trevla
