// The nine plain CSV files of a copy taken by hand: bytes, columns, row order, empty fields.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fs_util.h"
#include "services/plain_copy.h"
#include "support/backup_fixture.h"
#include "support/scratch_dir.h"
#include "support/test_paths.h"

using namespace trevla;
using namespace trevla::test;
namespace fs = std::filesystem;

namespace {

// The path is built from the TREVLA_SOURCE_DIR macro, so the reference file is found whatever
// directory the test is started in.
const fs::path kData = fs::path(TREVLA_SOURCE_DIR) / "core" / "tests" / "data" / "backup";
// lines_of skips this many bytes without looking at them, which is why the nine-file test asserts
// the prefix before it splits a text.
const std::string kBom = "\xEF\xBB\xBF";

// The lines of a CSV text after its byte order mark, split at CR LF only (a line feed inside a
// quoted field stays in its line).
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = kBom.size();
  // Each pass takes the text up to the next CR LF and moves two bytes past it, so after the mark
  // "a", CR LF, "b", CR LF gives "a" and "b" and leaves `start` at the end of the text.
  for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2) {
    out.push_back(text.substr(start, at - start));
  }
  // This holds only when the text ends in CR LF. A last row without its line end is not returned
  // in `out`, so this check is what reports it.
  EXPECT_EQ(start, text.size()) << "text after the last CR LF";
  return out;
}

class PlainCopyTest : public JournalTest {
 protected:
  // Rows go in parents first: assets, exchanges, the pair, then the records that refer to them.
  // Ids start at 2 for assets because the journal already holds USD, to which USDT is pegged as id
  // 1. The trades are stored out of time order: 4 is the oldest, 1 and 3 share one moment and 2
  // comes 1 ms later, so by time and then id they are read as 4, 1, 3, 2.
  void fill() {
    exec(R"sql(
      INSERT INTO assets (id, uuid, symbol, name, kind, coingecko_id, created_at)
        VALUES (2, 'a2', 'BTC', 'Bitcoin', 'CRYPTO', 'bitcoin', 0);
      INSERT INTO assets (id, uuid, symbol, kind, is_stablecoin, pegged_to_id, is_archived, created_at)
        VALUES (3, 'a3', 'USDT', 'CRYPTO', 1, 1, 1, 0);
      INSERT INTO assets (id, uuid, symbol, kind, created_at) VALUES (4, 'a4', 'EUR', 'FIAT', 0);
      INSERT INTO exchanges (id, uuid, name, kind, created_at) VALUES (1, 'e1', 'Kraken', 'CEX', 0);
      INSERT INTO exchanges (id, uuid, name, kind, is_archived, created_at) VALUES (2, 'e2', 'Binance', 'CEX', 1, 0);
      INSERT INTO trading_pairs (id, uuid, base_asset_id, quote_asset_id, created_at) VALUES (1, 'p1', 2, 3, 0);
      INSERT INTO spot_trades (id, uuid, pair_id, exchange_id, side, executed_at, quantity, price, gross_amount,
                               fee_amount, fee_asset_id, external_id, note, created_at, updated_at) VALUES
        (1, 't1', 1, NULL, 'BUY', 1700000000999, '0.5', '30000.10', '15000.05', '0', NULL, NULL, 'a, b', 0, 0),
        (2, 't2', 1, 1, 'SELL', 1700000001000, '0.25', '31000', '7750', '0.001', 2, 'K-1', 'say "hi"', 0, 0),
        (3, 't3', 1, 2, 'BUY', 1700000000999, '0.1', '30000', '3000', '0', NULL, NULL, 'two
lines', 0, 0),
        (4, 't4', 1, NULL, 'BUY', 1600000000000, '1', '10000', '10000', '0', NULL, NULL, ' leading', 0, 0);
      INSERT INTO futures_positions (id, uuid, pair_id, direction, settle_asset_id, opened_at, created_at, updated_at)
        VALUES (1, 'f1', 1, 'LONG', 3, 1600000000000, 0, 0);
      INSERT INTO futures_fills (uuid, position_id, kind, executed_at, quantity, price, created_at)
        VALUES ('x1', 1, 'OPEN', 1600000000000, '2', '10500', 0);
      INSERT INTO transfers (id, uuid, kind, occurred_at, asset_id, amount, to_exchange_id, cost_basis_price,
                             cost_basis_asset_id, created_at, updated_at)
        VALUES (1, 'tr1', 'DEPOSIT', 1500000000000, 2, '1.5', 1, '4000', 3, 0, 0);
      INSERT INTO ledger_entries (occurred_at, asset_id, exchange_id, delta, entry_type, ref_table, ref_id) VALUES
        (1500000000000, 2, 1, '1.5', 'TRANSFER_IN', 'transfers', 1),
        (1700000001000, 2, 1, '-0.25', 'SPOT_SELL_OUT', 'spot_trades', 2);
      INSERT INTO price_points (asset_id, quote_asset_id, ts, price, source) VALUES (2, 3, 1700000000999, '30000.10', 'derived');
    )sql");
  }
  // GoogleTest builds a new fixture for each test, so each test writes its copies into a
  // ScratchDir of its own.
  ScratchDir out;
};

}  // namespace

