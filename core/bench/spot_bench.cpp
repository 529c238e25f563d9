// Spot trades on a journal of 100,000 trades written through insert_spot_trade
// (fixture_spot.h: a stablecoin quote, 5,000 fee gaps, a third of the sells linked below the
// newest 50,000), each figure beside the least the same work costs with raw statements,
// measured alternately (ratio.h):
//   - 100,000 trades through insert_spot_trade in one transaction, as the import writes them,
//     beside raw inserts of the same trade, ledger and price-point rows (each on a new journal);
//   - create_spot_trade through the dispatcher beside one transaction of the same raw rows;
//   - list_spot_trades at the top, at the bottom by cursor and with coverage Closed (past the
//     50,000 open trades), beside a bare select of the rows the page reads, links included;
//   - fee_gap_rows (5,000 gaps) beside the gap rows and the index reads of their lookups;
//   - simulate_spot_trade on the pair of 20,000 trades beside its pair, ledger and trade rows;
//   - preview_spot_trade of a sale on an asset with 5,000 rows at the venue beside those rows.
// The reads are timed at their query functions (what each command sends is their result as
// JSON); the writes are undone untimed after each call, so every call meets the same journal.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app_state.h"
#include "db/spot_trades.h"
#include "db/recorded_by.h"
#include "db/side.h"
#include "dispatcher.h"
#include "fixture.h"
#include "fixture_spot.h"
#include "helpers.h"
#include "platform/headless_platform.h"
#include "ratio.h"
#include "scan.h"
#include "repo/fee_gaps.h"
#include "repo/spot_simulator.h"
#include "repo/spot_trades.h"

namespace {

using trevla::json;
namespace sql = trevla::sql;

constexpr int64_t kTrades = 100'000;
// The shared journal and each new one of the insert comparison are made with these same counts,
// because the trades planned against the first are written into the others by id.
constexpr int kAssets = 20;
constexpr int kVenues = 4;

using trevla::bench::touch_rows;

// The rows one trade writes, as text ready to bind.
struct RawTrade {
  std::string uuid;
  int64_t pair_id = 0;
  std::optional<int64_t> exchange_id;
  std::string side;
  int64_t executed_at = 0;
  std::string quantity, price, gross, fee;
  std::optional<int64_t> fee_asset_id;
  std::optional<std::string> fee_value;
  // One ledger row of the trade. delta is signed decimal text, and type points at a string
  // literal, so nothing has to own it.
  struct Ledger {
    int64_t asset_id;
    std::string delta;
    const char* type;
  };
  // Two rows for a trade without a fee, three for one with a fee.
  std::vector<Ledger> ledger;
  // Used for the price point alone; the trade row names its pair by pair_id instead.
  int64_t base = 0, quote = 0;
};

// Runs the trade through validate_spot_trade and turns the result into text, so the floor writes
// checked values without paying for the checks or the decimal formatting while timed. A buy of
// 0.12345678 with a fee of 1.25 gives three ledger rows: plus 0.12345678 of the base, minus the
// gross of the quote and minus 1.25 of the fee asset. The handle has to come from a journal that
// holds the ids the trade names.
RawTrade raw_trade(sqlite3* h, const trevla::NewSpotTrade& t) {
  const trevla::CheckedSpotTrade c = trevla::validate_spot_trade(h, t);
  RawTrade r;
  r.uuid = trevla::new_uuid();
  r.pair_id = c.pair_id;
  r.exchange_id = c.exchange_id;
  r.side = std::string(trevla::side_stored(c.side));
  r.executed_at = c.executed_at;
  r.quantity = c.quantity.to_string();
  r.price = c.price.to_string();
  r.gross = c.gross.to_string();
  r.fee = c.fee.to_string();
  r.fee_asset_id = c.fee_asset_id;
  // Stays empty when the checked trade carries no fee value. The fee gap query further down picks
  // its trades by such a missing value.
  if (c.fee_value) r.fee_value = c.fee_value->to_string();
  const bool buy = c.side == trevla::Side::buy;
  // The two legs always have opposite signs. Selling 2 at 10 writes -2 of the base and +20 of the
  // quote; buying the same writes +2 and -20.
  r.ledger.push_back({c.base_asset_id, (buy ? c.quantity : -c.quantity).to_string(), buy ? "SPOT_BUY_IN" : "SPOT_SELL_OUT"});
  r.ledger.push_back({c.quote_asset_id, (buy ? -c.gross : c.gross).to_string(), buy ? "SPOT_BUY_OUT" : "SPOT_SELL_IN"});
  // A zero fee writes no row. Reading fee_asset_id here relies on a checked trade with a positive
  // fee having a fee asset.
  if (c.fee.signum() > 0) r.ledger.push_back({*c.fee_asset_id, (-c.fee).to_string(), "FEE"});
  r.base = c.base_asset_id;
  r.quote = c.quote_asset_id;
  return r;
}

// The least a trade's rows cost: the three statements prepared once, each row bound and run.
class RawWriter {
 public:
  // Prepares the three statements on the given connection, which must outlive the writer. Both
  // comparisons build a writer inside the timed call, so the floor includes preparing them once
  // per call.
  explicit RawWriter(sqlite3* h)
      : h_(h),
        trade_(h,
               "INSERT INTO spot_trades (uuid, pair_id, exchange_id, side, executed_at, quantity, price, "
               "gross_amount, fee_amount, fee_asset_id, external_id, note, created_at, updated_at, fee_value, "
               "recorded_by) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, NULL, NULL, ?11, ?11, ?12, ?13)"),
        ledger_(h,
                "INSERT INTO ledger_entries (occurred_at, asset_id, exchange_id, delta, entry_type, ref_table, "
                "ref_id) VALUES (?1, ?2, ?3, ?4, ?5, 'spot_trades', ?6)"),
        point_(h,
               "INSERT INTO price_points (asset_id, quote_asset_id, ts, price, source) "
               "VALUES (?1, ?2, ?3, ?4, 'derived')") {}

