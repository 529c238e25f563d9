#pragma once
// The two halves of one movement: which withdrawal and deposit look like one (proposals worked
// out by rule) and the links recorded between them. Links are informational: no amount, ledger
// row or report reads them. The link writers are in db/transfers.h.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/transfers.h"
#include "decimal.h"

struct sqlite3;

namespace trevla {

// A withdrawal or deposit no link names yet. The venue is a withdrawal's source or a deposit's
// destination.
struct UnlinkedMovement {
  int64_t id = 0;
  int64_t asset_id = 0;
  std::string asset_symbol;
  int64_t occurred_at = 0;
  Decimal amount;
  std::optional<int64_t> venue_id;
  std::optional<std::string> venue_name;
};

// Oldest first (by moment, then id). Only Withdrawal and Deposit are halves: any other kind is
// refused before a statement is built. A stored amount that does not read fails the whole list.
// The caller holds the connection's lock.
std::vector<UnlinkedMovement> unlinked_transfers_of_kind(sqlite3* db, TransferKind kind);

struct ProposedTransferPair {
  int64_t withdrawal_id = 0;
  int64_t deposit_id = 0;
  std::string asset_symbol;
  int64_t left_at = 0;
  int64_t arrived_at = 0;
  Decimal amount_out;
  Decimal amount_in;
  Decimal difference;  // what the network took on the way
  std::optional<std::string> from_exchange_name;
  std::optional<std::string> to_exchange_name;
};

// Up to 345,600,000 ms (four days) between leaving and arriving, both ends included.
inline constexpr int64_t kProposalWindowMillis = 345'600'000;

// Per unlinked withdrawal, oldest first, the first unlinked deposit in deposit order of the same
// coin that arrived 0 to four days later at another venue (a venue-less half pairs with any
// known venue; two venue-less halves never pair), not larger and at most 5 % smaller; each
// deposit answers one withdrawal. Takes the connection's lock for the whole run; reads only.
std::vector<ProposedTransferPair> propose_transfer_pairs(Db& db);

struct LinkedTransfers {
  int64_t id = 0;
  int64_t withdrawal_id = 0;
  int64_t deposit_id = 0;
  std::string asset_symbol;
  int64_t left_at = 0;
  int64_t arrived_at = 0;
  std::string amount_out;  // as stored
  std::string amount_in;   // as stored
  std::optional<std::string> from_exchange_name;
  std::optional<std::string> to_exchange_name;
};

// Every link with its two movements, by the withdrawal's moment, newest first.
std::vector<LinkedTransfers> linked_transfers(Db& db);

}  // namespace trevla
