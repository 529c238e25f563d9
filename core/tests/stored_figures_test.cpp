// No stored figure can stop a read: every writer refuses a row whose own figures multiply past the
// decimal range, with the spot trade's "... * ... overflows", and stores nothing of it; a row an
// earlier build let through is named by the reads that cannot count it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "command_list.h"
#include "db/sql.h"
#include "support/journal_fixture.h"
#include "support/test_paths.h"

using namespace trevla;
using namespace trevla::testing;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kNoon = 1'710'072'000'000;  // 2024-03-10 12:00:00 UTC
constexpr const char* kHugeAmount = "99999999999999999999";
constexpr const char* kHugePrice = "99999999999";

class StoredFigures : public JournalFixture {
 protected:
  void SetUp() override {
    usd = usd_id();
    btc = make_asset("BTC");
    usdt = make_asset("USDT");
    big = make_asset("BIG");
    venue = make_venue("Desk");
    btc_usd = make_pair(btc, usd);
    big_usd = make_pair(big, usd);
    make_pair(btc, usdt);
    ok("create_spot_trade", {{"trade", trade(btc_usd, "1", "100")}});
    // A hundred trillion of a coin worth a millionth: its figures fit, and a fee value of a
    // thousand trillion times its quantity does not.
    big_trade = ok("create_spot_trade", {{"trade", trade(big_usd, "100000000000000", "0.000001")}}).get<int64_t>();
    small_deposit = ok("create_transfer", {{"transfer", deposit(btc, "1", "100")}}).get<int64_t>();
    big_deposit = ok("create_transfer", {{"transfer", deposit(big, kHugeAmount, nullptr)}}).get<int64_t>();
    position = ok("create_position", {{"position",
                                       {{"pair_id", btc_usd},
                                        {"direction", "Long"},
                                        {"settle_asset_id", usd},
                                        {"opened_at", kNoon}}}})
                   .get<int64_t>();
    ok("add_fill", {{"fill", fill("1", "100")}});
  }

  json trade(int64_t pair, const char* qty, const char* price) const {
    return {{"pair_id", pair}, {"exchange_id", venue}, {"side", "Buy"}, {"executed_at", kNoon},
            {"quantity", qty}, {"price", price}};
  }
  json deposit(int64_t asset, const char* amount, json basis, int64_t at = kNoon + 2) const {
    json t = {{"kind", "Deposit"}, {"occurred_at", at}, {"asset_id", asset}, {"amount", amount},
              {"to_exchange_id", venue}};
    if (!basis.is_null()) {
      t["cost_basis_price"] = basis;
      t["cost_basis_asset_id"] = usd;
    }
    return t;
  }
  json fill(const char* qty, const char* price) const {
    return {{"position_id", position}, {"kind", "Open"}, {"executed_at", kNoon + 1}, {"quantity", qty},
            {"price", price}};
  }
  fs::path file(const std::string& name, const std::string& body) {
    const fs::path path = env_.root() / name;
    std::ofstream(path) << body;
    return path;
  }

  // Every row of every table of the journal, as text: what a refused write must leave as it was.
  std::string journal_text() {
    std::string out;
    auto g = db().lock();
    std::vector<std::string> tables;
    {
      sql::Stmt st(g.handle(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
      while (st.step()) tables.push_back(st.text(0));
    }
    for (const std::string& t : tables) {
      sql::Stmt st(g.handle(), fmt::format("SELECT * FROM \"{}\"", t));
      out += t + ":";
      while (st.step()) {
        for (int c = 0; c < sqlite3_column_count(st.raw()); ++c) {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.raw(), c));
          out += text ? text : "NULL";
          out += '|';
        }
        out += '\n';
      }
    }
    return out;
  }

