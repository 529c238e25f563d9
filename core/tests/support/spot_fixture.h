#pragma once
// A journal with the coins, pairs and venues the spot-trade tests share, and short ways to
// write trades through the commands and to read what they stored.
#include <fmt/format.h>
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/spot_trades.h"
#include "db/sql.h"
#include "helpers.h"
#include "support/journal_fixture.h"

namespace trevla::testing {

class SpotFixture : public JournalFixture {
 protected:
  // 2024-03-10 12:00:00 UTC.
  static constexpr int64_t kNoon = 1'710'072'000'000;
  static constexpr int64_t kDay = 86'400'000;

  SpotFixture() {
    set_test_clock(kNoon);
    usd = usd_id();
    btc = make_asset("BTC");
    usdt = make_asset("USDT");
    bnb = make_asset("BNB");
    btc_usdt = make_pair(btc, usdt);
    bnb_usdt = make_pair(bnb, usdt);
    btc_usd = make_pair(btc, usd);
    venue_a = make_venue("Alpha");
    venue_b = make_venue("Beta");
  }
  ~SpotFixture() override { set_test_clock(std::nullopt); }

  // A trade argument: the pair, side, moment, quantity and price, with `extra` keys merged in.
  static nlohmann::json trade(int64_t pair, const std::string& side, int64_t at, const std::string& qty,
                              const std::string& price, const nlohmann::json& extra = nlohmann::json::object()) {
    nlohmann::json t = {{"pair_id", pair}, {"side", side}, {"executed_at", at}, {"quantity", qty}, {"price", price}};
    for (const auto& [k, v] : extra.items()) t[k] = v;
    return t;
  }
  // create_spot_trade that must succeed; the new id (-1 after a reported failure).
  int64_t create(const nlohmann::json& t) {
    ojson id = ok("create_spot_trade", {{"trade", t}});
    return id.is_number() ? id.get<int64_t>() : -1;
  }
  // Many trades through the one writer in one transaction, as the import writes them.
  std::vector<int64_t> insert_many(const std::vector<NewSpotTrade>& trades) {
    auto g = db().lock();
    sql::Transaction tx(g);
    std::vector<int64_t> ids;
    for (const auto& t : trades) ids.push_back(insert_spot_trade(g.handle(), t, false));
    tx.commit();
    return ids;
  }
  static NewSpotTrade new_trade(int64_t pair, Side side, int64_t at, const std::string& qty,
                                const std::string& price = "1") {
    NewSpotTrade t;
    t.pair_id = pair;
    t.side = side;
    t.executed_at = at;
    t.quantity = qty;
    t.price = price;
    return t;
  }
  // A link written straight into the table, past the command's checks.
  void raw_link(int64_t buy, int64_t sell, const std::string& qty) {
    exec(fmt::format("INSERT INTO trade_links (buy_trade_id, sell_trade_id, matched_qty, created_at) "
                     "VALUES ({}, {}, '{}', 1)",
                     buy, sell, qty));
  }
  // "ok", "kind: message" for an ApiError, or the plain decoding text.
  std::string outcome(const std::string& name, const nlohmann::json& args) {
    Reply r = call(name, args);
    if (r.ok) return "ok";
    if (r.value.is_object()) return r.value["kind"].get<std::string>() + ": " + r.value["message"].get<std::string>();
    return r.value.get<std::string>();
  }
  std::optional<std::string> text(const std::string& query) {
    auto g = db().lock();
    return sql::query_opt_text(g.handle(), query);
  }
  // Rows of a query as "a|b|c" lines (NULL as "-").
  std::vector<std::string> rows(const std::string& query) {
    auto g = db().lock();
    sql::Stmt st(g.handle(), query);
    std::vector<std::string> out;
    while (st.step()) {
      std::string line;
      for (int c = 0; c < st.column_count(); ++c) {
        if (c) line += "|";
        const auto* v = sqlite3_column_text(st.raw(), c);
        line += v ? reinterpret_cast<const char*>(v) : "-";
      }
      out.push_back(line);
    }
    return out;
  }
  // A ledger row written the way another record owner (a deposit) would write it.
  void deposit(int64_t asset, std::optional<int64_t> venue, const std::string& amount, int64_t at) {
    exec(fmt::format("INSERT INTO ledger_entries (occurred_at, asset_id, exchange_id, delta, entry_type, ref_table, "
                     "ref_id) VALUES ({}, {}, {}, '{}', 'TRANSFER_IN', 'transfers', {})",
                     at, asset, venue ? std::to_string(*venue) : "NULL", amount, ++transfer_ref_));
  }

  int64_t usd = 0, btc = 0, usdt = 0, bnb = 0;
  int64_t btc_usdt = 0, bnb_usdt = 0, btc_usd = 0;
  int64_t venue_a = 0, venue_b = 0;

 private:
  int64_t transfer_ref_ = 0;
};

}  // namespace trevla::testing
