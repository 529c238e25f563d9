// Trades read from exports: the Binance reader, the mapped reader with its column readers, and
// the asset lookup the import writers share.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "db/import_assets.h"
#include "db/sql.h"
#include "services/binance.h"
#include "services/import/columns.h"
#include "services/import/csv.h"
#include "services/import/row_text.h"
#include "services/import/table.h"
#include "services/import/trade_rows.h"
#include "services/import/utf8.h"
#include "support/journal_fixture.h"
#include "support/scratch_dir.h"

using namespace trevla;
using R = ColumnRole;

namespace {

// 2024-03-01 00:00:00 UTC in ms.
constexpr int64_t k20240301 = 1'709'251'200'000;
constexpr int64_t kHour = 3'600'000;

const TableRow kHeader{"Time", "Pair", "Side", "Price", "Executed", "Amount", "Fee"};
const TableRow kAda{"2024-03-01 10:00:00", "ADAUSDT", "buy", "0.5", "100ADA", "50USDT", "0.1ADA"};

std::vector<std::string> reasons(const std::vector<ImportProblem>& problems) {
  std::vector<std::string> out;
  for (const auto& p : problems) out.push_back(std::to_string(p.line) + ": " + p.reason);
  return out;
}

TEST(BinanceReader, TheExampleRow) {
  const TradeRows r = binance_rows({kHeader, kAda}, 120);
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_TRUE(r.problems.empty());
  const TradeRow& t = r.rows[0];
  EXPECT_EQ(t.base, "ADA");
  EXPECT_EQ(t.quote, "USDT");
  EXPECT_EQ(t.quantity, "100");
  EXPECT_EQ(t.price, "0.5");
  EXPECT_EQ(t.gross, "50");
  EXPECT_EQ(t.fee, "0.1");
  EXPECT_EQ(t.fee_asset, "ADA");
  EXPECT_EQ(t.side, Side::buy);
  EXPECT_EQ(t.line, 2u);
  EXPECT_EQ(t.executed_at, k20240301 + 8 * kHour);  // 10:00 at UTC+2 is 08:00 UTC
  EXPECT_EQ(t.external_id, "binance:2024-03-01 10:00:00|ADAUSDT|0.5|100ADA|50USDT|0.1ADA#1");
}

TEST(BinanceReader, OffsetFromTheCallerOrTheName) {
  test::ScratchDir dir;
  const auto file = dir / "Binance (UTC+2) March.csv";
  std::ofstream(file) << "Time,Pair,Side,Price,Executed,Amount,Fee\n2024-03-01 10:00:00,ADAUSDT,buy,0.5,100ADA,50USDT,0.1ADA\n";
  TradeFile f = read_binance_trades(file.string(), std::nullopt);
  EXPECT_EQ(f.offset_minutes, 120);
  EXPECT_TRUE(f.offset_from_name);
  ASSERT_EQ(f.rows.size(), 1u);
  EXPECT_EQ(f.rows[0].executed_at, k20240301 + 8 * kHour);
  f = read_binance_trades(file.string(), 0);
  EXPECT_EQ(f.offset_minutes, 0);
  EXPECT_FALSE(f.offset_from_name);
  EXPECT_EQ(f.rows[0].executed_at, k20240301 + 10 * kHour);

  // A file that cannot be read is the one error; a table that cannot be read is a problem.
  try {
    read_binance_trades((dir / "missing.csv").string(), 0);
    ADD_FAILURE() << "no error";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.kind(), ApiError::Kind::io);
  }
  std::ofstream(dir / "latin.csv") << "Time\n\xE9\n";
  f = read_binance_trades((dir / "latin.csv").string(), 0);
  EXPECT_TRUE(f.rows.empty());
  EXPECT_EQ(reasons(f.problems), (std::vector<std::string>{
                                     "1: CSV parse error: record 1 (line 2, field: 0, byte: 5): invalid utf-8: invalid "
                                     "UTF-8 in field 0 near byte index 0"}));
  std::ofstream(dir / "empty.csv") << "";
  EXPECT_EQ(reasons(read_binance_trades((dir / "empty.csv").string(), 0).problems),
            (std::vector<std::string>{"1: the file is empty"}));
}

TEST(BinanceReader, HeaderTest) {
  const std::string expected = "Time, Pair, Side, Price, Executed, Amount, Fee";
  struct Case {
    TableRow header;
    std::string problem;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {{"Time", "Pair", "Side", "Price", "Executed", "Amount", "Fee", "Extra"}, ""},
      {{" Time ", "Pair", "Side", "Price", "Executed", "Amount", "Fee"}, ""},
      {{"time", "Pair", "Side", "Price", "Executed", "Amount", "Fee"},
       "this does not look like a Binance spot trade export: expected columns " + expected +
           ", found time, Pair, Side, Price, Executed, Amount, Fee"},
      {{"Time", "Pair", "Side", "Price", " Executed "},
       "this does not look like a Binance spot trade export: expected columns " + expected +
           ", found Time, Pair, Side, Price, Executed"},
  };
  for (const auto& c : cases) {
    const TradeRows r = binance_rows({c.header, kAda}, 0);
    if (c.problem.empty()) {
      EXPECT_EQ(r.rows.size(), 1u);
      EXPECT_TRUE(r.problems.empty());
    } else {
      EXPECT_TRUE(r.rows.empty());
      EXPECT_EQ(reasons(r.problems), std::vector<std::string>{"1: " + c.problem});
    }
  }
}

