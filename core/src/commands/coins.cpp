// The coin-directory commands. They run as tasks on the dispatcher's pool; each keeps the
// journal's handle for its whole run and locks the connection only around its statements,
// never while a request is out, so other commands run in between.
#include "commands/coins.h"

#include "records/coins.h"
#include "services/asset_icons.h"
#include "services/coin_directory.h"
#include "services/coin_links.h"

namespace trevla {

namespace {

ojson search_coins(CommandContext& ctx, const Args& args) {
  const std::string& query = args.str("query");
  const OpenJournal journal = ctx.state.current_db();
  return to_json_list(coins::coingecko_search(*journal.db, query));
}

ojson link_imported_coins(CommandContext& ctx, const Args& args) {
  const std::vector<std::string> symbols = args.str_list("symbols");
  const OpenJournal journal = ctx.state.current_db();
  return coins::to_json(coins::link_imported_coins(*journal.db, symbols));
}

ojson fetch_asset_icons(CommandContext& ctx, const Args&) {
  const OpenJournal journal = ctx.state.current_db();
  return coins::to_json(coins::fetch_missing_icons(*journal.db));
}

}  // namespace

void register_coins_commands(CommandRegistry& registry) {
  registry.add("search_coins", search_coins);
  registry.add("link_imported_coins", link_imported_coins);
  registry.add("fetch_asset_icons", fetch_asset_icons);
}

}  // namespace trevla
