#include "records/spot.h"

#include "records/recorded_by.h"

namespace trevla {

using ojson = nlohmann::ordered_json;

namespace {

constexpr std::array<std::string_view, 12> kNewSpotTradeFields{
    "pair_id",    "exchange_id",  "side",      "executed_at", "quantity",    "price",
    "gross_amount", "fee_amount", "fee_asset_id", "fee_value", "external_id", "note"};

}  // namespace

NewSpotTrade read_new_spot_trade(const nlohmann::json& value) {
  RecordReader r(value, "NewSpotTrade", kNewSpotTradeFields);
  NewSpotTrade t;
  t.pair_id = r.i64("pair_id");
  t.exchange_id = r.opt_i64("exchange_id");
  t.side = r.variant("side", "Side", kSides);
  t.executed_at = r.i64("executed_at");
  t.quantity = r.decimal_text("quantity");
  t.price = r.decimal_text("price");
  t.gross_amount = r.opt_decimal_text("gross_amount");
  t.fee_amount = r.opt_decimal_text("fee_amount");
  t.fee_asset_id = r.opt_i64("fee_asset_id");
  t.fee_value = r.opt_decimal_text("fee_value");
  t.external_id = r.opt_text("external_id");
  t.note = r.opt_text("note");
  return t;
}

}  // namespace trevla