  // Writes the trade row, then its ledger rows, then one price point, and answers the trade's id.
  // It opens no transaction: the caller holds one around it, so that many trades can share a
  // commit.
  int64_t write(const RawTrade& r, std::string_view recorded_by) {
    // The order follows ?1 to ?13. The literal 1 is ?11, which fills both created_at and
    // updated_at.
    trade_.bind_all(r.uuid, r.pair_id, r.exchange_id, r.side, r.executed_at, r.quantity, r.price, r.gross, r.fee,
                    r.fee_asset_id, int64_t{1}, r.fee_value, recorded_by)
        .run();
    // Has to be read before the ledger inserts, since each of those replaces the connection's last
    // insert id, and the ledger rows need the trade's id as their ref_id.
    const int64_t id = sql::last_insert_id(h_);
    for (const auto& l : r.ledger) ledger_.bind_all(r.executed_at, l.asset_id, r.exchange_id, l.delta, l.type, id).run();
    point_.bind_all(r.base, r.quote, r.executed_at, r.price).run();
    return id;
  }

 private:
  sqlite3* h_;
  sql::Stmt trade_, ledger_, point_;
};

// Callers append a WHERE, an ORDER BY and a LIMIT, so the text must end in a space. The subselect
// joins the matched quantities of a trade's links, whether it is the buy or the sell side, into
// one text such as "0.5,0.25"; a plain join would repeat the trade once per link. The left joins
// keep trades that have no venue or no fee asset.
constexpr const char* kListSelect =
    "SELECT t.id, t.uuid, t.pair_id, b.symbol, q.symbol, t.exchange_id, e.name, t.side, t.executed_at, "
    "t.quantity, t.price, t.gross_amount, t.fee_amount, t.fee_asset_id, fa.symbol, t.fee_value, t.external_id, "
    "t.note, t.recorded_by, (SELECT group_concat(matched_qty, ',') FROM (SELECT l.matched_qty FROM trade_links l "
    "WHERE l.buy_trade_id = t.id UNION ALL SELECT l.matched_qty FROM trade_links l WHERE l.sell_trade_id = t.id)) "
    "FROM spot_trades t JOIN trading_pairs p ON p.id = t.pair_id JOIN assets b ON b.id = p.base_asset_id "
    "JOIN assets q ON q.id = p.quote_asset_id LEFT JOIN exchanges e ON e.id = t.exchange_id "
    "LEFT JOIN assets fa ON fa.id = t.fee_asset_id ";

}  // namespace

