#pragma once
// A full journal to import into and the export files to import, on top of the benchmark journal
// (fixture.h) and its spot, transfer and futures fixtures:
//
//   auto f = trevla::bench::make_import_journal();   // 100,000 trades, 20,000 movements, 5,000 positions
//   trevla::bench::write_binance_file(f, path);      // 100,000 trade rows over the same pairs and years
//
// The journal: 100,000 spot trades (fixture_spot.h), one in `typed_every` marked typed by hand
// and the rest imported; 20,000 movements typed by hand (fixture_transfers.h); 5,000 futures
// positions with 50,000 fills and 10,000 cashflows (fixture_futures.h).
//
// The files:
//   - Binance: trades planned like the fixture's (another seed) over its pairs and span; every
//     50th row is a copy of a typed trade a minute later (a one-to-one twin) and every 50th
//     from the 25th with the next one are two halves of another (slices), all else new.
//   - Deposits: rows of the fixture's coins over the movements' span, one in 20 the twin of a
//     typed movement (the same amount written with a trailing zero, an hour later).
//   - Positions: closed positions, one after another in each of the spot pairs' markets (so
//     never two open at once), each of size 1 with the result the file states.
//   - Funding: payments spread inside each of those positions' spans.
// Raw inserts of what a commit wrote are the floor beside it: TableMarks remembers the last row
// of every table, captures the rows written past it and writes them again, or deletes them.
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "decimal.h"
#include "fixture.h"
#include "fixture_futures.h"
#include "fixture_spot.h"
#include "fixture_transfers.h"

