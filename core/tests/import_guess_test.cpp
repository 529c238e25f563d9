// The mapping guesser and the strict time reader it and the mapped readers share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/import/time_pattern.h"
#include "services/mapper.h"

using namespace trevla;
using R = ColumnRole;
using S = ValueShape;

namespace {

// One day in milliseconds, 24 * 3'600'000, the unit of every expected time in the TimePattern
// test. It steps from the 5 January base to 29 February: 26 days to the end of January plus 29
// makes 55.
constexpr int64_t kDay = 86'400'000;
// 2024-01-05 00:00:00 UTC in ms.
constexpr int64_t k20240105 = 1'704'412'800'000;

// Table-driven: each row gives a text, a pattern and the expected reading. The texts carry no
// zone, and the expected values take them as UTC; a local offset has to be applied by the caller.
TEST(TimePattern, StrictReading) {
  // An empty ms means the text must be refused. No number could stand for that, since times before
  // 1970 are valid and negative: one second before the epoch is -1000.
  struct Case {
    std::string text, pattern;
    std::optional<int64_t> ms;
  };
  const std::vector<Case> cases = {
      {"2024-01-05 10:00:00", "%Y-%m-%d %H:%M:%S", k20240105 + 10 * 3'600'000},
      {"2024-1-5 9:0:7", "%Y-%m-%d %H:%M:%S", k20240105 + 9 * 3'600'000 + 7'000},  // one digit up to the width
      {"2024-01-05T10:00:00", "%Y-%m-%dT%H:%M:%S", k20240105 + 10 * 3'600'000},
      {"2024-01-05", "%Y-%m-%d", k20240105},                  // a date alone is midnight
      {"05/01/2024", "%d/%m/%Y", k20240105},
      {"2024-01-05 10:00:00.750", "%Y-%m-%d %H:%M:%S%.f", k20240105 + 10 * 3'600'000},  // fractions dropped
      {"2024-01-05 10:00:00", "%Y-%m-%d %H:%M:%S%.f", k20240105 + 10 * 3'600'000},
      {"2024-01-05 10:00:00.123", "%Y-%m-%d %H:%M:%S%.3f", k20240105 + 10 * 3'600'000},
      {"Jan 5 2024", "%b %d %Y", k20240105},
      {"5 JANUARY 2024", "%d %B %Y", k20240105},
      {"2024-01-05 12:30 am", "%Y-%m-%d %I:%M %p", k20240105 + 30 * 60'000},
      {"2024-01-05 12:30 PM", "%Y-%m-%d %I:%M %p", k20240105 + 12 * 3'600'000 + 30 * 60'000},
      {"20240105", "%Y%m%d", k20240105},
      {"2024-02-29", "%Y-%m-%d", k20240105 + 55 * kDay},
      {"1970-01-01 00:00:00", "%F %T", 0},
      {"1969-12-31 23:59:59", "%F %T", -1000},
      // The common layout, its edges and its near misses.
      {"2000-02-29 23:59:59", "%Y-%m-%d %H:%M:%S", 951'868'799'000},
      {"0000-03-01 00:00:00", "%Y-%m-%d %H:%M:%S", -62'162'035'200'000},
      {"2024-01-05\t10:00:00", "%Y-%m-%d %H:%M:%S", k20240105 + 10 * 3'600'000},
      {"2024-01-05  10:00:0", "%Y-%m-%d %H:%M:%S", k20240105 + 10 * 3'600'000},
      {"2023-02-29 10:00:00", "%Y-%m-%d %H:%M:%S", std::nullopt},
      {"2024-04-31 00:00:00", "%Y-%m-%d %H:%M:%S", std::nullopt},
      {"2024-13-01 00:00:00", "%Y-%m-%d %H:%M:%S", std::nullopt},
      {"2024-01-00 00:00:00", "%Y-%m-%d %H:%M:%S", std::nullopt},
      {"2024-01-05 10:00:6x", "%Y-%m-%d %H:%M:%S", std::nullopt},
      {"2024/01/05 10:00:00", "%Y-%m-%d %H:%M:%S", std::nullopt},
      // Refused: ranges, widths, leftovers, missing parts.
      {"2023-02-29", "%Y-%m-%d", std::nullopt},
      {"2024-04-31", "%Y-%m-%d", std::nullopt},
      {"2024-13-01", "%Y-%m-%d", std::nullopt},
      {"2024-00-10", "%Y-%m-%d", std::nullopt},
      {"2024-01-05 24:00:00", "%Y-%m-%d %H:%M:%S", std::nullopt},
      {"2024-01-05 10:60:00", "%Y-%m-%d %H:%M:%S", std::nullopt},
      {"2024-01-05 10:00:60", "%Y-%m-%d %H:%M:%S", std::nullopt},
      {"2024-001-05", "%Y-%m-%d", std::nullopt},
      {"2024-01-05 10:00:00x", "%Y-%m-%d %H:%M:%S", std::nullopt},
      {"2024-01-05", "%Y-%m-%d %H:%M:%S", std::nullopt},
      {"10:00:00", "%H:%M:%S", std::nullopt},
      {"", "%Y-%m-%d", std::nullopt},
      {"2024-01-05 10:00:00.5", "%Y-%m-%d %H:%M:%S", std::nullopt},
      {"2024-01-05 12:30", "%Y-%m-%d %I:%M", std::nullopt},
      {"+2024-01-05", "%Y-%m-%d", std::nullopt},
      {"2024-01-05", "%Y-%m-%d %Q", std::nullopt},
  };
  // Comparing optionals checks refusal and value in one step: a refused text equals only nullopt,
  // never 0, which is the valid reading of the epoch itself.
  for (const auto& c : cases) EXPECT_EQ(parse_pattern_time(c.text, c.pattern), c.ms) << c.text << " by " << c.pattern;
}

// Builds the shape guess_mapping expects, with the header as row 0 and the data after it. Both
// arguments are taken by value, so their strings can be moved out without touching the shared
// constants.
Table with_header(std::vector<std::string> header, std::vector<TableRow> rows) {
  // The braces make the whole header a single row. Data row n, counted from 0, therefore sits at
  // index n + 1, which matters where a test edits a cell afterwards.
  Table t{std::move(header)};
  for (auto& r : rows) t.push_back(std::move(r));
  return t;
}

// Drops the values of the notes and keeps their codes in order, for tests where the order and
// number of notes matter but not the headers they name.
std::vector<std::string> codes(const Sniffed& s) {
  std::vector<std::string> out;
  for (const auto& n : s.notes) out.push_back(n.code);
  return out;
}

// The header list that is recognised by name. The tests below copy it before changing a cell, so
// each variant differs from it in one known place.
const std::vector<std::string> kBinanceHeader{"Time", "Pair", "Side", "Price", "Executed", "Amount", "Fee"};
// Executed, Amount and Fee have the symbol glued to the number, which is what makes their shape
// NumberAndSymbol. Price is a bare number and stays Plain.
const TableRow kBinanceRow{"2024-01-05 10:00:00", "BTCUSDT", "BUY", "42000", "0.5BTC", "21000USDT", "0.0005BNB"};

TEST(MappingGuess, BinanceExport) {
  // The offset of 480 minutes, eight hours ahead of UTC, is handed in by the caller and must come
  // back unchanged in the guess. It is not derived from the time cells.
  const Sniffed s = guess_mapping(with_header(kBinanceHeader, {kBinanceRow}), 480);
  EXPECT_EQ(s.recognised, "Binance spot trade history");
  EXPECT_EQ(s.headers, kBinanceHeader);
  // The samples hold data rows only; the header is returned separately in headers.
  EXPECT_EQ(s.samples, (std::vector<TableRow>{kBinanceRow}));
  EXPECT_EQ(s.guess.kind, FileKind::Trades);
  EXPECT_EQ(s.guess.roles, (std::vector<R>{R::Time, R::Pair, R::Side, R::Price, R::Quantity, R::Gross, R::Fee}));
  EXPECT_EQ(s.guess.shapes, (std::vector<S>{S::Plain, S::Plain, S::Plain, S::Plain, S::NumberAndSymbol,
                                            S::NumberAndSymbol, S::NumberAndSymbol}));
  EXPECT_EQ(s.guess.time_format, TimeFormat::with_pattern("%Y-%m-%d %H:%M:%S"));
  EXPECT_EQ(s.guess.offset_minutes, 480);
  EXPECT_TRUE(s.notes.empty());

  // An eighth column, or Date(UTC) for Time: not recognised, guessed all the same.
  auto eight = kBinanceHeader;
  eight.push_back("Note");
  auto row8 = kBinanceRow;
  row8.push_back("x");
  const Sniffed s8 = guess_mapping(with_header(eight, {row8}), 0);
  EXPECT_EQ(s8.recognised, std::nullopt);
  // Only the first seven roles are compared, because the added eighth column has no counterpart in
  // the recognised file.
  EXPECT_EQ(std::vector<R>(s8.guess.roles.begin(), s8.guess.roles.begin() + 7), s.guess.roles);
  auto dated = kBinanceHeader;
  // The vocabulary still reads this header as Time, so the roles stay equal, but the header list
  // no longer matches and the name is lost.
  dated[0] = "Date(UTC)";
  const Sniffed sd = guess_mapping(with_header(dated, {kBinanceRow}), 0);
  EXPECT_EQ(sd.recognised, std::nullopt);
  EXPECT_EQ(sd.guess.roles, s.guess.roles);

  // A header row alone: no samples, every shape plain, the default pattern and no note.
  const Sniffed bare = guess_mapping(with_header(kBinanceHeader, {}), 0);
  // Recognition and roles need the header alone, while shapes, samples and the time format come
  // from the cells, so with no rows these fall back to their defaults.
  EXPECT_TRUE(bare.samples.empty());
  EXPECT_EQ(bare.guess.shapes, std::vector<S>(7, S::Plain));
  EXPECT_EQ(bare.guess.time_format, TimeFormat::with_pattern("%Y-%m-%d %H:%M:%S"));
  EXPECT_TRUE(bare.notes.empty());
  EXPECT_EQ(bare.recognised, "Binance spot trade history");
  // The other trade columns are all there, so the lack of a time column is the one thing to
  // report, even with no rows to look at.
  EXPECT_EQ(codes(guess_mapping(Table{{"Pair", "Side", "Price", "Quantity"}}, 0)), (std::vector<std::string>{"noDateColumn"}));
}

// Checks one header at a time, without rows, so these are the roles before guess_mapping weighs
// the cells and the neighbouring columns.
TEST(MappingGuess, HeaderVocabulary) {
  // A header can hold several words, and the more specific reading must win: "Fee Coin" is
  // FeeAsset, neither Fee nor Asset, "Closing Time" is ClosedAt, not Time, and "Spend Amount" is
  // Paid while "Amount" alone is Gross. Text in other scripts matches nothing here, so "Цена" is
  // ignored, yet a known word beside it still counts.
  const std::vector<std::pair<std::string, R>> cases = {
      {"Date(UTC)", R::Time},        {"User ID", R::Ignore},         {"Total Fee", R::Fee},
      {"Amount", R::Gross},          {"Amount Paid", R::ExternalId},  // "amountpaid" holds "id"
      {"Fee Coin", R::FeeAsset},     {"Order No.", R::ExternalId},    {"Closing Time", R::ClosedAt},
      {"Avg Close Price", R::ExitPrice}, {"Realized PnL", R::RealizedPnl}, {"Margin Type", R::MarginMode},
      {"Fund Flow Type", R::FlowType}, {"Fiat Currency", R::PaidAsset}, {"Base Asset", R::Base},
      {"quote", R::Quote},           {"Coin", R::Asset},              {"Status", R::Status},
      {"Spend Amount", R::Paid},     {"Instrument", R::Pair},         {"Direction", R::Side},
      {"Avg. Price", R::Price},      {"Filled", R::Quantity},         {"Receive", R::Quantity},
      {"Commission", R::Fee},        {"Proceeds", R::Gross},          {"", R::Ignore},
      {"  ", R::Ignore},             {"№", R::Ignore},                {"Время/Time", R::Time},
      {"Цена", R::Ignore},           {"日期 Date", R::Time},          {"Whatever", R::Ignore},
  };
  for (const auto& [header, role] : cases) EXPECT_EQ(role_for_header(header), role) << header;
}

// In "Price Of The Fill In The Quote Asset's Terms" the word for Quote wins although Price stands
// first, and in the last case "coin" wins over a Price ahead of it. Reordering the vocabulary can
// therefore change roles without any word being added or removed.
TEST(MappingGuess, LongHeadersFindTheirWords) {
  // Headers with more letters than any word: capitals and marks read as in short ones, the
  // earliest vocabulary entry wins wherever its word stands, and a cell of megabytes still counts.
  const std::vector<std::pair<std::string, R>> cases = {
      {"Trading Fee Asset (as Charged by the Exchange)", R::FeeAsset},
      {"Execution Ti-me Of The Order As Recorded Locally", R::Time},
      {"Price Of The Fill In The Quote Asset's Terms", R::Quote},
      {"Время исполнения сделки на бирже, Time", R::Time},
      {"Number Of Units Bought In This Fill", R::Ignore},
      {"Xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", R::Ignore},
      {std::string(1'000'000, 'a') + "-Fee", R::Fee},
      {std::string(1'000'000, 'B') + " Price " + std::string(1'000, '.') + "coin", R::Asset},
  };
  // The label is cut to 60 bytes because two of the headers run to a million letters and would
  // flood a failure message.
  for (const auto& [header, role] : cases) EXPECT_EQ(role_for_header(header), role) << header.substr(0, 60);
}

TEST(MappingGuess, TimeFormats) {
  // Wraps the values in a table with a coin and an amount but no pair, side or price. That makes
  // it a movement file, which is why "movementFile" closes every expected note list below.
  const auto guess_times = [](std::vector<std::string> values) {
    Table t{{"Date", "Coin", "Amount"}};
    for (auto& v : values) t.push_back({v, "ADA", "1"});
    return guess_mapping(t, 0);
  };
  // This is also the fallback when no format fits, so the format alone can't show a failed guess;
  // the "unknownDateFormat" note does.
  const auto pattern = TimeFormat::with_pattern("%Y-%m-%d %H:%M:%S");
  struct Case {
    std::vector<std::string> values;
    TimeFormat format;
    std::vector<std::string> notes;
  };
  // The whole column decides. 05/01 and 06/01 fit both orders, so day first is taken with a note;
  // adding 25/01 settles it, as 25 is no month, and the note goes. Beside a ten-digit value, a
  // thirteen-digit one no longer makes the column milliseconds. The serial 45292, taken as
  // seconds, would be 12:34:52 on 1 January 1970, and it spoils the column even next to a real
  // Unix time. Blank cells are no evidence, so a blank column gets the default without
  // "unknownDateFormat".
  const std::vector<Case> cases = {
      {{"1709287200", "1709290800"}, TimeFormat::epoch_seconds(), {"movementFile"}},
      {{"1709287200000", "1709290800000"}, TimeFormat::epoch_millis(), {"movementFile"}},
      {{"1709287200000", "1709290800"}, TimeFormat::epoch_seconds(), {"movementFile"}},
      {{"1709287200.5"}, pattern, {"unknownDateFormat", "movementFile"}},
      // Workbook date serials are no Unix times: never January 1970.
      {{"45292", "45293"}, pattern, {"unknownDateFormat", "movementFile"}},
      {{"45292", "1709287200"}, pattern, {"unknownDateFormat", "movementFile"}},
      {{"05/01/2024 10:00:00", "06/01/2024 11:00:00"}, TimeFormat::with_pattern("%d/%m/%Y %H:%M:%S"),
       {"ambiguousDate", "movementFile"}},
      {{"05/01/2024 10:00:00", "06/01/2024 11:00:00", "25/01/2024 09:00:00"},
       TimeFormat::with_pattern("%d/%m/%Y %H:%M:%S"), {"movementFile"}},
      {{"01/25/2024 09:00:00"}, TimeFormat::with_pattern("%m/%d/%Y %H:%M:%S"), {"movementFile"}},
      {{"2024-01-05 10:00", " 2024-01-06 11:30 "}, TimeFormat::with_pattern("%Y-%m-%d %H:%M"), {"movementFile"}},
      {{"2024-01-05", ""}, TimeFormat::with_pattern("%Y-%m-%d"), {"movementFile"}},
      {{"2024/01/05 10:00:00"}, TimeFormat::with_pattern("%Y/%m/%d %H:%M:%S"), {"movementFile"}},
      {{"2024-01-05T10:00:00"}, TimeFormat::with_pattern("%Y-%m-%dT%H:%M:%S"), {"movementFile"}},
      {{"yesterday"}, pattern, {"unknownDateFormat", "movementFile"}},
      {{" ", ""}, pattern, {"movementFile"}},
  };
  // The first value labels a failure, so each case needs at least one value, even a blank one.
  for (const auto& c : cases) {
    const Sniffed s = guess_times(c.values);
    EXPECT_EQ(s.guess.time_format, c.format) << c.values[0];
    EXPECT_EQ(codes(s), c.notes) << c.values[0];
  }
}

TEST(MappingGuess, IdsSidesAndDuplicates) {
  // Repeated order ids are no trade numbers; distinct ones and a single one are.
  const Table repeated = with_header({"Time", "Order ID", "Side", "Price", "Qty"},
                                     {{"2024-01-05", "7", "buy", "1", "1"}, {"2024-01-05", "7", "sell", "1", "1"}});
  Sniffed s = guess_mapping(repeated, 0);
  EXPECT_EQ(s.guess.roles[1], R::Ignore);
  // Stops the test here if there is no note, since the next line reads the first one.
  ASSERT_FALSE(s.notes.empty());
  EXPECT_EQ(s.notes[0], (MapperNote{"repeatedId", {"Order ID"}}));
  Table distinct = repeated;
  // Row 2 is the second data row, so the ids become 7 and 8.
  distinct[2][1] = "8";
  EXPECT_EQ(guess_mapping(distinct, 0).guess.roles[1], R::ExternalId);
  // Keeps the header and the first data row, leaving one id with nothing to repeat it.
  EXPECT_EQ(guess_mapping(Table(repeated.begin(), repeated.begin() + 2), 0).guess.roles[1], R::ExternalId);

  // "Type" holds order types, "Side" the directions.
  s = guess_mapping(with_header({"Time", "Type", "Side", "Price", "Quantity"},
                                {{"2024-01-05", "LIMIT", "BUY", "1", "1"}, {"2024-01-05", "MARKET", " sell ", "1", "1"}}),
                    0);
  // Both headers can mean a direction, so the cells settle it: LIMIT and MARKET are no directions,
  // while BUY and " sell " are, whatever their case or outer spaces.
  EXPECT_EQ(s.guess.roles, (std::vector<R>{R::Time, R::Ignore, R::Side, R::Price, R::Quantity}));
  // The note names the column that was dropped first, then the one kept in its place; "sameAs"
  // below uses the same order.
  EXPECT_EQ(s.notes, (std::vector<MapperNote>{{"notADirection", {"Type", "Side"}}}));

  // "Date" and "Time": only the first is read, and the format comes from it.
  s = guess_mapping(with_header({"Date", "Time", "Side", "Price", "Quantity"},
                                {{"2024-01-05", "10:00:00", "buy", "1", "1"}}),
                    0);
  EXPECT_EQ(s.guess.roles[1], R::Ignore);
  // The clock times in the second column are not joined to the date, so the pattern has no time of
  // day.
  EXPECT_EQ(s.guess.time_format, TimeFormat::with_pattern("%Y-%m-%d"));
  EXPECT_EQ(s.notes, (std::vector<MapperNote>{{"sameAs", {"Time", "Date"}}}));

  // An empty header cell reads nothing; a short sample row stays short.
  s = guess_mapping(with_header({"Time", "", "Side", "Price", "Quantity"}, {{"2024-01-05", "x"}}), 0);
  EXPECT_EQ(s.guess.roles[1], R::Ignore);
  EXPECT_EQ(s.samples, (std::vector<TableRow>{{"2024-01-05", "x"}}));
  // The roles follow the header's five columns, not the two cells of the sample row.
  EXPECT_EQ(s.guess.roles.size(), 5u);
}

TEST(MappingGuess, SymbolsDecideQuantityAgainstTotal) {
  // Only the last column varies. The pair is written once joined and once with a slash, so the
  // symbol has to be matched against both spellings.
  const auto trade = [](const std::string& amount_header, const std::string& amount) {
    return guess_mapping(with_header({"Time", "Pair", "Side", "Price", amount_header},
                                     {{"2024-01-05", "BTCUSDT", "BUY", "42000", amount},
                                      {"2024-01-06", "BTC/USDT", "SELL", "43000", amount}}),
                         0);
  };
  Sniffed s = trade("Amount", "0.5BTC");
  // BTC is the first half of BTCUSDT, the coin being traded, so 0.5BTC is a quantity although the
  // header "Amount" alone reads as Gross.
  EXPECT_EQ(s.guess.roles[4], R::Quantity);
  EXPECT_EQ(s.notes, (std::vector<MapperNote>{{"symbolSaysQuantity", {"Amount"}}}));
  s = trade("Amount", "21000 USDT");
  EXPECT_EQ(s.guess.roles[4], R::Gross);
  // USDT is the second half of the pair and agrees with the header's own reading, so there is no
  // note about the symbol, only one for the quantity that no column now gives.
  EXPECT_EQ(codes(s), (std::vector<std::string>{"missing"}));  // no quantity column
  EXPECT_EQ(s.notes[0].values, std::vector<std::string>{"quantity"});
  s = trade("Quantity", "21000USDT");
  // The symbol overrides the header in this direction too: an amount in USDT is a total even under
  // "Quantity".
  EXPECT_EQ(s.guess.roles[4], R::Gross);
  // Plain numbers decide nothing.
  EXPECT_EQ(trade("Amount", "0.5").guess.roles[4], R::Gross);
}

TEST(MappingGuess, MovementFiles) {
  Sniffed s = guess_mapping(with_header({"Coin", "Amount", "Date"}, {{"ADA", "100", "2024-01-05 10:00:00"}}), 0);
  EXPECT_EQ(s.guess.kind, FileKind::Deposits);
  // "Amount" is Gross in a trade file, but here there is no price or pair, and it is the number of
  // coins moved, so it becomes Quantity.
  EXPECT_EQ(s.guess.roles, (std::vector<R>{R::Asset, R::Quantity, R::Time}));
  EXPECT_EQ(codes(s), (std::vector<std::string>{"movementFile"}));

  // A card purchase: what was paid already holds the price and the fee.
  s = guess_mapping(with_header({"Date", "Spend Amount", "Price", "Fee", "Receive", "Coin"},
                                {{"2024-01-05 10:00:00", "100 EUR", "0.5", "1.5", "197 ADA", "ADA"}}),
                    0);
  EXPECT_EQ(s.guess.kind, FileKind::Deposits);
  // The figures show why: (100 - 1.5) / 0.5 = 197, the coins received. The 100 EUR paid already
  // covers the fee, so reading Fee as well would count 1.5 twice.
  EXPECT_EQ(s.guess.roles, (std::vector<R>{R::Time, R::Paid, R::Ignore, R::Ignore, R::Quantity, R::Asset}));
  // Each ignored column gets its own note, in column order, ahead of the note on the kind of file.
  EXPECT_EQ(s.notes, (std::vector<MapperNote>{{"insidePaid", {"Price"}}, {"insidePaid", {"Fee"}}, {"movementFile", {}}}));

  // A fund-flow file is funding only when its flow-type column says so.
  const Table flow = with_header({"Time", "Category", "Coin", "Amount"},
                                 {{"2024-01-05 10:00:00", "TRANSFER", "USDT", "5"}, {"2024-01-05 18:00:00", "FUNDING_FEE", "USDT", "-0.1"}});
  s = guess_mapping(flow, 0);
  // One row is a plain TRANSFER, and the file still counts as funding.
  EXPECT_EQ(s.guess.kind, FileKind::Funding);
  EXPECT_EQ(s.guess.roles, (std::vector<R>{R::Time, R::FlowType, R::Asset, R::Quantity}));
  Table no_flow = flow;
  // Only the header word changes, the cells stay the same, so FUNDING_FEE in a cell is not enough
  // to make a funding file.
  no_flow[0][1] = "Kind";
  EXPECT_EQ(guess_mapping(no_flow, 0).guess.kind, FileKind::Deposits);

  // Missing roles of a movement file.
  EXPECT_EQ(guess_mapping(Table{{"Date", "Note"}}, 0).notes,
            (std::vector<MapperNote>{{"missing", {"asset"}}, {"missing", {"amount"}}, {"movementFile", {}}}));
}

TEST(MappingGuess, EmptyTables) {
  // Turns the outcome into text. If nothing is thrown the result is "(guessed)", which matches
  // neither expected message, so a missing exception fails the test; an exception of another type
  // is not caught here.
  const auto message = [](const Table& t) -> std::string {
    try {
      guess_mapping(t, 0);
    } catch (const TableError& e) {
      return e.what();
    }
    return "(guessed)";
  };
  // A table with no rows and a table whose only row has no cells are told apart by their messages.
  EXPECT_EQ(message({}), "the file is empty");
  EXPECT_EQ(message({{}}), "the file has no columns");
  // At most 20 samples, taken as they are.
  Table big{{"Coin", "Amount"}};
  // Writes the row number into the amount, so the sample check can tell which rows were kept.
  for (int i = 0; i < 30; ++i) big.push_back({" ADA ", std::to_string(i)});
  const Sniffed s = guess_mapping(big, 0);
  // Must hold before index 19 is read. The header is not counted among the 20, so the last sample
  // is data row 19, and rows 20 to 29 are left out.
  ASSERT_EQ(s.samples.size(), 20u);
  EXPECT_EQ(s.samples[19], (TableRow{" ADA ", "19"}));
}

}  // namespace
