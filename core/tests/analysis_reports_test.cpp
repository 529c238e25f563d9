// Selection summaries with a plan, the outcome report, trading cycles and the disposals export.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "repo/analysis_reports.h"
#include "support/analysis_fixture.h"

using nlohmann::json;
using trevla::ojson;

namespace {

// Adds builders for the selection_summary arguments; the records themselves come from the
// fixture's helpers.
class AnalysisReports : public trevla::testing::AnalysisFixture {
 protected:
  static json plan(const std::string& side, const std::string& qty, const std::string& price) {
    return {{"side", side}, {"quantity", qty}, {"price", price}};
  }
  // A pair of 0 selects btc_usdt, so a test for an unknown pair has to pass some other number,
  // such as 999.
  json selection(const std::vector<int64_t>& trades, const std::vector<int64_t>& transfers,
                 const json& planned = json::array(), int64_t pair = 0) {
    return {{"pairId", pair ? pair : btc_usdt}, {"spotTradeIds", trades}, {"transferIds", transfers},
            {"planned", planned}};
  }
};

// The records are shared by the cases and each case selects a few of them by id, so a summary must
// depend on the selection alone and not on the rest of the journal.
TEST_F(AnalysisReports, SelectionSummaryClassesAndPlans) {
  const int64_t later = kNoon + kDay;
  const int64_t b100 = buy(btc_usdt, kNoon, "1", "100");
  const int64_t s150 = sell(btc_usdt, kNoon + 1, "1", "150");
  const int64_t b200 = buy(btc_usdt, kNoon + 2, "2", "100");
  const int64_t s150b = sell(btc_usdt, kNoon + 3, "1", "150");
  const int64_t air = transfer("AIRDROP", btc, "1", later);
  // The basis is given in BNB while the pair's quote is USDT, so it cannot be used as a cost
  // there; the next deposit differs in having its basis in the quote.
  const int64_t dep_other = transfer("DEPOSIT", btc, "1", later, "300", bnb);
  const int64_t dep_quote = transfer("DEPOSIT", btc, "1", later, "130", usdt);
  const int64_t wd = transfer("WITHDRAWAL", btc, "1", later);
  const int64_t adj0 = transfer("ADJUSTMENT", btc, "0", later);
  const int64_t adj_neg = transfer("ADJUSTMENT", btc, "-1", later);
  const int64_t internal = transfer("INTERNAL", btc, "1", later);

  const Texts names = {"entries", "bought_quantity", "bought_cost", "avg_buy", "sold_quantity", "sold_proceeds",
                       "avg_sell", "remaining_quantity", "remaining_cost", "avg_remaining", "realized", "estimated"};
  struct Case {
    const char* what;
    json args;
    Texts expected;
  };
  // remaining_cost is the money still in: cost less proceeds, so a finished round trip shows 100 -
  // 150 = -50. realized is filled only when nothing remains, here with 50; half sold leaves 200 -
  // 150 = 50 and a null realized. A record without a usable value comes in at the average purchase
  // price and is named in estimated. A withdrawal takes its share of the cost out at the average,
  // 200 to 100, without counting as a sale.
  const std::vector<Case> cases = {
      {"a round trip", selection({b100, s150}, {}),
       {"2", "1", "100", "100", "1", "150", "150", "0", "-50", "null", "50", "[]"}},
      {"half sold", selection({b200, s150b}, {}),
       {"2", "2", "200", "100", "1", "150", "150", "1", "50", "50", "null", "[]"}},
      {"an airdrop at the average purchase", selection({b100}, {air}),
       {"2", "2", "200", "100", "0", "0", "null", "2", "200", "100", "null", "[\"BTC AIRDROP\"]"}},
      {"an airdrop alone is worth 0", selection({}, {air}),
       {"1", "1", "0", "null", "0", "0", "null", "1", "0", "0", "null", "[\"BTC AIRDROP\"]"}},
      {"a basis in another asset is no value", selection({b100}, {dep_other}),
       {"2", "2", "200", "100", "0", "0", "null", "2", "200", "100", "null", "[\"BTC DEPOSIT\"]"}},
      {"a basis in the quote is a purchase", selection({b100}, {dep_quote}),
       {"2", "2", "230", "115", "0", "0", "null", "2", "230", "115", "null", "[]"}},
      {"a withdrawal leaves at the average", selection({b200}, {wd}),
       {"2", "2", "200", "100", "0", "0", "null", "1", "100", "100", "null", "[]"}},
      {"adjustments; internal moves are not counted", selection({b200}, {adj0, adj_neg, internal}),
       {"3", "2", "200", "100", "0", "0", "null", "1", "100", "100", "null", "[\"BTC ADJUSTMENT\"]"}},
      {"a planned sale of everything", selection({b100}, {}, json::array({plan("Sell", "1", "150")})),
       {"2", "1", "100", "100", "1", "150", "150", "0", "-50", "null", "50", "[]"}},
      {"a plan alone, after every record", selection({}, {}, json::array({plan("Buy", "2", "10"), plan("Sell", "1", "12")})),
       {"2", "2", "20", "10", "1", "12", "12", "1", "8", "8", "null", "[]"}},
  };
  for (const auto& c : cases) EXPECT_EQ(fields(ok("selection_summary", c.args), names), c.expected) << c.what;
  // An empty selection still names the pair's symbols, so they come from the pair and not from the
  // selected records.
  EXPECT_EQ(fields(ok("selection_summary", selection({}, {})), {"base_symbol", "quote_symbol"}), (Texts{"BTC", "USDT"}));

  const int64_t other_pair = buy(btc_usd, kNoon, "1", "100");
  const int64_t bnb_move = transfer("DEPOSIT", bnb, "1", later);
  const std::string v = "validation: validation error: ";
  // One bad entry fails the whole command rather than being left out of the sums. Wrong records
  // are told apart: an existing one of another pair or asset is a validation error, an unknown id
  // is not_found.
  const std::vector<std::pair<json, std::string>> failures = {
      {selection({b100}, {}, json::array({plan("Buy", "0", "10")})), v + "quantity must be > 0"},
      {selection({b100}, {}, json::array({plan("Sell", "1", "-1")})), v + "price must be > 0"},
      {selection({b100, other_pair}, {}), v + "a selected trade belongs to a different pair"},
      {selection({}, {bnb_move}), v + "a selected movement is of a different asset"},
      {selection({999}, {}), "not_found: not found: spot trade 999"},
      {selection({}, {999}), "not_found: not found: transfer 999"},
      {selection({}, {}, json::array(), 999), "not_found: not found: trading pair 999"},
  };
  for (const auto& [args, expected] : failures) EXPECT_EQ(outcome("selection_summary", args), expected) << args.dump();
  // A planned trade without its price is a decoding error.
  EXPECT_NE(outcome("selection_summary", selection({}, {}, json::array({json{{"side", "Buy"}, {"quantity", "1"}}}))).find("price"),
            std::string::npos);
}

TEST_F(AnalysisReports, OutcomeLinesCountAndOrder) {
  EXPECT_EQ(ok("outcome_report"), ojson::array());
  // USDT spot: a win, a loss and an even result (made first, key 2).
  const int64_t b1 = buy(btc_usdt, kNoon, "3", "100");
  // The one buy of 3 is shared by three sales at 120, 90 and 100, so its links give 20, -10 and 0.
  raw_link(b1, sell(btc_usdt, kNoon + 1, "1", "120"), "1");
  raw_link(b1, sell(btc_usdt, kNoon + 2, "1", "90"), "1");
  raw_link(b1, sell(btc_usdt, kNoon + 3, "1", "100"), "1");
  // USD spot: three wins (key 3), so it leads the spot lines.
  const int64_t b2 = buy(btc_usd, kNoon, "3", "100");
  // The sales at 101, 102 and 103 win 1, 2 and 3, together 6.
  for (int i = 0; i < 3; ++i) raw_link(b2, sell(btc_usd, kNoon + 1 + i, "1", std::to_string(101 + i)), "1");
  // Futures: more results than any spot line, still after them; only losses in EUR.
  const int64_t eur = make_asset("EUR", "Fiat");
  // The wins 10, 6 and 1 add up to 17. The losses, -4 here and -50 from the liquidation below, add
  // up to 54, because lost_total is kept as a positive amount while worst keeps its sign.
  for (const char* r : {"10", "-4", "6", "1"}) position(btc_usdt, usdt, "CLOSED", kNoon + 5, r);
  position(btc_usdt, usdt, "LIQUIDATED", kNoon + 6, "-50");
  position(btc_usdt, usdt, "OPEN", kNoon + 6, "1000");
  position(btc_usdt, eur, "CLOSED", kNoon + 7, "-3");

  const Texts names = {"kind", "asset_symbol", "won", "lost", "even", "won_total", "lost_total", "best", "worst"};
  std::vector<Texts> got;
  for (const auto& l : ok("outcome_report")) got.push_back(fields(l, names));
  // The key is wins plus losses without the even results: USDT spot has three results but a key of
  // 2, so USD with 3 leads. best is 0 on a line without wins, and worst is 0 on one without
  // losses.
  EXPECT_EQ(got, (std::vector<Texts>{{"spot", "USD", "3", "0", "0", "6", "0", "3", "0"},
                                     {"spot", "USDT", "1", "1", "1", "20", "10", "20", "-10"},
                                     {"futures", "USDT", "3", "2", "0", "17", "54", "10", "-50"},
                                     {"futures", "EUR", "0", "1", "0", "0", "3", "0", "-3"}}));
  // The later trade dates a link; both bounds count.
  got.clear();
  // Only the sales at kNoon + 2 fall in this window: the one at 90 for USDT and the one at 102 for
  // USD. Their buys at kNoon lie before it, which does not exclude the links.
  for (const auto& l : ok("outcome_report", {{"from", kNoon + 2}, {"to", kNoon + 2}})) got.push_back(fields(l, names));
  // Equal keys keep the order the lines were made in.
  EXPECT_EQ(got, (std::vector<Texts>{{"spot", "USDT", "0", "1", "0", "0", "10", "0", "-10"},
                                     {"spot", "USD", "1", "0", "0", "2", "0", "2", "0"}}));
  EXPECT_EQ(ok("outcome_report", {{"from", kNoon + 2}, {"to", kNoon + 1}}), ojson::array());
}

TEST_F(AnalysisReports, CyclesGoldenCases) {
  const Texts cycle_names = {"quantity", "buy_price", "sell_price", "net", "net_pct", "days", "met"};
  // Buy 1 at 100 and sell at 103 two days later, 0.1 fee each: net 2.8 on a cost of 100.1.
  buy(btc_usdt, kNoon, "1", "100", fee("0.1", usdt));
  sell(btc_usdt, kNoon + 2 * kDay, "1", "103", fee("0.1", usdt));
  // The cost is 100 + 0.1 and the proceeds are 103 - 0.1, so net_pct is 2.8 / 100.1, rounded to
  // 2.8. A step of 3 is not met although the price rose by exactly 3 percent, because fees count.
  for (const auto& [step, met] : std::vector<std::pair<std::string, std::string>>{{"2", "true"}, {"3", "false"}}) {
    const ojson r = ok("measure_cycles", {{"pairId", btc_usdt}, {"step", step}, {"from", nullptr}, {"to", nullptr}});
    ASSERT_EQ(r["cycles"].size(), 1u);
    EXPECT_EQ(fields(r["cycles"][0], cycle_names), (Texts{"1", "100", "103", "2.8", "2.8", "2", met})) << step;
    // One cycle in a span of 2 days makes 15 in a month of 30 days.
    EXPECT_EQ(fields(r, {"step", "completed", "met", "avg_pct", "avg_days", "per_month", "met_per_month", "span_days",
                         "still_open", "fees_uncounted"}),
              (Texts{step, "1", met == "true" ? "1" : "0", "2.8", "2", "15", met == "true" ? "15" : "0", "2", "[]",
                     "0"}))
        << step;
  }
  // One lot closed by two sales (newest first); two lots, one left half open.
  buy(bnb_usdt, kNoon, "2", "100");
  sell(bnb_usdt, kNoon + kDay, "1", "102");
  sell(bnb_usdt, kNoon + 2 * kDay, "1", "101");
  buy(btc_usd, kNoon, "1", "100");
  buy(btc_usd, kNoon + 1, "1", "100");
  // This sale of 1.5 closes one lot of 1 and half of the other, giving two cycles from a single
  // sale and leaving 0.5 open.
  sell(btc_usd, kNoon + kDay / 2 * 21, "1.5", "110");  // 10.5 days on
  const ojson all = ok("measure_cycles", {{"pairId", nullptr}, {"step", "1"}, {"from", nullptr}, {"to", nullptr}});
  // Cycles of all pairs are merged with the latest sale first; the two cycles made by one sale
  // stay together, the quantity 1 before 0.5.
  EXPECT_EQ(column(all["cycles"], "quantity"), (Texts{"1", "0.5", "1", "1", "1"}));
  EXPECT_EQ(column(all["cycles"], "sell_price"), (Texts{"110", "110", "103", "101", "102"}));
  // From the first buy at kNoon to the last sale is 10.5 days, given as the whole number 10.
  EXPECT_EQ(all["span_days"], 10);
  EXPECT_EQ(all["still_open"].dump(), R"([{"symbol":"BTC","quantity":"0.5"}])");

  // A window holding one trade: no span, no monthly figures.
  const ojson one = ok("measure_cycles", {{"pairId", btc_usdt}, {"step", "2"}, {"from", kNoon}, {"to", kNoon}});
  // With no span there is nothing to divide by, so the monthly figures are null and not 0, and an
  // average over no cycles is null too.
  EXPECT_EQ(fields(one, {"completed", "avg_pct", "per_month", "met_per_month", "span_days"}),
            (Texts{"0", "null", "null", "null", "0"}));

  const std::string v = "validation: validation error: ";
  EXPECT_EQ(outcome("measure_cycles", {{"pairId", nullptr}, {"step", "0"}}), v + "step must be > 0");
  EXPECT_EQ(outcome("measure_cycles", {{"pairId", nullptr}, {"step", ""}}), v + "amount is empty");
}

TEST_F(AnalysisReports, CyclesCountThirdCoinFeesWithoutAValue) {
  const int64_t x = make_asset("XXX");
  const int64_t pair = make_pair(x, usdt);
  buy(pair, kNoon, "1", "10", fee("1", bnb));  // counted once, never sold
  buy(pair, kNoon + 1, "1", "10");
  buy(pair, kNoon + 2, "1", "10");
  sell(pair, kNoon + 3, "2.5", "11", fee("1", bnb));  // closes three lots: three more
  sell(btc_usdt, kNoon + 4, "1", "11");              // nothing bought before it: no cycle, no error
  // The 2.5 sold splits over the lots as two cycles of 1 and one of 0.5, so three are completed
  // and 0.5 stays open. The count of 4 fees is the buy's one plus the sale's fee once for each of
  // its three cycles.
  const ojson r = ok("measure_cycles", {{"pairId", nullptr}, {"step", "2"}});
  EXPECT_EQ(r["completed"], 3);
  EXPECT_EQ(r["fees_uncounted"], 4);
  EXPECT_EQ(r["still_open"].dump(), R"([{"symbol":"XXX","quantity":"0.5"}])");
}

// Compares the whole file byte for byte, so a change in quoting, line ends, column order or number
// text fails here.
TEST_F(AnalysisReports, DisposalsExportGoldenBytes) {
  const int64_t bought = 1'735'725'600'000;  // 2025-01-01 10:00:00 UTC
  const int64_t comma = make_venue("Alpha, Inc");
  const int64_t quote = make_venue("Say \"hi\"");
  const int64_t formula = make_venue("=2+3");
  const int64_t formula_comma = make_venue("=SUM(1,2)");
  // Extra fields for a sale, put in the place where other trades pass their fee.
  auto at = [](int64_t venue) { return json{{"exchange_id", venue}}; };
  std::vector<int64_t> buys;
  for (int i = 0; i < 5; ++i) buys.push_back(buy(btc_usdt, bought, "1", "100"));
  raw_link(buys[0], sell(btc_usdt, 1'735'811'999'000, "1", "120", at(comma)), "1");   // a second short of a day
  raw_link(buys[1], sell(btc_usdt, 1'735'812'000'000, "1", "75", at(quote)), "1");    // a loss, one day
  raw_link(buys[2], sell(btc_usdt, bought + 1000, "1", "110", fee("0.001", btc)), "1");  // no venue, fee outside
  raw_link(buys[3], sell(btc_usdt, bought + 2000, "0.5", "130", at(formula)), "0.5");
  const int64_t usd_buy = buy(btc_usd, bought + 5000, "1", "100");
  // This sale comes a day before its buy; days_held is then 0, not -1.
  raw_link(usd_buy, sell(btc_usd, bought - kDay, "1", "90", at(formula_comma)), "1");  // sold before the buy
  raw_link(buys[4], sell(btc_usdt, bought + 3000, "1", "101"), "1");

  const auto file = env_.home() / "out.csv";
  platform_.queue_dialog_answer(file.string());
  const ojson result = ok("export_disposals", {{"from", nullptr}, {"to", nullptr}});
  const auto dialogs = platform_.dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].kind, "save");
  // The date in the name is not one of the trades' dates, which run from 2024-12-31 to 2025-01-02.
  EXPECT_EQ(dialogs[0].suggested_name, "trevla-disposals-2024-03-10.csv");
  ASSERT_EQ(dialogs[0].filters.size(), 1u);
  EXPECT_EQ(dialogs[0].filters[0].name, "CSV");
  EXPECT_EQ(dialogs[0].filters[0].patterns, (Texts{"*.csv"}));

  // The file starts with a UTF-8 byte order mark and every line ends in CRLF. A field with a comma
  // or a quote is quoted and its inner quotes are doubled. A venue starting with "=" gets an
  // apostrophe in front, so a spreadsheet takes it for text and not a formula; that happens before
  // quoting, hence "'=SUM(1,2)" inside the quotes. Rows follow the order the links were made in:
  // the USD sale is the earliest but stands fifth.
  const std::string expected =
      "\xEF\xBB\xBF"
      "\"A record of disposals, not a tax calculation. Amounts are in the currency each trade settled in and are not "
      "converted. Cost comes from the matching recorded in Trevla; nothing here decides what is taxable, over what "
      "period, or at what rate.\"\r\n"
      "acquired,disposed,days_held,asset,quantity,venue,cost,proceeds,gain,currency,fees_in_currency,note\r\n"
      "2025-01-01 10:00:00,2025-01-02 09:59:59,0,BTC,1,\"Alpha, Inc\",100,120,20,USDT,0,\r\n"
      "2025-01-01 10:00:00,2025-01-02 10:00:00,1,BTC,1,\"Say \"\"hi\"\"\",100,75,-25,USDT,0,\r\n"
      "2025-01-01 10:00:00,2025-01-01 10:00:01,0,BTC,1,,100,110,10,USDT,0,"
      "a fee on this trade was paid in another coin and is not included\r\n"
      "2025-01-01 10:00:00,2025-01-01 10:00:02,0,BTC,0.5,'=2+3,50,65,15,USDT,0,\r\n"
      "2025-01-01 10:00:05,2024-12-31 10:00:00,0,BTC,1,\"'=SUM(1,2)\",100,90,-10,USD,0,\r\n"
      "2025-01-01 10:00:00,2025-01-01 10:00:03,0,BTC,1,,100,101,1,USDT,0,\r\n";
  EXPECT_EQ(trevla::testing::read_file_bytes(file), expected);
  // Gains are summed per currency without conversion: 20 - 25 + 10 + 15 + 1 = 21 for USDT and -10
  // for USD.
  EXPECT_EQ(result.dump(), fmt::format(R"({{"path":"{}","rows":6,"totals":[{{"currency":"USDT","total":"21"}},)"
                                       R"({{"currency":"USD","total":"-10"}}]}})",
                                       file.string()));

  // A window by the sale's time, both bounds included; nothing in it still writes the note and header.
  platform_.queue_dialog_answer(file.string());
  // The two bounds are exactly the times of the first two sales, so 2 rows means that both ends
  // are included.
  EXPECT_EQ(ok("export_disposals", {{"from", 1'735'811'999'000}, {"to", 1'735'812'000'000}})["rows"], 2);
  platform_.queue_dialog_answer(file.string());
  EXPECT_EQ(ok("export_disposals", {{"from", 1}, {"to", 2}}).dump(),
            fmt::format(R"({{"path":"{}","rows":0,"totals":[]}})", file.string()));
  // The position of the first data row is the length of the mark, the note and the header
  // together. An equal size also shows that nothing of the longer earlier export is left behind.
  EXPECT_EQ(trevla::testing::read_file_bytes(file).size(), expected.find("2025-01-01 10:00:00,2025-01-02"));

  EXPECT_EQ(outcome("export_disposals", json::object()), "ok");  // dismissed: null
  EXPECT_EQ(ok("export_disposals", json::object()), nullptr);
  platform_.queue_dialog_answer("relative.csv");
  EXPECT_EQ(outcome("export_disposals", json::object()), "validation: validation error: cannot use that path: relative.csv");
}