namespace trevla::bench {

struct ImportJournal {
  Journal j;
  SpotFixture spot;
  TransfersFixture transfers;
  FuturesFixture futures;
  std::map<int64_t, std::string> symbols;  // every asset's symbol by id
  int typed_every = 10;                    // the trades whose id is a multiple are typed by hand
  int64_t typed_trades = 0;
};

inline ImportJournal make_import_journal(int typed_every = 10) {
  ImportJournal f{make_journal(20, 4), {}, {}, {}, {}, typed_every, 0};
  f.spot = fill_spot_trades(f.j, 100'000);
  f.transfers = plan_transfers(f.j);
  write_transfers(f.j, f.transfers.movements);
  f.futures = fill_futures(f.j);
  auto g = f.j.db().lock();
  sql::Stmt(g.handle(), "UPDATE spot_trades SET recorded_by = 'HAND' WHERE id % ?1 = 0").bind(1, typed_every).run();
  f.typed_trades = sql::query_int64(g.handle(), "SELECT COUNT(*) FROM spot_trades WHERE recorded_by = 'HAND'");
  sql::Stmt st(g.handle(), "SELECT id, symbol FROM assets");
  while (st.step()) f.symbols[st.int64(0)] = st.text(1);
  return f;
}

// "YYYY-MM-DD HH:MM:SS" of a moment in UTC, to the second.
inline std::string utc_text(int64_t millis) {
  return fmt::format("{:%Y-%m-%d %H:%M:%S}", std::chrono::sys_seconds(std::chrono::seconds(millis / 1000)));
}

// Half of an 8-place quantity, exact (the two halves add up to it).
inline std::pair<std::string, std::string> halves(const std::string& quantity) {
  const int64_t units = quantity_units(quantity);
  return {decimal_text(units / 2, 8), decimal_text(units - units / 2, 8)};
}

// The Binance export; returns its row count.
inline int64_t write_binance_file(const ImportJournal& f, const std::filesystem::path& path, int64_t n = 100'000) {
  SpotOptions other;
  other.seed = 24;
  std::vector<NewSpotTrade> rows = plan_spot_trades(f.j, f.spot, n, other);
  // The typed trades as planned.
  const std::vector<NewSpotTrade> recorded =
      plan_spot_trades(f.j, f.spot, static_cast<int64_t>(f.spot.trade_ids.size()));
  std::vector<const NewSpotTrade*> typed;
  for (size_t i = 0; i < recorded.size(); ++i)
    if (f.spot.trade_ids[i] % f.typed_every == 0) typed.push_back(&recorded[i]);
  size_t next_typed = 0;
  for (size_t i = 0; i + 1 < rows.size() && next_typed < typed.size(); ++i) {
    if (i % 50 == 0) {
      rows[i] = *typed[next_typed++];
      rows[i].executed_at += 60'000;
    } else if (i % 50 == 25) {
      const NewSpotTrade& t = *typed[next_typed++];
      const auto [a, b] = halves(t.quantity);
      rows[i] = rows[i + 1] = t;
      rows[i].quantity = a;
      rows[i].executed_at += 60'000;
      rows[i + 1].quantity = b;
      rows[i + 1].executed_at += 120'000;
      ++i;
    }
  }
  std::ofstream out(path, std::ios::binary);
  out << "Time,Pair,Side,Price,Executed,Amount,Fee\n";
  std::map<int64_t, std::pair<std::string, std::string>> pair_symbols;
  for (size_t k = 0; k < f.spot.pairs.size(); ++k)
    pair_symbols[f.spot.pairs[k]] = {f.symbols.at(f.spot.bases[k]), f.symbols.at(f.spot.stablecoin)};
  pair_symbols[f.spot.fee_coin_pair] = {f.symbols.at(f.spot.fee_coin), f.symbols.at(f.spot.stablecoin)};
  for (const auto& t : rows) {
    const auto& [base, quote] = pair_symbols.at(t.pair_id);
    const std::string gross = (*Decimal::parse(t.quantity) * *Decimal::parse(t.price)).to_string();
    const std::string fee = t.fee_amount ? *t.fee_amount + f.symbols.at(*t.fee_asset_id) : "0";
    out << utc_text(t.executed_at) << ',' << base << quote << ',' << (t.side == Side::buy ? "BUY" : "SELL") << ','
        << t.price << ',' << t.quantity << base << ',' << gross << quote << ',' << fee << '\n';
  }
  return static_cast<int64_t>(rows.size());
}

// Deposits of the fixture's coins: time (ms), coin, amount, fee, id.
inline int64_t write_deposit_file(const ImportJournal& f, const std::filesystem::path& path, int64_t n = 20'000,
                                  uint64_t seed = 31) {
  std::mt19937_64 rng(seed);
  std::ofstream out(path, std::ios::binary);
  out << "time,coin,amount,fee,id\n";
  const auto& typed = f.transfers.movements;
  const int64_t span = 200 * kMillisPerDay;
  for (int64_t i = 0; i < n; ++i) {
    if (i % 20 == 10) {
      const NewTransfer& t = typed[static_cast<size_t>(i) * 7 % typed.size()];
      const std::string amount = t.amount.find('.') == std::string::npos ? t.amount + ".0" : t.amount + "0";
      out << t.occurred_at + 3'600'000 << ',' << f.symbols.at(t.asset_id) << ',' << amount << ",," << "dep-" << i
          << '\n';
      continue;
    }
    const int64_t coin = f.j.assets[rng() % f.j.assets.size()];
    const int64_t at = f.transfers.start + static_cast<int64_t>(rng() % static_cast<uint64_t>(span));
    const std::string amount = decimal_text(static_cast<int64_t>(rng() % 10'000'000'000ULL) + 1, 8);
    const std::string fee = i % 3 ? decimal_text(static_cast<int64_t>(rng() % 10'000) + 1, 8) : "";
    out << at << ',' << f.symbols.at(coin) << ',' << amount << ',' << fee << ",dep-" << i << '\n';
  }
  return n;
}

// The span each position of the positions file was open, in file order, with its market.
struct FilePosition {
  std::string market;
  int64_t opened_at = 0, closed_at = 0;
};

inline constexpr int64_t kFilePositionStart = kLedgerStart + 1000 * kMillisPerDay;
inline constexpr int64_t kFilePositionSpacing = 4 * 3'600'000;

// Closed positions: pair, side, opened, closed (ms), entry, exit, contracts, fee, stated result.
inline std::vector<FilePosition> write_position_file(const ImportJournal& f, const std::filesystem::path& path,
                                                     int n = 5'000, uint64_t seed = 37) {
  std::mt19937_64 rng(seed);
  std::ofstream out(path, std::ios::binary);
  out << "pair,side,opened,closed,entry,exit,qty,fee,pnl\n";
  std::vector<FilePosition> spans;
  const size_t markets = f.spot.pairs.size();
  for (int i = 0; i < n; ++i) {
    const size_t k = static_cast<size_t>(i) % markets;
    const std::string market = f.symbols.at(f.spot.bases[k]) + f.symbols.at(f.spot.stablecoin);
    const int64_t opened = kFilePositionStart + static_cast<int64_t>(i / static_cast<int>(markets)) * kFilePositionSpacing +
                           static_cast<int64_t>(rng() % 3'600'000);
    const int64_t closed = opened + 3'600'000 + static_cast<int64_t>(rng() % 3'600'000);
    const bool long_side = rng() % 2;
    const int64_t entry = static_cast<int64_t>(rng() % 10'000'000) + 100'000;  // cents
    int64_t exit = static_cast<int64_t>(rng() % 10'000'000) + 100'000;
    if (exit == entry) ++exit;
    const int64_t qty = static_cast<int64_t>(rng() % 1'000) + 1;  // hundredths
    const int64_t fee = static_cast<int64_t>(rng() % 10'000) + 1;  // ten-thousandths
    // Size 1: the result is the move times the coins, less the fee (units of 10^-6).
    const int64_t move = long_side ? exit - entry : entry - exit;
    const int64_t stated = move * qty * 100 - fee * 100;
    out << market << ',' << (long_side ? "Long" : "Short") << ',' << opened << ',' << closed << ','
        << decimal_text(entry, 2) << ',' << decimal_text(exit, 2) << ',' << decimal_text(qty, 2) << ','
        << decimal_text(fee, 4) << ',' << decimal_text(stated, 6) << '\n';
    spans.push_back({market, opened, closed});
  }
  return spans;
}

// Funding payments, `per_position` inside each position's span: time (ms), market, type, amount.
inline int64_t write_funding_file(const std::vector<FilePosition>& positions, const std::filesystem::path& path,
                                  int per_position = 10, uint64_t seed = 41) {
  std::mt19937_64 rng(seed);
  std::ofstream out(path, std::ios::binary);
  out << "time,market,type,amount\n";
  int64_t n = 0;
  for (const auto& p : positions) {
    for (int k = 0; k < per_position; ++k) {
      const int64_t at = p.opened_at + (p.closed_at - p.opened_at) * k / per_position + 1;
      int64_t units = static_cast<int64_t>(rng() % 200'000) - 100'000;
      if (units == 0) units = 1;
      out << at << ',' << p.market << ",Funding fee," << decimal_text(units, 6) << '\n';
      ++n;
    }
  }
  return n;
}

// The last row of every table, to capture, write again or delete what a command wrote after it.
class TableMarks {
 public:
  explicit TableMarks(sqlite3* h) {
    sql::Stmt tables(h, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%'");
    while (tables.step()) {
      const std::string name = tables.text(0);
      marks_.push_back({name, sql::query_int64(h, fmt::format("SELECT IFNULL(MAX(rowid), 0) FROM \"{}\"", name))});
    }
  }

  // The rows written past the marks, table by table, as the database holds them.
  struct Rows {
    std::string insert;  // the table's INSERT with one parameter per column
    std::vector<std::vector<sqlite3_value*>> rows;
  };
  class Written {
   public:
    Written() = default;
    Written(const Written&) = delete;
    Written& operator=(const Written&) = delete;
    Written(Written&&) = default;
    Written& operator=(Written&&) = default;
    ~Written() {
      for (auto& t : tables)
        for (auto& row : t.rows)
          for (sqlite3_value* v : row) sqlite3_value_free(v);
    }
    std::vector<Rows> tables;
    size_t count() const {
      size_t n = 0;
      for (const auto& t : tables) n += t.rows.size();
      return n;
    }
  };

  Written capture(sqlite3* h) const {
    Written out;
    for (const auto& [name, mark] : marks_) {
      sql::Stmt st(h, fmt::format("SELECT * FROM \"{}\" WHERE rowid > ?1 ORDER BY rowid", name));
      st.bind(1, mark);
      Rows t;
      const int columns = st.column_count();
      while (st.step()) {
        std::vector<sqlite3_value*> row;
        for (int c = 0; c < columns; ++c) row.push_back(sqlite3_value_dup(sqlite3_column_value(st.raw(), c)));
        t.rows.push_back(std::move(row));
      }
      if (t.rows.empty()) continue;
      std::string params;
      for (int c = 1; c <= columns; ++c) params += fmt::format("{}?{}", c > 1 ? ", " : "", c);
      t.insert = fmt::format("INSERT INTO \"{}\" VALUES ({})", name, params);
      out.tables.push_back(std::move(t));
    }
    return out;
  }

  // Writes the captured rows again, one prepared statement per table, in one transaction (the
  // caller's); the foreign keys are checked at its commit.
  static void write(sqlite3* h, const Written& w) {
    sql::exec(h, "PRAGMA defer_foreign_keys = ON");
    for (const auto& t : w.tables) {
      sql::Stmt st(h, t.insert);
      for (const auto& row : t.rows) {
        for (size_t c = 0; c < row.size(); ++c) sqlite3_bind_value(st.raw(), static_cast<int>(c) + 1, row[c]);
        st.run();
      }
    }
  }

  // Deletes every row past the marks (children first), in one transaction.
  void undo(sqlite3* h) const {
    sql::Transaction tx(h);
    sql::exec(h, "PRAGMA defer_foreign_keys = ON");
    for (auto it = marks_.rbegin(); it != marks_.rend(); ++it)
      sql::Stmt(h, fmt::format("DELETE FROM \"{}\" WHERE rowid > ?1", it->first)).bind(1, it->second).run();
    tx.commit();
  }

 private:
  std::vector<std::pair<std::string, int64_t>> marks_;
};

}  // namespace trevla::bench
