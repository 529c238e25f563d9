/*
 * Builds the page's JSON for coin searches, links and icon fetches, with keys in assignment order;
 * linked coins are written one by one through the CoinLinked overload.
 */
#include "records/coins.h"

namespace trevla::coins {

using ojson = nlohmann::ordered_json;

ojson to_json(const CoinMatch& m) {
  ojson c = ojson::object();
  c["id"] = m.id;
  c["symbol"] = m.symbol;
  c["name"] = m.name;
  // The key is written even without a rank, as null, so the object's shape stays the same.
  c["rank"] = or_null(m.rank);
  return c;
}

ojson to_json(const CoinLinked& l) {
  ojson c = ojson::object();
  c["symbol"] = l.symbol;
  c["coingecko_id"] = l.coingecko_id;
  c["name"] = l.name;
  return c;
}

ojson to_json(const CoinLinks& links) {
  ojson out = ojson::object();
  out["linked"] = to_json_list(links.linked);
  out["unlinked"] = links.unlinked;
  out["failure"] = or_null(links.failure);
  return out;
}

ojson to_json(const IconOutcome& outcome) {
  ojson out = ojson::object();
  out["fetched"] = outcome.fetched;
  out["missing"] = outcome.missing;
  return out;
}

}  // namespace trevla::coins