TEST(BinanceReader, RowProblemsAndIds) {
  const auto row = [](std::string time, std::string pair, std::string side, std::string exec, std::string amount,
                      std::string fee) { return TableRow{time, pair, side, "0.5", exec, amount, fee}; };
  const std::string t = "2024-03-01 10:00:00";
  const Table table = {
      kHeader,
      row(t, "ADAUSDT", "BUY", "100ADA", "50USDT", "0.1ADA"),            // 2: #1
      row(t, "ADAUSDT", "BUY", "100ADA", "50USDT", "0.1ADA"),            // 3: #2
      {"", " ", ""},                                                     // 4: blank, skipped
      row(t, "ADAUSDT", "SELL", "100ADA", "50USDT", "0.1ADA"),           // 5: #3, the side is no part of the id
      row("2024-03-01 25:00:00", "ADAUSDT", "nope", "1ADA", "1USDT", ""),  // 6: only the time is reported
      row(t, "ADAUSDT", "Sold", "1ADA", "1USDT", ""),                    // 7
      row(t, "ADAUSDT", "BUY", "ADA", "1USDT", ""),                      // 8
      row(t, "ADAUSDT", "BUY", "1ADA", "USDT", ""),                      // 9
      row(t, "ADA/USDT", "BUY", "1ADA", "1USDT", ""),                    // 10
      row(t, "", "buy", "1 ada", "1 usdt", "0.00000000BNB"),             // 11: no pair to compare; zero fee
      row(t, "adausdt", "buy", "1ADA", "1USDT", "xyz"),                  // 12: unreadable fee: none
      row(t, "ADAUSDT", "buy", "1ADA", "1USDT", "0.5"),                  // 13: a fee without a coin
      {t, "ADAUSDT", "BUY", "0.5", "1ADA"},                              // 14: short row, the total is missing
      // Beyond ASCII the full upper-casing decides: "ſ" is an "S", "ä" an "Ä".
      row(t, "äbcUSDT", "ſell", "1Äbc", "1usdt", ""),                    // 15
      row(t, "äbcUSDT", "ſold", "1ÄBC", "1USDT", ""),                    // 16
  };
  const TradeRows r = binance_rows(table, 0);
  EXPECT_EQ(reasons(r.problems), (std::vector<std::string>{
                                     "6: cannot read the time '2024-03-01 25:00:00'",
                                     "7: 'SOLD' is neither BUY nor SELL",
                                     "8: cannot read the executed amount 'ADA'",
                                     "9: cannot read the total 'USDT'",
                                     "10: the pair says ADA/USDT but the amounts say ADAUSDT",
                                     "14: cannot read the total ''",
                                     "16: 'SOLD' is neither BUY nor SELL",
                                 }));
  ASSERT_EQ(r.rows.size(), 7u);
  EXPECT_EQ(r.rows[6].side, Side::sell);
  EXPECT_EQ(r.rows[6].base, "ÄBC");
  EXPECT_EQ(r.rows[6].quote, "USDT");
  const std::string key = "binance:" + t + "|ADAUSDT|0.5|100ADA|50USDT|0.1ADA#";
  EXPECT_EQ(r.rows[0].external_id, key + "1");
  EXPECT_EQ(r.rows[1].external_id, key + "2");
  EXPECT_EQ(r.rows[2].external_id, key + "3");
  EXPECT_EQ(r.rows[2].side, Side::sell);
  EXPECT_EQ(r.rows[2].line, 5u);
  EXPECT_EQ(r.rows[3].line, 11u);
  EXPECT_EQ(r.rows[3].base, "ADA");
  EXPECT_EQ(r.rows[3].quote, "USDT");
  EXPECT_EQ(r.rows[3].fee, "0.00000000");
  EXPECT_EQ(r.rows[3].fee_asset, std::nullopt);
  EXPECT_EQ(r.rows[4].fee, std::nullopt);
  EXPECT_EQ(r.rows[4].fee_asset, std::nullopt);
  EXPECT_EQ(r.rows[5].fee, "0.5");
  EXPECT_EQ(r.rows[5].fee_asset, std::nullopt);
  // Reading the same table again gives the same ids.
  EXPECT_EQ(binance_rows(table, 0).rows[1].external_id, r.rows[1].external_id);
}

// ---- the Binance reader straight from CSV text, against the table it would otherwise read

