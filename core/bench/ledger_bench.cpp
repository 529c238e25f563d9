// Ledger rows written the way record owners write them (insert_trade_ledger_entry and
// insert_transfer_ledger_entry, one transaction) beside a bare insert of the same rows through
// one prepared statement, into the 400,000-row journal, measured alternately (ratio.h). Every
// call's rows are removed again untimed, so each call writes into the same journal.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/ledger.h"
#include "decimal.h"
#include "fixture.h"
#include "ratio.h"

namespace {

using trevla::EntryType;

constexpr int64_t kRows = 400'000;
constexpr int kBatch = 50'000;

// One ledger row made before timing starts, so neither measured side pays for generating it.
struct Row {
  int64_t occurred_at;
  int64_t asset;
  std::optional<int64_t> venue;
  trevla::Decimal delta;
  // The same amount as delta, already in text form: the bare insert binds it directly, while the
  // ledger writers are handed the Decimal.
  std::string delta_text;
  EntryType kind;
  bool transfer;  // written by the transfer writer, else by the trade writer
  int64_t ref_id;
};

// A batch like the fixture's ledger, in the kinds the two writers take.
std::vector<Row> make_rows(const trevla::bench::Journal& j, int count, uint64_t seed) {
  // The order matters: make_rows picks the sign and the writer by index, so indices 1, 3, 4 and 6
  // must stay the outgoing kinds and 5 and 6 the transfers.
  static constexpr EntryType kKinds[] = {EntryType::SpotBuyIn,  EntryType::SpotBuyOut,  EntryType::SpotSellIn,
                                         EntryType::SpotSellOut, EntryType::Fee,        EntryType::TransferIn,
                                         EntryType::TransferOut};
  // The sequence is fixed by the seed, so adding, dropping or reordering a draw below changes
  // every later row of the batch.
  std::mt19937_64 rng(seed);
  std::vector<Row> rows;
  rows.reserve(count);
  int64_t t = 1'700'000'000'000;
  for (int i = 0; i < count; ++i) {
    // Steps of 0 to 599,999 keep the times from going backwards, though neighbours may share one.
    t += static_cast<int64_t>(rng() % 600'000);
    const int k = static_cast<int>(rng() % 7);
    const bool outgoing = k == 1 || k == 3 || k == 4 || k == 6;
    // The added 1 keeps a delta from being zero.
    const int64_t units = static_cast<int64_t>(rng() % 100'000'000'000ULL) + 1;
    // One pick more than there are venues: with 10 venues, 0 to 9 choose one and 10 leaves the row
    // without a venue.
    const uint64_t venue_pick = rng() % (j.venues.size() + 1);
    Row r;
    r.occurred_at = t;
    r.asset = j.assets[rng() % j.assets.size()];
    if (venue_pick < j.venues.size()) r.venue = j.venues[venue_pick];
    r.delta_text = trevla::bench::decimal_text(outgoing ? -units : units, static_cast<int>(rng() % 9));
    r.delta = *trevla::Decimal::parse(r.delta_text);
    r.kind = kKinds[k];
    r.transfer = k >= 5;
    // Neighbouring rows share a reference: rows 0 and 1 get 10,000,000, rows 2 and 3 get
    // 10,000,001.
    r.ref_id = 10'000'000 + i / 2;
    rows.push_back(std::move(r));
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  trevla::bench::RatioRun run(argc, argv);
  auto j = trevla::bench::make_journal(200, 10);
  trevla::bench::fill_ledger(j, kRows);
  const std::vector<Row> rows = make_rows(j, kBatch, 7);
  trevla::Db& db = j.db();
  int64_t last_id = 0;
  {
    auto g = db.lock();
    // Read after the journal is filled and before the first batch, because remove_batch deletes
    // everything above this id.
    last_id = trevla::sql::query_int64(g.handle(), "SELECT max(id) FROM ledger_entries");
  }
  std::printf("%lld ledger rows, %d more per call\n", static_cast<long long>(kRows), kBatch);

  const auto remove_batch = [&] {
    auto g = db.lock();
    trevla::sql::Transaction tx(g);
    trevla::sql::Stmt(g.handle(), "DELETE FROM ledger_entries WHERE id > ?1").bind(1, last_id).run();
    // Checked before the commit and straight after the delete whose count it reads; a short or
    // oversized batch would make the timings incomparable, so it ends the run.
    if (trevla::sql::changes(g.handle()) != kBatch) throw std::runtime_error("a call did not write its whole batch");
    tx.commit();
  };
  run.compare(
      "ledger writers / bare insert, 50,000 rows in one transaction",
      {[&] {
         auto g = db.lock();
         // One transaction spans the batch on both sides, so the commit is paid once per call and
         // the difference left is the per-row work.
         trevla::sql::Transaction tx(g);
         for (const Row& r : rows) {
           if (r.transfer) {
             trevla::insert_transfer_ledger_entry(g.handle(), r.occurred_at, r.asset, r.venue, r.delta, r.kind,
                                                  r.ref_id);
           } else {
             trevla::insert_trade_ledger_entry(g.handle(), r.occurred_at, r.asset, r.venue, r.delta, r.kind,
                                               r.ref_id);
           }
         }
         tx.commit();
       },
       remove_batch},
      {[&] {
         auto g = db.lock();
         trevla::sql::Transaction tx(g);
         // Prepared once outside the loop; each row then only binds and runs it.
         auto st = trevla::sql::Stmt::cached(
             g,
             "INSERT INTO ledger_entries (occurred_at, asset_id, exchange_id, delta, entry_type, ref_table, ref_id) "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
         for (const Row& r : rows) {
           st.bind_all(r.occurred_at, r.asset, r.venue, r.delta_text, trevla::entry_type_name(r.kind),
                       r.transfer ? "transfers" : "spot_trades", r.ref_id)
               .run();
         }
         tx.commit();
       },
       remove_batch});
  return run.finish();
}