// Each refused path leads to a file of the journal or of a backup, or to a new name in the data
// folder, some of them through links. The decision has to rest on where a path ends up and not on
// how it is spelled.
TEST_F(AnalysisReports, DisposalsExportNeverReplacesTheJournalsFiles) {
  namespace fs = std::filesystem;
  const fs::path data = env_.app_dir();
  const fs::path home = env_.home();
  fs::create_directories(home);
  std::ofstream(data / "trevla.key") << "the key file";
  std::ofstream(data / "trevla.lock") << "";
  const fs::path backup = home / "backups" / "2024-03-10_120000_manual";
  fs::create_directories(backup);
  std::ofstream(backup / "trevla.key") << "a copy's key file";
  std::ofstream(backup / "trevla.db") << "a copy's journal";
  fs::create_symlink(data / "trevla.db", home / "harmless.csv");
  // The link's target does not exist, so a check that looks only at existing files would miss it,
  // and writing through it would create a file in the data folder.
  fs::create_symlink(data / "not-yet.csv", home / "dangling.csv");
  fs::create_symlink(data, home / "data-link");
  // Holds only files that exist before the exports, as their bytes are read now and compared after
  // the refusals.
  const std::vector<fs::path> kept = {data / "trevla.db", data / "trevla.db-wal", data / "trevla.key",
                                      data / "trevla.lock", backup / "trevla.key", backup / "trevla.db"};
  auto bytes = [&] {
    std::map<fs::path, std::string> out;
    for (const fs::path& f : kept) out[f] = trevla::testing::read_file_bytes(f);
    return out;
  };
  // The journal's write-ahead log has to be there; otherwise its entry in the refused list would
  // be tested only as a new name.
  ASSERT_TRUE(fs::exists(data / "trevla.db-wal"));
  const auto before = bytes();

  // The last path goes up from the data folder and back into it, so it names the live journal with
  // a ".." in the middle.
  const std::vector<fs::path> refused = {
      data / "trevla.db",   data / "trevla.db-wal", data / "trevla.key",      data / "trevla.lock",
      data / "new.csv",     backup / "trevla.key",  backup / "trevla.db",     home / "harmless.csv",
      home / "dangling.csv", home / "data-link" / "other.csv", data / ".." / "com.trevla.desktop" / "trevla.db"};
  for (const fs::path& p : refused) {
    platform_.queue_dialog_answer(p.string());
    EXPECT_EQ(outcome("export_disposals", json::object()),
              "validation: validation error: cannot use that path: " + p.string());
  }
  // Compared once after all the refusals, together with the three names that a write through a
  // link or into the data folder would have made.
  EXPECT_EQ(bytes(), before);
  EXPECT_FALSE(fs::exists(data / "new.csv"));
  EXPECT_FALSE(fs::exists(data / "not-yet.csv"));
  EXPECT_FALSE(fs::exists(data / "other.csv"));

  // Beside the backups, and under an ordinary name inside a backup folder, the file is written.
  for (const fs::path& p : {home / "backups" / "out.csv", backup / "disposals.csv"}) {
    platform_.queue_dialog_answer(p.string());
    EXPECT_EQ(ok("export_disposals", json::object())["rows"], 0) << p;
    EXPECT_TRUE(fs::is_regular_file(p)) << p;
  }
}