// What the table path gives for CSV text: the table's refusal as the one problem, else its rows.
TradeRows through_table(std::string_view bytes, int32_t offset, const ReadLimits& limits = {}) {
  try {
    return binance_rows(read_table(bytes, limits), offset);
  } catch (const TableError& e) {
    return TradeRows{{}, {ImportProblem{1, e.what()}}};
  }
}

std::string described(const TradeRows& r) {
  std::string out;
  for (const auto& t : r.rows)
    out += fmt::format("{} {} {}/{} {} {} {} {} {} {} {}\n", t.line, t.external_id.value_or("-"), t.base, t.quote,
                       t.quantity, t.price, t.gross.value_or("-"), t.fee.value_or("-"), t.fee_asset.value_or("-"),
                       t.executed_at, t.side == Side::buy ? "buy" : "sell");
  for (const auto& p : r.problems) out += fmt::format("{}: {}\n", p.line, p.reason);
  return out;
}

// Both readings of `csv` (text after any byte-order mark) give the same rows and problems, and
// the straight one answers itself exactly when `straight` says so.
void expect_same_reading(std::string_view csv, bool straight, uint64_t max_cells = 1000) {
  ReadLimits limits;
  limits.cells = max_cells;
  const TradeRows expected = through_table(csv, 90, limits);
  const auto fast = binance_csv_rows(csv, 90, max_cells);
  ASSERT_EQ(fast.has_value(), straight) << csv;
  if (fast) {
    EXPECT_TRUE(fast->rows == expected.rows && fast->problems == expected.problems)
        << csv << "\nstraight:\n" << described(*fast) << "through the table:\n" << described(expected);
  }
  // With ids that point into the text rather than hold their own, the same ids.
  const auto pointing = binance_csv_rows(csv, 90, max_cells, true);
  ASSERT_EQ(pointing.has_value(), straight) << csv;
  if (pointing) {
    EXPECT_TRUE(pointing->rows == expected.rows && pointing->problems == expected.problems)
        << csv << "\npointing:\n" << described(*pointing) << "through the table:\n" << described(expected);
  }
  // The mapped reader straight from the text, its ids held or pointing, as over the table.
  Mapping m;
  m.kind = FileKind::Trades;
  m.roles = {R::Time, R::Pair, R::Side, R::Price, R::Quantity, R::Gross, R::Fee};
  m.shapes = {ValueShape::Plain, ValueShape::Plain, ValueShape::Plain, ValueShape::Plain,
              ValueShape::NumberAndSymbol, ValueShape::NumberAndSymbol, ValueShape::NumberAndSymbol};
  m.time_format = TimeFormat::with_pattern("%Y-%m-%d %H:%M:%S");
  std::optional<TradeRows> mapped;
  bool no_record = false;
  try {
    const Table table = read_csv(csv, max_cells);
    no_record = table.empty();
    mapped = trade_rows_from_mapping(table, m);
  } catch (const TableError&) {
  }
  for (const bool point : {false, true}) {
    const auto read = trade_rows_from_csv(csv, m, max_cells, point);
    // The straight reader leaves to the table only text that is not valid as a whole, and a file
    // with no record at all, which the table's callers name.
    EXPECT_TRUE(read.has_value() || !mapped || !utf8::is_valid(csv) || no_record) << csv;
    EXPECT_FALSE(read.has_value() && no_record) << csv;
    if (read) {
      ASSERT_TRUE(mapped.has_value()) << csv;
      EXPECT_TRUE(read->rows == mapped->rows && read->problems == mapped->problems)
          << csv << "\nmapped straight:\n" << described(*read) << "through the table:\n" << described(*mapped);
    }
  }
  // And the file reader, which chooses between them, with the bytes as they come (the real cap).
  for (const std::string& bytes : {std::string(csv), "\xEF\xBB\xBF" + std::string(csv)}) {
    const TradeFile f = read_binance_bytes(bytes, "trades.csv", 90);
    const TradeRows whole = through_table(bytes, 90);
    EXPECT_TRUE(f.rows == whole.rows && f.problems == whole.problems)
        << bytes << "\nread:\n" << described(TradeRows{f.rows, f.problems}) << "through the table:\n" << described(whole);
  }
}

