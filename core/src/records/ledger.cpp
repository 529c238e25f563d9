/*
 * Turns the ledger's sums into JSON objects whose keys keep the order of assignment. Quantities go
 * out as decimal text, since a reader may round a JSON number to a double and lose digits.
 */
#include "records/ledger.h"

#include "records/assets.h"

namespace trevla {

using ojson = nlohmann::ordered_json;

ojson to_json(const Holding& h) {
  ojson j = ojson::object();
  j["asset_id"] = h.asset_id;
  j["symbol"] = h.symbol;
  j["kind"] = asset_kind_sent(h.kind);
  j["is_stablecoin"] = h.is_stablecoin;
  j["quantity"] = h.quantity.to_string();
  j["last_movement_at"] = or_null(h.last_movement_at);
  j["icon"] = or_null(h.icon);
  return j;
}

ojson to_json(const ExchangeBalance& b) {
  ojson j = ojson::object();
  // The venue fields are nullable one by one, so a balance without a venue still carries all six
  // keys.
  j["exchange_id"] = or_null(b.exchange_id);
  j["exchange_name"] = or_null(b.exchange_name);
  j["exchange_kind"] = or_null(b.exchange_kind);
  j["asset_id"] = b.asset_id;
  j["asset_symbol"] = b.asset_symbol;
  j["quantity"] = b.quantity.to_string();
  return j;
}

ojson to_json(const AssetMoment& m) {
  ojson j = ojson::object();
  j["asset_id"] = m.asset_id;
  j["symbol"] = m.symbol;
  j["first_at"] = m.first_at;
  return j;
}

}  // namespace trevla
