// Read-only sums over the ledger, and the learned contract sizes.
#include "commands/ledger.h"

#include "records/ledger.h"
#include "repo/holdings.h"

namespace trevla {

// Each handler reads its arguments first and then keeps the journal in a local, because the query
// gets a plain reference to the Db and the handle must outlive that call. Locking is not done in
// these handlers.
void register_ledger_commands(CommandRegistry& registry) {
  registry.add("holdings", [](CommandContext& ctx, const Args&) -> ojson {
    auto journal = ctx.state.current_db();
    return to_json_list(holdings_from_ledger(*journal.db, false));
  });
  // The same query as holdings with its flag turned on, so a change to holdings_from_ledger
  // reaches both commands.
  registry.add("holdings_ever", [](CommandContext& ctx, const Args&) -> ojson {
    auto journal = ctx.state.current_db();
    return to_json_list(holdings_from_ledger(*journal.db, true));
  });
  registry.add("balances_by_exchange", [](CommandContext& ctx, const Args&) -> ojson {
    auto journal = ctx.state.current_db();
    return to_json_list(balances_by_exchange(*journal.db));
  });
  registry.add("first_activity", [](CommandContext& ctx, const Args&) -> ojson {
    auto journal = ctx.state.current_db();
    return to_json_list(first_activity(*journal.db));
  });
  registry.add("available_for_pair", [](CommandContext& ctx, const Args& args) -> ojson {
    const int64_t pair_id = args.i64("pairId");
    const int64_t at = args.i64("at");
    // Optional: when the caller sends no editing id, the empty value is passed through to the
    // query.
    const auto editing = args.opt_i64("editing");
    auto journal = ctx.state.current_db();
    return to_json_list(available_for_pair_balances(*journal.db, pair_id, at, editing));
  });
  registry.add("available_for_asset", [](CommandContext& ctx, const Args& args) -> ojson {
    const int64_t asset_id = args.i64("assetId");
    const int64_t at = args.i64("at");
    auto journal = ctx.state.current_db();
    // This command has no editing argument, so the last parameter is fixed as empty.
    return to_json_list(available_at_locked(*journal.db, asset_id, at, std::nullopt));
  });
  registry.add("contract_size", [](CommandContext& ctx, const Args& args) -> ojson {
    const int64_t pair_id = args.i64("pairId");
    const auto exchange_id = args.opt_i64("exchangeId");
    auto journal = ctx.state.current_db();
    auto size = contract_size(*journal.db, pair_id, exchange_id);
    // An unknown size is answered as null, not as zero. Both branches are wrapped in ojson because
    // the conditional operator needs one common type.
    return size ? ojson(*size) : ojson(nullptr);
  });
}

}  // namespace trevla