TEST(BinanceReader, StraightFromCsvAsThroughTheTable) {
  const std::string h = "Time,Pair,Side,Price,Executed,Amount,Fee";
  const std::string a = "2024-03-01 10:00:00,ADAUSDT,BUY,0.5,100ADA,50USDT,0.1ADA";
  const std::string b = "2024-03-01 11:00:00,BTCUSDT,sell,42000,0.5BTC,21000USDT,0";
  struct Case {
    std::string csv;
    bool straight;
    uint64_t max_cells = 1000;
  };
  const std::vector<Case> cases = {
      {h + "\n" + a + "\n" + b + "\n", true},
      {h, true},  // the header alone
      // Line ends of every kind, blank lines (not counted) and blank rows (counted) between rows.
      {h + "\r\n" + a + "\r\n\r\n" + b + "\r\n", true},
      {h + "\r" + a + "\r\r\r" + b, true},
      {"\n\r\n" + h + "\n\n" + a + "\n,,,,,,\n   \n\"\"\n" + b + "\n\n", true},
      // Quoted cells: the same text quoted or not is the same id; commas, quotes and line breaks
      // inside; text after the closing quote; a stray quote inside an unquoted cell.
      {h + "\n" + a + "\n\"2024-03-01 10:00:00\",\"ADAUSDT\",\"BUY\",\"0.5\",\"100ADA\",\"50USDT\",\"0.1ADA\"\n", true},
      {h + "\n\"2024-03-01 10:00:00\",\"ADA\"\"USDT\",BUY,\"0,5\",\"100\nADA\",\"50\r\nUSDT\",0\n" + a + "\n", true},
      {h + "\n\"2024-03-01 \"10:00:00,ADAUSDT,BUY,0.5\"x,\"1\"00ADA,50USDT,0\n", true},
      {"\"Time\",\" Pair \",Side,Price,Executed,Amount,Fee,\"Extra, column\"\n" + a + ",\"x\"\"y\"\n", true},
      {h + "\n" + a + "\n2024-03-01 10:00:00,ADAUSDT,BUY,0.5,100ADA,\"50USDT,0.1ADA\n" + b + "\n", true},  // unterminated
      // Ragged rows: short ones, long ones whose cells past the seventh alone are filled.
      {h + "\n2024-03-01 10:00:00,ADAUSDT,BUY\n" + a + ",extra,,\n,,,,,,,\"x\"\n,,,,,,, \n", true},
      // Unreadable times and sides, padded and non-ASCII cells, duplicates.
      {h + "\n2024-03-01 25:00:00,ADAUSDT,BUY,1,1ADA,1USDT,0\n2024-3-1 10:00:00,ADAUSDT,BUY,1,1ADA,1USDT,0\n" +
           " 2024-03-01 10:00:00 ,\u00A0ADAUSDT\u00A0, buy ,0.5,100ADA,50USDT,0.1ADA\n" + a + "\n" + a + "\n" +
           "2024-03-01 10:00:00,äbcUSDT,ſell,1,1Äbc,1usdt,0.1äbc\n2024-03-01 10:00:00,ADAUSDT,ＢＵＹ,1,1ADA,1USDT,0\n",
       true},
      {h + "\n" + a + "\n" + "\"2024-03-01 10:00:00\n\",ADAUSDT,\"BUY\",0.5,100ADA,50USDT,0.1ADA\n", true},
      // The table answers: nothing there, another header, text it refuses, too many cells.
      {"", false},
      {"\r\n\n\r", false},
      {"Date(UTC)," + h.substr(5) + "\n" + a + "\n", false},
      {h + "\n" + a + "\n2024-03-01 10:00:00,AD\xC3USDT,BUY,0.5,100ADA,50USDT,0\n", false},
      {h + "\n" + a + "\n\"\xC3\"\xA9,x\n", false},  // each field valid, the text as a whole not
      {h + "\n" + a + "\n" + b + "\n", false, 20},
      {h + "\n" + a + "\n" + b + "\n", true, 21},
      {h + "\n" + a + "\n\n\n", true, 14},
  };
  for (const auto& c : cases) expect_same_reading(c.csv, c.straight, c.max_cells);
}

TEST(BinanceReader, StraightFromRandomCsvAsThroughTheTable) {
  // Rows of Binance's shape from small pools (so that ids repeat), cells quoted at random, line
  // ends of every kind, rows too short or too long, now and then a broken quote.
  const std::vector<std::vector<std::string>> pools = {
      {"2024-03-01 10:00:00", "2024-03-01 10:00:01", " 2024-12-31 23:59:59", "2024-02-30 10:00:00", "", "x"},
      {"ADAUSDT", "adausdt", "", "ADA/USDT", "ÄDAUSDT", "BTCUSDT"},
      {"BUY", "sell", "Buy ", "nope", "", "ſell"},
      {"0.5", "42000", "", "1,5", "1e3"},
      {"100ADA", "1 ada", "ADA", "0.5BTC", "1ÄDA", "\"1\"ADA", ""},
      {"50USDT", "50 usdt", "USDT", "-1USDT", "2BTC", ""},
      {"0.1ADA", "0", "0.000BNB", "", "xyz", "0.5"},
  };
  const std::vector<std::string> ends = {"\n", "\r\n", "\r", "\n\n", "\r\n\r\n"};
  std::mt19937 rng(20241217);
  const auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  for (int file = 0; file < 1500; ++file) {
    std::string csv = pick(8) == 0 ? "\n" : "";
    csv += pick(6) == 0 ? "\"Time\", Pair ,Side,Price,Executed,Amount,Fee,More" : "Time,Pair,Side,Price,Executed,Amount,Fee";
    const size_t rows = pick(12);
    for (size_t r = 0; r < rows; ++r) {
      csv += ends[pick(ends.size())];
      const size_t cells = pick(5) == 0 ? 1 + pick(9) : 7;
      for (size_t k = 0; k < cells; ++k) {
        if (k) csv += ',';
        const std::string cell = k < pools.size() ? pools[k][pick(pools[k].size())] : std::string(pick(2), 'z');
        const size_t how = pick(10);
        if (how == 0) {
          std::string quoted = "\"";
          for (char ch : cell) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
          csv += quoted + "\"";
        } else if (how == 1) {
          csv += "\"" + cell + "\nx\"";
        } else {
          csv += cell.find_first_of(",\"\r\n") == std::string::npos || pick(20) == 0 ? cell : "q";
        }
      }
    }
    if (pick(30) == 0) csv += ",\"unterminated, \n quote";
    if (pick(2) == 0) csv += ends[pick(ends.size())];
    expect_same_reading(csv, true);
    if (HasFailure()) break;
  }
}

