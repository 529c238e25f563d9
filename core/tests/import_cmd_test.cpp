// Sniffing exports and keeping mappings through trevla-cmd, as the import panel drives them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/cmd_process.h"
#include "support/import_files.h"
#include "support/scratch_dir.h"

using namespace trevla::test;
using nlohmann::json;
namespace fs = std::filesystem;

// Takes an import from raw export to stored mapping: it sniffs a CSV and a workbook, then saves,
// lists, replaces and deletes a mapping. Every step is a call to one running process, which
// answers with JSON holding ok or err. The order matters, since mapping calls are refused until
// create_database has run, and the mapping that is saved is the guess made for the workbook.
TEST(ImportCommandTool, SniffWithoutAJournalThenKeepMappings) {
  ScratchDir root;
  const fs::path appdata = root / "appdata", home = root / "home";
  fs::create_directories(appdata);
  fs::create_directories(home);
  const fs::path csv = root / "trades (UTC+8).csv";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // process reads it.
  std::ofstream(csv) << "Time,Pair,Side,Price,Executed,Amount,Fee\n"
                        "2024-01-05 10:00:00,BTCUSDT,BUY,42000,0.5BTC,21000USDT,0.0005BNB\n";
  const fs::path xlsx = root / "deposits.xlsx";
  fs::copy_file(import_files() / "dated.xlsx", xlsx);

  CmdProcess p(appdata, home);
  // No journal exists yet: sniffing works all the same.
  const json binance = p.call("sniff_import_file", {{"path", csv.string()}, {"offsetMinutes", nullptr}});
  ASSERT_TRUE(binance.contains("ok")) << binance.dump();
  EXPECT_EQ(binance["ok"]["recognised"], "Binance spot trade history");
  // 480 is 8 × 60, matching the UTC+8 in the file's name; the rows carry no zone and the call
  // passes null.
  EXPECT_EQ(binance["ok"]["guess"]["offset_minutes"], 480);
  // One role per column, in file order: Executed is read as Quantity and Amount as Gross.
  EXPECT_EQ(binance["ok"]["guess"]["roles"],
            json::array({"Time", "Pair", "Side", "Price", "Quantity", "Gross", "Fee"}));

  const json workbook = p.call("sniff_import_file", {{"path", xlsx.string()}, {"offsetMinutes", nullptr}});
  ASSERT_TRUE(workbook.contains("ok")) << workbook.dump();
  const json& w = workbook["ok"];
  EXPECT_TRUE(w["recognised"].is_null());
  EXPECT_EQ(w["headers"], json::array({"Date", "Coin", "Amount"}));  // the title row above is gone
  // Date cells come through as spreadsheet day numbers: 45292 is 2024-01-01.
  EXPECT_EQ(w["samples"], json::parse(R"([["45292","ADA","100"],["45293","DOT","2.5"]])"));
  EXPECT_EQ(w["guess"]["kind"], "Deposits");
  // The day numbers do not fit this pattern, and the unknownDateFormat note below goes with it.
  EXPECT_EQ(w["guess"]["time_format"], json::parse(R"({"Pattern":"%Y-%m-%d %H:%M:%S"})"));
  EXPECT_EQ(w["notes"], json::parse(R"([{"code":"unknownDateFormat","values":[]},{"code":"movementFile","values":[]}])"));

  // Mappings live in the journal.
  EXPECT_EQ(p.call("list_import_mappings")["err"]["kind"], "bad_password");
  ASSERT_EQ(p.call("create_database", {{"password", "pw"},
                                       {"recovery", "RECOVERY-7K3QD-M9PXA-2BCTV-H4WZE-N8RJF-06GSY"},
                                       {"hint", nullptr}}),
            json({{"ok", nullptr}}));
  const json saved = p.call("save_import_mapping", {{"name", "  Bank deposits  "}, {"exchangeId", nullptr}, {"mapping", w["guess"]}});
  ASSERT_TRUE(saved["ok"].is_number_integer()) << saved.dump();
  const json listed = p.call("list_import_mappings");
  ASSERT_EQ(listed["ok"].size(), 1u);
  EXPECT_EQ(listed["ok"][0]["name"], "Bank deposits");
  EXPECT_EQ(listed["ok"][0]["mapping"], w["guess"]);
  json changed = w["guess"];
  changed["kind"] = "Withdrawals";
  // The name equals the stored, trimmed one, so this save replaces that mapping and returns the
  // same id.
  EXPECT_EQ(p.call("save_import_mapping", {{"name", "Bank deposits"}, {"exchangeId", nullptr}, {"mapping", changed}}), saved);
  EXPECT_EQ(p.call("list_import_mappings")["ok"][0]["mapping"]["kind"], "Withdrawals");
  const int64_t id = saved["ok"];
  EXPECT_EQ(p.call("delete_import_mapping", {{"id", id}}), json({{"ok", nullptr}}));
  const json again = p.call("delete_import_mapping", {{"id", id}});
  EXPECT_EQ(again["err"]["kind"], "not_found");
  EXPECT_EQ(again["err"]["message"], "not found: import mapping " + std::to_string(id));
  // Empty after one successful delete, which also shows that the second save added no second
  // entry.
  EXPECT_EQ(p.call("list_import_mappings"), json({{"ok", json::array()}}));
  EXPECT_EQ(p.finish(), 0);
}
