// Movements: the listing and look-alikes, the writers, cost bases and uncovered arrivals, and
// the links between a withdrawal and its deposit.
#include "commands/transfers.h"

#include "db/sql.h"
#include "db/transfers.h"
#include "records/transfers.h"
#include "repo/links.h"
#include "repo/transfers.h"

namespace trevla {

namespace {

// Filters left out of the call stay empty in the query, so every one of them is optional. The
// arguments are read before the journal is asked for, so a malformed call fails on its argument
// first.
ojson list_transfers_command(CommandContext& ctx, const Args& args) {
  TransferQuery q;
  q.asset_id = args.opt_i64("assetId");
  q.kind = opt_enum_arg(args, "kind", kTransferKinds);
  q.from = args.opt_i64("from");
  q.to = args.opt_i64("to");
  q.limit = args.opt_i64("limit");
  q.offset = args.opt_i64("offset");
  // This local handle keeps the connection alive until the listing is built: a lock command
  // running meanwhile drops only the state's own reference.
  auto journal = ctx.state.current_db();
  return to_json_list(list_transfers(*journal.db, q));
}

// The draft is read by the same record reader that create and update use, so a form can be
// compared here before it is saved.
ojson similar_transfers_command(CommandContext& ctx, const Args& args) {
  const NewTransfer t = args.record("transfer", read_new_transfer);
  const std::optional<int64_t> editing = args.opt_i64("editing");
  auto journal = ctx.state.current_db();
  return to_json_list(similar_transfers(*journal.db, t, editing));
}

// insert_transfer works on a raw handle, so this command holds the lock and the transaction
// itself, from before the insert until after the commit.
ojson create_transfer_command(CommandContext& ctx, const Args& args) {
  const NewTransfer t = args.record("transfer", read_new_transfer);
  auto journal = ctx.state.current_db_for_writing();
  auto g = journal.db->lock();
  // Declared after the guard and therefore destroyed before it: if the insert throws, the
  // transaction ends while the lock is still held.
  sql::Transaction tx(g);
  const int64_t id = insert_transfer(g.handle(), t, false);
  tx.commit();
  return id;
}

// No lock is taken here, unlike in create: update_transfer gets the connection itself, not a
// locked handle.
ojson update_transfer_command(CommandContext& ctx, const Args& args) {
  const int64_t id = args.i64("id");
  const NewTransfer t = args.record("transfer", read_new_transfer);
  auto journal = ctx.state.current_db_for_writing();
  update_transfer(*journal.db, id, t);
  return nullptr;
}

ojson delete_transfer_command(CommandContext& ctx, const Args& args) {
  const int64_t id = args.i64("id");
  auto journal = ctx.state.current_db_for_writing();
  delete_transfer(*journal.db, id);
  return nullptr;
}

// There is no separate id argument; the whole basis arrives as one record and is handed on as
// read. Clearing needs only an id.
ojson set_transfer_cost_basis_command(CommandContext& ctx, const Args& args) {
  const StateCostBasis basis = args.record("basis", read_state_cost_basis);
  auto journal = ctx.state.current_db_for_writing();
  set_transfer_cost_basis(*journal.db, basis);
  return nullptr;
}

ojson clear_transfer_cost_basis_command(CommandContext& ctx, const Args& args) {
  const int64_t id = args.i64("id");
  auto journal = ctx.state.current_db_for_writing();
  clear_transfer_cost_basis(*journal.db, id);
  return nullptr;
}

// Both ids are required here, where the listing accepts a missing asset.
ojson uncovered_arrivals_command(CommandContext& ctx, const Args& args) {
  const int64_t asset = args.i64("assetId");
  const int64_t quote = args.i64("quoteAssetId");
  auto journal = ctx.state.current_db();
  return to_json_list(uncovered_arrivals(*journal.db, asset, quote));
}

// Shows the pairs without linking them. link_proposed_transfers works its list out afresh, so a
// journal changed in between may link other pairs than the ones shown.
ojson proposed_transfer_pairs_command(CommandContext& ctx, const Args&) {
  auto journal = ctx.state.current_db();
  return to_json_list(propose_transfer_pairs(*journal.db));
}

ojson linked_transfers_command(CommandContext& ctx, const Args&) {
  auto journal = ctx.state.current_db();
  return to_json_list(linked_transfers(*journal.db));
}

// Withdrawal first, deposit second: both are plain integers, so swapped arguments would still
// compile.
ojson link_transfers_command(CommandContext& ctx, const Args& args) {
  const int64_t withdrawal = args.i64("withdrawalId");
  const int64_t deposit = args.i64("depositId");
  auto journal = ctx.state.current_db_for_writing();
  return link_transfer_pair(*journal.db, withdrawal, deposit);
}

ojson unlink_transfers_command(CommandContext& ctx, const Args& args) {
  const int64_t id = args.i64("id");
  auto journal = ctx.state.current_db_for_writing();
  unlink_transfer_pair(*journal.db, id);
  return nullptr;
}

// One commit per link: the proposals are worked out under one lock, then each link takes the
// lock again for its own transaction (the lock is not re-entrant). A refusal ends the run and
// the links made before it stay.
ojson link_proposed_transfers_command(CommandContext& ctx, const Args&) {
  // With five proposals and a refusal at the third, the first two stay linked and the caller gets
  // the error, not a count.
  auto journal = ctx.state.current_db_for_writing();
  const auto proposals = propose_transfer_pairs(*journal.db);
  for (const auto& p : proposals) link_transfer_pair(*journal.db, p.withdrawal_id, p.deposit_id);
  // Reached only when no link was refused, so the number of proposals is also the number of links
  // made; with nothing to propose it is 0.
  return static_cast<int64_t>(proposals.size());
}

}  // namespace

// These strings are the names the commands are called by, so renaming a handler is free but
// renaming a string breaks its callers.
void register_transfers_commands(CommandRegistry& registry) {
  registry.add("list_transfers", list_transfers_command);
  registry.add("similar_transfers", similar_transfers_command);
  registry.add("create_transfer", create_transfer_command);
  registry.add("update_transfer", update_transfer_command);
  registry.add("delete_transfer", delete_transfer_command);
  registry.add("set_transfer_cost_basis", set_transfer_cost_basis_command);
  registry.add("clear_transfer_cost_basis", clear_transfer_cost_basis_command);
  registry.add("uncovered_arrivals", uncovered_arrivals_command);
  registry.add("proposed_transfer_pairs", proposed_transfer_pairs_command);
  registry.add("linked_transfers", linked_transfers_command);
  registry.add("link_transfers", link_transfers_command);
  registry.add("unlink_transfers", unlink_transfers_command);
  registry.add("link_proposed_transfers", link_proposed_transfers_command);
}

}  // namespace trevla
