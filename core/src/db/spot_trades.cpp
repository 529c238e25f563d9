#include "db/spot_trades.h"

#include <algorithm>

#include <fmt/format.h>

#include "api_error.h"
#include "db/assets.h"
#include "db/ledger.h"
#include "db/prices.h"
#include "db/recorded_by.h"
#include "db/sql.h"
#include "fixed_point.h"
#include "helpers.h"

namespace trevla {

namespace {

// The message SQLite gives when idx_spot_ext refuses a row; the uuid is UNIQUE too, and only
// this index means the venue's trade is already in the journal.
constexpr std::string_view kExternalIdClash =
    "UNIQUE constraint failed: spot_trades.exchange_id, spot_trades.external_id";

ApiError trade_not_found(int64_t id) { return ApiError::not_found("spot trade {}", id); }

// The stored moment and pair of a trade, or not_found.
std::pair<int64_t, int64_t> stored_moment_and_pair(sqlite3* db, int64_t id) {
  sql::Stmt st(db, "SELECT executed_at, pair_id FROM spot_trades WHERE id = ?1");
  st.bind(1, id);
  if (!st.step()) throw trade_not_found(id);
  return {st.int64(0), st.int64(1)};
}

std::optional<std::string> text_of(const std::optional<Decimal>& d) {
  if (!d) return std::nullopt;
  return d->to_string();
}

}  // namespace

std::optional<std::string> spot_trade_overflow(const Decimal& quantity, const Decimal& price, const Decimal& gross,
                                               const Decimal& fee, FeeIn fee_in, const std::optional<Decimal>& fee_value) {
  // The cycles and lots value the quantity at the price; a sale's uncovered share is its gross
  // times a part of its quantity.
  if (auto r = product_overflow(quantity, "quantity", price, "price")) return r;
  if (auto r = product_overflow(quantity, "quantity", gross, "gross amount")) return r;
  // A fee in the base is turned into the quote at the price; a link takes a share of a quote fee
  // or of a stated value by a matched part of the quantity.
  if (fee_in == FeeIn::base) {
    if (auto r = product_overflow(fee, "fee", price, "price")) return r;
  } else if (fee_in == FeeIn::quote) {
    if (auto r = product_overflow(fee, "fee", quantity, "quantity")) return r;
  }
  if (fee_value) return product_overflow(*fee_value, "fee value", quantity, "quantity");
  return std::nullopt;
}

std::pair<int64_t, int64_t> pair_assets(sqlite3* db, int64_t pair_id) {
  auto st = sql::Stmt::cached(db, "SELECT base_asset_id, quote_asset_id FROM trading_pairs WHERE id = ?1");
  st.bind(1, pair_id).one();
  return {st.int64(0), st.int64(1)};
}

CheckedSpotTrade validate_spot_trade(sqlite3* db, const NewSpotTrade& t) {
  CheckedSpotTrade c;
  c.quantity = positive_decimal(t.quantity, "quantity");
  c.price = positive_decimal(t.price, "price");
  if (t.gross_amount) {
    // Stored as the venue reported it, even when it differs from quantity x price: the venue's
    // own rounding is what moved the balance.
    c.gross = positive_decimal(*t.gross_amount, "gross amount");
  } else {
    require_product_fits(c.quantity, "quantity", c.price, "price");
    c.gross = c.quantity * c.price;
  }
  c.fee = t.fee_amount ? non_negative_decimal(*t.fee_amount, "fee") : Decimal();
  if (c.fee.signum() > 0 && !t.fee_asset_id) {
    throw ApiError::validation("a non-zero fee must say which asset it was paid in");
  }
  std::optional<Decimal> fee_value;
  if (t.fee_value && !trim_unicode(*t.fee_value).empty()) fee_value = non_negative_decimal(*t.fee_value, "fee value");
  if (t.executed_at <= 0) throw ApiError::validation("execution time is required");
  try {
    std::tie(c.base_asset_id, c.quote_asset_id) = pair_assets(db, t.pair_id);
  } catch (const ApiError&) {
    throw ApiError::not_found("trading pair {}", t.pair_id);
  }
  // A fee in either side of the pair converts at the trade's own price; only a third coin's
  // fee needs a stated value.
  if (t.fee_asset_id && *t.fee_asset_id != c.base_asset_id && *t.fee_asset_id != c.quote_asset_id) {
    c.fee_value = fee_value;
  }
  const FeeIn fee_in = !t.fee_asset_id || c.fee.is_zero()  ? FeeIn::nothing
                       : *t.fee_asset_id == c.base_asset_id  ? FeeIn::base
                       : *t.fee_asset_id == c.quote_asset_id ? FeeIn::quote
                                                             : FeeIn::other;
  if (auto refusal = spot_trade_overflow(c.quantity, c.price, c.gross, c.fee, fee_in, c.fee_value)) {
    throw ApiError::validation("{}", Shown{*refusal, kMessageChars});
  }
  c.pair_id = t.pair_id;
  c.exchange_id = t.exchange_id;
  c.side = t.side;
  c.executed_at = t.executed_at;
  c.fee_asset_id = t.fee_asset_id;
  c.external_id = t.external_id;
  c.note = t.note;
  return c;
}

int64_t insert_spot_trade(sqlite3* db, const NewSpotTrade& trade, bool imported) {
  const CheckedSpotTrade c = validate_spot_trade(db, trade);
  const int64_t now = now_millis();
  try {
    // The import writes thousands of trades in one transaction: prepared once per connection.
    auto st = sql::Stmt::cached(db,
                 "INSERT INTO spot_trades (uuid, pair_id, exchange_id, side, executed_at, quantity, price, "
                 "gross_amount, fee_amount, fee_asset_id, external_id, note, created_at, updated_at, fee_value, "
                 "recorded_by) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?13, ?14, ?15)");
    st.bind_all(new_uuid(), c.pair_id, c.exchange_id, side_stored(c.side), c.executed_at, c.quantity.to_string(),
                c.price.to_string(), c.gross.to_string(), c.fee.to_string(), c.fee_asset_id, c.external_id, c.note,
                now, text_of(c.fee_value), recorded_by_stored(imported))
        .run();
  } catch (const ApiError& e) {
    if (e.kind() == ApiError::Kind::database && e.detail() == kExternalIdClash) {
      throw ApiError::validation("this trade was already imported");
    }
    throw;
  }
  const int64_t id = sql::last_insert_id(db);
  post_spot_trade_ledger(db, id, c);
  record_trade_price_point(db, c);
  return id;
}

void post_spot_trade_ledger(sqlite3* db, int64_t trade_id, const CheckedSpotTrade& t) {
  if (t.fee.signum() > 0 && !t.fee_asset_id) {
    throw ApiError::validation("a non-zero fee must say which asset it was paid in");
  }
  const bool buy = t.side == Side::buy;
  insert_trade_ledger_entry(db, t.executed_at, t.base_asset_id, t.exchange_id, buy ? t.quantity : -t.quantity,
                            buy ? EntryType::SpotBuyIn : EntryType::SpotSellOut, trade_id);
  insert_trade_ledger_entry(db, t.executed_at, t.quote_asset_id, t.exchange_id, buy ? -t.gross : t.gross,
                            buy ? EntryType::SpotBuyOut : EntryType::SpotSellIn, trade_id);
  if (t.fee.signum() > 0) {
    insert_trade_ledger_entry(db, t.executed_at, *t.fee_asset_id, t.exchange_id, -t.fee, EntryType::Fee, trade_id);
  }
}

void record_trade_price_point(sqlite3* db, const CheckedSpotTrade& t) {
  insert_price_point(db, t.base_asset_id, t.quote_asset_id, t.executed_at, t.price.to_string(), "derived",
                     std::nullopt);
}

void delete_trade_price_point(sqlite3* db, int64_t executed_at, int64_t pair_id) {
  sql::Stmt st(db,
               "DELETE FROM price_points WHERE ts = ?1 AND source = 'derived' "
               "AND asset_id = (SELECT base_asset_id FROM trading_pairs WHERE id = ?2) "
               "AND quote_asset_id = (SELECT quote_asset_id FROM trading_pairs WHERE id = ?2)");
  st.bind_all(executed_at, pair_id).run();
}

void update_spot_trade(sqlite3* db, int64_t id, const NewSpotTrade& trade) {
  const CheckedSpotTrade c = validate_spot_trade(db, trade);
  const auto [old_at, old_pair] = stored_moment_and_pair(db, id);
  // uuid, created_at, recorded_by and external_id keep their stored values; the trigger
  // stamps updated_at.
  sql::Stmt st(db,
               "UPDATE spot_trades SET pair_id = ?2, exchange_id = ?3, side = ?4, executed_at = ?5, quantity = ?6, "
               "price = ?7, gross_amount = ?8, fee_amount = ?9, fee_asset_id = ?10, fee_value = ?11, note = ?12 "
               "WHERE id = ?1");
  st.bind_all(id, c.pair_id, c.exchange_id, side_stored(c.side), c.executed_at, c.quantity.to_string(),
              c.price.to_string(), c.gross.to_string(), c.fee.to_string(), c.fee_asset_id, text_of(c.fee_value),
              c.note)
      .run();
  if (sql::changes(db) == 0) throw trade_not_found(id);
  delete_ledger_for_ref(db, "spot_trades", id);
  post_spot_trade_ledger(db, id, c);
  delete_trade_price_point(db, old_at, old_pair);
  record_trade_price_point(db, c);
}

void delete_spot_trade(sqlite3* db, int64_t id) {
  const auto [at, pair] = stored_moment_and_pair(db, id);
  delete_ledger_for_ref(db, "spot_trades", id);
  delete_trade_price_point(db, at, pair);
  sql::Stmt(db, "DELETE FROM spot_trades WHERE id = ?1").bind(1, id).run();
  if (sql::changes(db) == 0) throw trade_not_found(id);
}

void set_fee_value(Db& db, int64_t trade_id, std::string_view value) {
  const Decimal v = non_negative_decimal(value, "fee value");
  auto g = db.lock();
  sql::Stmt st(g.handle(), "SELECT quantity FROM spot_trades WHERE id = ?1");
  if (!st.bind(1, trade_id).step()) throw trade_not_found(trade_id);
  require_product_fits(v, "fee value", parse_decimal(st.text(0)), "quantity");
  sql::Stmt(g.handle(), "UPDATE spot_trades SET fee_value = ?2, updated_at = ?3 WHERE id = ?1")
      .bind_all(trade_id, v.to_string(), now_millis())
      .run();
  if (sql::changes(g.handle()) == 0) throw trade_not_found(trade_id);
}

std::optional<std::string> import_amount_refusal(std::string_view text, std::string_view label, bool zero_allowed,
                                                 Decimal* out, int* sign) {
  const auto refused = [&](int signum) -> std::optional<std::string> {
    if (sign) *sign = signum;
    if (zero_allowed ? signum < 0 : signum <= 0)
      return fmt::format("validation error: {} must be {} 0", label, zero_allowed ? ">=" : ">");
    return std::nullopt;
  };
  // An export's usual amount (plain digits) is read without the decimal type when its value is
  // not asked for: every row of a file goes through here.
  fixed::u128 units = 0;
  bool negative = false;
  uint32_t places = 0;
  if (!out && fixed::parse(text, units, negative, places)) return refused(units == 0 ? 0 : negative ? -1 : 1);
  const std::string_view t = trim_unicode(text);
  if (t.empty()) return "validation error: amount is empty";
  std::string why;
  const auto d = Decimal::parse(t, &why);
  if (!d) return fmt::format("validation error: invalid decimal '{}': {}", shown_text(t), why);
  if (out) *out = *d;
  return refused(d->signum());
}

namespace {

// How many whole digits a short plain decimal has, read without the decimal type (it is below
// 10^digits); none for any other text. Two amounts whose digits add up to at most 28 multiply to
// below 10^28, inside the decimal range.
constexpr int kUnknownDigits = 99;
int whole_digits(std::string_view text) {
  fixed::u128 units = 0;
  bool negative = false;
  uint32_t places = 0;
  if (!fixed::parse(text, units, negative, places)) return kUnknownDigits;
  uint64_t whole = static_cast<uint64_t>(units / fixed::kPow10[fixed::kPlaces]);
  int digits = 0;
  for (; whole != 0; whole /= 10) ++digits;
  return digits;
}
constexpr int kProductDigits = 28;

std::optional<std::string> import_refusal(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  return ApiError::validation("{}", Shown{*text, kMessageChars}).message();
}

}  // namespace

std::optional<std::string> import_product_refusal(std::string_view a, std::string_view left, std::string_view b,
                                                  std::string_view right) {
  if (whole_digits(a) + whole_digits(b) <= kProductDigits) return std::nullopt;
  const auto x = Decimal::parse(trim_unicode(a)), y = Decimal::parse(trim_unicode(b));
  if (!x || !y) return std::nullopt;  // the amount's own check names it
  return import_refusal(product_overflow(*x, left, *y, right));
}

ImportRowCheck trade_input_from_import_row(const ImportTradeRow& row, const std::unordered_set<std::string>& known_ids) {
  ImportRowCheck out;
  // The values are needed only for the products, and those only when some amount is large: no
  // two of the figures (a missing total stands for quantity x price) can then pass the range.
  const int quantity_digits = whole_digits(row.quantity), price_digits = whole_digits(row.price);
  const int widest = std::max({quantity_digits, price_digits,
                               row.gross ? whole_digits(*row.gross) : quantity_digits + price_digits,
                               row.fee ? whole_digits(*row.fee) : 0});
  const bool small = 2 * widest <= kProductDigits;
  Decimal quantity, price, gross, fee;
  const auto want = [small](Decimal& d) { return small ? nullptr : &d; };
  int fee_sign = 0;
  if ((out.refusal = import_amount_refusal(row.quantity, "quantity", false, want(quantity)))) return out;
  if ((out.refusal = import_amount_refusal(row.price, "price", false, want(price)))) return out;
  if (row.gross) {
    if ((out.refusal = import_amount_refusal(*row.gross, "gross amount", false, want(gross)))) return out;
  } else if (!small) {
    if ((out.refusal = import_refusal(product_overflow(quantity, "quantity", price, "price")))) return out;
    gross = quantity * price;
  }
  if (row.fee && (out.refusal = import_amount_refusal(*row.fee, "fee", true, want(fee), &fee_sign))) return out;
  if (fee_sign > 0 && normalize_symbol(row.fee_asset).empty()) {
    out.refusal = "validation error: a non-zero fee must say which asset it was paid in";
    return out;
  }
  const std::string base = normalize_symbol(row.base_symbol);
  const std::string quote = normalize_symbol(row.quote_symbol);
  if (!small) {
    const std::string fee_asset = fee_sign > 0 ? normalize_symbol(row.fee_asset) : std::string();
    const FeeIn fee_in = fee_asset.empty() ? FeeIn::nothing
                         : fee_asset == base ? FeeIn::base
                         : fee_asset == quote ? FeeIn::quote
                                              : FeeIn::other;
    if ((out.refusal = import_refusal(spot_trade_overflow(quantity, price, gross, fee, fee_in, std::nullopt)))) return out;
  }
  if (base == quote) {
    out.refusal = "a pair cannot be an asset against itself";
  } else if (base.empty() || quote.empty()) {
    out.refusal = "the pair is missing a side";
  } else {
    if (row.external_id) {
      // The stored ids are strings: one buffer for every row's lookup.
      thread_local std::string id;
      id.assign(*row.external_id);
      out.already_imported = known_ids.contains(id);
    }
  }
  return out;
}

}  // namespace trevla