  // The reads a page opens with: every offline, shareable read of the journal that needs no
  // argument (core/commands.json), called as the page first calls it.
  void expect_reads_answer(const std::string& after) {
    static const std::vector<std::string> reads = [] {
      std::vector<std::string> out;
      const json list = json::parse(std::ifstream(fs::path(TREVLA_SOURCE_DIR) / "core" / "commands.json"));
      for (const json& c : list["commands"]) {
        if (c["journal"] != "read" || !c.value("shareable", false) || c["online"] == true) continue;
        bool bare = true;
        for (const json& a : c["args"]) bare = bare && a["optional"] == true;
        if (bare) out.push_back(c["name"]);
      }
      return out;
    }();
    EXPECT_GT(reads.size(), 30u);
    for (const std::string& name : reads) {
      const Reply r = call(name, json::object());
      EXPECT_TRUE(r.ok) << name << " after " << after << ": " << r.value.dump();
    }
  }

  int64_t usd = 0, btc = 0, usdt = 0, big = 0, venue = 0, btc_usd = 0, big_usd = 0;
  int64_t big_trade = 0, small_deposit = 0, big_deposit = 0, position = 0;
};

json mapping(const std::string& kind, const std::vector<std::string>& roles) {
  return {{"kind", kind},
          {"roles", roles},
          {"shapes", std::vector<std::string>(roles.size(), "Plain")},
          {"time_format", {{"Pattern", "%Y-%m-%d %H:%M:%S"}}},
          {"offset_minutes", 0}};
}