TEST(RowTexts, HoldTheirTextThroughCopiesAndMoves) {
  // Either side of the longest text held in place, and none at all.
  for (const std::string& text : std::vector<std::string>{"", "ADA", std::string(15, 'x'), std::string(16, 'y'), std::string(300, 'z')}) {
    RowText t(text);
    OptionalRowText o(text);
    RowId id(text);
    const RowText t2 = t;
    const OptionalRowText o2 = o;
    RowText t3 = std::move(t);
    OptionalRowText o3 = std::move(o);
    RowId id2;
    id2 = id;
    EXPECT_TRUE(t2 == text && t3 == text && o2 == text && o3 == text && id2 == text && id == text) << text;
    t3 = t3.view().substr(std::min<size_t>(1, text.size()));  // from its own bytes
    EXPECT_EQ(t3.view(), text.substr(std::min<size_t>(1, text.size())));
    o3 = std::nullopt;
    EXPECT_FALSE(o3.has_value());
    EXPECT_EQ(o3, std::nullopt);
  }
  EXPECT_FALSE(OptionalRowText().has_value());
  EXPECT_TRUE(RowText().empty());
  // An id of cells is made only when asked for, and as LateIds joins them.
  const std::string cells = "2024-03-01 10:00:00,ADAUSDT,BUY,0.5,100ADA,50USDT";
  RowId b;
  b.point(RowId::Cells::binance, cells, 3);
  EXPECT_EQ(b, "binance:2024-03-01 10:00:00|ADAUSDT|0.5|100ADA|50USDT|#3");
  const std::string seven = cells + ",0.1ADA";
  RowId c;
  c.point(RowId::Cells::every, seven, 1);
  EXPECT_EQ(c, "csv:2024-03-01 10:00:00|ADAUSDT|BUY|0.5|100ADA|50USDT|0.1ADA#1");
  EXPECT_TRUE(RowId::fits_number((1u << 24) - 1));
  EXPECT_FALSE(RowId::fits_number(1u << 24));
}

TEST(SplitAmount, NumberThenSymbol) {
  EXPECT_EQ(split_amount("69.5ADA")->number, "69.5");
  EXPECT_EQ(split_amount("69.5ADA")->symbol, "ADA");
  EXPECT_EQ(split_amount(" 0.5 usdt ")->symbol, "USDT");
  EXPECT_EQ(split_amount("-1.5")->symbol, "");
  EXPECT_FALSE(split_amount("ADA"));
  EXPECT_FALSE(split_amount(""));
}

// ---- mapped rows

Mapping trade_mapping(std::vector<R> roles, std::vector<ValueShape> shapes = {}) {
  Mapping m;
  m.kind = FileKind::Trades;
  m.roles = std::move(roles);
  m.shapes = std::move(shapes);
  m.time_format = TimeFormat::with_pattern("%Y-%m-%d %H:%M:%S");
  return m;
}

TEST(OccurrenceCounter, CountsEachTextThroughGrowth) {
  // Started small, so the table grows many times; texts that are prefixes of each other, empty.
  OccurrenceCounter seen;
  std::vector<std::string> texts{"", "a", "a|", "a||"};
  for (int i = 0; i < 3000; ++i) texts.push_back("t" + std::to_string(i));
  for (uint64_t round = 1; round <= 3; ++round)
    for (const auto& t : texts) ASSERT_EQ(seen.count(t), round) << t;
  OccurrenceCounter ids(2);
  const std::vector<std::string_view> a{"x", "y|z"}, b{"x|y", "z"};
  EXPECT_EQ(numbered_id("p:", a, ids), "p:x|y|z#1");
  // The same joined text is the same id, whatever the cells were.
  EXPECT_EQ(numbered_id("p:", b, ids), "p:x|y|z#2");
  // Empty views that point nowhere (a missing cell, no prefix) join as nothing; found by fuzzing.
  const std::vector<std::string_view> empty_cells{std::string_view{}, "a", std::string_view{}};
  EXPECT_EQ(numbered_id(std::string_view{}, empty_cells, ids), "|a|#1");
  EXPECT_EQ(numbered_id(std::string_view{}, empty_cells, ids), "|a|#2");
}

