// Typed prices and rates, pair prices, the valuation and the snapshot through trevla-cmd, with
// the program's clock pinned.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/cmd_process.h"
#include "support/scratch_dir.h"

using namespace trevla::test;
using nlohmann::json;
namespace fs = std::filesystem;

TEST(PricesCommandTool, TypedPricesAndRatesValueTheJournal) {
  ScratchDir root;
  // Both directories are created before the process that is given them starts.
  const fs::path appdata = root / "appdata", home = root / "home";
  fs::create_directories(appdata);
  fs::create_directories(home);
  CmdProcess p(appdata, home);

  // 2024-03-10 12:00:00 UTC.
  constexpr int64_t kNow = 1'710'072'000'000;
  p.send_request({{"test_clock", kNow}});
  // Ends the test on failure, because the moments and dates expected below are right only with the
  // clock pinned.
  ASSERT_EQ(p.read_answer(), json({{"ok", nullptr}}));
  // The refused request leaves the clock where it was: pair_price below still answers with kNow.
  p.send_request({{"test_clock", "noon"}});
  EXPECT_EQ(p.read_answer(), json({{"err", "malformed request: test_clock takes whole milliseconds or null"}}));

  // Before a database has been created, a command that needs it is refused as bad_password.
  EXPECT_EQ(p.call("valuation", {{"fiatAssetId", nullptr}})["err"]["kind"], "bad_password");
  ASSERT_EQ(p.call("create_database", {{"password", "pw"},
                                       {"recovery", "RECOVERY-7K3QD-M9PXA-2BCTV-H4WZE-N8RJF-06GSY"},
                                       {"hint", nullptr}}),
            json({{"ok", nullptr}}));
  // Runs a command and returns its result. A refusal is recorded as a test failure and gives null,
  // and the test goes on. Some commands succeed with null too, so the recorded failure is what
  // tells the two apart.
  auto ok = [&](const std::string& name, const json& args) -> json {
    const json answer = p.call(name, args);
    if (!answer.contains("ok")) {
      ADD_FAILURE() << name << ": " << answer.dump();
      return nullptr;
    }
    return answer["ok"];
  };
  // Accepts a created record either as an object with an id or as the bare id.
  auto id_of = [](const json& v) { return v.is_object() ? v["id"].get<int64_t>() : v.get<int64_t>(); };

  // Stays -1 if no asset has the symbol USD; the asset with that peg is created further down.
  int64_t usd = -1;
  for (const auto& a : ok("list_assets", {{"includeArchived", false}})) {
    if (a["symbol"] == "USD") usd = a["id"].get<int64_t>();
  }
  const int64_t eur = id_of(ok("create_asset", {{"asset", {{"symbol", "EUR"}, {"kind", "Fiat"}, {"is_stablecoin", false}}}}));
  const int64_t sol = id_of(ok("create_asset", {{"asset", {{"symbol", "SOL"}, {"kind", "Crypto"}, {"is_stablecoin", false}}}}));
  const int64_t usdc = id_of(ok("create_asset", {{"asset", {{"symbol", "USDC"}, {"kind", "Crypto"}, {"is_stablecoin", true}, {"pegged_to_id", usd}}}}));

  EXPECT_EQ(ok("record_manual_fiat_rate", {{"quoteAssetId", eur}, {"rate", "0.8"}}), nullptr);
  EXPECT_EQ(ok("record_manual_price", {{"assetId", sol}, {"price", "150.00"}}), nullptr);

  const int64_t sol_eur = id_of(ok("create_pair", {{"baseId", sol}, {"quoteId", eur}}));
  const int64_t usdc_eur = id_of(ok("create_pair", {{"baseId", usdc}, {"quoteId", eur}}));
  // 150 dollars times 0.8 euros per dollar is 120, with the moment of the typed SOL price.
  EXPECT_EQ(ok("pair_price", {{"pairId", sol_eur}}), json::array({"120", kNow}));
  // One USDC counts as one dollar by its peg, hence 0.8. Neither the peg nor the rate has a
  // moment, so the answer has null there.
  EXPECT_EQ(ok("pair_price", {{"pairId", usdc_eur}}), json::array({"0.8", nullptr}));

  // Nothing is held, so the total is 0, but the rate and its day are still given.
  const json v = ok("valuation", {{"fiatAssetId", eur}});
  EXPECT_EQ(v["fiat_symbol"], "EUR");
  EXPECT_EQ(v["total"], "0");
  EXPECT_EQ(v["fx_rate"], "0.8");
  EXPECT_EQ(v["fx_date"], "2024-03-10");
  // Without holdings there is nothing to store, so the history stays empty.
  EXPECT_EQ(ok("take_snapshot", json::object()), 0);
  EXPECT_EQ(ok("value_history", json::object()), json::array());

  // Null releases the pinned clock.
  p.send_request({{"test_clock", nullptr}});
  EXPECT_EQ(p.read_answer(), json({{"ok", nullptr}}));
  EXPECT_EQ(p.finish(), 0);
}
