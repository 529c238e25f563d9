/*
 * Records movements of coins into, out of and between venues, and keeps two derived records in
 * step with each: its ledger entries and, when a cost basis is stated, a price point. Input goes
 * through validate_transfer, whose CheckedTransfer feeds the row, the ledger posting and the price
 * point alike. An edit does not patch the derived records but deletes and writes them again, and
 * the old price point's key has to be read before the row changes. The functions taking a Db lock
 * it themselves; those taking a bare handle work under the caller's lock.
 */
#include "db/transfers.h"

#include <fmt/format.h>

#include "api_error.h"
#include "db/ledger.h"
#include "db/prices.h"
#include "db/recorded_by.h"
#include "db/sql.h"
#include "helpers.h"

namespace trevla {

namespace {

// The source mark of price points written from a cost basis. Deletion matches on it too, so a
// price from another source at the same moment stays.
constexpr std::string_view kDerived = "derived";

constexpr std::string_view kArrivingFromOutside =
    "coins arriving from outside have no source venue \xE2\x80\x94 use INTERNAL to move between your own venues";
constexpr std::string_view kLeavingThePortfolio =
    "coins leaving the portfolio have no destination venue \xE2\x80\x94 use INTERNAL to move between your own venues";
// Shared by the check and the ledger posting, so a fee without an asset gets the same message from
// both.
constexpr std::string_view kFeeNeedsAsset = "a non-zero fee must say which asset it was paid in";

// The venues given (the source first) and the coin must exist. One statement for the three, kept
// prepared on the connection: the import writes movements by the thousand.
void require_venues_and_coin(sqlite3* db, const CheckedTransfer& c) {
  auto st = sql::Stmt::cached(db,
                              "SELECT ?1 IS NULL OR EXISTS (SELECT 1 FROM exchanges WHERE id = ?1), "
                              "?2 IS NULL OR EXISTS (SELECT 1 FROM exchanges WHERE id = ?2), "
                              "EXISTS (SELECT 1 FROM assets WHERE id = ?3)");
  // A SELECT without FROM yields exactly one row, so one() does not throw for a missing id; the
  // three columns carry the answers.
  st.bind_all(c.from_exchange_id, c.to_exchange_id, c.asset_id).one();
  // Column 0 is 1 when no source is given, so a 0 means the optional holds an id. The same goes
  // for the destination below.
  if (st.int64(0) == 0) throw ApiError::not_found("exchange {}", *c.from_exchange_id);
  if (st.int64(1) == 0) throw ApiError::not_found("exchange {}", *c.to_exchange_id);
  if (st.int64(2) == 0) throw ApiError::not_found("asset {}", c.asset_id);
}

// Rule 2: the amount and the venues the kind takes.
Decimal checked_amount_and_venues(const NewTransfer& t) {
  const bool from = t.from_exchange_id.has_value();
  const bool to = t.to_exchange_id.has_value();
  // An adjustment is the one kind whose amount carries its own sign. It may name either venue or
  // neither, but not both.
  if (t.kind == TransferKind::Adjustment) {
    Decimal amount = parse_decimal(t.amount);
    if (amount.is_zero()) throw ApiError::validation("amount cannot be zero");
    if (from && to) throw ApiError::validation("an adjustment applies to one venue");
    return amount;
  }
  // From here on the amount is positive and the kind gives the direction; post_transfer_ledger
  // adds the minus sign for coins that leave.
  Decimal amount = positive_decimal(t.amount, "amount");
  switch (t.kind) {
    case TransferKind::Deposit:
    case TransferKind::Airdrop:
    case TransferKind::Reward:
    case TransferKind::Opening:
      if (!to) throw ApiError::validation("say which venue the coins arrived at");
      if (from) throw ApiError::validation("{}", Fixed(kArrivingFromOutside));
      break;
    case TransferKind::Withdrawal:
      if (!from) throw ApiError::validation("say which venue the coins left from");
      if (to) throw ApiError::validation("{}", Fixed(kLeavingThePortfolio));
      break;
    case TransferKind::Internal:
      if (!from || !to) throw ApiError::validation("an internal move needs both a source and a destination");
      if (*t.from_exchange_id == *t.to_exchange_id) {
        throw ApiError::validation("source and destination are the same venue");
      }
      break;
    case TransferKind::Adjustment:
      break;
  }
  return amount;
}

std::optional<std::string> canonical_or_null(const std::optional<Decimal>& d) {
  if (!d) return std::nullopt;
  return d->to_string();
}

// Entries carry the transfer's id, which lets an edit or a delete clear them all through
// delete_ledger_for_ref.
void post_row(sqlite3* db, int64_t id, const CheckedTransfer& t, int64_t asset, std::optional<int64_t> venue,
              const Decimal& delta, EntryType kind) {
  insert_transfer_ledger_entry(db, t.occurred_at, asset, venue, delta, kind, id);
}

// The key read on a row that exists, whatever it carries.
struct TransferHead {
  int64_t asset_id = 0;
  TransferKind kind = TransferKind::Deposit;
  int64_t occurred_at = 0;
  std::string amount;
};

// Unlike transfer_cost_basis, this also finds a transfer that has no cost basis yet.
std::optional<TransferHead> transfer_head(sqlite3* db, int64_t id) {
  sql::Stmt st(db, "SELECT asset_id, kind, occurred_at, amount FROM transfers WHERE id = ?1");
  if (!st.bind(1, id).step()) return std::nullopt;
  return TransferHead{st.int64(0), parse_transfer_kind(st.text(1)), st.int64(2), st.text(3)};
}

}  // namespace

// The enum value is the index into the table, so the order of the stored names must follow the
// enum's. parse_transfer_kind relies on the same order in reverse.
std::string_view transfer_kind_stored(TransferKind kind) { return kTransferKindStored[static_cast<size_t>(kind)]; }

TransferKind parse_transfer_kind(std::string_view stored) {
  for (size_t i = 0; i < kTransferKindStored.size(); ++i) {
    if (kTransferKindStored[i] == stored) return static_cast<TransferKind>(i);
  }
  throw ApiError::validation("unknown TransferKind: {}", Shown{stored});
}

// Decides which kinds may carry a cost basis. The same four kinds are listed in
// checked_amount_and_venues and post_transfer_ledger, so a new arriving kind has to be added in
// all three.
bool is_arriving(TransferKind kind) {
  return kind == TransferKind::Deposit || kind == TransferKind::Airdrop || kind == TransferKind::Reward ||
         kind == TransferKind::Opening;
}

ApiError uncountable_movement(std::string_view symbol, int64_t occurred_at) {
  return ApiError::validation("decimal overflow while summing: the {} movement of {} cannot be counted",
                              Shown{symbol}, Shown{day_key(occurred_at)});
}

Decimal stored_movement_cost(const Decimal& amount, const Decimal& price, std::string_view symbol, int64_t occurred_at) {
  // checked_mul comes back empty when the product does not fit, and the error then names the coin
  // and the day of the movement.
  if (auto cost = amount.checked_mul(price)) return *cost;
  throw uncountable_movement(symbol, occurred_at);
}

// The checks that need only the input run first and the database lookup last, so malformed input
// is refused without a query. Nothing is written here.
CheckedTransfer validate_transfer(sqlite3* db, const NewTransfer& t) {
  if (t.occurred_at <= 0) throw ApiError::validation("date is required");
  CheckedTransfer c;
  c.kind = t.kind;
  c.occurred_at = t.occurred_at;
  c.asset_id = t.asset_id;
  c.amount = checked_amount_and_venues(t);
  c.from_exchange_id = t.from_exchange_id;
  c.to_exchange_id = t.to_exchange_id;

  if (t.fee_amount) c.fee = non_negative_decimal(*t.fee_amount, "fee");
  // The rule runs one way: a fee above zero needs an asset, while an asset named without a fee is
  // accepted.
  if (c.fee > Decimal() && !t.fee_asset_id) throw ApiError::validation("{}", Fixed(kFeeNeedsAsset));
  c.fee_asset_id = t.fee_asset_id;

  if (t.cost_basis_price) {
    if (!is_arriving(t.kind)) throw ApiError::validation("a cost basis applies only to coins arriving from outside");
    if (!t.cost_basis_asset_id) throw ApiError::validation("a cost basis must say which currency it is quoted in");
    c.cost_basis_price = positive_decimal(*t.cost_basis_price, "cost basis price");
    // What the coins cost: the replays and the invested summary multiply the two.
    require_product_fits(c.amount, "amount", *c.cost_basis_price, "cost basis price");
  }
  c.cost_basis_asset_id = t.cost_basis_asset_id;
  c.note = t.note;

  require_venues_and_coin(db, c);
  return c;
}

// Opens no transaction of its own: the row, its ledger entries and its price point stand or fall
// together only inside one held by the caller.
int64_t insert_transfer(sqlite3* db, const NewTransfer& t, bool imported) {
  const CheckedTransfer c = validate_transfer(db, t);
  const std::string_view mark = recorded_by_stored(imported);
  const int64_t now = now_millis();
  try {
    auto st = sql::Stmt::cached(db,
                                "INSERT INTO transfers (uuid, kind, occurred_at, asset_id, amount, from_exchange_id, "
                                "to_exchange_id, fee_amount, fee_asset_id, cost_basis_price, cost_basis_asset_id, "
                                "note, external_id, created_at, updated_at, recorded_by, cost_basis_by) "
                                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?14, ?15, ?16)");
    // Sixteen values fill seventeen columns, because ?14 serves both created_at and updated_at.
    // The last value marks who gave the cost basis and is NULL when there is none.
    st.bind_all(new_uuid(), transfer_kind_stored(c.kind), c.occurred_at, c.asset_id, c.amount.to_string(),
                c.from_exchange_id, c.to_exchange_id, c.fee.to_string(), c.fee_asset_id,
                canonical_or_null(c.cost_basis_price), c.cost_basis_asset_id, c.note, t.external_id, now, mark,
                c.cost_basis_price ? std::optional<std::string_view>(mark) : std::nullopt)
        .run();
  } catch (const ApiError& e) {
    // The unique index is on the venue's number alone: the same movement cannot come in twice.
    if (e.kind() == ApiError::Kind::database && e.detail().find("transfers.external_id") != std::string::npos) {
      // SQLite's message for a broken unique index names the table and column, which tells this
      // case from other database errors.
      throw ApiError::validation("this movement was already imported");
    }
    throw;
  }
  // Read before the ledger and price inserts, after which the connection would report the id of
  // one of those rows.
  const int64_t id = sql::last_insert_id(db);
  post_transfer_ledger(db, id, c);
  record_cost_basis_price_point(db, c);
  return id;
}

// The entries sum to the movement's net effect. An internal move of 2 with a fee of 0.1 in the
// same coin posts -2 at the source, +2 at the destination and -0.1 at the source, so the total
// holding falls by the fee alone.
void post_transfer_ledger(sqlite3* db, int64_t id, const CheckedTransfer& t) {
  const int64_t coin = t.asset_id;
  switch (t.kind) {
    case TransferKind::Deposit:
    case TransferKind::Airdrop:
    case TransferKind::Reward:
    case TransferKind::Opening:
      post_row(db, id, t, coin, t.to_exchange_id, t.amount, EntryType::TransferIn);
      break;
    case TransferKind::Withdrawal:
      post_row(db, id, t, coin, t.from_exchange_id, -t.amount, EntryType::TransferOut);
      break;
    case TransferKind::Internal:
      post_row(db, id, t, coin, t.from_exchange_id, -t.amount, EntryType::TransferOut);
      post_row(db, id, t, coin, t.to_exchange_id, t.amount, EntryType::TransferIn);
      break;
    case TransferKind::Adjustment:
      // The signed amount is posted as it stands and its sign picks the entry type: -3 becomes a
      // TransferOut of -3. With neither venue given, the entry has no venue.
      post_row(db, id, t, coin, t.from_exchange_id ? t.from_exchange_id : t.to_exchange_id, t.amount,
               t.amount > Decimal() ? EntryType::TransferIn : EntryType::TransferOut);
      break;
  }
  if (t.fee > Decimal()) {
    // This function can be called without validate_transfer, and the next line dereferences the
    // optional.
    if (!t.fee_asset_id) throw ApiError::validation("{}", Fixed(kFeeNeedsAsset));
    // The fee is charged where the coins left; a deposit has no source, so its fee comes off at
    // the venue of arrival.
    post_row(db, id, t, *t.fee_asset_id, t.from_exchange_id ? t.from_exchange_id : t.to_exchange_id, -t.fee,
             EntryType::Fee);
  }
}

void record_cost_basis_price_point(sqlite3* db, const CheckedTransfer& t) {
  // A cost stated in the coin itself gives no price point, as it would only price the coin against
  // itself.
  if (!t.cost_basis_price || !t.cost_basis_asset_id || *t.cost_basis_asset_id == t.asset_id) return;
  insert_price_point(db, t.asset_id, *t.cost_basis_asset_id, t.occurred_at, t.cost_basis_price->to_string(), kDerived,
                     std::nullopt);
}

// Returns the key under which the transfer's price point was filed. Call it before the row is
// changed or deleted, because the key is built from the row's own columns.
std::optional<CostBasisKey> transfer_cost_basis(sqlite3* db, int64_t transfer_id) {
  sql::Stmt st(db,
               "SELECT asset_id, cost_basis_asset_id, occurred_at FROM transfers "
               "WHERE id = ?1 AND cost_basis_price IS NOT NULL AND cost_basis_asset_id IS NOT NULL");
  if (!st.bind(1, transfer_id).step()) return std::nullopt;
  return CostBasisKey{st.int64(0), st.int64(1), st.int64(2)};
}

// Finding no matching price point is not an error; the delete then simply affects no row.
void delete_cost_basis_price_point(sqlite3* db, const std::optional<CostBasisKey>& key) {
  if (!key) return;
  sql::Stmt(db, "DELETE FROM price_points WHERE ts = ?1 AND source = ?2 AND asset_id = ?3 AND quote_asset_id = ?4")
      .bind_all(key->occurred_at, kDerived, key->asset_id, key->quote_asset_id)
      .run();
}

void update_transfer(Db& db, int64_t id, const NewTransfer& t) {
  auto g = db.lock();
  sqlite3* h = g.handle();
  // Declared after the guard, so it is destroyed first: if anything below throws, the rollback
  // still runs under the lock.
  sql::Transaction tx(g);
  const CheckedTransfer c = validate_transfer(h, t);
  // Has to come before the UPDATE, which may change the date, the coin or the currency that make
  // up the key.
  const auto old_point = transfer_cost_basis(h, id);
  // An edit comes only from the page, so a price it carries is the user's own, even unchanged.
  sql::Stmt(h,
            "UPDATE transfers SET kind = ?2, occurred_at = ?3, asset_id = ?4, amount = ?5, from_exchange_id = ?6, "
            "to_exchange_id = ?7, fee_amount = ?8, fee_asset_id = ?9, cost_basis_price = ?10, "
            "cost_basis_asset_id = ?11, note = ?12, cost_basis_by = ?13 WHERE id = ?1")
      .bind_all(
          id, transfer_kind_stored(c.kind), c.occurred_at, c.asset_id, c.amount.to_string(), c.from_exchange_id,
          c.to_exchange_id, c.fee.to_string(), c.fee_asset_id, canonical_or_null(c.cost_basis_price),
          c.cost_basis_asset_id, c.note,
          c.cost_basis_price ? std::optional<std::string_view>(recorded_by_stored(RecordedBy::hand)) : std::nullopt)
      .run();
  // Checked right after the UPDATE, since the deletes and inserts below replace the connection's
  // change count.
  if (sql::changes(h) == 0) throw ApiError::not_found("transfer {}", id);
  delete_ledger_for_ref(h, "transfers", id);
  post_transfer_ledger(h, id, c);
  // The old point goes before the new one is written. If the edit left the key unchanged, the
  // other order would delete the point just recorded.
  delete_cost_basis_price_point(h, old_point);
  record_cost_basis_price_point(h, c);
  tx.commit();
}

void delete_transfer(Db& db, int64_t id) {
  auto g = db.lock();
  sqlite3* h = g.handle();
  sql::Transaction tx(g);
  // The key is read from the row, so this has to precede the row's own delete.
  delete_cost_basis_price_point(h, transfer_cost_basis(h, id));
  delete_ledger_for_ref(h, "transfers", id);
  sql::Stmt(h, "DELETE FROM transfers WHERE id = ?1").bind(1, id).run();
  // An unknown id shows only here; the throw ends the transaction without a commit.
  if (sql::changes(h) == 0) throw ApiError::not_found("transfer {}", id);
  tx.commit();
}

void set_transfer_cost_basis(Db& db, const StateCostBasis& basis) {
  // The price is parsed and checked before the lock is taken, so bad input does not hold up other
  // users of the connection.
  const Decimal price = parse_decimal(basis.price);
  if (price <= Decimal()) throw ApiError::validation("a cost basis must be greater than zero");
  // One canonical text goes into both the transfer and the price point, so the two agree exactly.
  const std::string canonical = price.to_string();

  auto g = db.lock();
  sqlite3* h = g.handle();
  sql::Transaction tx(g);
  const auto head = transfer_head(h, basis.transfer_id);
  if (!head) throw ApiError::not_found("transfer {}", basis.transfer_id);
  if (!is_arriving(head->kind)) {
    throw ApiError::validation("only coins arriving from outside can be given a cost basis");
  }
  if (basis.quote_asset_id == head->asset_id) throw ApiError::validation("a coin cannot be priced in itself");
  // The stored amount is multiplied by the price in later reports, so a pair whose product
  // overflows is refused now.
  require_product_fits(parse_decimal(head->amount), "amount", price, "cost basis price");
  const auto old_point = transfer_cost_basis(h, basis.transfer_id);
  sql::Stmt(h,
            "UPDATE transfers SET cost_basis_price = ?2, cost_basis_asset_id = ?3, cost_basis_by = 'HAND' "
            "WHERE id = ?1")
      .bind_all(basis.transfer_id, canonical, basis.quote_asset_id)
      .run();
  // Covers a restated basis, whose earlier point may be in another currency. On a first statement
  // old_point is empty and nothing is deleted.
  delete_cost_basis_price_point(h, old_point);
  insert_price_point(h, head->asset_id, basis.quote_asset_id, head->occurred_at, canonical, kDerived, std::nullopt);
  tx.commit();
}

void clear_transfer_cost_basis(Db& db, int64_t id) {
  auto g = db.lock();
  sqlite3* h = g.handle();
  sql::Transaction tx(g);
  // Read first, because the query finds nothing once the basis columns are NULL.
  const auto old_point = transfer_cost_basis(h, id);
  sql::Stmt(h,
            "UPDATE transfers SET cost_basis_price = NULL, cost_basis_asset_id = NULL, cost_basis_by = NULL "
            "WHERE id = ?1")
      .bind(1, id)
      .run();
  // Clearing a transfer that has no basis succeeds, since the UPDATE still matches its row; only
  // an unknown id gives zero.
  if (sql::changes(h) == 0) throw ApiError::not_found("transfer {}", id);
  delete_cost_basis_price_point(h, old_point);
  tx.commit();
}

// Makes no checks of its own: the table's triggers and constraints judge the couple, and their
// message is passed on inside the validation error.
int64_t link_transfer_pair(Db& db, int64_t withdrawal_id, int64_t deposit_id) {
  auto g = db.lock();
  sqlite3* h = g.handle();
  sql::Transaction tx(g);
  try {
    sql::Stmt(h, "INSERT INTO transfer_links (withdrawal_id, deposit_id, created_at) VALUES (?1, ?2, ?3)")
        .bind_all(withdrawal_id, deposit_id, now_millis())
        .run();
  } catch (const ApiError& e) {
    // Triggers name a wrong half or another coin; the engine names a half already linked, the
    // same movement twice or an id that does not exist.
    throw ApiError::validation("these two cannot be one movement: {}", Shown{e.detail(), kMessageChars});
  }
  const int64_t id = sql::last_insert_id(h);
  tx.commit();
  return id;
}

void unlink_transfer_pair(Db& db, int64_t link_id) {
  auto g = db.lock();
  sql::Stmt(g.handle(), "DELETE FROM transfer_links WHERE id = ?1").bind(1, link_id).run();
  // One statement needs no transaction, but the guard is held until here so that no other user of
  // the connection changes the count first.
  if (sql::changes(g.handle()) == 0) throw ApiError::not_found("transfer link {}", link_id);
}

}  // namespace trevla
