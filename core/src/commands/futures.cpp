// Futures positions: the records, their fills and cashflows, liquidation, the valuation at a
// typed mark price, look-alikes while a position is typed, and the risk calculator.
#include "commands/futures.h"

#include "db/futures.h"
#include "db/futures_engine.h"
#include "db/sql.h"
#include "records/futures.h"
#include "repo/futures.h"

namespace trevla {

namespace {

// Runs `work` on the connection inside one transaction: it commits whole or not at all.
template <typename F>
auto in_transaction(const OpenJournal& journal, F&& work) {
  auto g = journal.db->lock();
  sql::Transaction tx(g);
  if constexpr (std::is_void_v<decltype(work(g.handle()))>) {
    work(g.handle());
    tx.commit();
  } else {
    auto result = work(g.handle());
    tx.commit();
    return result;
  }
}

// A command that changes the one row its `id` names, in one transaction; it answers null.
CommandFn write_by_id(void (*write)(sqlite3*, int64_t)) {
  return [write](CommandContext& ctx, const Args& args) -> ojson {
    const int64_t id = args.i64("id");
    auto journal = ctx.state.current_db_for_writing();
    in_transaction(journal, [&](sqlite3* h) { write(h, id); });
    return nullptr;
  };
}

// A list that belongs to the position `positionId` names: its fills or its cashflows.
template <typename T>
CommandFn position_list(std::vector<T> (*list)(sqlite3*, int64_t)) {
  return [list](CommandContext& ctx, const Args& args) -> ojson {
    const int64_t position = args.i64("positionId");
    auto journal = ctx.state.current_db();
    auto g = journal.db->lock();
    return to_json_list(list(g.handle(), position));
  };
}

ojson list_positions_command(CommandContext& ctx, const Args& args) {
  const auto status = opt_enum_arg(args, "status", kPositionStatuses);
  const auto limit = args.opt_i64("limit");
  const auto offset = args.opt_i64("offset");
  auto journal = ctx.state.current_db();
  auto g = journal.db->lock();
  // Each position goes into the answer as it is read: up to 1,000 of them are never held twice.
  ojson out = ojson::array();
  for_each_position(g.handle(), status, limit, offset,
                    [&](FuturesPosition& p) { out.push_back(to_json(std::move(p))); });
  return out;
}

ojson get_position_command(CommandContext& ctx, const Args& args) {
  const int64_t id = args.i64("id");
  auto journal = ctx.state.current_db();
  auto g = journal.db->lock();
  return to_json(get_position(g.handle(), id));
}

ojson create_position(CommandContext& ctx, const Args& args) {
  const NewFuturesPosition position = args.record("position", read_new_futures_position);
  auto journal = ctx.state.current_db_for_writing();
  return in_transaction(journal, [&](sqlite3* h) { return insert_position(h, position, RecordedBy::hand); });
}

ojson set_position_note_command(CommandContext& ctx, const Args& args) {
  const int64_t id = args.i64("id");
  const std::optional<std::string> note = args.opt_str("note");
  auto journal = ctx.state.current_db_for_writing();
  in_transaction(journal, [&](sqlite3* h) { set_position_note(h, id, note); });
  return nullptr;
}

ojson mark_liquidated_command(CommandContext& ctx, const Args& args) {
  const int64_t id = args.i64("id");
  const bool liquidated = args.boolean("liquidated");
  auto journal = ctx.state.current_db_for_writing();
  in_transaction(journal, [&](sqlite3* h) { mark_liquidated(h, id, liquidated); });
  return nullptr;
}

ojson add_fill(CommandContext& ctx, const Args& args) {
  const NewFuturesFill fill = args.record("fill", read_new_futures_fill);
  auto journal = ctx.state.current_db_for_writing();
  return in_transaction(journal, [&](sqlite3* h) { return insert_fill(h, fill); });
}

ojson add_cashflow(CommandContext& ctx, const Args& args) {
  const NewFuturesCashflow cashflow = args.record("cashflow", read_new_futures_cashflow);
  auto journal = ctx.state.current_db_for_writing();
  return in_transaction(journal, [&](sqlite3* h) { return insert_cashflow(h, cashflow); });
}

// The journal first, then the mark price, and only then the position: a locked store answers
// as locked whatever the price, and a bad price never looks at the position.
ojson value_position_command(CommandContext& ctx, const Args& args) {
  const int64_t id = args.i64("id");
  const std::string& mark = args.str("markPrice");
  auto journal = ctx.state.current_db();
  const Decimal mark_price = positive_decimal(mark, "mark price");
  auto g = journal.db->lock();
  return to_json(value_position(g.handle(), id, mark_price));
}

ojson similar_positions_command(CommandContext& ctx, const Args& args) {
  const NewFuturesPosition position = args.record("position", read_new_futures_position);
  const auto editing = args.opt_i64("editing");
  auto journal = ctx.state.current_db();
  auto g = journal.db->lock();
  return to_json_list(similar_positions(g.handle(), position, editing));
}

ojson size_from_risk_command(CommandContext&, const Args& args) {
  return to_json(size_from_risk(args.record("draft", read_risk_draft)));
}

}  // namespace

void register_futures_commands(CommandRegistry& registry) {
  registry.add("list_positions", list_positions_command);
  registry.add("get_position", get_position_command);
  registry.add("create_position", create_position);
  registry.add("delete_position", write_by_id(delete_position));
  registry.add("set_position_note", set_position_note_command);
  registry.add("mark_liquidated", mark_liquidated_command);
  registry.add("list_fills", position_list(list_fills));
  registry.add("add_fill", add_fill);
  registry.add("delete_fill", write_by_id(delete_fill));
  registry.add("list_cashflows", position_list(list_cashflows));
  registry.add("add_cashflow", add_cashflow);
  registry.add("delete_cashflow", write_by_id(delete_cashflow));
  registry.add("value_position", value_position_command);
  registry.add("similar_positions", similar_positions_command);
  registry.add("size_from_risk", size_from_risk_command);
}

}  // namespace trevla