TEST_F(PlainCopyTest, NineFilesWithTheirColumnsRowsAndBytes) {
  fill();
  const auto files = write_csv_copies(out.path(), *journal().db);

  // A vector, not a map, because the order of the files is checked too: files[i] must be
  // headers[i]. Further down entries 0, 5 and 7 are used by index, so an entry added or moved here
  // shifts those as well.
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"assets.csv", "Symbol,Name,Type,Stablecoin,PeggedTo,CoinGeckoId,Archived"},
      {"exchanges.csv", "Name,Type,Archived"},
      {"spot-trades.csv", "ExecutedAt,Base,Quote,Side,Quantity,Price,Total,Fee,FeeAsset,Exchange,ExternalId,Note"},
      {"futures-positions.csv",
       "OpenedAt,ClosedAt,Base,Quote,Direction,Leverage,Margin,SettledIn,Status,QtyOpened,QtyClosed,AvgEntry,AvgExit,"
       "RealizedNet,Fees,Funding,Exchange,Note"},
      {"futures-fills.csv", "ExecutedAt,Base,Quote,Direction,Fill,Quantity,Price,Fee,FeeAsset,Note"},
      {"futures-cashflows.csv", "OccurredAt,Base,Quote,Kind,Amount,Asset,Note"},
      {"transfers.csv", "OccurredAt,Kind,Asset,Amount,FromVenue,ToVenue,Fee,FeeAsset,ValueWhenReceived,ValuedIn,Note"},
      {"ledger.csv", "OccurredAt,Asset,Change,Reason,Venue,SourceTable,SourceId"},
      {"prices.csv", "ObservedAt,Asset,QuotedIn,Price,Source"},
  };
  // Data rows only, without the header line. The four assets are the three from fill() and the
  // seeded USD. at() throws for a name that has no entry here.
  const std::map<std::string, uint64_t> rows = {{"assets.csv", 4},        {"exchanges.csv", 2},
                                                {"spot-trades.csv", 4},   {"futures-positions.csv", 1},
                                                {"futures-fills.csv", 1}, {"futures-cashflows.csv", 0},
                                                {"transfers.csv", 1},     {"ledger.csv", 2},
                                                {"prices.csv", 1}};
  // An assertion that ends the test, because the loop below uses one index for both lists.
  ASSERT_EQ(files.size(), headers.size());
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(headers[i].first);
    EXPECT_EQ(files[i].name, headers[i].first);
    EXPECT_EQ(files[i].rows, rows.at(headers[i].first));
    const std::string text = read_whole_file(out / headers[i].first);
    ASSERT_TRUE(text.starts_with(kBom));
    const auto lines = lines_of(text);
    // The header adds one line. For spot-trades.csv that is 5, and the line feed in the note of
    // trade 3 must not make it 6.
    ASSERT_EQ(lines.size(), files[i].rows + 1);
    EXPECT_EQ(lines[0], headers[i].second);
  }

  // One file byte for byte: order by time then id, quoting, the dropped milliseconds, empty fields.
  EXPECT_EQ(read_whole_file(out / "spot-trades.csv"), read_whole_file(kData / "spot-trades.csv"));

  // The order expected is not that of the ids: both coins come before both currencies, by symbol
  // within each group, so the seeded USD is last. The peg is written as a symbol, not an id.
  EXPECT_EQ(lines_of(read_whole_file(out / "assets.csv")),
            (std::vector<std::string>{headers[0].second, "BTC,Bitcoin,CRYPTO,no,,bitcoin,no", "USDT,,CRYPTO,yes,USD,,yes",
                                      "EUR,,FIAT,no,,,no", "USD,US Dollar,FIAT,no,,,no"}));
  EXPECT_EQ(lines_of(read_whole_file(out / "exchanges.csv"))[1], "Binance,CEX,yes");
  // The quantities are 0 although fill() stores an opening fill of 2, so they are not summed from
  // the fills while copying.
  EXPECT_EQ(lines_of(read_whole_file(out / "futures-positions.csv"))[1],
            "2020-09-13T12:26:40Z,,BTC,USDT,LONG,1,CROSS,USDT,OPEN,0,0,0,0,0,0,0,,");
  EXPECT_EQ(lines_of(read_whole_file(out / "futures-fills.csv"))[1],
            "2020-09-13T12:26:40Z,BTC,USDT,LONG,OPEN,2,10500,0,,");
  // Only the receiving venue was stored, so FromVenue stays empty between its commas.
  EXPECT_EQ(lines_of(read_whole_file(out / "transfers.csv"))[1],
            "2017-07-14T02:40:00Z,DEPOSIT,BTC,1.5,,Kraken,0,,4000,USDT,");
  EXPECT_EQ(lines_of(read_whole_file(out / "ledger.csv")),
            (std::vector<std::string>{headers[7].second, "2017-07-14T02:40:00Z,BTC,1.5,TRANSFER_IN,Kraken,transfers,1",
                                      "2023-11-14T22:13:21Z,BTC,-0.25,SPOT_SELL_OUT,Kraken,spot_trades,2"}));
  // The price keeps its last zero, as stored. The moment ends in 999 ms and is still written as
  // second 20: milliseconds are cut off, not rounded.
  EXPECT_EQ(lines_of(read_whole_file(out / "prices.csv"))[1], "2023-11-14T22:13:20Z,BTC,USDT,30000.10,derived");
  // A table without rows still gives a file, with the mark and the header line.
  EXPECT_EQ(read_whole_file(out / "futures-cashflows.csv"), kBom + headers[5].second + "\r\n");
  // Octal 0600 lets only the owner read and write the file.
  EXPECT_EQ(mode_of(out / "ledger.csv"), 0600u);
}

TEST_F(PlainCopyTest, NewJournalStillListsItsSeededCurrency) {
  const auto files = write_csv_copies(out.path(), *journal().db);
  ASSERT_EQ(files.size(), 9u);
  EXPECT_EQ(files[0].rows, 1u);
  // Starts at 1 because file 0, the assets, holds the seeded currency.
  for (size_t i = 1; i < files.size(); ++i) EXPECT_EQ(files[i].rows, 0u) << files[i].name;
  EXPECT_EQ(lines_of(read_whole_file(out / "assets.csv"))[1], "USD,US Dollar,FIAT,no,,,no");
}
