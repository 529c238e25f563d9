/*
 * Parses price and rate text into canonical decimals and upserts them into price_points and
 * fiat_rates. Both price writers parse first and then share one write step, so they differ only in
 * who holds the lock. The rate writer follows the same order with its own statement, and a refused
 * text throws before the database is touched.
 */
#include "db/prices.h"

#include "db/sql.h"
#include "decimal.h"
#include "helpers.h"

namespace trevla {

namespace {

// The source is part of the conflict key, so a "derived" price and one from another source at the
// same moment stay two rows. Writing 2.5 and then 2.6 under the same four keys leaves one row
// holding 2.6.
constexpr std::string_view kUpsertPricePoint =
    "INSERT INTO price_points (asset_id, quote_asset_id, ts, price, source, quoted_in) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
    "ON CONFLICT (asset_id, quote_asset_id, ts, source) "
    "DO UPDATE SET price = excluded.price, quoted_in = excluded.quoted_in";

int64_t write_price_point(sqlite3* db, int64_t asset_id, int64_t quote_asset_id, int64_t ts,
                          const std::string& canonical, std::string_view source,
                          std::optional<std::string_view> quoted_in) {
  // Every recorded trade writes one; prepared once per connection.
  auto st = sql::Stmt::cached(db, kUpsertPricePoint);
  st.bind_all(asset_id, quote_asset_id, ts, canonical, source, quoted_in).run();
  // An update through the conflict branch counts as 1 too, so the result does not tell a new row
  // from a replaced one.
  return sql::changes(db);
}

}  // namespace

int64_t insert_price_point(sqlite3* db, int64_t asset_id, int64_t quote_asset_id, int64_t ts,
                           std::string_view price, std::string_view source,
                           std::optional<std::string_view> quoted_in) {
  const std::string canonical = positive_decimal(price, "price").to_string();
  return write_price_point(db, asset_id, quote_asset_id, ts, canonical, source, quoted_in);
}

int64_t insert_price_point_locked(Db& db, int64_t asset_id, int64_t quote_asset_id, int64_t ts,
                                  std::string_view price, std::string_view source,
                                  std::optional<std::string_view> quoted_in) {
  // Read before the lock: a refused price never waits for the connection.
  const std::string canonical = positive_decimal(price, "price").to_string();
  // The guard lives until the return, so the change count is read before another thread can use
  // the connection.
  auto g = db.lock();
  return write_price_point(g.handle(), asset_id, quote_asset_id, ts, canonical, source, quoted_in);
}

int64_t insert_fiat_rate(Db& db, int64_t base_asset_id, int64_t quote_asset_id, std::string_view rate_date,
                         std::string_view rate) {
  const std::string canonical = positive_decimal(rate, "rate").to_string();
  auto g = db.lock();
  sql::Stmt st(g.handle(),
               "INSERT INTO fiat_rates (base_asset_id, quote_asset_id, rate_date, rate, fetched_at) "
               "VALUES (?1, ?2, ?3, ?4, ?5) "
               "ON CONFLICT (base_asset_id, quote_asset_id, rate_date) "
               "DO UPDATE SET rate = excluded.rate, fetched_at = excluded.fetched_at");
  st.bind_all(base_asset_id, quote_asset_id, rate_date, canonical, now_millis()).run();
  return sql::changes(g.handle());
}

}  // namespace trevla
