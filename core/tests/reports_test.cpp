// The reports through the dispatcher on one journal: fees, funding and the period statement.
// Ledger rows and cashflows the other subsystems would write are put in directly where a case
// needs a shape their writers refuse (a zero amount, an unknown ref_table, a venue gone).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "helpers.h"
#include "repo/reports_invested.h"
#include "db/sql.h"
#include "support/journal_fixture.h"
#include "support/price_services.h"


namespace trevla::testing {
namespace {

// Expected records are built in field order and compared in it.
using json = nlohmann::ordered_json;

class ReportsTest : public JournalFixture {
 protected:
  ReportsTest() {
    btc = make_asset("BTC");
    usdt = make_asset("USDT");
    eth = make_asset("ETH");
    alpha = make_venue("Alpha");
    beta = make_venue("Beta");
    btc_usdt = make_pair(btc, usdt);
    eth_usdt = make_pair(eth, usdt);
  }

  // One ledger row as a record owner would post it.
  void row(int64_t at, int64_t asset, std::optional<int64_t> venue, const std::string& delta,
           const std::string& kind = "FEE", const std::string& ref_table = "spot_trades") {
    exec(fmt::format("INSERT INTO ledger_entries (occurred_at, asset_id, exchange_id, delta, entry_type, ref_table, "
                     "ref_id) VALUES ({}, {}, {}, '{}', '{}', '{}', 1)",
                     at, asset, venue ? std::to_string(*venue) : "NULL", delta, kind, ref_table));
  }
  int64_t position(int64_t pair, std::optional<int64_t> venue) {
    json p = {{"pair_id", pair}, {"direction", "Long"}, {"settle_asset_id", usdt}, {"opened_at", 1000}};
    if (venue) p["exchange_id"] = *venue;
    ojson id = ok("create_position", {{"position", p}});
    return id.is_number() ? id.get<int64_t>() : -1;
  }
  // A cashflow put in directly (the writer refuses a zero amount).
  void cashflow(int64_t pos, int64_t at, const std::string& amount, const std::string& kind = "FUNDING") {
    exec(fmt::format("INSERT INTO futures_cashflows (uuid, position_id, kind, occurred_at, amount, asset_id, created_at) "
                     "VALUES ('{}', {}, '{}', {}, '{}', {}, 1)",
                     new_uuid(), pos, kind, at, amount, usdt));
  }
  static json window(std::optional<int64_t> from, std::optional<int64_t> to) {
    json w = json::object();
    w["from"] = from ? json(*from) : json(nullptr);
    w["to"] = to ? json(*to) : json(nullptr);
    return w;
  }

