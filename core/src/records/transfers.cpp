#include "records/transfers.h"

#include "records/recorded_by.h"

namespace trevla {

using ojson = nlohmann::ordered_json;

namespace {

constexpr std::array<std::string_view, 12> kNewTransferFields{
    "kind",           "occurred_at", "asset_id",     "amount",           "from_exchange_id",
    "to_exchange_id", "fee_amount",  "fee_asset_id", "cost_basis_price", "cost_basis_asset_id",
    "external_id",    "note"};

constexpr std::array<std::string_view, 3> kStateCostBasisFields{"transfer_id", "price", "quote_asset_id"};

}  // namespace

std::string_view serialize_transfer_kind(TransferKind kind) { return variant_to_name(kTransferKinds, kind); }

void serialize_transfer_kind_field(ojson& record, TransferKind kind) {
  record["kind"] = std::string(serialize_transfer_kind(kind));
}

NewTransfer read_new_transfer(const nlohmann::json& value) {
  RecordReader r(value, "NewTransfer", kNewTransferFields);
  NewTransfer t;
  t.kind = r.variant("kind", "TransferKind", kTransferKinds, VariantForm::name_only);
  t.occurred_at = r.i64("occurred_at");
  t.asset_id = r.i64("asset_id");
  t.amount = r.decimal_text("amount");
  t.from_exchange_id = r.opt_i64("from_exchange_id");
  t.to_exchange_id = r.opt_i64("to_exchange_id");
  t.fee_amount = r.opt_decimal_text("fee_amount");
  t.fee_asset_id = r.opt_i64("fee_asset_id");
  t.cost_basis_price = r.opt_decimal_text("cost_basis_price");
  t.cost_basis_asset_id = r.opt_i64("cost_basis_asset_id");
  t.external_id = r.opt_text("external_id");
  t.note = r.opt_text("note");
  return t;
}

StateCostBasis read_state_cost_basis(const nlohmann::json& value) {
  RecordReader r(value, "StateCostBasis", kStateCostBasisFields);
  StateCostBasis b;
  b.transfer_id = r.i64("transfer_id");
  b.price = r.decimal_text("price");
  b.quote_asset_id = r.i64("quote_asset_id");
  return b;
}

ojson to_json(const Transfer& t) {
  ojson j = ojson::object();
  j["id"] = t.id;
  j["uuid"] = t.uuid;
  serialize_transfer_kind_field(j, t.kind);
  j["occurred_at"] = t.occurred_at;
  j["asset_id"] = t.asset_id;
  j["asset_symbol"] = t.asset_symbol;
  j["amount"] = t.amount;
  j["from_exchange_id"] = or_null(t.from_exchange_id);
  j["from_exchange_name"] = or_null(t.from_exchange_name);
  j["to_exchange_id"] = or_null(t.to_exchange_id);
  j["to_exchange_name"] = or_null(t.to_exchange_name);
  j["fee_amount"] = t.fee_amount;
  j["fee_asset_id"] = or_null(t.fee_asset_id);
  j["fee_symbol"] = or_null(t.fee_symbol);
  j["cost_basis_price"] = or_null(t.cost_basis_price);
  j["cost_basis_asset_id"] = or_null(t.cost_basis_asset_id);
  j["cost_basis_symbol"] = or_null(t.cost_basis_symbol);
  j["note"] = or_null(t.note);
  serialize_recorded_by_field(j, "recorded_by", t.recorded_by);
  serialize_recorded_by_field(j, "cost_basis_by", t.cost_basis_by);
  return j;
}

ojson to_json(const UncoveredArrival& a) {
  ojson j = ojson::object();
  j["transfer_id"] = or_null(a.transfer_id);
  if (a.kind) {
    serialize_transfer_kind_field(j, *a.kind);
  } else {
    j["kind"] = nullptr;
  }
  j["occurred_at"] = or_null(a.occurred_at);
  j["venue"] = or_null(a.venue);
  j["amount"] = or_null(a.amount);
  j["attributed_quantity"] = a.attributed_quantity.to_string();
  j["attributed_proceeds"] = a.attributed_proceeds.to_string();
  serialize_recorded_by_field(j, "recorded_by", a.recorded_by);
  return j;
}

ojson to_json(const ProposedTransferPair& p) {
  ojson j = ojson::object();
  j["withdrawal_id"] = p.withdrawal_id;
  j["deposit_id"] = p.deposit_id;
  j["asset_symbol"] = p.asset_symbol;
  j["left_at"] = p.left_at;
  j["arrived_at"] = p.arrived_at;
  j["amount_out"] = p.amount_out.to_string();
  j["amount_in"] = p.amount_in.to_string();
  j["difference"] = p.difference.to_string();
  j["from_exchange_name"] = or_null(p.from_exchange_name);
  j["to_exchange_name"] = or_null(p.to_exchange_name);
  return j;
}

ojson to_json(const LinkedTransfers& l) {
  ojson j = ojson::object();
  j["id"] = l.id;
  j["withdrawal_id"] = l.withdrawal_id;
  j["deposit_id"] = l.deposit_id;
  j["asset_symbol"] = l.asset_symbol;
  j["left_at"] = l.left_at;
  j["arrived_at"] = l.arrived_at;
  j["amount_out"] = l.amount_out;
  j["amount_in"] = l.amount_in;
  j["from_exchange_name"] = or_null(l.from_exchange_name);
  j["to_exchange_name"] = or_null(l.to_exchange_name);
  return j;
}

}  // namespace trevla