TEST(OccurrenceCounter, NumbersIdsLateInRowOrder) {
  // The ids live in growing rows (short ones inside the strings themselves, so they move); the
  // counter finds them by index only, numbered or still waiting. "x#1" is a prefix of no text's id
  // but looks like one.
  std::vector<TradeRow> rows;
  LateIds ids("p:", 0);
  std::vector<std::string> texts{"", "x", "x#1", "x|"};
  for (int i = 0; i < 3000; ++i) texts.push_back("t" + std::to_string(i));
  std::vector<std::string> expected;
  for (int round = 1; round <= 3; ++round)
    for (const auto& t : texts) {
      const std::array<std::string_view, 1> cells{t};
      rows.emplace_back();
      ids.add(rows, rows.size() - 1, cells);
      expected.push_back("p:" + t + "#" + std::to_string(round));
    }
  // Fewer rows than the lag are numbered at the finish alone.
  for (const std::string t : {"x", "y", "x"}) {
    const std::array<std::string_view, 1> cells{t};
    rows.emplace_back();
    ids.add(rows, rows.size() - 1, cells);
  }
  expected.insert(expected.end(), {"p:x#4", "p:y#1", "p:x#5"});
  ids.finish(rows);
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i].external_id, expected[i]) << i;
}

TEST(ColumnReaders, FindSplitAndRead) {
  Mapping m = trade_mapping({R::Ignore, R::Quantity, R::Quantity, R::Fee, R::Time},
                            {ValueShape::Plain, ValueShape::NumberAndSymbol, ValueShape::Plain, ValueShape::Plain});
  const TableRow row{"x", " 69.5ADA ", "7BTC", "0.1 bnb"};
  EXPECT_EQ(cell_for_role(row, m, R::Quantity), "69.5ADA");  // the first column from the left
  EXPECT_EQ(cell_for_role(row, m, R::Time), "");             // past the end of a short row
  EXPECT_EQ(cell_for_role(row, m, R::Pair), "");             // no such column
  const RoleText q = text_for_role(row, m, R::Quantity);
  EXPECT_EQ(q.number, "69.5");
  EXPECT_EQ(q.symbol, "ADA");
  const RoleText fee = text_for_role(row, m, R::Fee);  // Plain: the whole text
  EXPECT_EQ(fee.number, "0.1 bnb");
  EXPECT_EQ(fee.symbol, std::nullopt);
  // The amount reader splits whatever the shape says.
  const RoleAmount a = amount_for_role(row, m, R::Fee);
  EXPECT_EQ(a.amount->to_string(), "0.1");
  EXPECT_EQ(a.symbol, "BNB");
  EXPECT_EQ(amount_for_role({"", "12.50"}, m, R::Quantity).amount->to_string(), "12.5");
  EXPECT_FALSE(amount_for_role({"", ""}, m, R::Quantity).amount);
  EXPECT_FALSE(amount_for_role({"", "BTC"}, m, R::Quantity).symbol);
  const RoleAmount bad = amount_for_role({"", "1.2.3ETH"}, m, R::Quantity);
  EXPECT_FALSE(bad.amount);
  EXPECT_EQ(bad.symbol, "ETH");
}

TEST(ColumnReaders, Times) {
  Mapping m = trade_mapping({R::Time});
  m.offset_minutes = 60;
  struct Case {
    TimeFormat format;
    std::string cell;
    std::optional<int64_t> ms;
  };
  const std::vector<Case> cases = {
      {TimeFormat::epoch_seconds(), "1709287200", 1'709'287'200'000},  // the offset is not applied
      {TimeFormat::epoch_seconds(), "+1709287200", 1'709'287'200'000},
      {TimeFormat::epoch_seconds(), "-5", -5000},
      {TimeFormat::epoch_seconds(), "1709287200.5", std::nullopt},
      {TimeFormat::epoch_seconds(), "-", std::nullopt},
      {TimeFormat::epoch_seconds(), "9223372036854776", std::nullopt},  // × 1000 overflows
      {TimeFormat::epoch_millis(), "1709287200123", 1'709'287'200'123},
      {TimeFormat::epoch_millis(), "9223372036854775808", std::nullopt},
      {TimeFormat::with_pattern("%d/%m/%Y"), "05/03/2024", k20240301 + 4 * 24 * kHour - kHour},  // 2024-03-04 23:00 UTC
      {TimeFormat::with_pattern("%Y-%m-%d %H:%M:%S%.f"), "2024-03-01 10:00:00.750", k20240301 + 9 * kHour},
      {TimeFormat::with_pattern("%Y-%m-%d"), "", std::nullopt},
  };
  for (const auto& c : cases) {
    m.time_format = c.format;
    EXPECT_EQ(time_for_role({c.cell}, m, R::Time), c.ms) << c.cell;
  }
}