// Builds one journal that all sections but the first share. The insert comparison works on
// journals of its own, the dispatcher section deletes each trade it makes, and the rest only read,
// so the order of sections does not change what a later one measures.
int main(int argc, char** argv) {
  trevla::bench::RatioRun run(argc, argv);
  auto j = trevla::bench::make_journal(kAssets, kVenues);
  const auto s = trevla::bench::fill_spot_trades(j, kTrades);
  trevla::Db& db = j.db();
  // The first venue and the first base are what the single-trade sections work on; the simulator's
  // and the preview's floors select their rows by them.
  const int64_t venue = j.venues.front();
  const int64_t probe_base = s.bases.front();
  {
    // The guard lives in this block alone, so the lock is free again before the sections below
    // take it.
    auto g = db.lock();
    sqlite3* h = g.handle();
    std::printf("%lld spot trades (%lld of the probe pair), %lld ledger rows, %lld price points, %lld links, "
                "%lld fee gaps; the probe's base has %lld rows at the first venue\n",
                static_cast<long long>(sql::query_int64(h, "SELECT COUNT(*) FROM spot_trades")),
                static_cast<long long>(sql::query_int64(h, "SELECT COUNT(*) FROM spot_trades WHERE pair_id = ?1", s.probe)),
                static_cast<long long>(sql::query_int64(h, "SELECT COUNT(*) FROM ledger_entries")),
                static_cast<long long>(sql::query_int64(h, "SELECT COUNT(*) FROM price_points")),
                static_cast<long long>(s.links), static_cast<long long>(s.gaps),
                static_cast<long long>(sql::query_int64(
                    h, "SELECT COUNT(*) FROM ledger_entries WHERE asset_id = ?1 AND exchange_id = ?2", probe_base,
                    venue)));
    // Puts the counts out before the long comparisons start, also when the output goes to a file
    // or a pipe and is buffered.
    std::fflush(stdout);
  }

  // --- The writer, on a new journal each call -----------------------------------------------
  if (run.wanted("insert_spot_trade")) {
    // Optional, so that the journal can be destroyed and built again in place between calls.
    std::optional<trevla::bench::Journal> fresh;
    const auto renew = [&] {
      // Without this the old journal would still be open while the next is made, because emplace
      // destroys its value only after its argument has been evaluated.
      fresh.reset();
      fresh.emplace(trevla::bench::make_journal(kAssets, kVenues));
      const auto ref = trevla::bench::add_spot_reference(*fresh);
      // The plan and the raw rows carry the ids of the shared journal. If a new journal numbered
      // its pairs or its fee coin differently, those ids would point at other rows.
      if (ref.pairs != s.pairs || ref.fee_coin != s.fee_coin) throw std::runtime_error("the new journal's ids differ");
    };
    // The first journal must stand before raw_trade validates against it and before the first
    // call; after that, renew runs behind each call of either side.
    renew();
    const auto plan = trevla::bench::plan_spot_trades(j, s, kTrades);
    std::vector<RawTrade> rows;
    {
      // Each row gets its uuid here once and keeps it over all repetitions, which works because
      // every call writes into an empty journal. The guard ends with the block, before the timed
      // calls lock the same journal.
      auto g = fresh->db().lock();
      for (const auto& t : plan) rows.push_back(raw_trade(g.handle(), t));
    }
    // The stored form of the flag that insert_spot_trade is given as true below, so both sides
    // mark their trades as imported.
    const std::string imported(trevla::recorded_by_stored(true));
    run.compare(
        "insert_spot_trade x 100,000 in one transaction / raw inserts of the same rows",
        {[&] {
           // The guard and the transaction are locals of the call, so they are gone before renew
           // destroys the journal they belong to.
           auto g = fresh->db().lock();
           sql::Transaction tx(g);
           for (const auto& t : plan) benchmark::DoNotOptimize(trevla::insert_spot_trade(g.handle(), t, true));
           tx.commit();
         },
         renew},
        {[&] {
           auto g = fresh->db().lock();
           sql::Transaction tx(g);
           // Made inside the call because its statements belong to the handle of this one journal,
           // which renew replaces afterwards.
           RawWriter w(g.handle());
           for (const auto& r : rows) benchmark::DoNotOptimize(w.write(r, imported));
           tx.commit();
         },
         renew});
  }

  trevla::AppState state;
  // The commands must act on the journal behind db, since undo below deletes through db the trade
  // that a command created.
  state.open(j.open);
  trevla::HeadlessPlatform platform;
  trevla::Dispatcher dispatcher(state, platform);
  // Turns a refused command into an exception, which compare reports as a failure; otherwise the
  // time of a refusal would pass for the time of the work.
  auto command = [&](std::string_view name, const json& args) {
    trevla::Reply r = dispatcher.call(name, args);
    if (!r.ok) throw std::runtime_error(std::string(name) + ": " + r.dump());
    // A member of a local is not moved implicitly on return, so without std::move the whole value
    // would be copied.
    return std::move(r.value);
  };

  // --- One trade through the dispatcher -------------------------------------------------------
  {
    const int64_t at = s.last_at + 60'000;
    // The same trade as the NewSpotTrade below, which gives the floor its rows. Change the two
    // together, or the sides no longer write the same thing.
    const json trade = {{"pair_id", s.probe},  {"exchange_id", venue},     {"side", "Buy"},
                        {"executed_at", at},   {"quantity", "0.12345678"}, {"price", "43210.5"},
                        {"fee_amount", "1.25"}, {"fee_asset_id", s.stablecoin}};
    RawTrade raw;
    {
      auto g = db.lock();
      // The values go by position. The empty one after the price is the gross amount, which the
      // command's arguments leave out as well.
      raw = raw_trade(g.handle(), trevla::NewSpotTrade{s.probe, venue, trevla::Side::buy, at, "0.12345678",
                                                       "43210.5", std::nullopt, "1.25", s.stablecoin, std::nullopt,
                                                       std::nullopt, std::nullopt});
    }
    // Both sides put the id of their new trade here and undo reads it, so each call has to be
    // followed by its undo before the next one overwrites the id.
    int64_t created = 0;
    // Runs outside the clock and serves both sides. It commits a transaction of its own, so the
    // deletion is complete before the next timed call begins.
    const auto undo = [&] {
      auto g = db.lock();
      sql::Transaction tx(g);
      trevla::delete_spot_trade(g.handle(), created);
      tx.commit();
    };
    const std::string by_hand(trevla::recorded_by_stored(false));
    // Unlike the bulk insert, every timed call here carries a whole commit for a single trade, on
    // either side.
    run.compare("create_spot_trade / one transaction of the same raw rows",
                {[&] { created = command("create_spot_trade", {{"trade", trade}}).get<int64_t>(); }, undo},
                {[&] {
                   auto g = db.lock();
                   sql::Transaction tx(g);
                   RawWriter w(g.handle());
                   // The same RawTrade is written on every call, each time under a new uuid.
                   raw.uuid = trevla::new_uuid();
                   created = w.write(raw, by_hand);
                   tx.commit();
                 },
                 undo});
  }

  // --- Pages ----------------------------------------------------------------------------------
  const auto list_floor = [&](const std::string& where, std::optional<std::pair<int64_t, int64_t>> cursor,
                              int64_t rows) {
    // A cursor may be passed only with a condition that uses ?1 and ?2, and such a condition only
    // with a cursor. The other callers pass an empty condition and none.
    auto g = db.lock();
    // The id settles the order of trades in the same millisecond, so the LIMIT cuts at a definite
    // row.
    sql::Stmt st(g.handle(), fmt::format("{}{} ORDER BY t.executed_at DESC, t.id DESC LIMIT {}", kListSelect, where, rows));
    if (cursor) st.bind(1, cursor->first).bind(2, cursor->second);
    benchmark::DoNotOptimize(touch_rows(st));
  };
  trevla::TradeQuery top;
  // The page holds 100 trades but the floor reads 101: the extra row is what tells whether another
  // page follows.
  top.limit = 100;
  run.compare(
      "list_spot_trades top, 100 rows / bare select of the 101 rows it reads",
      [&] {
        const auto page = trevla::list_spot_trades(db, top);
        if (page.trades.size() != 100) throw std::runtime_error("list_spot_trades did not answer 100 rows");
        benchmark::DoNotOptimize(page);
      },
      [&] { list_floor("", std::nullopt, 101); });
  {
    // The cursor is the 101st oldest trade: the page is the 100 oldest and nothing follows.
    std::pair<int64_t, int64_t> cursor;
    {
      auto g = db.lock();
      // OFFSET 100 passes over the 100 oldest trades, and sorting by id as well makes the next one
      // definite when several share a time.
      sql::Stmt st(g.handle(), "SELECT executed_at, id FROM spot_trades ORDER BY executed_at, id LIMIT 1 OFFSET 100");
      st.one();
      cursor = {st.int64(0), st.int64(1)};
    }
    trevla::TradeQuery query;
    query.limit = 100;
    query.before = trevla::TradeCursor{cursor.first, cursor.second};
    run.compare(
        "list_spot_trades bottom by cursor, 100 rows / bare select of the 100 rows it reads",
        [&] {
          const auto page = trevla::list_spot_trades(db, query);
          // Also proves that the cursor's own trade is left out: were it counted, 101 trades would
          // remain and more would be set.
          if (page.trades.size() != 100 || page.more) {
            throw std::runtime_error("list_spot_trades did not answer the last 100 rows");
          }
          benchmark::DoNotOptimize(page);
        },
        [&] {
          // With a cursor of time 5000 and id 42, the trades (5000, 41) and (4999, 90) pass, while
          // (5000, 42) and (5000, 43) do not. Only 100 trades qualify, so the limit of 101 is
          // never reached and the select runs to its end.
          list_floor("WHERE t.executed_at <= ?1 AND (t.executed_at < ?1 OR t.id < ?2)", cursor, 101);
        });
  }
  {
    // How many rows the Closed page reads: down to its last trade, and one more.
    trevla::TradeQuery closed;
    closed.limit = 100;
    closed.coverage = trevla::CoverageState::closed;
    // An untimed call, made only to learn which trade ends the page; the floor's size follows from
    // it.
    const auto page = trevla::list_spot_trades(db, closed);
    if (page.trades.size() != 100) throw std::runtime_error("the Closed page is not full");
    const auto& last = page.trades.back();
    int64_t read = 0;
    {
      auto g = db.lock();
      // Counts the trades from the newest down to the page's last one, itself included through id
      // >= ?2. If that trade were the 60,000th newest, the result would be 60,001.
      read = sql::query_int64(g.handle(),
                              "SELECT COUNT(*) FROM spot_trades WHERE executed_at > ?1 OR (executed_at = ?1 AND id >= ?2)",
                              last.executed_at, last.id) +
             1;
    }
    std::printf("the Closed page reads %lld rows\n", static_cast<long long>(read));
    // The floor has no coverage condition: it reads trades of every state, because the page has to
    // pass over the ones that are not Closed to find its 100.
    run.compare(
        fmt::format("list_spot_trades coverage Closed, 100 rows / bare select of the {} rows it reads", read),
        [&] {
          const auto p = trevla::list_spot_trades(db, closed);
          if (p.trades.size() != 100) throw std::runtime_error("the Closed page is not full");
          benchmark::DoNotOptimize(p);
        },
        [&] { list_floor("", std::nullopt, read); });
  }

  // --- Fee gaps -------------------------------------------------------------------------------
  run.compare(
      "fee_gaps, 5,000 gaps / the gap rows and their lookups' index reads",
      [&] {
        const auto gaps = trevla::fee_gap_rows(db);
        // Compared with the number of gaps the fixture reports, so an answer that left some out
        // cannot count as a fast one.
        if (static_cast<int64_t>(gaps.size()) != s.gaps) throw std::runtime_error("fee_gaps did not answer every gap");
        benchmark::DoNotOptimize(gaps);
      },
      [&] {
        auto g = db.lock();
        sqlite3* h = g.handle();
        // One read transaction spans the gap query and its lookups, so they all see the same state
        // of the journal.
        sql::ReadTransaction snapshot(h);
        // A gap is a trade whose fee was paid in a third asset, neither its base nor its quote,
        // and has no value recorded. The amount is compared as text, so a zero fee is left out
        // only when stored as exactly '0'.
        sql::Stmt rows(h,
                       "SELECT t.id, t.executed_at, b.symbol, q.symbol, t.fee_amount, fa.symbol, t.fee_asset_id, "
                       "p.quote_asset_id, q.is_stablecoin FROM spot_trades t JOIN trading_pairs p ON p.id = t.pair_id "
                       "JOIN assets b ON b.id = p.base_asset_id JOIN assets q ON q.id = p.quote_asset_id "
                       "JOIN assets fa ON fa.id = t.fee_asset_id "
                       "WHERE t.fee_value IS NULL AND t.fee_amount <> '0' AND t.fee_asset_id IS NOT NULL "
                       "AND t.fee_asset_id <> p.base_asset_id AND t.fee_asset_id <> p.quote_asset_id "
                       "ORDER BY t.executed_at DESC, t.id DESC");
        // The lookup before includes the trade's own moment and the one after starts just past it,
        // so a price at that very time is found once, not twice. The price point statements split
        // their range the same way.
        sql::Stmt trade_before(h,
                               "SELECT price, executed_at FROM spot_trades WHERE pair_id = ?1 AND executed_at "
                               "BETWEEN ?2 AND ?3 ORDER BY executed_at DESC LIMIT 1");
        sql::Stmt trade_after(h,
                              "SELECT price, executed_at FROM spot_trades WHERE pair_id = ?1 AND executed_at > ?2 "
                              "AND executed_at <= ?3 ORDER BY executed_at ASC LIMIT 1");
        sql::Stmt point_before(h,
                               "SELECT price, ts FROM price_points WHERE asset_id = ?1 AND quote_asset_id = 1 "
                               "AND ts BETWEEN ?2 AND ?3 ORDER BY ts DESC LIMIT 1");
        sql::Stmt point_after(h,
                              "SELECT price, ts FROM price_points WHERE asset_id = ?1 AND quote_asset_id = 1 "
                              "AND ts > ?2 AND ts <= ?3 ORDER BY ts ASC LIMIT 1");
        // In milliseconds: 7 and 2 times 86,400,000.
        constexpr int64_t kWeek = 604'800'000, kTwoDays = 172'800'000;
        int64_t sink = 0;
        while (rows.step()) {
          const int64_t at = rows.int64(1);
          // Adding up the text sizes makes the floor fetch the columns instead of only stepping
          // over the rows.
          sink += static_cast<int64_t>(rows.text(2).size() + rows.text(3).size() + rows.text(4).size() +
                                       rows.text(5).size());
          bool found = false;
          // Both directions are read even when the first finds a price, so a gap costs at least
          // two lookups.
          for (sql::Stmt* st : {&trade_before, &trade_after}) {
            const bool before = st == &trade_before;
            // For a trade at 1,000,000,000 the first statement is bound to 395,200,000 up to
            // 1,000,000,000 and the second to 1,000,000,000 up to 1,604,800,000.
            st->reset().bind_all(s.fee_coin_pair, before ? at - kWeek : at, before ? at : at + kWeek);
            if (st->step()) {
              sink += static_cast<int64_t>(st->text(0).size());
              found = true;
            }
            // With its LIMIT 1 the statement has been stepped once and not to its end, so it stays
            // active until it is reset.
            st->reset();
          }
          // Price points are read only for a gap with no trade of the fee coin's pair within a
          // week on either side; such a gap costs four lookups.
          if (found) continue;
          for (sql::Stmt* st : {&point_before, &point_after}) {
            const bool before = st == &point_before;
            st->reset().bind_all(s.fee_coin, before ? at - kTwoDays : at, before ? at : at + kTwoDays);
            if (st->step()) sink += static_cast<int64_t>(st->text(0).size());
            st->reset();
          }
        }
        benchmark::DoNotOptimize(sink);
      });

  // --- The simulator --------------------------------------------------------------------------
  {
    const int64_t at = s.last_at + 60'000;
    trevla::Draft draft;
    // A buy with its target above the price and its stop below it.
    draft.pair_id = s.probe;
    draft.exchange_id = venue;
    draft.side = trevla::Side::buy;
    draft.executed_at = at;
    draft.quantity = "0.5";
    draft.price = "43210.5";
    draft.fee_amount = "2.5";
    draft.fee_asset_id = s.stablecoin;
    draft.target_price = "50000";
    draft.stop_price = "40000";
    run.compare(
        "simulate_spot_trade on a pair of 20,000 trades / bare select of its pair, ledger and trade rows",
        [&] { benchmark::DoNotOptimize(trevla::simulate_spot_trade(db, draft)); },
        [&] {
          auto g = db.lock();
          sqlite3* h = g.handle();
          sql::Stmt pair(h,
                         "SELECT p.base_asset_id, b.symbol, p.quote_asset_id, q.symbol FROM trading_pairs p "
                         "JOIN assets b ON b.id = p.base_asset_id JOIN assets q ON q.id = p.quote_asset_id "
                         "WHERE p.id = ?1");
          pair.bind(1, s.probe);
          int64_t sink = touch_rows(pair);
          sql::Stmt ledger(h,
                           "SELECT exchange_id, asset_id, delta FROM ledger_entries WHERE asset_id = ?1 "
                           "AND occurred_at <= ?2");
          // A buy pays in the quote, and its fee is in the stablecoin too, so the floor reads the
          // stablecoin's rows, at every venue, up to the draft's time.
          ledger.bind_all(s.stablecoin, at);
          sink += touch_rows(ledger);
          // Selected by the two assets, not by the pair's id, and in time order, so the floor also
          // pays for putting the trades in sequence.
          sql::Stmt trades(h,
                           "SELECT t.side, t.quantity, t.gross_amount FROM spot_trades t JOIN trading_pairs p "
                           "ON p.id = t.pair_id WHERE p.base_asset_id = ?1 AND p.quote_asset_id = ?2 "
                           "ORDER BY t.executed_at, t.id");
          trades.bind_all(probe_base, s.stablecoin);
          sink += touch_rows(trades);
          benchmark::DoNotOptimize(sink);
        });
  }

  // --- The overdraw preview -------------------------------------------------------------------
  {
    const int64_t at = s.last_at + 60'000;
    // The quantity of 100000 is meant to exceed what the venue holds, so that the preview has an
    // overdraw to show. No fee is given, so the base is the only asset the sale takes from.
    const trevla::NewSpotTrade sale{s.probe,  venue,        trevla::Side::sell, at,           "100000", "43210.5",
                                    std::nullopt, std::nullopt, std::nullopt,       std::nullopt, std::nullopt, std::nullopt};
    run.compare(
        "preview_spot_trade of a sale, 5,000 rows at its venue / bare select of those rows",
        [&] {
          const auto lines = trevla::preview_spot_trade(db, sale, std::nullopt);
          // Exactly one line is expected, for the base; any other count means the call did
          // different work from what the floor stands for.
          if (lines.size() != 1) throw std::runtime_error("the preview shows no overdraw");
          benchmark::DoNotOptimize(lines);
        },
        [&] {
          auto g = db.lock();
          sqlite3* h = g.handle();
          sql::Stmt pair(h, "SELECT base_asset_id, quote_asset_id FROM trading_pairs WHERE id = ?1");
          pair.bind(1, s.probe);
          int64_t sink = touch_rows(pair);
          // IS compares like = for a venue's id but would also match rows without a venue if NULL
          // were bound, which = never does.
          sql::Stmt rows(h,
                         "SELECT delta FROM ledger_entries WHERE asset_id = ?1 AND occurred_at <= ?2 "
                         "AND exchange_id IS ?3");
          rows.bind_all(probe_base, at, venue);
          sink += touch_rows(rows);
          benchmark::DoNotOptimize(sink);
        });
  }

  // Closed only after the last comparison, and before j goes out of scope at the end of main.
  state.close();
  return run.finish();
}
