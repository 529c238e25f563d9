/*
 * Reads a new asset from the page's JSON and writes assets and trading pairs back as JSON. ojson
 * keeps keys in the order they are first assigned, so the order of the assignments is the order
 * sent.
 */
#include "records/assets.h"

namespace trevla {

using ojson = nlohmann::ordered_json;

namespace {

constexpr std::array<std::string_view, 7> kNewAssetFields{"symbol", "name", "kind", "is_stablecoin",
                                                          "pegged_to_id", "precision", "coingecko_id"};

}  // namespace

std::string_view asset_kind_sent(AssetKind kind) { return variant_to_name(kAssetKinds, kind); }

NewAsset read_new_asset(const nlohmann::json& value) {
  RecordReader r(value, "NewAsset", kNewAssetFields);
  NewAsset a;
  a.symbol = r.text("symbol");
  a.name = r.opt_text("name");
  // Asks for name_only, unlike the side of a planned trade, which may also come as an object.
  a.kind = r.variant("kind", "AssetKind", kAssetKinds, VariantForm::name_only);
  a.is_stablecoin = r.boolean("is_stablecoin");
  a.pegged_to_id = r.opt_i64("pegged_to_id");
  // Optional on input, but to_json sends an Asset's precision without or_null, so a value has to
  // be settled in between.
  a.precision = r.opt_i64("precision");
  a.coingecko_id = r.opt_text("coingecko_id");
  return a;
}

ojson to_json(const Asset& a) {
  ojson j = ojson::object();
  j["id"] = a.id;
  j["uuid"] = a.uuid;
  j["symbol"] = a.symbol;
  j["name"] = or_null(a.name);
  j["kind"] = asset_kind_sent(a.kind);
  j["is_stablecoin"] = a.is_stablecoin;
  j["pegged_to_id"] = or_null(a.pegged_to_id);
  j["precision"] = a.precision;
  j["coingecko_id"] = or_null(a.coingecko_id);
  j["is_archived"] = a.is_archived;
  j["icon"] = or_null(a.icon);
  return j;
}

ojson to_json(const TradingPair& p) {
  ojson j = ojson::object();
  j["id"] = p.id;
  j["uuid"] = p.uuid;
  // Both assets are written out in full by the overload above, so an asset used in several pairs
  // is repeated in each.
  j["base"] = to_json(p.base);
  j["quote"] = to_json(p.quote);
  j["is_archived"] = p.is_archived;
  j["uses"] = p.uses;
  return j;
}

}  // namespace trevla