TEST_F(StoredFigures, EveryWriterRefusesARowWhoseOwnProductsDoNotFit) {
  const std::string quantity_price = "quantity * price overflows";
  const std::string amount_basis = "amount * cost basis price overflows";
  struct Case {
    std::string name;     // the writer
    json args;            // what it is sent
    std::string refusal;  // validation's text
    json preview = nullptr;  // an import: the preview's arguments; its file's line 2 is refused
  };
  const fs::path binance = file("binance.csv", fmt::format("Time,Pair,Side,Price,Executed,Amount,Fee\n"
                                                           "2024-03-11 10:00:00,BTCUSDT,BUY,{},{}BTC,1USDT,0\n",
                                                           kHugePrice, kHugeAmount));
  const fs::path trades = file("trades.csv", fmt::format("time,pair,side,qty,price,fee,fee coin\n"
                                                         "2024-03-11 10:00:00,BTC/USDT,buy,1,{},{},BTC\n",
                                                         kHugePrice, kHugeAmount));
  // 2 coins bought for all the decimal range holds: the price per coin, rounded, is a half over.
  const fs::path deposits = file("deposits.csv", "time,coin,amount,paid,paid coin\n"
                                                 "2024-03-11 10:00:00,BTC,2,79228162514264337593543950335,USD\n");
  // The second row, itself refused for its opening before 1970, says what a contract is worth.
  const fs::path positions = file("positions.csv", fmt::format("pair,side,opened,closed,entry,exit,qty,pnl\n"
                                                               "BTCUSDT,Long,1000,5000,{},100,{},\n"
                                                               "BTCUSDT,Long,-5000,5000,100,110,2,20\n",
                                                               kHugePrice, kHugeAmount));
  json position_mapping =
      mapping("Positions", {"Pair", "Side", "Time", "ClosedAt", "Price", "ExitPrice", "Quantity", "RealizedPnl"});
  position_mapping["time_format"] = "EpochMillis";
  const auto mapped = [&](const fs::path& path, const json& m) {
    return json{{"path", path.string()}, {"mapping", m}, {"exchangeId", venue}, {"createMissing", false},
                {"acceptTyped", false}, {"skipTyped", false}};
  };
  const auto mapped_preview = [&](const fs::path& path, const json& m) {
    return json{{"path", path.string()}, {"mapping", m}, {"exchangeId", venue}};
  };
  json gross_given = trade(btc_usd, kHugeAmount, kHugePrice);
  gross_given["gross_amount"] = "1";
  json base_fee = trade(btc_usd, "1", kHugePrice);
  base_fee["fee_amount"] = kHugeAmount;
  base_fee["fee_asset_id"] = btc;
  json quote_fee = trade(big_usd, "100000000000000", "0.000001");
  quote_fee["fee_amount"] = "99999999999999999";
  quote_fee["fee_asset_id"] = usd;

  const std::vector<Case> cases{
      {"create_transfer", {{"transfer", deposit(btc, kHugeAmount, kHugePrice)}}, amount_basis},
      {"update_transfer", {{"id", small_deposit}, {"transfer", deposit(btc, kHugeAmount, kHugePrice)}}, amount_basis},
      {"set_transfer_cost_basis",
       {{"basis", {{"transfer_id", big_deposit}, {"price", kHugePrice}, {"quote_asset_id", usd}}}},
       amount_basis},
      // A stated total does not excuse the quantity at the price.
      {"create_spot_trade", {{"trade", gross_given}}, quantity_price},
      {"create_spot_trade", {{"trade", trade(btc_usd, kHugeAmount, "0.001")}}, "quantity * gross amount overflows"},
      {"create_spot_trade", {{"trade", base_fee}}, "fee * price overflows"},
      {"update_spot_trade", {{"id", big_trade}, {"trade", quote_fee}}, "fee * quantity overflows"},
      {"set_fee_value", {{"tradeId", big_trade}, {"value", "999999999999999"}}, "fee value * quantity overflows"},
      // A position's entry is its first fill.
      {"add_fill", {{"fill", fill(kHugeAmount, kHugePrice)}}, quantity_price},
      {"commit_import",
       {{"path", binance.string()}, {"exchangeId", venue}, {"offsetMinutes", nullptr}, {"createMissing", false},
        {"skipTyped", false}},
       quantity_price,
       {{"path", binance.string()}, {"exchangeId", venue}, {"offsetMinutes", nullptr}}},
      {"commit_mapped_import",
       mapped(trades, mapping("Trades", {"Time", "Pair", "Side", "Quantity", "Price", "Fee", "FeeAsset"})),
       "fee * price overflows",
       mapped_preview(trades, mapping("Trades", {"Time", "Pair", "Side", "Quantity", "Price", "Fee", "FeeAsset"}))},
      {"commit_mapped_import", mapped(deposits, mapping("Deposits", {"Time", "Asset", "Quantity", "Paid", "PaidAsset"})),
       amount_basis,
       mapped_preview(deposits, mapping("Deposits", {"Time", "Asset", "Quantity", "Paid", "PaidAsset"}))},
      {"commit_mapped_import", mapped(positions, position_mapping), quantity_price,
       mapped_preview(positions, position_mapping)},
  };

  expect_reads_answer("the fixture");
  std::set<std::string> covered;
  for (const Case& c : cases) {
    covered.insert(c.name);
    const std::string what = c.name + " " + c.args.dump();
    const std::string before = journal_text();
    const std::string refusal = "validation error: " + c.refusal;
    if (c.preview.is_null()) {
      const Reply r = call(c.name, c.args);
      EXPECT_FALSE(r.ok) << what << " stored: " << r.value.dump();
      if (!r.ok) {
        EXPECT_EQ(r.value["kind"], "validation") << what;
        EXPECT_EQ(r.value["message"], refusal) << what;
      }
    } else {
      // A refused row is a problem line of the file, as any other refused row: the rest of the
      // file would still be written.
      const std::string previewer = c.name == "commit_import" ? "preview_import" : "preview_mapped_import";
      ojson p = ok(previewer, c.preview);  // not const: a failed call's null gives null fields
      EXPECT_EQ(p["preview"]["problems"][0].dump(), json({{"line", 2}, {"reason", refusal}}).dump()) << what;
      ojson committed = ok(c.name, c.args);
      EXPECT_EQ(committed["imported"], 0) << what;
      EXPECT_EQ(committed["skipped"], p["preview"]["problems"].size()) << what;
    }
    EXPECT_EQ(journal_text(), before) << what << " changed the journal";
    expect_reads_answer(what);
  }

  // Every writer of the journal is either above or stores no figure a read multiplies by
  // another of the same row: a new writer must be placed on one side.
  const std::set<std::string> no_product_of_its_own{
      // Names, links, notes, mappings and deletions.
      "clear_records", "delete_note", "save_note", "archive_asset", "archive_pair", "create_asset", "create_exchange",
      "create_pair", "delete_asset", "delete_exchange", "delete_pair", "rename_exchange", "update_asset",
      "delete_spot_trade", "unlink_trades", "clear_transfer_cost_basis", "delete_transfer", "link_proposed_transfers",
      "link_transfers", "unlink_transfers", "delete_cashflow", "delete_fill", "delete_position", "mark_liquidated",
      "set_position_note", "delete_import_mapping", "save_import_mapping",
      // A matched quantity is within both trades' quantities, whose products are checked.
      "link_trades", "relink_trades", "apply_fifo",
      // A position's own figures (leverage, liquidation price) are never multiplied; its entry is a
      // fill. A cashflow's one amount is only added to its position's totals.
      "create_position", "add_cashflow"};
  for (const CommandSpec& spec : command_specs()) {
    if (spec.journal != JournalNeed::write) continue;
    EXPECT_TRUE(covered.contains(spec.name) || no_product_of_its_own.contains(spec.name))
        << spec.name << " writes the journal and is in neither list";
  }
}