TEST(MappedTradeRows, AssetsSidesFeesAndIds) {
  const Mapping m = trade_mapping({R::Time, R::Pair, R::Side, R::Price, R::Quantity, R::Gross, R::Fee, R::FeeAsset, R::Base},
                                  {ValueShape::Plain, ValueShape::Plain, ValueShape::Plain, ValueShape::Plain,
                                   ValueShape::NumberAndSymbol, ValueShape::NumberAndSymbol, ValueShape::NumberAndSymbol});
  const std::string t = "2024-03-01 10:00:00";
  const Table table = {
      {"Time", "Pair", "Side", "Price", "Qty", "Total", "Fee", "Fee coin", "Base"},
      {t, "", "Bought", "0.5", "69.5ADA", "34.75USDT", "0.1BNB", "", ""},        // 2: symbols from the amounts
      {t, "ada/usdt", "SOLD", "0.5", "10", "5", "0.000", "BNB", ""},            // 3: zero fee names no coin
      {t, "ADA-USDT", "Long", "0.5", "10", "", "", "", "eth"},                   // 4: a Base column wins
      {t, "ADA_USDT", "s", "0.5", "10", "5", "0.1", "bnb", ""},                 // 5
      {t, "ADA:USDT", "buy", "0.5", "10", "5", "0.1", "", ""},                  // 6: a plain fee without a coin
      {t, "ADAUSDT", "buy", "0.5", "10", "5", "", "", ""},                      // 7
      {t, "ADA/USDT", "close", "0.5", "10", "5", "", "", ""},                   // 8
      {t, "ADA/USDT", "", "0.5", "10", "5", "", "", ""},                        // 9
      {"bad", "ADA/USDT", "bad", "0.5", "10", "5", "", "", ""},                 // 10: only the time
      {"", "", "", "", "", "", "", "", ""},                                     // 11: blank
      {t, "ADA/USDT", "buy", "0.5", "10", "5", "", "", ""},                     // 12: #1
      {t, "ADA/USDT", "buy", "0.5", "10", "5", "", "", ""},                     // 13: #2
  };
  const TradeRows r = trade_rows_from_mapping(table, m);
  EXPECT_EQ(reasons(r.problems), (std::vector<std::string>{
                                     "7: cannot tell which assets 'ADAUSDT' means; name the base and quote columns",
                                     "8: 'close' is not a buy or a sell",
                                     "9: '' is not a buy or a sell",
                                     "10: cannot read the time 'bad'",
                                 }));
  ASSERT_EQ(r.rows.size(), 7u);
  const auto& a = r.rows[0];
  EXPECT_EQ((std::vector<std::string_view>{a.base, a.quote, a.quantity, *a.gross, *a.fee, *a.fee_asset}),
            (std::vector<std::string_view>{"ADA", "USDT", "69.5", "34.75", "0.1", "BNB"}));
  EXPECT_EQ(a.side, Side::buy);
  EXPECT_EQ(a.executed_at, k20240301 + 10 * kHour);
  EXPECT_EQ(a.external_id, "csv:" + t + "||Bought|0.5|69.5ADA|34.75USDT|0.1BNB||#1");
  EXPECT_EQ(r.rows[1].side, Side::sell);
  EXPECT_EQ(r.rows[1].base, "ADA");
  EXPECT_EQ(r.rows[1].fee, "0.000");
  EXPECT_EQ(r.rows[1].fee_asset, std::nullopt);
  EXPECT_EQ(r.rows[2].base, "ETH");
  EXPECT_EQ(r.rows[2].quote, "USDT");
  EXPECT_EQ(r.rows[2].gross, std::nullopt);
  EXPECT_EQ(r.rows[2].fee, std::nullopt);
  EXPECT_EQ(r.rows[3].fee_asset, "BNB");
  EXPECT_EQ(r.rows[3].side, Side::sell);
  EXPECT_EQ(r.rows[4].fee, "0.1");
  EXPECT_EQ(r.rows[4].fee_asset, std::nullopt);
  EXPECT_EQ(r.rows[5].line, 12u);
  EXPECT_TRUE(r.rows[5].external_id->ends_with("#1"));
  EXPECT_TRUE(r.rows[6].external_id->ends_with("#2"));
  // The same file read again gives the same rows.
  EXPECT_EQ(trade_rows_from_mapping(table, m).rows, r.rows);

  // A Plain quantity column keeps the glued text and gives no base; an id column is taken as it is.
  const Mapping plain = trade_mapping({R::Time, R::Side, R::Quantity, R::Quote, R::ExternalId});
  const TradeRows p = trade_rows_from_mapping({{"h"}, {t, "buy", "69.5ADA", "USDT", " T-1 "}}, plain);
  EXPECT_EQ(reasons(p.problems), std::vector<std::string>{"2: cannot tell which assets '' means; name the base and quote columns"});
  const Mapping with_base = trade_mapping({R::Time, R::Side, R::Quantity, R::Quote, R::ExternalId, R::Base});
  const TradeRows b = trade_rows_from_mapping({{"h"}, {t, "buy", "69.5ADA", "USDT", " T-1 ", "ada"}}, with_base);
  ASSERT_EQ(b.rows.size(), 1u);
  EXPECT_EQ(b.rows[0].quantity, "69.5ADA");
  EXPECT_EQ(b.rows[0].external_id, "T-1");
}

