#include "records/venues.h"

namespace trevla {

using ojson = nlohmann::ordered_json;


ojson to_json(const BalanceDifference& d) {
  ojson j = ojson::object();
  j["asset_symbol"] = d.asset_symbol;
  j["journal"] = d.journal.to_string();
  j["stated"] = or_null(d.stated);
  j["difference"] = d.difference.to_string();
  j["agrees"] = d.agrees;
  return j;
}

ojson to_json(const ExchangeCheck& c) {
  ojson j = ojson::object();
  j["checked_at"] = or_null(c.checked_at);
  j["lines"] = to_json_list(c.lines);
  return j;
}

ojson to_json(const ExchangeCheckOutcome& o) {
  ojson j = ojson::object();
  j["check"] = to_json(o.check);
  // Pieces of the pasted text, not stored names: shown cut and escaped like any quoted value.
  j["unreadable"] = shown_list(o.unreadable);
  j["unknown"] = shown_list(o.unknown);
  return j;
}

}  // namespace trevla
