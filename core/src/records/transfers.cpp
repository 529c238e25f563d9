/*
 * Reads the argument records for transfers and stated cost bases, and writes transfers, uncovered
 * arrivals, proposed pairs and stored links as JSON. The readers take fields through a
 * RecordReader, leaving amounts as text. The writers add members one by one and hand the finished
 * object over with take(). Kinds are translated in both directions through kTransferKinds, so a
 * kind's name is the same when read and when sent.
 */
#include "records/transfers.h"

#include "records/recorded_by.h"

namespace trevla {

using ojson = nlohmann::ordered_json;

namespace {

// The order counts as well as the names, since a record may also arrive as an array of its fields:
// moving an entry changes what each position means.
constexpr std::array<std::string_view, 12> kNewTransferFields{
    "kind",           "occurred_at", "asset_id",     "amount",           "from_exchange_id",
    "to_exchange_id", "fee_amount",  "fee_asset_id", "cost_basis_price", "cost_basis_asset_id",
    "external_id",    "note"};

constexpr std::array<std::string_view, 3> kStateCostBasisFields{"transfer_id", "price", "quote_asset_id"};

}  // namespace

// Shared by the writers below, so the kind is spelled alike in a transfer and in an uncovered
// arrival.
std::string_view serialize_transfer_kind(TransferKind kind) { return variant_to_name(kTransferKinds, kind); }

NewTransfer read_new_transfer(const nlohmann::json& value) {
  RecordReader r(value, "NewTransfer", kNewTransferFields);
  NewTransfer t;
  // The name_only form refuses {"Deposit": null}, a shape that the side of a spot trade does
  // accept.
  t.kind = r.variant("kind", "TransferKind", kTransferKinds, VariantForm::name_only);
  t.occurred_at = r.i64("occurred_at");
  t.asset_id = r.i64("asset_id");
  t.amount = r.decimal_text("amount");
  // Both venues are optional whatever the kind; no check here ties the kind to the venues it would
  // need.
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

// All three fields are required, whereas a new transfer may leave its cost basis out. As an array,
// [12, "1.5", 3] gives transfer_id 12, price "1.5" and quote_asset_id 3.
StateCostBasis read_state_cost_basis(const nlohmann::json& value) {
  RecordReader r(value, "StateCostBasis", kStateCostBasisFields);
  StateCostBasis b;
  b.transfer_id = r.i64("transfer_id");
  b.price = r.decimal_text("price");
  b.quote_asset_id = r.i64("quote_asset_id");
  return b;
}

ojson to_json(const Transfer& t) {
  // The number equals the count of add calls below, as in the other writers here; keep the two in
  // step when a member is added or removed.
  Members m(20);
  m.add("id", t.id);
  m.add("uuid", t.uuid);
  m.add("kind", serialize_transfer_kind(t.kind));
  m.add("occurred_at", t.occurred_at);
  m.add("asset_id", t.asset_id);
  m.add("asset_symbol", t.asset_symbol);
  m.add("amount", t.amount);
  m.add("from_exchange_id", or_null(t.from_exchange_id));
  m.add("from_exchange_name", or_null(t.from_exchange_name));
  m.add("to_exchange_id", or_null(t.to_exchange_id));
  m.add("to_exchange_name", or_null(t.to_exchange_name));
  m.add("fee_amount", t.fee_amount);
  m.add("fee_asset_id", or_null(t.fee_asset_id));
  m.add("fee_symbol", or_null(t.fee_symbol));
  m.add("cost_basis_price", or_null(t.cost_basis_price));
  m.add("cost_basis_asset_id", or_null(t.cost_basis_asset_id));
  m.add("cost_basis_symbol", or_null(t.cost_basis_symbol));
  m.add("note", or_null(t.note));
  // Two separate origins are sent: one for the transfer itself and one for its cost basis.
  m.add("recorded_by", recorded_by_json(t.recorded_by));
  m.add("cost_basis_by", recorded_by_json(t.cost_basis_by));
  return m.take();
}

ojson to_json(const UncoveredArrival& a) {
  Members m(8);
  m.add("transfer_id", or_null(a.transfer_id));
  // Both branches are wrapped in ojson so that the conditional has a single type able to hold
  // either a name or null.
  m.add("kind", a.kind ? ojson(serialize_transfer_kind(*a.kind)) : ojson(nullptr));
  m.add("occurred_at", or_null(a.occurred_at));
  m.add("venue", or_null(a.venue));
  m.add("amount", or_null(a.amount));
  // The attributed figures are always present and converted to text, even where the transfer's own
  // details are null.
  m.add("attributed_quantity", a.attributed_quantity.to_string());
  m.add("attributed_proceeds", a.attributed_proceeds.to_string());
  m.add("recorded_by", recorded_by_json(a.recorded_by));
  return m.take();
}

ojson to_json(const ProposedTransferPair& p) {
  Members m(10);
  m.add("withdrawal_id", p.withdrawal_id);
  m.add("deposit_id", p.deposit_id);
  m.add("asset_symbol", p.asset_symbol);
  m.add("left_at", p.left_at);
  m.add("arrived_at", p.arrived_at);
  m.add("amount_out", p.amount_out.to_string());
  m.add("amount_in", p.amount_in.to_string());
  // Taken from the record as it stands, not recomputed from the two amounts sent above it.
  m.add("difference", p.difference.to_string());
  m.add("from_exchange_name", or_null(p.from_exchange_name));
  m.add("to_exchange_name", or_null(p.to_exchange_name));
  return m.take();
}

// Has the link's own id, which a proposed pair lacks, and no difference member. Its amounts are
// passed on as held, without to_string.
ojson to_json(const LinkedTransfers& l) {
  Members m(10);
  m.add("id", l.id);
  m.add("withdrawal_id", l.withdrawal_id);
  m.add("deposit_id", l.deposit_id);
  m.add("asset_symbol", l.asset_symbol);
  m.add("left_at", l.left_at);
  m.add("arrived_at", l.arrived_at);
  m.add("amount_out", l.amount_out);
  m.add("amount_in", l.amount_in);
  m.add("from_exchange_name", or_null(l.from_exchange_name));
  m.add("to_exchange_name", or_null(l.to_exchange_name));
  return m.take();
}

}  // namespace trevla
