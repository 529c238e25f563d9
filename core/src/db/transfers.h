#pragma once
// Transfers (movements): deposits, withdrawals, moves between the user's own venues, airdrops,
// rewards, opening balances and adjustments. The record, its rules, the writer every movement
// goes through (typed and imported alike), its ledger rows and the price point of a stated cost
// basis, and the writers of the links between a withdrawal and its deposit. The page's side of
// the records is records/transfers.h; the listings and the read-side queries are in
// repo/transfers.h and repo/links.h.
//
// "Connection" functions take a sqlite3* whose lock the caller holds, inside the caller's
// transaction; they begin and commit nothing. Functions taking Db& lock the connection and run
// their own transaction, so their callers must not hold that lock.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api_error.h"
#include "db/connection.h"
#include "decimal.h"

struct sqlite3;

namespace trevla {

// The position is the kind's number; both name tables are indexed by it.
enum class TransferKind { Deposit, Withdrawal, Internal, Airdrop, Reward, Adjustment, Opening };

inline constexpr std::array<std::string_view, 7> kTransferKindStored{"DEPOSIT", "WITHDRAWAL", "INTERNAL", "AIRDROP",
                                                                     "REWARD",  "ADJUSTMENT", "OPENING"};

std::string_view transfer_kind_stored(TransferKind kind);
// Exactly one of the seven stored names; anything else is validation "unknown TransferKind: {}".
TransferKind parse_transfer_kind(std::string_view stored);
// Coins arriving from outside the journal (DEPOSIT, AIRDROP, REWARD, OPENING): the only kinds
// that carry a cost basis, and the arrivals uncovered sales are attributed to.
bool is_arriving(TransferKind kind);

// What the page (or the import) sends: amounts stay text until validate_transfer reads them.
struct NewTransfer {
  TransferKind kind = TransferKind::Deposit;
  int64_t occurred_at = 0;
  int64_t asset_id = 0;
  std::string amount;
  std::optional<int64_t> from_exchange_id;
  std::optional<int64_t> to_exchange_id;
  std::optional<std::string> fee_amount;
  std::optional<int64_t> fee_asset_id;
  std::optional<std::string> cost_basis_price;
  std::optional<int64_t> cost_basis_asset_id;
  std::optional<std::string> external_id;
  std::optional<std::string> note;
};

// A movement that passed every rule: exactly the venues its kind takes, exact amounts.
struct CheckedTransfer {
  std::optional<int64_t> from_exchange_id;
  std::optional<int64_t> to_exchange_id;
  std::optional<int64_t> fee_asset_id;
  std::optional<int64_t> cost_basis_asset_id;
  std::optional<std::string> note;
  int64_t occurred_at = 0;
  int64_t asset_id = 0;
  Decimal amount;                           // signed only for an adjustment
  Decimal fee;                              // 0 when none was given
  std::optional<Decimal> cost_basis_price;  // present when a cost basis was given
  TransferKind kind = TransferKind::Deposit;
};

// A read's refusal of one stored movement it cannot count (its cost, or its value on the way to
// a total, does not fit): validation "decimal overflow while summing: the {symbol} movement of
// {UTC day} cannot be counted". The writers refuse such a movement; one an earlier build stored
// is named, so the reader knows which row to mend.
ApiError uncountable_movement(std::string_view symbol, int64_t occurred_at);
// amount x cost basis price of a stored movement, or uncountable_movement.
Decimal stored_movement_cost(const Decimal& amount, const Decimal& price, std::string_view symbol, int64_t occurred_at);

// The rules in order; the first that fails is thrown (validation, or not_found for a venue or
// the coin that does not exist). Reads the venues and the coin; writes nothing.
CheckedTransfer validate_transfer(sqlite3* db, const NewTransfer& t);

// Validates, inserts the row marked "IMPORT" or "HAND", posts its ledger rows and records its
// cost basis as a price point. Returns the new id. A second movement with a stored external_id
// is validation "this movement was already imported".
int64_t insert_transfer(sqlite3* db, const NewTransfer& t, bool imported);

// The movement's ledger rows, then its fee row.
void post_transfer_ledger(sqlite3* db, int64_t transfer_id, const CheckedTransfer& t);
// The cost basis as a "derived" price point of the coin in the cost-basis asset at the movement's
// moment, when it is quoted in another asset; otherwise nothing.
void record_cost_basis_price_point(sqlite3* db, const CheckedTransfer& t);

// The key of the price point a stored cost basis made.
struct CostBasisKey {
  int64_t asset_id = 0;
  int64_t quote_asset_id = 0;
  int64_t occurred_at = 0;
};
// Present when the movement exists and carries both a cost-basis price and its asset. Read it
// before changing or deleting the row, so the old point can be found.
std::optional<CostBasisKey> transfer_cost_basis(sqlite3* db, int64_t transfer_id);
// Removes the derived point of that key (nothing for none).
void delete_cost_basis_price_point(sqlite3* db, const std::optional<CostBasisKey>& key);

// ---- the writing commands, each in one transaction of its own

// Rules first (a refusal wins over not_found), then every column but uuid, created_at,
// external_id and recorded_by, the ledger rows and the price point. not_found "transfer {}".
void update_transfer(Db& db, int64_t id, const NewTransfer& t);
// The row with its ledger rows and price point; its links go by cascade. not_found "transfer {}".
void delete_transfer(Db& db, int64_t id);

// A price typed for an arrival after the fact, marked "HAND" whoever wrote the movement.
struct StateCostBasis {
  int64_t transfer_id = 0;
  std::string price;
  int64_t quote_asset_id = 0;
};
void set_transfer_cost_basis(Db& db, const StateCostBasis& basis);
// The cost is unknown again (NULL, never zero); any kind, with or without a basis.
void clear_transfer_cost_basis(Db& db, int64_t id);

// ---- links between a withdrawal and its deposit

// One link in a transaction of its own. Any refusal of the insert (a wrong half, another coin,
// a half already linked, the same movement twice, an id that does not exist) is validation
// "these two cannot be one movement: {engine's message}". Returns the link id.
int64_t link_transfer_pair(Db& db, int64_t withdrawal_id, int64_t deposit_id);
// not_found "transfer link {}" when there is no such link; the movements stay.
void unlink_transfer_pair(Db& db, int64_t link_id);

}  // namespace trevla