TEST_F(StoredFigures, AMovementAnEarlierBuildStoredIsNamedByTheReads) {
  // As an earlier build stored it: the movement, its ledger row and the price point of its cost,
  // the coin's latest.
  const int64_t at = kNoon + 3'600'000;
  const int64_t id = ok("create_transfer", {{"transfer", deposit(btc, "1", "100", at)}}).get<int64_t>();
  exec(fmt::format("UPDATE transfers SET amount = '{0}', cost_basis_price = '{1}' WHERE id = {2};"
                   "UPDATE ledger_entries SET delta = '{0}' WHERE ref_table = 'transfers' AND ref_id = {2};"
                   "UPDATE price_points SET price = '{1}' WHERE source = 'derived' AND asset_id = {3} AND ts = {4}",
                   kHugeAmount, kHugePrice, id, btc, at));
  const auto refusal = [&](const std::string& name, const json& args = json::object()) {
    const Reply r = call(name, args);
    EXPECT_FALSE(r.ok) << name << " answered " << r.value.dump();
    return r.ok ? std::string() : r.value["message"].get<std::string>();
  };
  const std::string movement =
      "validation error: decimal overflow while summing: the BTC movement of 2024-03-10 cannot be counted";
  const std::string holding = "validation error: decimal overflow while summing: the BTC holding cannot be valued";
  // Its price is the latest of the coin: the holding cannot be valued either.
  EXPECT_EQ(refusal("valuation"), holding);
  EXPECT_EQ(refusal("invested_totals"), holding);
  EXPECT_EQ(refusal("invested_summary"), holding);
  EXPECT_EQ(refusal("average_prices"), movement);
  EXPECT_EQ(refusal("consolidated_pnl"), movement);

  // A later price values the holding; the movement's own cost is what cannot be counted.
  ok("create_spot_trade", {{"trade", [&] {
       json t = trade(btc_usd, "1", "100");
       t["executed_at"] = kNoon + 86'400'000;
       return t;
     }()}});
  EXPECT_TRUE(call("valuation", json::object()).ok);
  EXPECT_EQ(refusal("invested_totals"), movement);
  EXPECT_EQ(refusal("invested_summary"), movement);
  EXPECT_EQ(refusal("average_prices"), movement);
  EXPECT_EQ(refusal("consolidated_pnl"), movement);

  // Clearing its cost by hand, as the page offers, lets every read answer again.
  ok("clear_transfer_cost_basis", {{"id", id}});
  expect_reads_answer("the cost basis cleared");
}

}  // namespace
