// A Binance file, a positions file and a funding file committed through trevla-cmd.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/cmd_journal.h"

using namespace trevla::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The new record's id, whether the command answers with the id or with the whole record.
int64_t id_of(const json& reply) {
  // An error reply has no "ok", so this falls back to null and the id check below fails. {"ok":7}
  // and {"ok":{"id":7}} both give 7.
  const json ok = reply.value("ok", json(nullptr));
  const json id = ok.is_object() ? ok.value("id", json(nullptr)) : ok;
  EXPECT_TRUE(id.is_number_integer()) << reply.dump();
  // The expectation above doesn't stop the test, so a reply without an integer id yields -1 and
  // later calls run with that id.
  return id.is_number_integer() ? id.get<int64_t>() : -1;
}

// Counts matching directories at any depth, so the files inside a copy add nothing. The iterator
// throws if root does not exist.
size_t pre_import_copies(const fs::path& root) {
  size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_directory() && e.path().filename().string().find("pre-import") != std::string::npos) ++n;
  return n;
}

}  // namespace

TEST(ImportCommitTool, TypedSlicesThenPositionsAndFunding) {
  CmdJournal j(std::nullopt);
  CmdProcess& p = j.process();
  const fs::path root = j.root(), home = j.home();
  const auto asset = [&](const char* symbol) {
    return id_of(p.call("create_asset", {{"asset", {{"symbol", symbol}, {"kind", "Crypto"}, {"is_stablecoin", false}}}}));
  };
  // DOT is not created here: the new_assets list, the refusal and created_assets further down all
  // depend on its absence.
  const int64_t ada = asset("ADA"), usdt = asset("USDT");
  const int64_t venue = id_of(p.call("create_exchange", {{"name", "Binance"}, {"kind", "CEX"}}));
  const int64_t pair = id_of(p.call("create_pair", {{"baseId", ada}, {"quoteId", usdt}}));
  // A buy of 100 ADA at 0.5 typed by hand on 2024-03-10 12:00 UTC.
  id_of(p.call("create_spot_trade", {{"trade", {{"pair_id", pair}, {"exchange_id", venue}, {"side", "Buy"},
                                                {"executed_at", 1'710'072'000'000}, {"quantity", "100"},
                                                {"price", "0.5"}}}}));

  const fs::path csv = root / "binance.csv";
  // The temporary stream closes at the end of the statement, so the whole file is on disk before
  // the command process reads it.
  std::ofstream(csv) << "Time,Pair,Side,Price,Executed,Amount,Fee\n"
                        "2024-03-11 10:00:00,ADAUSDT,BUY,0.5,30ADA,15USDT,0\n"
                        "2024-03-11 10:01:00,ADAUSDT,BUY,0.5,30ADA,15USDT,0\n"
                        "2024-03-11 10:02:00,ADAUSDT,BUY,0.5,40ADA,20USDT,0\n"
                        "2024-03-11 10:03:00,DOTUSDT,BUY,5,2DOT,10USDT,0\n"
                        "someday,ADAUSDT,BUY,0.5,1ADA,0.5USDT,0\n";
  const json preview = p.call("preview_import", {{"path", csv.string()}, {"exchangeId", venue}, {"offsetMinutes", nullptr}});
  ASSERT_TRUE(preview.contains("ok")) << preview.dump();
  const json& v = preview["ok"]["preview"];
  // The three ADA rows add up to the typed buy, 30 + 30 + 40 = 100 at 0.5, so each is a twin and
  // reports three slices.
  EXPECT_EQ(v["typed_twins"], 3);
  ASSERT_EQ(v["resembling"].size(), 3u);
  for (const auto& r : v["resembling"]) EXPECT_EQ(r["slices"], 3);
  EXPECT_EQ(v["new_assets"], json::array({"DOT"}));
  // The row timed "someday" is the one problem.
  EXPECT_EQ(v["problems"].size(), 1u);

  // Kept mutable because the three commits differ only in createMissing and skipTyped.
  json commit = {{"path", csv.string()}, {"exchangeId", venue}, {"offsetMinutes", nullptr},
                 {"createMissing", false}, {"skipTyped", true}};
  const json refused = p.call("commit_import", commit);
  ASSERT_TRUE(refused.contains("err")) << refused.dump();
  EXPECT_NE(refused["err"]["message"].get<std::string>().find("DOT"), std::string::npos);
  // The copy is taken before the new coin is refused, so even a failed commit leaves one.
  EXPECT_EQ(pre_import_copies(home), 1u);
  commit["createMissing"] = true;
  // Only the DOT row goes in and the three slices are skipped. The unreadable row is in none of
  // the counts, which add up to 4 of 5 rows.
  EXPECT_EQ(p.call("commit_import", commit)["ok"],
            json::parse(R"({"imported":1,"duplicates":0,"skipped":3,"created_assets":["DOT"]})"));
  commit["skipTyped"] = false;
  // The slices now go in, and DOT is a duplicate because the previous commit recorded it.
  EXPECT_EQ(p.call("commit_import", commit)["ok"],
            json::parse(R"({"imported":3,"duplicates":1,"skipped":0,"created_assets":[]})"));

  const fs::path positions = root / "positions.csv";
  // The stated result fits a contract size of 1: (110 - 100) * 2 - 0.4 = 19.6.
  std::ofstream(positions) << "pair,side,opened,closed,entry,exit,qty,fee,pnl\n"
                              "ADAUSDT,Long,1710000000000,1710200000000,100,110,2,0.4,19.6\n";
  // Roles and shapes go by column position, so both need nine entries for the nine columns.
  const json pm = {{"kind", "Positions"},
                   {"roles", {"Pair", "Side", "Time", "ClosedAt", "Price", "ExitPrice", "Quantity", "Fee", "RealizedPnl"}},
                   {"shapes", json(std::vector<std::string>(9, "Plain"))},
                   {"time_format", "EpochMillis"},
                   {"offset_minutes", 0}};
  EXPECT_EQ(p.call("commit_mapped_import", {{"path", positions.string()}, {"mapping", pm}, {"exchangeId", venue},
                                            {"createMissing", false}, {"acceptTyped", false}, {"skipTyped", false}})["ok"],
            json::parse(R"({"imported":1,"duplicates":0,"skipped":0,"created_assets":[]})"));
  const fs::path funding = root / "funding.csv";
  // The payment's time lies between the position's opening and close, 1710000000000 and
  // 1710200000000. Funding needs a position open at that moment, so the positions file must be
  // committed first.
  std::ofstream(funding) << "time,market,type,amount\n1710100000000,ADAUSDT,Funding,-0.25\n";
  const json fm = {{"kind", "Funding"},
                   {"roles", {"Time", "Pair", "FlowType", "Quantity"}},
                   {"shapes", {"Plain", "Plain", "Plain", "Plain"}},
                   {"time_format", "EpochMillis"},
                   {"offset_minutes", 0}};
  const json fc = {{"path", funding.string()}, {"mapping", fm}, {"exchangeId", nullptr},
                   {"createMissing", false}, {"acceptTyped", false}, {"skipTyped", false}};
  EXPECT_EQ(p.call("commit_mapped_import", fc)["ok"],
            json::parse(R"({"imported":1,"duplicates":0,"skipped":0,"created_assets":[]})"));
  // Repeating the same commit writes nothing new: the payment is recognised as already recorded.
  EXPECT_EQ(p.call("commit_mapped_import", fc)["ok"],
            json::parse(R"({"imported":0,"duplicates":1,"skipped":0,"created_assets":[]})"));
  // Three Binance commits, one of positions and two of funding make six. The refused commit and
  // the one that found only a duplicate count too, while the preview adds none.
  EXPECT_EQ(pre_import_copies(home), 6u);
}
