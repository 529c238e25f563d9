// The coin-directory commands. They run as tasks on the dispatcher's pool; each keeps the
// journal's handle for its whole run and locks the connection only around its statements,
// never while a request is out, so other commands run in between.
#include "commands/coins.h"

#include "services/asset_icons.h"
#include "services/coin_directory.h"
#include "services/coin_links.h"

namespace trevla {

namespace {

ojson search_coins(CommandContext& ctx, const Args& args) {
  const std::string& query = args.str("query");
  const OpenJournal journal = ctx.state.current_db();
  ojson out = ojson::array();
  for (const auto& m : coins::coingecko_search(*journal.db, query)) {
    ojson c = ojson::object();
    c["id"] = m.id;
    c["symbol"] = m.symbol;
    c["name"] = m.name;
    c["rank"] = m.rank ? ojson(*m.rank) : ojson(nullptr);
    out.push_back(std::move(c));
  }
  return out;
}

ojson link_imported_coins(CommandContext& ctx, const Args& args) {
  const std::vector<std::string> symbols = args.str_list("symbols");
  const OpenJournal journal = ctx.state.current_db();
  const coins::CoinLinks links = coins::link_imported_coins(*journal.db, symbols);
  ojson linked = ojson::array();
  for (const auto& l : links.linked) {
    ojson c = ojson::object();
    c["symbol"] = l.symbol;
    c["coingecko_id"] = l.coingecko_id;
    c["name"] = l.name;
    linked.push_back(std::move(c));
  }
  ojson out = ojson::object();
  out["linked"] = std::move(linked);
  out["unlinked"] = links.unlinked;
  out["failure"] = links.failure ? ojson(*links.failure) : ojson(nullptr);
  return out;
}

ojson fetch_asset_icons(CommandContext& ctx, const Args&) {
  const OpenJournal journal = ctx.state.current_db();
  const coins::IconOutcome outcome = coins::fetch_missing_icons(*journal.db);
  ojson out = ojson::object();
  out["fetched"] = outcome.fetched;
  out["missing"] = outcome.missing;
  return out;
}

}  // namespace

void register_coins_commands(CommandRegistry& registry) {
  registry.add("search_coins", search_coins);
  registry.add("link_imported_coins", link_imported_coins);
  registry.add("fetch_asset_icons", fetch_asset_icons);
}

}  // namespace trevla
