// The provider cool-down and the online price commands through trevla-cmd, with every request
// sent through a proxy that refuses connections: the commands as the page drives them when the
// network is gone.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/cmd_process.h"
#include "support/scratch_dir.h"

using namespace trevla::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A local port nothing listens on: bound, then let go, so a connection to it is refused.
uint16_t refusing_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE() << "no local port";
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace

TEST(RatesCommandTool, CooldownAndOfflineCallsWithSeededSettings) {
  ScratchDir root;
  const fs::path appdata = root / "appdata", home = root / "home";
  fs::create_directories(appdata);
  fs::create_directories(home);
  const std::string proxy = "http://127.0.0.1:" + std::to_string(refusing_port());
  CmdProcess p(appdata, home, {"https_proxy=" + proxy, "HTTPS_PROXY=" + proxy, "ALL_PROXY=" + proxy});

  constexpr int64_t kNow = 1'710'072'000'000;  // 2024-03-10 12:00:00 UTC
  p.send_request({{"test_clock", kNow}});
  ASSERT_EQ(p.read_answer(), json({{"ok", nullptr}}));
  EXPECT_EQ(p.call("refresh_cooldown")["err"]["kind"], "bad_password");
  ASSERT_EQ(p.call("create_database", {{"password", "pw"},
                                       {"recovery", "RECOVERY-7K3QD-M9PXA-2BCTV-H4WZE-N8RJF-06GSY"},
                                       {"hint", nullptr}}),
            json({{"ok", nullptr}}));
  auto ok = [&](const std::string& name, const json& args = json::object()) -> json {
    const json answer = p.call(name, args);
    if (!answer.contains("ok")) {
      ADD_FAILURE() << name << ": " << answer.dump();
      return nullptr;
    }
    return answer["ok"];
  };
  auto seed = [&](const char* key, const std::string& value) {
    EXPECT_EQ(ok("set_app_setting", {{"key", key}, {"value", value}}), nullptr);
  };
  auto both = [&] {
    const json refresh = ok("refresh_cooldown");
    EXPECT_EQ(ok("fee_price_cooldown"), refresh);
    return refresh;
  };

  // The window, from the settings as the page could have left them.
  EXPECT_EQ(both(), 0);
  seed("last_rate_attempt", std::to_string(kNow - 1));
  EXPECT_EQ(both(), 59'999);
  seed("last_rate_sync", std::to_string(kNow - 10'000));
  seed("last_rate_attempt", "soon");
  EXPECT_EQ(both(), 50'000);
  seed("last_rate_attempt", std::to_string(kNow + 30'000));
  EXPECT_EQ(both(), 0);
  seed("last_rate_attempt", std::to_string(kNow - 60'000));
  EXPECT_EQ(both(), 0);

  auto id_of = [](const json& v) { return v.is_object() ? v["id"].get<int64_t>() : int64_t{-1}; };
  id_of(ok("create_asset", {{"asset", {{"symbol", "EUR"}, {"kind", "Fiat"}, {"is_stablecoin", false}}}}));
  const int64_t btc = id_of(ok(
      "create_asset", {{"asset", {{"symbol", "BTC"}, {"kind", "Crypto"}, {"is_stablecoin", false}, {"coingecko_id", "bitcoin"}}}}));
  id_of(ok("create_asset", {{"asset", {{"symbol", "SOL"}, {"kind", "Crypto"}, {"is_stablecoin", false}}}}));
  const json before = ok("valuation", {{"fiatAssetId", nullptr}});
  ASSERT_TRUE(before.is_object());
  EXPECT_EQ(before["last_sync"], kNow - 10'000);

  // Every service fails: nothing is stored, each is listed, the coins under their last codes.
  const json refreshed = ok("refresh_rates");
  EXPECT_EQ(refreshed, json::parse(R"({"prices_updated":0,"fiat_rates_updated":0,"at":1710072000000,)"
                                   R"("skipped":["SOLUSD","XBTUSD"],)"
                                   R"("unavailable":["binance","coingecko","exchangerate","kraken"]})"));
  EXPECT_EQ(ok("valuation", {{"fiatAssetId", nullptr}})["last_sync"], kNow - 10'000);
  EXPECT_EQ(both(), 60'000);

  // The failed refresh started the window for every provider call.
  EXPECT_EQ(p.call("refresh_rates")["err"]["message"],
            "validation error: the price provider allows one refresh a minute; 60s left");
  EXPECT_EQ(p.call("fee_price_on_day", {{"assetId", btc}, {"at", kNow}})["err"]["message"],
            "validation error: the price provider allows one call a minute; 60s left");
  // With no fee waiting for a value the batch has nothing to ask, window or not.
  EXPECT_EQ(ok("price_fee_batch"), nullptr);
  EXPECT_EQ(both(), 60'000);

  EXPECT_EQ(p.finish(), 0);
}