TEST(MappedTradeRows, IdsCountedInRowOrderAcrossRefusedRows) {
  // Rows repeat at distances from 1 to 20 with refused rows among them; each id's number is how
  // often its text has come by among the kept rows up to it.
  const Mapping m = trade_mapping({R::Time, R::Side, R::Base, R::Quote, R::Quantity, R::Price});
  Table table{{"Time", "Side", "Base", "Quote", "Qty", "Price"}};
  std::vector<std::string> expected;
  std::map<std::string, int> seen;
  std::mt19937 random(7);
  for (int i = 0; i < 400; ++i) {
    const int k = static_cast<int>(random() % 21);
    const std::string qty = std::to_string(i - k);
    const bool refused = random() % 5 == 0;
    table.push_back({"2024-03-01 10:00:00", refused ? "hold" : "buy", "ADA", "USDT", qty, "1"});
    if (refused) continue;
    const std::string text = "2024-03-01 10:00:00|buy|ADA|USDT|" + qty + "|1";
    expected.push_back("csv:" + text + "#" + std::to_string(++seen[text]));
  }
  const TradeRows r = trade_rows_from_mapping(table, m);
  ASSERT_EQ(r.rows.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(r.rows[i].external_id, expected[i]) << i;
  // The same read straight from the text, the ids pointing into it and counted against earlier
  // ones that point too.
  std::string csv;
  for (const TableRow& row : table) csv += fmt::format("{}\n", fmt::join(row, ","));
  const auto straight = trade_rows_from_csv(csv, m, 100'000, true);
  ASSERT_TRUE(straight.has_value());
  EXPECT_TRUE(straight->rows == r.rows && straight->problems == r.problems);
  // A mapping with neither a time nor a side column: every row is a problem, read either way.
  const Mapping bare = trade_mapping({R::Base, R::Quote});
  const auto none = trade_rows_from_csv(csv, bare, 100'000, true);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->rows.empty());
  EXPECT_EQ(none->problems, trade_rows_from_mapping(table, bare).problems);

  // A side word that is not ASCII is lowered in full, in the problem too.
  const TradeRows odd = trade_rows_from_mapping({{"h"}, {"2024-03-01 10:00:00", "SÖLD", "ADA", "USDT", "1", "1"},
                                                 {"2024-03-01 10:00:00", "ＢＵＹ", "ADA", "USDT", "1", "1"},
                                                 {"2024-03-01 10:00:00", "BOUGHT-BACK", "ADA", "USDT", "1", "1"}},
                                                m);
  EXPECT_TRUE(odd.rows.empty());
  EXPECT_EQ(reasons(odd.problems), (std::vector<std::string>{"2: 'söld' is not a buy or a sell",
                                                             "3: 'ｂｕｙ' is not a buy or a sell",
                                                             "4: 'bought-back' is not a buy or a sell"}));
}

// ---- asset lookup

struct ImportAssets : trevla::testing::JournalFixture {};

TEST_F(ImportAssets, FindsCreatesAndRefuses) {
  const int64_t ada = make_asset("ADA");
  const int64_t old = make_asset("OLD");
  ok("archive_asset", {{"id", old}, {"archived", true}});
  EXPECT_TRUE(known_symbols(db()).contains("OLD"));

  auto g = db().lock();
  sqlite3* h = g.handle();
  AssetIdsBySymbol ids = asset_ids_by_symbol(h);
  std::vector<std::string> created;
  {
    sql::Transaction tx(h);
    EXPECT_EQ(asset_for_import(ids, false, h, created, " ada "), ada);
    EXPECT_EQ(asset_for_import(ids, false, h, created, "old"), old);  // archived counts as known
    try {
      asset_for_import(ids, false, h, created, " dot ");
      ADD_FAILURE() << "created without leave";
    } catch (const ApiError& e) {
      EXPECT_EQ(e.message(), "validation error: DOT is not an asset yet; agree to the new ones or add it first");
    }
    const int64_t dot = asset_for_import(ids, true, h, created, " dot ");
    EXPECT_EQ(asset_for_import(ids, true, h, created, "DOT"), dot);  // a later row reuses it
    EXPECT_EQ(created, std::vector<std::string>{"DOT"});
    tx.commit();
  }
  EXPECT_EQ(sql::query_text(h, "SELECT symbol || '/' || name || '/' || kind || '/' || is_stablecoin FROM assets WHERE symbol = 'DOT'"),
            "DOT/DOT/CRYPTO/0");
}

}  // namespace
