#pragma once
// The position engine: a position's fills and cashflows are the truth, and every figure of the
// position (quantities, averages, realised result, fee and funding totals, status, closing time)
// and every ledger row it owes is replayed from them. There is no incremental path: each change
// replays the whole position and replaces all of its ledger rows.
//
// All of it runs on the caller's connection, under its lock and inside its transaction.
#include <cstdint>
#include <optional>
#include <vector>

#include "db/futures.h"
#include "db/ledger.h"
#include "decimal.h"

struct sqlite3;

namespace trevla {

struct PositionReplay {
  std::optional<int64_t> exchange_id;    // every ledger row of the position carries it
  std::optional<int64_t> last_close_at;  // the last CLOSE fill met in replay order
  std::vector<FuturesLedgerRow> postings;
  Decimal qty_opened;
  Decimal qty_closed;
  Decimal qty_open_now;
  Decimal avg_entry_price;    // mean over every OPEN fill, 0 without one
  Decimal avg_exit_price;     // mean over every CLOSE fill, 0 without one
  Decimal closed_pnl;         // before fees, funding and adjustments
  Decimal fees_total;         // in the settle asset, positive
  Decimal funding_total;      // signed
  Decimal adjustments_total;  // signed, the correction included
  Decimal reconciled_total;   // the correction(s) alone
  Direction direction = Direction::Long;
  bool liquidated = false;
  bool fees_outside_settle = false;

  // closed_pnl - fees_total + funding_total + adjustments_total, checked.
  Decimal realized() const;
};

// Reads only. not_found "futures position {}" when the position cannot be read; the replay's
// refusals: "closing {} exceeds the {} still open", "a non-zero fee must say which asset it was
// paid in", the decimal parser's texts for bad stored amounts, unknown stored kinds, and
// "decimal overflow while summing" for any sum, difference or product out of range.
PositionReplay replay_position(sqlite3* db, int64_t position_id);

// Writes the replay into the position row and replaces its ledger rows. With `reconcile` on and
// a stated result on the position, first brings the one correction cashflow into line with it.
void recompute_position(sqlite3* db, int64_t position_id, bool reconcile);

// recompute_position(db, p.id, true) for a held position (db/futures.h) whose fills were all
// written through it, from what the writer holds: nothing is read back and no ledger row is looked
// for. Any other position goes through recompute_position.
void recompute_held_position(sqlite3* db, const HeldPosition& position);

// Whether recomputing the position now would leave its status and closing time as they are
// stored. False when the stored ones are out of date (a journal written before a rule changed)
// or when the closing time would come from the clock (liquidated with no closing fill).
bool recompute_keeps_span(sqlite3* db, int64_t position_id);

// Deletes the ledger rows of the position's fills, of its cashflows and any naming the position
// itself. The fills and cashflows must still exist: their rows are found through them.
int64_t delete_position_ledger(sqlite3* db, int64_t position_id);

// Marks the position liquidated (it must have been opened and have nothing left open) or takes
// the mark away (status by the quantities). Writes status and closed_at only.
void mark_liquidated(sqlite3* db, int64_t position_id, bool liquidated);

}  // namespace trevla
