#pragma once
// Spot trades: the argument record, the checked trade, and the one writer every trade goes
// through (typed by hand or imported), with its ledger rows and its "derived" price point.
//
// Every function here but set_fee_value takes a connection whose lock the caller holds; the
// writers run inside the caller's transaction and begin or commit nothing, so a trade, its ledger rows and its
// price point are written, changed or removed together or not at all.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "db/connection.h"
#include "db/side.h"
#include "decimal.h"

struct sqlite3;

namespace trevla {

// A trade as the page (or the import) hands it over; amounts stay text until checked.
struct NewSpotTrade {
  int64_t pair_id = 0;
  std::optional<int64_t> exchange_id;
  Side side = Side::buy;
  int64_t executed_at = 0;
  std::string quantity;
  std::string price;
  std::optional<std::string> gross_amount;  // none: quantity x price
  std::optional<std::string> fee_amount;    // none: no fee
  std::optional<int64_t> fee_asset_id;
  std::optional<std::string> fee_value;     // what a third-coin fee was worth in the quote asset
  std::optional<std::string> external_id;
  std::optional<std::string> note;
};

// What validate_spot_trade admits: exact amounts and the pair's two assets.
struct CheckedSpotTrade {
  int64_t pair_id = 0;
  std::optional<int64_t> exchange_id;
  Side side = Side::buy;
  int64_t executed_at = 0;
  Decimal quantity;
  Decimal price;
  Decimal gross;
  Decimal fee;  // 0 when none was given
  std::optional<int64_t> fee_asset_id;
  std::optional<Decimal> fee_value;  // only for a fee paid in neither side of the pair
  std::optional<std::string> external_id;
  std::optional<std::string> note;
  int64_t base_asset_id = 0;
  int64_t quote_asset_id = 0;
};

// Which side of the pair a trade's fee was paid in; `nothing` for no fee.
enum class FeeIn { nothing, base, quote, other };

// The products the reads form from one trade's own figures, each checked with
// product_overflow: quantity * price, quantity * gross amount, a base fee * price, a quote fee
// * quantity, a fee value * quantity. The first that does not fit, as its refusal text.
std::optional<std::string> spot_trade_overflow(const Decimal& quantity, const Decimal& price, const Decimal& gross,
                                               const Decimal& fee, FeeIn fee_in, const std::optional<Decimal>& fee_value);

// The checks in their fixed order; the first failure is thrown (validation, or not_found
// "trading pair {}"). Venue and fee asset ids are left to the foreign keys.
CheckedSpotTrade validate_spot_trade(sqlite3* db, const NewSpotTrade& trade);

// (base_asset_id, quote_asset_id); the database error (a missing pair is "Query returned no
// rows") is thrown unchanged.
std::pair<int64_t, int64_t> pair_assets(sqlite3* db, int64_t pair_id);

// Validates, inserts the row marked "IMPORT" or "HAND", posts its ledger rows and records its
// price point. A second trade with the same external id at the same venue is validation
// "this trade was already imported". Returns the new id.
int64_t insert_spot_trade(sqlite3* db, const NewSpotTrade& trade, bool imported);

// Base in and quote out for a buy (the reverse for a sale), then the fee as a row of its own.
void post_spot_trade_ledger(sqlite3* db, int64_t trade_id, const CheckedSpotTrade& trade);
// The trade's price as the "derived" point of its pair at its moment.
void record_trade_price_point(sqlite3* db, const CheckedSpotTrade& trade);
// Removes the "derived" point of the pair at that moment (zero or one row).
void delete_trade_price_point(sqlite3* db, int64_t executed_at, int64_t pair_id);

// Rewrites the trade from the argument and replaces its ledger rows and price point. The stored
// external id stays as it is: the page's edit form does not send it, and an emptied id would let
// a second import of the same file record the trade again. not_found "spot trade {}".
void update_spot_trade(sqlite3* db, int64_t id, const NewSpotTrade& trade);
// Removes the trade, its ledger rows and its price point; its links go by cascade.
// not_found "spot trade {}".
void delete_spot_trade(sqlite3* db, int64_t id);

// Stores what a trade's fee was worth (any trade, any fee). validation for the value (also
// "fee value * quantity overflows" against the trade's quantity), not_found "spot trade {}" for
// a trade that does not exist. Reads the value, then takes the connection's lock.
void set_fee_value(Db& db, int64_t trade_id, std::string_view value);

// One trade line of an import file, as the import reads it: views into the row, which outlives
// the check.
struct ImportTradeRow {
  std::string_view base_symbol;
  std::string_view quote_symbol;
  std::string_view quantity;
  std::string_view price;
  std::optional<std::string_view> external_id;
  std::optional<std::string_view> gross;  // none: quantity x price
  std::optional<std::string_view> fee;
  std::string_view fee_asset;  // the fee's coin as named, empty for none
};

// An import cell read as an amount the way the writers read it (parse_decimal, then > 0, or >= 0
// when `zero_allowed`): nullopt when it passes, its value then in `out` when asked for; else the
// writer's whole display text, the cell shown cut (shown_text), since a cell may be of any length.
// `sign` gets the amount's sign (-1, 0, 1) whenever it reads.
std::optional<std::string> import_amount_refusal(std::string_view text, std::string_view label, bool zero_allowed,
                                                 Decimal* out = nullptr, int* sign = nullptr);

// product_overflow for two import cells that import_amount_refusal has passed, as the writer's
// whole display text; a file's usual small amounts are judged without the decimal type.
std::optional<std::string> import_product_refusal(std::string_view a, std::string_view left, std::string_view b,
                                                  std::string_view right);

struct ImportRowCheck {
  std::optional<std::string> refusal;  // the whole display text of the first fault
  bool already_imported = false;       // its external id is among the ids already stored
};

// The import's check of one row before anything is written; writes nothing. Every rule of the
// trade writer on the row's own amounts is here, in the writer's order, so a row it passes is
// never refused by insert_spot_trade for its amounts. `known_ids` are the external ids already
// stored for the venue being imported into.
ImportRowCheck trade_input_from_import_row(const ImportTradeRow& row, const std::unordered_set<std::string>& known_ids);

}  // namespace trevla