  int64_t btc = 0, usdt = 0, eth = 0, alpha = 0, beta = 0, btc_usdt = 0, eth_usdt = 0;
};

json fee(const char* symbol, const char* paid_on, json venue, int charges, const char* total) {
  return {{"asset_symbol", symbol}, {"paid_on", paid_on}, {"exchange_name", venue}, {"charges", charges}, {"total", total}};
}

TEST_F(ReportsTest, FeeReportGroupsByCoinActivityAndVenue) {
  EXPECT_EQ(ok("fee_report", window(std::nullopt, std::nullopt)), json::array());

  // BTC on spot trades at two venues and without one: three lines, the larger total first.
  row(100, btc, alpha, "-0.1");
  row(200, btc, alpha, "-0.2");
  row(300, btc, beta, "-0.5");
  row(400, btc, std::nullopt, "-0.05");
  // The same coin at one venue on transfers is a line of its own.
  row(500, btc, alpha, "-0.01", "FEE", "transfers");
  // Codes by whole-text match: a prefix or another case is "other".
  row(600, usdt, alpha, "-1", "FEE", "spot_trades_old");
  row(700, usdt, alpha, "-2", "FEE", "Transfers");
  // Not a fee row: never counted.
  row(800, btc, alpha, "-7", "SPOT_BUY_OUT");
  // Small fees whose floating-point sum SQLite writes in exponent form.
  row(900, eth, std::nullopt, "-0.00002");
  row(950, eth, std::nullopt, "-0.00003");

  EXPECT_EQ(ok("fee_report", window(std::nullopt, std::nullopt)),
            json::array({fee("BTC", "spot", "Beta", 1, "0.5"), fee("BTC", "spot", "Alpha", 2, "0.3"),
                         fee("BTC", "spot", nullptr, 1, "0.05"), fee("BTC", "transfer", "Alpha", 1, "0.01"),
                         fee("ETH", "spot", nullptr, 2, "0.00005"), fee("USDT", "other", "Alpha", 1, "2"),
                         fee("USDT", "other", "Alpha", 1, "1")}));

  // Both bounds count.
  EXPECT_EQ(ok("fee_report", window(200, 400)),
            json::array({fee("BTC", "spot", "Beta", 1, "0.5"), fee("BTC", "spot", "Alpha", 1, "0.2"),
                         fee("BTC", "spot", nullptr, 1, "0.05")}));
  EXPECT_EQ(ok("fee_report", window(1000, std::nullopt)), json::array());

  // A deleted venue's rows land with the venue-less ones (the journal sets their venue to null).
  exec(fmt::format("DELETE FROM exchanges WHERE id = {}", beta));
  EXPECT_EQ(ok("fee_report", window(std::nullopt, 400)),
            json::array({fee("BTC", "spot", nullptr, 2, "0.55"), fee("BTC", "spot", "Alpha", 2, "0.3")}));

  // A stored delta that is no decimal ends the command.
  row(1000, btc, alpha, "x");
  const ojson e = err("fee_report", window(std::nullopt, std::nullopt));
  EXPECT_EQ(e["kind"], "validation");
  EXPECT_EQ(e["message"], "validation error: invalid decimal 'x': Invalid decimal: unknown character");
}

TEST_F(ReportsTest, FeeReportTellsFillsFromCashflows) {
  const int64_t pos = position(btc_usdt, alpha);
  ok("add_fill", {{"fill", {{"position_id", pos}, {"kind", "Open"}, {"executed_at", 2000}, {"quantity", "1"},
                            {"price", "100"}, {"fee_amount", "0.4"}, {"fee_asset_id", usdt}}}});
  ok("add_cashflow", {{"cashflow", {{"position_id", pos}, {"kind", "Fee"}, {"occurred_at", 3000}, {"amount", "-0.25"},
                                    {"asset_id", usdt}}}});
  EXPECT_EQ(ok("fee_report", window(std::nullopt, std::nullopt)),
            json::array({fee("USDT", "futures", "Alpha", 1, "0.4"), fee("USDT", "futuresOther", "Alpha", 1, "0.25")}));
}

json funding(const char* pair, json venue, int intervals, const char* paid, const char* received, const char* net) {
  return {{"pair", pair},   {"exchange_name", venue}, {"asset_symbol", "USDT"}, {"intervals", intervals},
          {"paid", paid},   {"received", received},    {"net", net}};
}

TEST_F(ReportsTest, FundingReportSumsPaidAndReceivedPerMarketAndVenue) {
  EXPECT_EQ(ok("funding_report", window(std::nullopt, std::nullopt)), json::array());
  const int64_t a1 = position(btc_usdt, alpha), a2 = position(btc_usdt, alpha);
  const int64_t none = position(btc_usdt, std::nullopt), eth_pos = position(eth_usdt, beta);
  // Paid 3 and received 1 over two positions of one market and venue: one line, net -2.
  cashflow(a1, 100, "-1");
  cashflow(a2, 200, "-2");
  cashflow(a1, 300, "1");
  // A zero counts an interval and changes no sum.
  cashflow(a2, 400, "0");
  // Other kinds never count.
  cashflow(a1, 500, "-9", "FEE");
  cashflow(a1, 500, "9", "ADJUSTMENT");
  cashflow(none, 600, "0.5");
  cashflow(eth_pos, 700, "-0.125");

  EXPECT_EQ(ok("funding_report", window(std::nullopt, std::nullopt)),
            json::array({funding("BTC/USDT", nullptr, 1, "0", "0.5", "0.5"), funding("BTC/USDT", "Alpha", 4, "3", "1", "-2"),
                         funding("ETH/USDT", "Beta", 1, "0.125", "0", "-0.125")}));
  // Dated by the cashflow's own time, both bounds included.
  EXPECT_EQ(ok("funding_report", window(200, 400)),
            json::array({funding("BTC/USDT", "Alpha", 3, "2", "1", "-1")}));
}

TEST_F(ReportsTest, FundingSumsAreExactWhateverTheAmountsLookLike) {
  // Each case on a position of its own, in a window of its own.
  struct Case {
    const char* what;
    std::vector<const char*> amounts;
    const char* paid;
    const char* received;
    const char* net;
  };
  const std::vector<Case> cases = {
      {"short amounts, a negative zero", {"-0.5", "-0.000000000001", "1234567890123456.25", "-0"},
       "0.500000000001", "1234567890123456.25", "1234567890123455.749999999999"},
      {"thirteen places and a plus sign", {"0.0000000000001", "+1", "-2"}, "2", "1.0000000000001",
       "-0.9999999999999"},
      {"seventeen whole digits", {"12345678901234567", "-1"}, "1", "12345678901234567", "12345678901234566"},
      // Each amount fits, their sum does not at twelve places: the decimal type's rounding.
      {"a sum past the decimal's range", std::vector<const char*>(8, "9999999999999999.999999999999"), "0",
       "79999999999999999.99999999999", "79999999999999999.99999999999"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const int64_t pos = position(btc_usdt, alpha);
    const int64_t at = 1000 * static_cast<int64_t>(i + 1);
    for (const char* a : cases[i].amounts) cashflow(pos, at, a);
    EXPECT_EQ(ok("funding_report", window(at, at)),
              json::array({funding("BTC/USDT", "Alpha", static_cast<int>(cases[i].amounts.size()), cases[i].paid,
                                   cases[i].received, cases[i].net)}));
  }

  // One position settled in two coins: a line per coin.
  const int64_t pos = position(eth_usdt, beta);
  cashflow(pos, 9000, "-1.5");
  exec(fmt::format("INSERT INTO futures_cashflows (uuid, position_id, kind, occurred_at, amount, asset_id, created_at) "
                   "VALUES ('{}', {}, 'FUNDING', 9000, '0.25', {}, 1)",
                   new_uuid(), pos, btc));
  json in_btc = funding("ETH/USDT", "Beta", 1, "0", "0.25", "0.25");
  in_btc["asset_symbol"] = "BTC";
  EXPECT_EQ(ok("funding_report", window(9000, 9000)),
            json::array({in_btc, funding("ETH/USDT", "Beta", 1, "1.5", "0", "-1.5")}));

  // An amount that is no decimal ends the command, wherever it comes.
  cashflow(pos, 9500, "1");
  cashflow(pos, 9500, "1e3");
  const ojson e = err("funding_report", window(9500, 9500));
  EXPECT_EQ(e["message"], "validation error: invalid decimal '1e3': Invalid decimal: unknown character");
}

json line(const char* kind, int movements, const char* in, const char* out) {
  return {{"kind", kind}, {"movements", movements}, {"in", in}, {"out", out}};
}
json entry(int64_t id, const char* symbol, const char* opening, const char* closing, json lines) {
  return {{"asset_id", id}, {"symbol", symbol}, {"opening", opening}, {"closing", closing}, {"lines", lines}};
}

TEST_F(ReportsTest, PeriodStatementAccountsForEachAsset) {
  const int64_t eur_coin = make_asset("EUR");
  const int64_t eur = make_asset("EUR", "Fiat");
  // Before the window: BTC holds 1; ETH's rows cancel out; USDT holds 10 and never moves again.
  row(100, btc, alpha, "1", "TRANSFER_IN", "transfers");
  row(110, eth, alpha, "2", "SPOT_BUY_IN");
  row(120, eth, alpha, "-2", "SPOT_SELL_OUT");
  row(130, usdt, alpha, "10", "TRANSFER_IN", "transfers");
  // In the window: a deposit of 5 and a withdrawal of 2 (the first exactly at `from`), a zero
  // delta, and rows at exactly `to`.
  row(1000, btc, alpha, "5", "TRANSFER_IN", "transfers");
  row(1500, btc, alpha, "-2", "TRANSFER_OUT", "transfers");
  row(1600, btc, alpha, "0", "FEE");
  row(2000, eur_coin, std::nullopt, "3", "SPOT_BUY_IN");
  row(2000, eur_coin, std::nullopt, "-3", "SPOT_SELL_OUT");
  row(2000, eur, std::nullopt, "7", "TRANSFER_IN", "transfers");
  // After the window.
  row(2001, btc, alpha, "100", "TRANSFER_IN", "transfers");

  const json btc_entry = entry(btc, "BTC", "1", "4",
                               {line("FEE", 1, "0", "0"), line("TRANSFER_IN", 1, "5", "0"), line("TRANSFER_OUT", 1, "0", "2")});
  // Two assets named EUR stay apart by id; the one whose rows cancel is still listed.
  EXPECT_EQ(ok("period_statement", window(1000, 2000)),
            json::array({btc_entry,
                         entry(eur_coin, "EUR", "0", "0", {line("SPOT_BUY_IN", 1, "3", "0"), line("SPOT_SELL_OUT", 1, "0", "3")}),
                         entry(eur, "EUR", "0", "7", {line("TRANSFER_IN", 1, "7", "0")}),
                         entry(usdt, "USDT", "10", "10", json::array())}));

  // Without `from` every opening is 0 and everything up to `to` is listed.
  const json open = ok("period_statement", window(std::nullopt, 1000));
  ASSERT_EQ(open.size(), 3u);
  EXPECT_EQ(open[0], entry(btc, "BTC", "0", "6", {line("TRANSFER_IN", 2, "6", "0")}));
  EXPECT_EQ(open[1], entry(eth, "ETH", "0", "0", {line("SPOT_BUY_IN", 1, "2", "0"), line("SPOT_SELL_OUT", 1, "0", "2")}));
  EXPECT_EQ(open[2], entry(usdt, "USDT", "0", "10", {line("TRANSFER_IN", 1, "10", "0")}));

  EXPECT_EQ(ok("period_statement", window(5000, std::nullopt)),
            json::array({entry(btc, "BTC", "104", "104", json::array()), entry(eur, "EUR", "7", "7", json::array()),
                         entry(usdt, "USDT", "10", "10", json::array())}));

  // Only `from`: the row at it and every later one are in the window, the earlier ones open it.
  EXPECT_EQ(ok("period_statement", window(1500, std::nullopt)),
            json::array({entry(btc, "BTC", "6", "104",
                               {line("FEE", 1, "0", "0"), line("TRANSFER_IN", 1, "100", "0"), line("TRANSFER_OUT", 1, "0", "2")}),
                         entry(eur_coin, "EUR", "0", "0", {line("SPOT_BUY_IN", 1, "3", "0"), line("SPOT_SELL_OUT", 1, "0", "3")}),
                         entry(eur, "EUR", "0", "7", {line("TRANSFER_IN", 1, "7", "0")}),
                         entry(usdt, "USDT", "10", "10", json::array())}));
  // No bound at all: the whole ledger in the window.
  const json whole = ok("period_statement", window(std::nullopt, std::nullopt));
  ASSERT_EQ(whole.size(), 5u);
  EXPECT_EQ(whole[0], entry(btc, "BTC", "0", "104",
                            {line("FEE", 1, "0", "0"), line("TRANSFER_IN", 3, "106", "0"), line("TRANSFER_OUT", 1, "0", "2")}));
  EXPECT_EQ(whole[4], entry(usdt, "USDT", "0", "10", {line("TRANSFER_IN", 1, "10", "0")}));
}

json point(const char* q, int64_t at) { return {{"quantity", q}, {"at", at}}; }
json rise(const char* from, const char* to, int64_t started, int64_t ended, const char* traded, const char* received,
          const char* other, const char* organic, bool set_record, const char* gained) {
  return {{"from_quantity", from}, {"to_quantity", to},     {"started_at", started},      {"ended_at", ended},
          {"gained", gained},      {"traded", traded},      {"received", received},       {"other", other},
          {"organic_percent", organic}, {"set_record", set_record}};
}

struct Step {
  int64_t at;
  const char* delta;
  const char* kind;
};

struct WalkCase {
  const char* name;
  std::vector<Step> rows;
  const char* current;
  json records;
  json top;
  json rises;
};

TEST_F(ReportsTest, WalkFindsRecordsTopAndRises) {
  const std::vector<WalkCase> cases = {
      {"5, 3, 5: one record, top at the third moment",
       {{10, "5", "TRANSFER_IN"}, {20, "-2", "TRANSFER_OUT"}, {30, "2", "SPOT_BUY_IN"}},
       "5",
       {point("5", 10)},
       point("5", 30),
       {rise("0", "5", 10, 10, "0", "5", "0", "0", true, "5"), rise("3", "5", 20, 30, "2", "0", "0", "100", false, "2")}},
      {"5, 3, 6: two records, no top",
       {{10, "5", "TRANSFER_IN"}, {20, "-2", "TRANSFER_OUT"}, {30, "3", "ADJUSTMENT"}},
       "6",
       {point("5", 10), point("6", 30)},
       nullptr,
       {rise("0", "5", 10, 10, "0", "5", "0", "0", true, "5"), rise("3", "6", 20, 30, "0", "0", "3", "0", true, "3")}},
      {"5, 3, 4, 4: the latest of equal highs after the record",
       {{10, "5", "TRANSFER_IN"}, {20, "-2", "TRANSFER_OUT"}, {30, "1", "SPOT_BUY_IN"}, {40, "0", "FEE"}},
       "4",
       {point("5", 10)},
       point("4", 40),
       {rise("0", "5", 10, 10, "0", "5", "0", "0", true, "5"), rise("3", "4", 20, 30, "1", "0", "0", "100", false, "1")}},
      {"falling only: no record, no rise", {{10, "-1", "SPOT_SELL_OUT"}, {20, "-1", "FEE"}}, "-2", json::array(), nullptr,
       json::array()},
      {"rows in one millisecond are one moment",
       {{10, "1", "SPOT_BUY_IN"}, {10, "-0.01", "FEE"}, {10, "0.5", "TRANSFER_IN"}},
       "1.49",
       {point("1.49", 10)},
       nullptr,
       {rise("0", "1.49", 10, 10, "1", "0.5", "0", "66.7", true, "1.49")}},
      {"1 traded and 2 received: 33.3",
       {{10, "2", "TRANSFER_IN"}, {20, "1", "FUNDING"}},
       "3",
       {point("2", 10), point("3", 20)},
       nullptr,
       {rise("0", "3", 10, 20, "1", "2", "0", "33.3", true, "3")}},
      {"1 traded and 7 received: 12.5",
       {{10, "7", "TRANSFER_IN"}, {20, "1", "SPOT_SELL_IN"}},
       "8",
       {point("7", 10), point("8", 20)},
       nullptr,
       {rise("0", "8", 10, 20, "1", "7", "0", "12.5", true, "8")}},
      {"a share of exactly 12.25 goes to 12.2",
       {{10, "351", "TRANSFER_IN"}, {20, "49", "FUTURES_PNL"}},
       "400",
       {point("351", 10), point("400", 20)},
       nullptr,
       {rise("0", "400", 10, 20, "49", "351", "0", "12.2", true, "400")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t asset = make_asset(std::string("W") + std::to_string(&c - cases.data()));
    for (const auto& r : c.rows) row(r.at, asset, alpha, r.delta, r.kind);
    const json got = ok("asset_peaks", {{"assetId", asset}});
    EXPECT_EQ(got["current_quantity"], c.current);
    EXPECT_EQ(got["records"], c.records);
    EXPECT_EQ(got["top"], c.top);
    EXPECT_EQ(got["rises"], c.rises);
    EXPECT_EQ(got["asset_id"], asset);
  }

  EXPECT_EQ(ok("asset_peaks", {{"assetId", eth}}),
            json({{"asset_id", eth}, {"symbol", "ETH"}, {"current_quantity", "0"}, {"records", json::array()},
                  {"top", nullptr}, {"rises", json::array()}}));
  for (const char* command : {"asset_peaks", "asset_insights"}) {
    EXPECT_EQ(err(command, {{"assetId", 9999}}),
              json({{"args", json::array()}, {"kind", "database"}, {"message", "database error: Query returned no rows"}}));
  }
}

TEST_F(ReportsTest, InsightsInOrderWithTheirValues) {
  constexpr int64_t k90Days = 7'776'000'000;
  constexpr int64_t kT = 1'710'072'000'000;
  struct ClockReset {
    ~ClockReset() { set_test_clock(std::nullopt); }
  } reset;
  auto codes = [&](int64_t asset) { return ok("asset_insights", {{"assetId", asset}}); };
  auto insight = [](const char* code, std::vector<std::string> values) { return json{{"code", code}, {"values", values}}; };
  set_test_clock(kT);
  EXPECT_EQ(codes(eth), json::array());

  // Bought twice and never sold, 1 traded and 2 received, fees of 0.1 and 0.2, held at its record.
  auto buy = [&](int64_t at, const char* side) {
    ok("create_spot_trade", {{"trade", {{"pair_id", btc_usdt}, {"side", side}, {"executed_at", at}, {"quantity", "1"},
                                        {"price", "1"}}}});
  };
  buy(kT - 2000, "Buy");
  row(kT - 1000, btc, alpha, "2", "TRANSFER_IN", "transfers");
  buy(kT - 500, "Buy");
  row(kT - 500, btc, alpha, "-0.1");
  row(kT - 400, btc, alpha, "-0.2");
  // Records 1, 3 and 3.9 (a buy and its fee in one millisecond are one step); 3.7 held now.
  EXPECT_EQ(codes(btc), json::array({insight("belowRecord", {"94.9", "3.9", "0.2"}), insight("origin", {"50", "2", "2"}),
                                     insight("neverSold", {"2"}), insight("fees", {"0.3"})}));

  // A sale ends neverSold. The last row 90 days ago exactly is dormant; a millisecond less is not.
  row(kT - 400, btc, alpha, "-1.85", "TRANSFER_OUT", "transfers");
  buy(kT - 400, "Sell");
  set_test_clock(kT - 400 + k90Days);
  EXPECT_EQ(codes(btc), json::array({insight("belowRecord", {"21.8", "3.9", "3.05"}), insight("origin", {"50", "2", "2"}),
                                     insight("dormant", {"90"}), insight("fees", {"0.3"})}));
  set_test_clock(kT - 400 + k90Days - 1);
  EXPECT_EQ(codes(btc), json::array({insight("belowRecord", {"21.8", "3.9", "3.05"}), insight("origin", {"50", "2", "2"}),
                                     insight("fees", {"0.3"})}));

  // At its record; tiny fees: the exact total decides (a float sum of 0.00005 reads back as "5.0e-05").
  const int64_t small = make_asset("SMALL");
  row(kT, small, alpha, "1", "TRANSFER_IN", "transfers");
  row(kT, small, alpha, "-0.00002");
  row(kT, small, alpha, "-0.00003");
  set_test_clock(kT + 1);
  EXPECT_EQ(codes(small), json::array({insight("atRecord", {"0.99995"}), insight("origin", {"0", "0", "1"}),
                                       insight("fees", {"0.00005"})}));

  // An emptied holding is never dormant; half of the record gives 50.
  const int64_t half = make_asset("HALF");
  row(kT - 10, half, alpha, "4", "SPOT_BUY_IN");
  row(kT - 5, half, alpha, "-2", "SPOT_SELL_OUT");
  set_test_clock(kT + k90Days * 2);
  EXPECT_EQ(codes(half), json::array({insight("belowRecord", {"50", "4", "2"}), insight("dormant", {"180"})}));
  row(kT - 1, half, alpha, "-2", "SPOT_SELL_OUT");
  EXPECT_EQ(codes(half), json::array({insight("belowRecord", {"0", "4", "4"})}));

  // A failing dormant read (a time stored as text makes max() unreadable as a moment) skips only
  // that insight.
  exec(fmt::format("INSERT INTO ledger_entries (occurred_at, asset_id, exchange_id, delta, entry_type, ref_table, ref_id) "
                   "VALUES ('soon', {}, NULL, '-0.5', 'FEE', 'spot_trades', 1)",
                   small));
  set_test_clock(kT + k90Days * 2);
  EXPECT_EQ(codes(small), json::array({insight("belowRecord", {"50", "0.99995", "0.5"}), insight("origin", {"0", "0", "1"}),
                                       insight("fees", {"0.50005"})}));
}

class InvestedTest : public ReportsTest {
 protected:
  // 2024-03-10 12:00:00 UTC, and the clock ten days later.
  static constexpr int64_t kD = 1'710'072'000'000;
  static constexpr int64_t kHour = 3'600'000;
  static constexpr int64_t kDay = 86'400'000;

  InvestedTest() { set_test_clock(kD + 10 * kDay); }
  ~InvestedTest() override { set_test_clock(std::nullopt); }

  int64_t transfer(const char* kind, int64_t at, int64_t asset, const char* amount, json extra = json::object()) {
    json t = {{"kind", kind}, {"occurred_at", at}, {"asset_id", asset}, {"amount", amount}};
    if (std::string(kind) == "Withdrawal") {
      t["from_exchange_id"] = alpha;
    } else {
      t["to_exchange_id"] = alpha;
    }
    for (const auto& [k, v] : extra.items()) t[k] = v;
    ojson id = ok("create_transfer", {{"transfer", t}});
    return id.is_number() ? id.get<int64_t>() : -1;
  }
  void price(int64_t asset, int64_t quote, int64_t ts, const char* p) {
    exec(fmt::format("INSERT INTO price_points (asset_id, quote_asset_id, ts, price, source) VALUES ({}, {}, {}, '{}', 'manual')",
                     asset, quote, ts, p));
  }
  // The totals' answer is the summary's figures without its rows: the same sums, the number of
  // missing movements with their distinct symbols in movement order, and the first movement's moment.
  void expect_totals_match(const json& fiat) {
    const json s = ok("invested_summary", {{"fiatAssetId", fiat}});
    json symbols = json::array();
    for (const auto& m : s["missing"]) {
      if (std::find(symbols.begin(), symbols.end(), m["symbol"]) == symbols.end()) symbols.push_back(m["symbol"]);
    }
    json expected = json::object();
    for (const char* k : {"fiat_asset_id", "fiat_symbol", "opening", "deposited", "withdrawn", "base", "value_now",
                          "value_complete", "difference", "percent", "movements"}) {
      expected[k] = s[k];
    }
    expected["missing"] = s["missing"].size();
    expected["missing_symbols"] = symbols;
    expected["at_today_rate"] = s["at_today_rate"];
    expected["first_at"] = s["rows"].empty() ? json(nullptr) : s["rows"][0]["occurred_at"];
    EXPECT_EQ(ok("invested_totals", {{"fiatAssetId", fiat}}).dump(), expected.dump());
  }
  void rate(int64_t quote, const char* day, const char* r) {
    exec(fmt::format("INSERT INTO fiat_rates (base_asset_id, quote_asset_id, rate_date, rate, fetched_at) "
                     "VALUES ({}, {}, '{}', '{}', 1)",
                     usd_id(), quote, day, r));
  }
};

TEST_F(InvestedTest, UsdSummaryDifferenceAndRounding) {
  const int64_t usd = usd_id();
  const json empty = ok("invested_summary", {{"fiatAssetId", nullptr}});
  EXPECT_EQ(empty, json({{"fiat_asset_id", usd}, {"fiat_symbol", "USD"}, {"opening", "0"}, {"deposited", "0"},
                         {"withdrawn", "0"}, {"base", "0"}, {"value_now", "0"}, {"value_complete", true},
                         {"difference", nullptr}, {"percent", nullptr}, {"movements", 0}, {"missing", json::array()},
                         {"at_today_rate", 0}, {"rows", json::array()}}));
  expect_totals_match(nullptr);

  // 1000 put in, 1200 held (a reward is no money put in): 200 gained, 20 %.
  const int64_t dep = transfer("Deposit", kD, usd, "1000");
  transfer("Reward", kD + 1, usd, "200");
  json s = ok("invested_summary", {{"fiatAssetId", usd}});
  EXPECT_EQ(s["rows"], json::array({{{"transfer_id", dep}, {"kind", "Deposit"}, {"asset_id", usd}, {"symbol", "USD"},
                                     {"occurred_at", kD}, {"amount", "1000"}, {"venue", "Alpha"}, {"unit_value", "1"},
                                     {"value", "1000"}, {"source", "day"}}}));
  EXPECT_EQ(s["base"], "1000");
  EXPECT_EQ(s["value_now"], "1200");
  EXPECT_EQ(s["difference"], "200");
  EXPECT_EQ(s["percent"], "20");

  // Ties to even: 0.125 is sent as 0.12, 0.135 as 0.14; the percent divides by the unrounded base.
  transfer("Opening", kD + 2, usd, "0.125");
  transfer("Deposit", kD + 3, usd, "0.135");
  s = ok("invested_summary", {{"fiatAssetId", usd}});
  EXPECT_EQ(s["rows"][1]["value"], "0.12");
  EXPECT_EQ(s["rows"][2]["value"], "0.14");
  EXPECT_EQ(s["opening"], "0.12");
  EXPECT_EQ(s["deposited"], "1000.14");
  EXPECT_EQ(s["base"], "1000.26");
  EXPECT_EQ(s["difference"], "200");
  EXPECT_EQ(s["percent"], "19.99");

  // A limit keeps only the oldest rows; every figure still counts every movement.
  json first_two = ok("invested_summary", {{"fiatAssetId", usd}, {"limit", 2}});
  EXPECT_EQ(first_two["rows"], json(std::vector<json>{s["rows"][0], s["rows"][1]}));
  first_two["rows"] = s["rows"];
  EXPECT_EQ(first_two, s);
  EXPECT_EQ(ok("invested_summary", {{"fiatAssetId", usd}, {"limit", 0}})["rows"], json::array());
  EXPECT_EQ(ok("invested_summary", {{"fiatAssetId", usd}, {"limit", 50}}), s);
  EXPECT_EQ(err("invested_summary", {{"fiatAssetId", usd}, {"limit", -1}})["kind"], "validation");

  // Withdrawals above what went in: a difference, no percent.
  transfer("Withdrawal", kD + 4, usd, "1100");
  s = ok("invested_summary", {{"fiatAssetId", usd}});
  EXPECT_EQ(s["base"], "-99.74");
  EXPECT_EQ(s["difference"], "200");
  EXPECT_EQ(s["percent"], nullptr);

  // One unpriced holding: no difference, whatever the movements.
  const int64_t doge = make_asset("DOGE");
  transfer("Reward", kD + 5, doge, "5");
  s = ok("invested_summary", {{"fiatAssetId", usd}});
  EXPECT_EQ(s["value_complete"], false);
  EXPECT_EQ(s["difference"], nullptr);
  expect_totals_match(usd);
}

TEST_F(InvestedTest, EachMovementAtItsOwnDayThroughUsd) {
  const int64_t usd = usd_id();
  const int64_t eur = make_asset("EUR", "Fiat"), gbp = make_asset("GBP", "Fiat");
  const int64_t sol = make_asset("SOL"), xrp = make_asset("XRP");
  ojson usdc = ok("create_asset", {{"asset", {{"symbol", "USDC"}, {"kind", "Crypto"}, {"is_stablecoin", true},
                                              {"pegged_to_id", usd}}}});
  const int64_t usdc_id = usdc.is_object() ? usdc["id"].get<int64_t>() : -1;
  rate(eur, "2024-03-05", "0.9");
  rate(gbp, "2024-03-10", "0.8");
  price(btc, usd, kD + 23 * kHour, "40000");
  price(eth, usd, kD + 2 + 25 * kHour, "3000");
  price(sol, eur, kD + 3 - kHour, "100");
  price(sol, usd, kD + 3 + kHour, "200");

  struct Expect {
    int64_t id;
    const char* value;
    const char* unit;
    const char* source;
  };
  const std::vector<Expect> expected = {
      // 5 days after the rate: that day's.
      {transfer("Deposit", kD, usd, "1000"), "900", "0.9", "day"},
      // A price 23 hours away counts; 25 hours away does not.
      {transfer("Deposit", kD + 1, btc, "0.5"), "18000", "36000", "day"},
      {transfer("Deposit", kD + 2, eth, "1"), nullptr, nullptr, "price"},
      // Equally near in EUR and in USD: the USD one.
      {transfer("Deposit", kD + 3, sol, "1"), "180", "180", "day"},
      // A stablecoin is one unit of its peg.
      {transfer("Deposit", kD + 4, usdc_id, "10"), "9", "0.9", "day"},
      // A cost basis in another coin: 2 x 0.05 BTC at 40000.
      {transfer("Deposit", kD + 5, xrp, "2", {{"cost_basis_price", "0.05"}, {"cost_basis_asset_id", btc}}), "3600", "1800",
       "typed"},
      // A cost basis in the moved coin itself is ignored.
      {transfer("Deposit", kD + 6, btc, "0.25", {{"cost_basis_price", "3"}, {"cost_basis_asset_id", btc}}), "9000",
       "36000", "day"},
      // GBP -> USD of the day, then USD -> EUR of the day.
      {transfer("Deposit", kD + 7, gbp, "100"), "112.5", "1.125", "day"},
      // The only rate is eight days old: still used, as the latest.
      {transfer("Withdrawal", kD + 3 * kDay, usd, "100"), "90", "0.9", "today"},
  };
  const json s = ok("invested_summary", {{"fiatAssetId", eur}});
  ASSERT_EQ(s["rows"].size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const json& row = s["rows"][i];
    EXPECT_EQ(row["transfer_id"], expected[i].id);
    EXPECT_EQ(row["value"], expected[i].value ? json(expected[i].value) : json(nullptr));
    EXPECT_EQ(row["unit_value"], expected[i].unit ? json(expected[i].unit) : json(nullptr));
    EXPECT_EQ(row["source"], expected[i].source);
  }
  EXPECT_EQ(s["missing"], json::array({{{"transfer_id", expected[2].id}, {"kind", "Deposit"}, {"asset_id", eth},
                                        {"symbol", "ETH"}, {"occurred_at", kD + 2}, {"needs", "price"}}}));
  EXPECT_EQ(s["deposited"], "31801.5");
  EXPECT_EQ(s["withdrawn"], "90");
  EXPECT_EQ(s["base"], "31711.5");
  EXPECT_EQ(s["at_today_rate"], 1);
  EXPECT_EQ(s["movements"], 9);
  EXPECT_EQ(s["fiat_symbol"], "EUR");
  expect_totals_match(eur);

  // No rate at all between GBP and USD: the GBP row needs a rate.
  exec("DELETE FROM fiat_rates WHERE quote_asset_id = " + std::to_string(gbp));
  const json without = ok("invested_summary", {{"fiatAssetId", eur}});
  EXPECT_EQ(without["rows"][7]["source"], "rate");
  EXPECT_EQ(without["missing"][1]["needs"], "rate");
  expect_totals_match(eur);
}

// Movements read in table order and sorted, and nearest prices found by walking the index, answer
// as the ordered reads do: on journals whose movements were written out of time order with many
// at one moment, and whose prices tie on distance (one each side, or two sources at one moment).
TEST_F(InvestedTest, RandomJournalsAnswerAsOrderedReadsDo) {
  const int64_t usd = usd_id();
  ojson made = ok("create_asset", {{"asset", {{"symbol", "USDC"}, {"kind", "Crypto"}, {"is_stablecoin", true},
                                              {"pegged_to_id", usd}}}});
  const int64_t usdc = made.is_object() ? made["id"].get<int64_t>() : -1;
  // USDT is a plain coin here, so a price may be quoted in USD or in the stablecoin USDC.
  const std::vector<int64_t> coins = {btc, eth, usdt};
  std::mt19937_64 rng(97);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    exec("DELETE FROM price_points");
    exec("DELETE FROM ledger_entries");
    exec("DELETE FROM transfers");
    for (int64_t coin : coins) {
      for (int64_t quote : {usd, usdc}) {
        for (int i = 0; i < 40; ++i) {
          const int64_t ts = kD + static_cast<int64_t>(rng() % 12) * 6 * kHour;
          exec(fmt::format("INSERT OR IGNORE INTO price_points (asset_id, quote_asset_id, ts, price, source) "
                           "VALUES ({}, {}, {}, '{}', 'src{}')",
                           coin, quote, ts, rng() % 100'000 + 1, rng() % 3));
        }
      }
    }
    for (int i = 0; i < 60; ++i) {
      // Whole hours and the quarters between the six-hourly prices: nearest points tie on both sides.
      const int64_t at = kD + static_cast<int64_t>(rng() % 80) * 3 * kHour / 2 - kDay;
      const int64_t asset = rng() % 5 == 0 ? usd : coins[rng() % coins.size()];
      transfer(rng() % 3 == 0 ? "Withdrawal" : "Deposit", at, asset, fmt::format("{}.{}", rng() % 50 + 1, rng() % 100).c_str());
    }

    std::vector<int64_t> ordered;
    {
      auto g = db().lock();
      sql::Stmt st(g.handle(),
                   "SELECT id FROM transfers WHERE kind IN ('OPENING', 'DEPOSIT', 'WITHDRAWAL') ORDER BY occurred_at, id");
      while (st.step()) ordered.push_back(st.int64(0));
      const std::vector<InvestedMovement> moves = invested_movements(g);
      ASSERT_EQ(moves.size(), ordered.size());
      for (size_t i = 0; i < moves.size(); ++i) EXPECT_EQ(moves[i].id, ordered[i]) << i;

      // The nearest point per quote by a sort on the distance, then the preferred quote among equals.
      const std::vector<int64_t> quotes = price_quotes(g);
      sql::Stmt nearest(g.handle(),
                        "SELECT price, ts FROM price_points WHERE asset_id = ?1 AND quote_asset_id = ?2 "
                        "AND ts >= ?3 AND ts <= ?4 ORDER BY ABS(ts - ?5) LIMIT 1");
      sql::Stmt at_distance(g.handle(),
                            "SELECT count(*), count(DISTINCT ts) FROM price_points WHERE asset_id = ?1 "
                            "AND quote_asset_id = ?2 AND ABS(ts - ?3) = ?4");
      int ties = 0, both_sides = 0, one_moment = 0;
      for (const InvestedMovement& m : moves) {
        for (int64_t preferred : {usd, usdc}) {
          std::optional<NearPrice> expected;
          int64_t best = 0;
          for (int64_t quote : quotes) {
            nearest.reset().bind_all(m.asset_id, quote, m.occurred_at - kDay, m.occurred_at + kDay, m.occurred_at);
            if (!nearest.step()) continue;
            const int64_t distance = std::abs(nearest.int64(1) - m.occurred_at);
            at_distance.reset().bind_all(m.asset_id, quote, m.occurred_at, distance).one();
            if (at_distance.int64(1) > 1) ++both_sides;
            if (at_distance.int64(0) > at_distance.int64(1)) ++one_moment;
            if (expected && distance == best) ++ties;
            if (!expected || distance < best || (distance == best && quote == preferred)) {
              expected = NearPrice{nearest.text(0), quote};
              best = distance;
            }
          }
          const std::optional<NearPrice> got = price_near(g, m.asset_id, m.occurred_at, kDay, preferred);
          ASSERT_EQ(got.has_value(), expected.has_value()) << m.id;
          if (got) {
            EXPECT_EQ(got->price, expected->price) << m.id;
            EXPECT_EQ(got->quote_asset_id, expected->quote_asset_id) << m.id;
          }
        }
      }
      EXPECT_GT(ties, 0);
      EXPECT_GT(both_sides, 0);
      EXPECT_GT(one_moment, 0);
    }
    const json s = ok("invested_summary", {{"fiatAssetId", usd}});
    ASSERT_EQ(s["rows"].size(), ordered.size());
    for (size_t i = 0; i < ordered.size(); ++i) EXPECT_EQ(s["rows"][i]["transfer_id"], ordered[i]) << i;
    expect_totals_match(usd);
  }
}

TEST(InvestedDays, SevenDaysBeforeAcrossMonthsAndYears) {
  EXPECT_EQ(days_before("2024-03-08", 7), "2024-03-01");
  EXPECT_EQ(days_before("2024-03-03", 7), "2024-02-25");
  EXPECT_EQ(days_before("2025-01-03", 7), "2024-12-27");
  EXPECT_EQ(days_before("9999-12-31", 7), "9999-12-24");
  EXPECT_EQ(days_before("2023-02-29", 7), std::nullopt);
  EXPECT_EQ(days_before("2024-3-08", 7), std::nullopt);
}

// The gap filler against the fake snapshot host and CoinGecko.
class FillTest : public ReportsTest {
 protected:
  // 2024-03-02 12:00:00 UTC, the first published day; the clock stands at 2024-05-01.
  static constexpr int64_t kMar2 = 1'709'380'800'000;
  static constexpr int64_t kDay = 86'400'000;
  static constexpr int64_t kNow = 1'714'564'800'000;

  static void SetUpTestSuite() { services_ = new PriceServices(std::chrono::milliseconds(3000)); }
  static void TearDownTestSuite() {
    delete services_;
    services_ = nullptr;
  }
  FillTest() { set_test_clock(kNow); }
  ~FillTest() override { set_test_clock(std::nullopt); }

  void deposit(int64_t asset, int64_t at) {
    ok("create_transfer", {{"transfer", {{"kind", "Deposit"}, {"occurred_at", at}, {"asset_id", asset}, {"amount", "1"},
                                         {"to_exchange_id", alpha}}}});
  }
  static std::string day_path(const std::string& day) {
    return "/npm/@fawazahmed0/currency-api@" + day + "/v1/currencies/usd.json";
  }
  static FakeRoute day_file(const std::string& day, const std::string& usd, int status = 200) {
    return on(kSnapshotHost, FakeRoute::json(day_path(day), R"({"date":")" + day + R"(","usd":)" + usd + "}", status));
  }
  std::vector<std::string> snapshot_paths() {
    std::vector<std::string> out;
    for (const auto& r : services_->to(kSnapshotHost)) out.push_back(r.path);
    return out;
  }
  std::string rates_of(const std::string& day) {
    auto g = db().lock();
    sql::Stmt st(g.handle(),
                 "SELECT group_concat(a.symbol || '=' || r.rate, ' ') FROM (SELECT * FROM fiat_rates ORDER BY quote_asset_id) r "
                 "JOIN assets a ON a.id = r.quote_asset_id WHERE r.rate_date = ?1");
    st.bind(1, day).one();
    return st.opt_text(0).value_or("");
  }
  static json fill(int64_t rate_days, int64_t left, json coin, int64_t prices, int64_t coins_left, json error) {
    return {{"rate_days", rate_days}, {"rate_days_left", left}, {"coin", coin},
            {"prices", prices},       {"coins_left", coins_left}, {"coin_error", error}};
  }

  static PriceServices* services_;
};
PriceServices* FillTest::services_ = nullptr;

TEST_F(FillTest, FetchesNewestDaysThenOneCoin) {
  make_asset("EUR", "Fiat");
  make_asset("GBP", "Fiat");
  exec(fmt::format("UPDATE assets SET coingecko_id = 'bitcoin' WHERE id = {}", btc));
  const int64_t usd = usd_id();
  // 40 movement days from 2024-03-02 and one before the first published file.
  std::vector<std::string> days;
  for (int i = 0; i < 40; ++i) {
    deposit(usd, kMar2 + i * kDay);
    days.push_back(day_key(kMar2 + i * kDay));
  }
  deposit(usd, kMar2 - kDay);
  // Two unpriced BTC movements, one of a coin without a CoinGecko id.
  const int64_t apr1 = kMar2 + 30 * kDay, apr2 = kMar2 + 31 * kDay;
  deposit(btc, apr1);
  deposit(btc, apr2);
  deposit(eth, kMar2 + 32 * kDay);

  std::vector<FakeRoute> routes;
  for (const auto& d : days) {
    if (d == "2024-04-10") {
      routes.push_back(day_file(d, "{}", 404));  // that day is skipped
    } else if (d == "2024-04-09") {
      routes.push_back(day_file(d, R"({"eur":0,"gbp":0.79,"usd":1})"));  // no rate can be made of the zero
    } else {
      routes.push_back(day_file(d, R"({"eur":0.92,"gbp":0.7912345678901234,"jpy":150})"));
    }
  }
  routes.push_back(day_file("2024-03-01", R"({"eur":0.9})"));
  routes.push_back(on(kCoinGeckoHost, FakeRoute::json("/api/v3/coins/bitcoin/market_chart/range",
                                                      fmt::format(R"({{"prices":[[{},70000.5],[{},71000],[{},0]]}})", apr1,
                                                                  apr2, apr2 + 1))));
  services_->serve(routes);

  // The newest 31 days, newest first; 30 of them got a rate; 2024-03-01 is never asked for.
  EXPECT_EQ(ok("fill_invested_gaps"), fill(30, 11, "BTC", 2, 1, nullptr));
  std::vector<std::string> expected_paths;
  for (int i = 39; i >= 9; --i) expected_paths.push_back(day_path(days[i]));
  EXPECT_EQ(snapshot_paths(), expected_paths);
  EXPECT_EQ(services_->to(kCoinGeckoHost).size(), 1u);
  EXPECT_EQ(rates_of("2024-04-08"), "EUR=0.92 GBP=0.7912345678901234");
  EXPECT_EQ(rates_of("2024-04-09"), "GBP=0.79");
  EXPECT_EQ(rates_of("2024-04-10"), "");
  EXPECT_EQ(query_int(fmt::format("SELECT count(*) FROM price_points WHERE asset_id = {} AND quote_asset_id = {} "
                                  "AND source = 'coingecko' AND quoted_in IS NULL",
                                  btc, usd)),
            2);

  // Inside the cool-down: the older days are still fetched (a day with any rate is not asked
  // again); the next coin is named with the refusal.
  services_->serve(routes);
  EXPECT_EQ(ok("fill_invested_gaps"),
            fill(9, 2, "ETH", 0, 0, "validation error: the price provider allows one call a minute; 60s left"));
  EXPECT_EQ(snapshot_paths().size(), 10u);
  EXPECT_EQ(snapshot_paths().front(), day_path("2024-04-10"));

  set_test_clock(kNow + 61'000);
  EXPECT_EQ(ok("fill_invested_gaps"),
            fill(0, 2, "ETH", 0, 0,
                 "validation error: this coin has no CoinGecko id, so the provider cannot be asked about it"));
}

TEST_F(FillTest, OnlyUsdFetchesNothing) {
  deposit(usd_id(), kMar2);
  services_->serve({});
  EXPECT_EQ(ok("fill_invested_gaps"), fill(0, 0, nullptr, 0, 0, nullptr));
  EXPECT_TRUE(services_->server().requests().empty());
}

}  // namespace
}  // namespace trevla::testing
