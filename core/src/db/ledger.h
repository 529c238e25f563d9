#pragma once
// The ledger of balance changes: the kinds of change, the row writers and the row deleter that
// every record owner calls inside its own transaction, and the exact sum every reader uses.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "decimal.h"

struct sqlite3;

namespace trevla {

enum class EntryType {
  SpotBuyIn,
  SpotBuyOut,
  SpotSellIn,
  SpotSellOut,
  Fee,
  TransferIn,
  TransferOut,
  FuturesMargin,
  FuturesPnl,
  Funding,
  Adjustment,
};

// The stored names, indexed by the kind's position.
inline constexpr std::array<std::string_view, 11> kEntryTypeNames{
    "SPOT_BUY_IN", "SPOT_BUY_OUT", "SPOT_SELL_IN", "SPOT_SELL_OUT", "FEE", "TRANSFER_IN",
    "TRANSFER_OUT", "FUTURES_MARGIN", "FUTURES_PNL", "FUNDING", "ADJUSTMENT"};

std::string_view entry_type_name(EntryType kind);
// validation "unknown EntryType: {}" for any other text.
EntryType parse_entry_type(std::string_view stored);

// The row writers run one INSERT inside the caller's transaction and return the rows inserted.
// They check nothing beyond the kind: the caller has chosen the sign and the rows. A kind the
// writer does not take is refused as validation before anything is written.
int64_t insert_trade_ledger_entry(sqlite3* db, int64_t occurred_at, int64_t asset_id,
                                  std::optional<int64_t> exchange_id, const Decimal& delta, EntryType kind,
                                  int64_t trade_id);
// `occurred_at` is the transfer's own time.
int64_t insert_transfer_ledger_entry(sqlite3* db, int64_t occurred_at, int64_t asset_id,
                                     std::optional<int64_t> exchange_id, const Decimal& delta, EntryType kind,
                                     int64_t transfer_id);
// Deletes every row one record posted; returns how many went (0 is not an error).
int64_t delete_ledger_for_ref(sqlite3* db, std::string_view ref_table, int64_t ref_id);

// One ledger row a futures position owes: its source is a fill or a cashflow of the position.
enum class FuturesRef { fill, cashflow };
struct FuturesLedgerRow {
  int64_t occurred_at = 0;
  int64_t asset_id = 0;
  Decimal delta;
  EntryType kind = EntryType::Fee;
  FuturesRef ref = FuturesRef::fill;
  int64_t ref_id = 0;
};
// The position engine's writer: the rows in order, one prepared INSERT of the same row form as
// the writers above (ref_table "futures_fills" / "futures_cashflows"), every row at the
// position's venue. FUTURES_PNL, FEE, FUNDING and ADJUSTMENT only; another kind anywhere in
// `rows` is refused before anything is written. Returns the rows inserted.
int64_t insert_futures_ledger_entries(sqlite3* db, std::optional<int64_t> exchange_id,
                                      std::span<const FuturesLedgerRow> rows);

// total += delta exactly; a whole part that does not fit is validation
// "decimal overflow while summing".
void add_to_total(Decimal& total, const Decimal& delta);
// total - other under the same rule.
Decimal subtract_totals(const Decimal& total, const Decimal& other);

// Every product a later read forms from one stored row's own figures is checked as the row is
// written, so that no row can be stored that stops a read: nullopt when a x b fits, otherwise
// "{left} * {right} overflows" (a spot trade's "quantity * price overflows"). The labels are
// the writer's own words, never a caller's text.
std::optional<std::string> product_overflow(const Decimal& a, std::string_view left, const Decimal& b,
                                            std::string_view right);
// The same check for a writer: validation with that text.
void require_product_fits(const Decimal& a, std::string_view left, const Decimal& b, std::string_view right);

}  // namespace trevla