// Sends export_disposals without waiting and awaits it with a bound: a FIFO opened for writing
// would hold the command thread until something read it, and the test must fail rather than hang.
trevla::Reply export_answer(trevla::Dispatcher& dispatcher, const std::string& what) {
  // The callback shares ownership of the promise, so the promise outlives this function's own
  // handle for as long as the dispatcher keeps the callback.
  auto answer = std::make_shared<std::promise<trevla::Reply>>();
  auto answered = answer->get_future();
  dispatcher.dispatch("export_disposals", json::object(), [answer](trevla::Reply r) { answer->set_value(std::move(r)); });
  if (answered.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer for " << what;
    std::abort();  // the command thread is stuck: nothing after this could run
  }
  return answered.get();
}

// The export never opens what its path names: a journal or key file under another name (a hard
// link), a FIFO, a folder, a path cut short by a NUL, or any name in the data folder or a copy's
// folder however it is reached is refused before anything is made; a path the system cannot use is
// the system's failure, told in its words; an ordinary file is replaced by name, so another link
// to it keeps what it held.
TEST_F(AnalysisReports, DisposalsExportNeverWritesIntoAnotherFile) {
  namespace fs = std::filesystem;
  const int64_t bought = 1'735'725'600'000;
  // One linked pair gives the successful exports further down exactly one row, and the journal two
  // trades.
  raw_link(buy(btc_usdt, bought, "1", "100"), sell(btc_usdt, bought + 1000, "1", "120"), "1");
  const fs::path data = env_.app_dir();
  const fs::path home = env_.home();
  fs::create_directories(home);
  // Writes a key file only when there is none: the hard link below needs an existing file, and one
  // already in use is left as it is.
  if (!fs::exists(data / "trevla.key")) std::ofstream(data / "trevla.key") << "the key file";
  // A finished copy under the default backup root (without a Documents folder, the home folder's).
  const fs::path copy = home / "Trevla" / "backups" / "2024-03-10_120000_manual";
  fs::create_directories(copy);
  std::ofstream(copy / "trevla.key") << "a copy's key file";
  std::ofstream(copy / "trevla.db") << "a copy's journal";
  std::ofstream(copy / "README.txt") << "a copy's finished mark";
  // Confirms that the folder is recognised as a backup. Without that, the refusals for copy-link
  // and mark.csv would not test the protection of copies.
  ASSERT_EQ(ok("list_backups").size(), 1u);

  // A hard link has no target to resolve: its path lies wholly in the home folder. Only the
  // identity of the file behind it shows that it is the key or the journal.
  fs::create_hard_link(data / "trevla.key", home / "hard-key.csv");
  fs::create_hard_link(data / "trevla.db", home / "hard-db.csv");
  fs::create_hard_link(copy / "trevla.key", home / "copy-key.csv");
  ASSERT_EQ(::mkfifo((home / "fifo.csv").c_str(), 0600), 0);
  fs::create_directories(home / "folder.csv");
  fs::create_directory_symlink(copy, home / "copy-link");
  fs::create_directory_symlink(data, home / "data-link");
  fs::create_symlink(copy / "README.txt", home / "mark.csv");
  std::ofstream(home / "plain.txt") << "a plain file";
  // Points at itself, so resolving it cannot end and the system reports too many levels.
  fs::create_symlink("loop.csv", home / "loop.csv");
  const std::vector<fs::path> kept = {data / "trevla.db", data / "trevla.db-wal", data / "trevla.key",
                                      copy / "trevla.key", copy / "trevla.db", copy / "README.txt"};
  auto bytes = [&] {
    std::map<fs::path, std::string> out;
    for (const fs::path& f : kept) out[f] = trevla::testing::read_file_bytes(f);
    return out;
  };
  const auto before = bytes();
  // Sorted because a directory is read in no fixed order, and the lists are compared as a whole.
  const auto listing = [](const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto data_names = listing(data);
  const auto copy_names = listing(copy);

  const std::string refused = "validation error: cannot use that path: ";
  const std::string nul = (home / "nul").string() + std::string(1, '\0') + "x.csv";
  // The name is 304 bytes long, over the 255 that common Linux file systems allow for one name.
  const std::string long_name = (home / (std::string(300, 'n') + ".csv")).string();
  struct Case {
    std::string chosen;
    std::string message;
  };
  // The cases fall into two groups. Up to mark.csv the export itself refuses and repeats the
  // chosen path; the last three carry the system's own text and error number, as Linux gives them.
  const std::vector<Case> cases = {
      {(home / "hard-key.csv").string(), refused + (home / "hard-key.csv").string()},
      {(home / "hard-db.csv").string(), refused + (home / "hard-db.csv").string()},
      {(home / "copy-key.csv").string(), refused + (home / "copy-key.csv").string()},
      {(home / "fifo.csv").string(), refused + (home / "fifo.csv").string()},
      {(home / "folder.csv").string(), refused + (home / "folder.csv").string()},
      {nul, refused + (home / "nul").string() + "\\u0000x.csv"},
      // A new name in a copy's folder or the data folder, reached through a linked folder.
      {(home / "copy-link" / "trevla.db-journal").string(), refused + (home / "copy-link" / "trevla.db-journal").string()},
      {(home / "copy-link" / "other.csv").string(), refused + (home / "copy-link" / "other.csv").string()},
      {(home / "data-link" / "other.csv").string(), refused + (home / "data-link" / "other.csv").string()},
      // A link to a copy's finished mark.
      {(home / "mark.csv").string(), refused + (home / "mark.csv").string()},
      // The system's own failures.
      {(home / "plain.txt" / "out.csv").string(), "io error: Not a directory (os error 20)"},
      {long_name, "io error: File name too long (os error 36)"},
      {(home / "loop.csv").string(), "io error: Too many levels of symbolic links (os error 40)"},
  };
  for (const Case& c : cases) {
    platform_.queue_dialog_answer(c.chosen);
    // Goes through export_answer and its time limit instead of the fixture's helper, because an
    // export that opened the FIFO would not come back.
    const trevla::Reply r = export_answer(*dispatcher_, c.message);
    ASSERT_FALSE(r.ok) << c.message;
    EXPECT_EQ(r.value["message"], c.message);
  }
  EXPECT_EQ(bytes(), before);
  // Read through the second name as well: the link must still lead to the key's bytes and not to a
  // file that took its name.
  EXPECT_EQ(trevla::testing::read_file_bytes(home / "hard-key.csv"), before.at(data / "trevla.key"));
  EXPECT_TRUE(fs::is_fifo(home / "fifo.csv"));
  EXPECT_TRUE(fs::is_empty(home / "folder.csv"));
  EXPECT_TRUE(fs::is_symlink(home / "mark.csv"));
  // Had the path been passed on as a C string, it would have ended at the NUL and made a file of
  // this name.
  EXPECT_FALSE(fs::exists(home / "nul"));
  // Nothing was made beside the targets either.
  EXPECT_EQ(listing(home), (Texts{"Trevla", "copy-key.csv", "copy-link", "data-link", "fifo.csv", "folder.csv",
                                  "hard-db.csv", "hard-key.csv", "loop.csv", "mark.csv", "plain.txt"}));
  EXPECT_EQ(listing(data), data_names);
  EXPECT_EQ(listing(copy), copy_names);
  // The journal still reads, and the next command is answered.
  EXPECT_EQ(ok("list_spot_trades", {{"query", json::object()}})["trades"].size(), 2u);

  // An ordinary file with a second name: the export takes the chosen name's place and the other
  // name keeps the old content.
  const fs::path mine = home / "mine.csv";
  std::ofstream(mine) << "old";
  // Both names now share one file. Writing into it would change the content under both, while
  // putting a new file in the chosen name's place changes only one.
  fs::create_hard_link(mine, home / "other-name.txt");
  platform_.queue_dialog_answer(mine.string());
  EXPECT_EQ(ok("export_disposals", json::object())["rows"], 1);
  EXPECT_EQ(trevla::testing::read_file_bytes(home / "other-name.txt"), "old");
  EXPECT_NE(trevla::testing::read_file_bytes(mine).find("2025-01-01 10:00:00,2025-01-01 10:00:01,0,BTC,1,"),
            std::string::npos);
  // The chosen name is now a file of its own, no longer sharing with the other name.
  EXPECT_EQ(fs::hard_link_count(mine), 1u);
  // A link to an ordinary file still writes the file it points at.
  const fs::path linked = home / "linked.csv";
  fs::create_symlink(mine, linked);
  std::ofstream(mine) << "old again";
  platform_.queue_dialog_answer(linked.string());
  EXPECT_EQ(ok("export_disposals", json::object())["rows"], 1);
  // The link itself is kept and the export lands in its target, unlike mark.csv, whose target
  // belongs to a backup.
  EXPECT_TRUE(fs::is_symlink(linked));
  EXPECT_NE(trevla::testing::read_file_bytes(mine).find("BTC,1,"), std::string::npos);
}

// Another process swaps the chosen name between an ordinary file and a link to the live key file
// while exports run: whatever moment the swap hits, the export is refused or replaces the name
// itself, and the key file keeps its bytes.
TEST_F(AnalysisReports, DisposalsExportWithTheNameSwappedMeanwhile) {
  namespace fs = std::filesystem;
  const int64_t bought = 1'735'725'600'000;
  // Each round adds one buy and one sale, so 50 links make the 100 trades counted at the end.
  for (int i = 0; i < 50; ++i) {
    raw_link(buy(btc_usdt, bought + 10 * i, "1", "100"), sell(btc_usdt, bought + 10 * i + 1, "1", "120"), "1");
  }
  const fs::path data = env_.app_dir();
  const fs::path home = env_.home();
  fs::create_directories(home);
  if (!fs::exists(data / "trevla.key")) std::ofstream(data / "trevla.key") << "the key file";
  const std::string key = trevla::testing::read_file_bytes(data / "trevla.key");
  const fs::path chosen = home / "swapped.csv";
  std::ofstream(chosen) << "an ordinary file";

  std::atomic<bool> stop{false};
  // Each version is prepared under a hidden name and then renamed over the chosen one. A rename
  // replaces in one step, so an export finds either the file or the link and no gap between them.
  std::thread swapper([&] {
    const fs::path as_file = home / ".as-file";
    const fs::path as_link = home / ".as-link";
    // The count bounds the loop even if the stop flag is not set; normally the flag ends it once
    // the exports are done.
    for (int i = 0; i < 2'000'000 && !stop; ++i) {
      // The error_code overloads matter here: an exception leaving a thread's function would end
      // the whole test program.
      std::error_code ec;
      if (i % 2 == 0) {
        // create_symlink fails when the name is taken, so a link left by a failed rename is
        // cleared first.
        fs::remove(as_link, ec);
        fs::create_symlink(data / "trevla.key", as_link, ec);
        fs::rename(as_link, chosen, ec);
      } else {
        std::ofstream(as_file) << "an ordinary file";
        fs::rename(as_file, chosen, ec);
      }
    }
  });
  int written = 0;
  int refused = 0;
  for (int attempt = 0; attempt < 60; ++attempt) {
    platform_.queue_dialog_answer(chosen.string());
    const trevla::Reply r = export_answer(*dispatcher_, "a swapped name");
    if (r.ok) {
      ++written;
    } else {
      ++refused;
      // A refusal naming the chosen path is the only failure accepted; a system error caused by
      // the swapping would fail the test.
      EXPECT_EQ(r.value["message"], "validation error: cannot use that path: " + chosen.string());
    }
    // Checked after every attempt, so a failure names the export that did the damage.
    ASSERT_EQ(trevla::testing::read_file_bytes(data / "trevla.key"), key) << "attempt " << attempt;
    // symlink_status does not follow links, so a key file that was itself replaced by a link would
    // be noticed.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(data / "trevla.key"))) << "attempt " << attempt;
  }
  stop = true;
  swapper.join();
  // Only the sum is fixed. How many exports are written and how many refused depends on when the
  // swaps fall.
  EXPECT_EQ(written + refused, 60);
  // The journal still reads.
  EXPECT_EQ(ok("list_spot_trades", {{"query", json::object()}})["trades"].size(), 100u);
}

TEST_F(AnalysisReports, DisposalsFileIsPrivate) {
  namespace fs = std::filesystem;
  const fs::path fresh = env_.home() / "fresh.csv";
  const fs::path existing = env_.home() / "existing.csv";
  fs::create_directories(env_.home());
  std::ofstream(existing) << "old";
  fs::permissions(existing, fs::perms(0644));
  // With a mask of 0 the system removes no permission bits, so the 0600 expected below has to be
  // asked for by the export itself. The mask belongs to the whole process and is put back after
  // the loop.
  const mode_t old_mask = ::umask(0);
  for (const fs::path& p : {fresh, existing}) {
    platform_.queue_dialog_answer(p.string());
    EXPECT_EQ(outcome("export_disposals", json::object()), "ok") << p;
  }
  ::umask(old_mask);
  // A new file is readable and writable by its owner only.
  EXPECT_EQ(fs::status(fresh).permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(existing).permissions(), fs::perms(0644));  // replaced, its mode kept
}

// The share is 12.6 * 0.05 / 0.3 = 0.63 / 0.3 = 2.1 exactly. Dividing first gives 0.05 / 0.3 =
// 0.1666..., which is rounded, and the product then carries a tail such as 2.1000...
TEST_F(AnalysisReports, FeeSharesAreMultipliedFirstAndDividedOnce) {
  // A 12.6 USDT fee on a 0.3 BTC buy, 0.05 of it sold: exactly 2.1 of the fee goes with the sale,
  // whether the fee was paid in the quote or has a stored quote value.
  const int64_t bought = 1'735'725'600'000;
  const std::vector<json> fees = {fee("12.6", usdt), fee("1", bnb, "12.6")};
  // The pairs lie 10 milliseconds apart, which separates them in the journal but not in the file,
  // whose times stop at seconds.
  for (size_t i = 0; i < fees.size(); ++i) {
    const int64_t b = buy(btc_usdt, bought + 10 * i, "0.3", "100", fees[i]);
    raw_link(b, sell(btc_usdt, bought + 10 * i + 1, "0.05", "120"), "0.05");
  }
  const ojson coverage = ok("pair_coverage", {{"pairId", btc_usdt}});
  // Two buys and two sales. Only the buys are checked for the share, since the sales have no fee
  // of their own.
  ASSERT_EQ(coverage.size(), 4u);
  for (const auto& c : coverage) {
    if (c["side"] == "Buy") {
      EXPECT_EQ(c["fee_quote"], "2.1") << c.dump();
    }
  }
  const auto file = env_.home() / "fees.csv";
  platform_.queue_dialog_answer(file.string());
  EXPECT_EQ(ok("export_disposals", json::object())["rows"], 2);
  const std::string text = trevla::testing::read_file_bytes(file);
  // The cost is 0.05 * 100 = 5 and the proceeds are 0.05 * 120 = 6. The gain is 6 - 5 - 2.1 =
  // -1.1, so the fee is taken off the gain and not added to the cost column.
  EXPECT_NE(text.find("2025-01-01 10:00:00,2025-01-01 10:00:00,0,BTC,0.05,,5,6,-1.1,USDT,2.1,\r\n"), std::string::npos)
      << text;
  // Looks for the tail that a share divided first would leave, in either of the two rows.
  EXPECT_EQ(text.find("2.1000"), std::string::npos) << text;
}

TEST_F(AnalysisReports, DisposalsExportWithTheJournalLocked) {
  ok("lock");
  EXPECT_EQ(ok("export_disposals", json::object()), nullptr);  // dismissed: the journal is not looked at
  const auto file = env_.home() / "locked.csv";
  platform_.queue_dialog_answer(file.string());
  // With a path chosen the journal is needed, and the lock is reported only now, before a file is
  // made.
  EXPECT_EQ(outcome("export_disposals", json::object()), "bad_password: database is locked or the password is wrong");
  EXPECT_FALSE(std::filesystem::exists(file));
  // Both calls showed the dialog, so it comes before the check of the lock.
  EXPECT_EQ(platform_.dialogs().size(), 2u);
}

// The report's times against the C library's calendar: instants around the epoch, leap days,
// century years and the ends of the years 0000..9999, and random ones between.
TEST(UtcTimeText, AgreesWithGmtime) {
  auto via_gmtime = [](int64_t millis) -> std::string {
    // Division in C++ rounds towards zero, so a negative rest needs one second less to round down.
    // -1 gives 0 - 1 = -1, -1000 gives -1 with no rest, and -1001 gives -2.
    const std::time_t t = static_cast<std::time_t>(millis / 1000 - (millis % 1000 < 0 ? 1 : 0));
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) return {};
    const int64_t year = int64_t{tm.tm_year} + 1900;
    // Years that do not fit four digits become an empty text, which is also what utc_time_text has
    // to answer for them.
    if (year < 0 || year > 9999) return {};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d:%02d", static_cast<long long>(year), tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
  };
  // Besides the seconds around 0, these hold the first and last millisecond of 2000-02-29, the
  // start of 2100-03-01 after a February without a leap day, and both sides of the limits:
  // 253402300799999 is the last millisecond of 9999, and -62167219200000 is the first of year 0.
  std::vector<int64_t> instants = {0, -1, 1, -999, -1000, -1001, 86'399'999, -86'400'000, 951'782'400'000,
                                   951'868'799'999, 4'107'542'400'000, 253'402'300'799'999, 253'402'300'800'000,
                                   -62'167'219'200'000, -62'167'219'200'001, 1'735'725'600'000};
  // The fixed seed gives the same engine sequence on each run, so a failing instant can be met
  // again.
  std::mt19937_64 rng(7);
  // The range reaches a little past both ends of the four-digit years, so random instants can also
  // give the empty text.
  std::uniform_int_distribution<int64_t> any(-63'000'000'000'000, 254'000'000'000'000);
  for (int i = 0; i < 20'000; ++i) instants.push_back(any(rng));
  for (int64_t m : instants) EXPECT_EQ(trevla::utc_time_text(m), via_gmtime(m)) << m;
  // A literal expectation that does not pass through via_gmtime, so a mistake shared by the helper
  // and the function would still show.
  EXPECT_EQ(trevla::utc_time_text(1'735'725'600'000), "2025-01-01 10:00:00");
}

}  // namespace
