// Assets, venues, pairs and the venue balance check through trevla-cmd, as the page drives them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/cmd_journal.h"

using namespace trevla::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {
// Pulls one text column out of a JSON array in row order, so the order of a list can be compared
// with a plain vector. The key must be present in each row and hold a string: get throws on a
// null.
std::vector<std::string> field(const json& rows, const char* key) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r[key].get<std::string>());
  return out;
}
}  // namespace

TEST(AssetsCommandTool, ReferenceDataAndVenueCheck) {
  CmdJournal j(std::nullopt);
  CmdProcess& p = j.process();


  // Takes both answer shapes, an object with an "id" or a bare number under "ok". A lambda that
  // returns a value cannot use ASSERT, so a refused call is recorded as a failure and yields -1,
  // and the test runs on with that id.
  auto id_of = [](const json& answer) -> int64_t {
    if (!answer.contains("ok")) {
      ADD_FAILURE() << answer.dump();
      return -1;
    }
    return answer["ok"].is_object() ? answer["ok"]["id"].get<int64_t>() : answer["ok"].get<int64_t>();
  };
  const int64_t btc = id_of(p.call("create_asset", {{"asset", {{"symbol", "btc"}, {"name", "Bitcoin"}, {"kind", "Crypto"}, {"is_stablecoin", false}}}}));
  const int64_t eur = id_of(p.call("create_asset", {{"asset", {{"symbol", "EUR"}, {"kind", "Fiat"}, {"is_stablecoin", false}}}}));
  id_of(p.call("create_asset", {{"asset", {{"symbol", "ETH"}, {"kind", "Crypto"}, {"is_stablecoin", false}}}}));
  const int64_t kraken = id_of(p.call("create_exchange", {{"name", "Kraken"}, {"kind", "CEX"}}));
  id_of(p.call("create_exchange", {{"name", "Binance"}, {"kind", "CEX"}}));
  id_of(p.call("create_pair", {{"baseId", btc}, {"quoteId", eur}}));

  // Crypto before fiat, each by symbol; the typed symbol is stored in upper case; the seeded USD is there.
  const json assets = p.call("list_assets", {{"includeArchived", false}});
  EXPECT_EQ(field(assets["ok"], "symbol"), (std::vector<std::string>{"BTC", "ETH", "EUR", "USD"}));
  // Kraken was created first, so this order comes from the name and not from insertion.
  EXPECT_EQ(field(p.call("list_exchanges")["ok"], "name"), (std::vector<std::string>{"Binance", "Kraken"}));
  const json pairs = p.call("list_pairs", json::object());
  ASSERT_EQ(pairs["ok"].size(), 1u);
  EXPECT_EQ(pairs["ok"][0]["base"]["symbol"], "BTC");
  EXPECT_EQ(pairs["ok"][0]["quote"]["symbol"], "EUR");

  // BTC and EUR match assets, DOGE has a readable amount but no asset, and "Available" has no
  // amount to read.
  const json checked =
      p.call("check_against_exchange", {{"exchangeId", kraken}, {"text", "BTC 0.5\nEUR 1250\nDOGE 10\nAvailable\n"}});
  ASSERT_TRUE(checked.contains("ok")) << checked.dump();
  EXPECT_EQ(checked["ok"]["unknown"], json::array({"DOGE"}));
  EXPECT_EQ(checked["ok"]["unreadable"], json::array({"Available"}));

  // Reads the check back with a second command, so the lines compared below are the stored ones.
  const json stored = p.call("exchange_check", {{"exchangeId", kraken}});
  ASSERT_TRUE(stored.contains("ok")) << stored.dump();
  EXPECT_EQ(stored["ok"]["lines"], checked["ok"]["check"]["lines"]);
  const json& lines = stored["ok"]["lines"];
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(field(lines, "asset_symbol"), (std::vector<std::string>{"BTC", "EUR"}));
  // Nothing is recorded at this venue, so the difference is 0.5 - 0 = 0.5. Amounts are strings,
  // which makes their exact text part of the check.
  EXPECT_EQ(lines[0]["journal"], "0");
  EXPECT_EQ(lines[0]["stated"], "0.5");
  EXPECT_EQ(lines[0]["difference"], "0.5");
  EXPECT_EQ(lines[0]["agrees"], false);
  EXPECT_EQ(lines[1]["stated"], "1250");
  EXPECT_TRUE(stored["ok"]["checked_at"].is_number_integer());

  EXPECT_EQ(p.finish(), 0);
}
