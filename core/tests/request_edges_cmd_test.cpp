// Requests as a careless or hostile caller sends them, through trevla-cmd with a real journal: keys
// given twice, values far too long or holding control characters, and checks of meaning asked of a
// locked store.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "command_list.h"
#include "support/cmd_journal.h"

using namespace trevla::test;
using nlohmann::json;

namespace {

// 2024-03-10 12:00:00 UTC.
constexpr int64_t kNow = 1'710'072'000'000;

// The answer to one request line written as it stands.
json answer_to(CmdProcess& p, const std::string& line) {
  p.send_line(line);
  return p.read_answer();
}

TEST(RequestEdges, AKeyGivenTwiceIsRefusedAtEveryDepthAndNothingIsStored) {
  CmdJournal j(kNow);
  CmdProcess& p = j.process();
  const int64_t btc = j.crypto("BTC"), usdt = j.crypto("USDT");
  const int64_t pair = j.pair(btc, usdt);
  const std::string at = std::to_string(kNow);
  struct Case {
    std::string line;
    std::string argument, key;
  };
  const Case cases[] = {
      {R"({"cmd":"create_spot_trade","args":{"trade":{"pair_id":)" + std::to_string(pair) + R"(,"pair_id":-7,)"
       R"("side":"Buy","executed_at":)" + at + R"(,"quantity":"1","price":"100"}}})",
       "trade", "pair_id"},
      {R"({"cmd":"create_transfer","args":{"transfer":{"kind":"Deposit","kind":"Withdrawal","occurred_at":)" + at +
           R"(,"asset_id":)" + std::to_string(btc) + R"(,"amount":"1"}}})",
       "transfer", "kind"},
      {R"({"cmd":"create_position","args":{"position":{"pair_id":)" + std::to_string(pair) +
           R"(,"direction":"Long","direction":"Short","settle_asset_id":)" + std::to_string(usdt) +
           R"(,"opened_at":)" + at + "}}}",
       "position", "direction"},
      {R"({"cmd":"create_asset","args":{"asset":{"symbol":"ETH","kind":"Crypto","is_stablecoin":false,"symbol":"XRP"}}})",
       "asset", "symbol"},
      // deeper: a field of a list element, a record inside a record
      {R"({"cmd":"create_spot_trade","args":{"trade":{"pair_id":1,"note":{"a":[{"b":1,"b":2}]}}}})", "trade", "b"},
      // the argument itself named twice
      {R"({"cmd":"create_pair","args":{"baseId":)" + std::to_string(btc) + R"(,"quoteId":)" + std::to_string(usdt) +
           R"(,"baseId":)" + std::to_string(usdt) + "}}",
       "baseId", "baseId"},
      // an argument the command does not read is refused all the same
      {R"({"cmd":"list_exchanges","args":{"extra":{"x":1,"x":1}}})", "extra", "x"},
  };
  for (const Case& c : cases) {
    const std::string name = json::parse(c.line.substr(0, c.line.find(",\"args\"")) + "}")["cmd"];
    EXPECT_EQ(answer_to(p, c.line),
              json({{"err", "invalid args `" + c.argument + "` for command `" + name + "`: duplicate field `" + c.key +
                                "`"}}))
        << c.line;
  }
  // A second name or a second argument map is no request at all.
  for (const char* line : {R"({"cmd":"lock","cmd":"app_version","args":{}})",
                           R"({"cmd":"create_pair","args":{},"args":{"baseId":1,"quoteId":2}})"}) {
    const json a = answer_to(p, line);
    EXPECT_EQ(a["err"].get<std::string>().rfind("malformed request: the key `", 0), 0u) << a.dump();
  }
  EXPECT_EQ(j.ok("list_spot_trades", {{"query", json::object()}})["trades"].size(), 0u);
  EXPECT_EQ(j.ok("list_transfers", json::object()).size(), 0u);
  EXPECT_EQ(j.ok("list_positions", json::object()).size(), 0u);
  EXPECT_EQ(j.ok("list_pairs", {{"includeArchived", true}}).size(), 1u);
  json symbols = json::array();
  for (const auto& a : j.ok("list_assets", {{"includeArchived", true}})) symbols.push_back(a["symbol"]);
  EXPECT_EQ(symbols.dump().find("ETH"), std::string::npos) << symbols.dump();
  EXPECT_EQ(symbols.dump().find("XRP"), std::string::npos) << symbols.dump();
  EXPECT_TRUE(j.ok("is_unlocked", json::object()).get<bool>());
  EXPECT_EQ(p.finish(), 0);
}

TEST(RequestEdges, ErrorTextsQuoteACallersValueShortAndPrintable) {
  CmdJournal j(kNow);
  CmdProcess& p = j.process();
  const std::string huge(10'000'000, '7');
  const std::string digits(5'000, '9');
  struct Case {
    const char* what;
    json value;
    std::string shown;  // how the value appears in the text
  };
  const Case values[] = {
      {"10 MB", huge, std::string(120, '7') + "\u2026 (10000000 characters)"},
      {"5,000 digits", digits, std::string(120, '9') + "\u2026 (5000 characters)"},
      {"a NUL", std::string("1\0" "2", 3), "1\\u00002"},
      {"a newline", "1\n2", "1\\u000a2"},
  };
  const int64_t btc = j.crypto("BTC"), usdt = j.crypto("USDT");
  const int64_t pair = j.pair(btc, usdt);
  for (const Case& c : values) {
    // Each kind of text that quotes what was sent: a decoding error naming the argument, one
    // naming a record's field, an unknown name, a decimal that does not read.
    const std::map<std::string, std::pair<std::string, json>> requests = {
        {"invalid args `tradeId` for command `trade_coverage`: invalid type: string \"" + c.shown +
             "\", expected a 64-bit integer",
         {"trade_coverage", {{"tradeId", c.value}}}},
        {"invalid args `trade` for command `create_spot_trade`: invalid type: string \"" + c.shown +
             "\", expected i64",
         {"create_spot_trade", {{"trade", {{"pair_id", c.value}}}}}},
        {"invalid args `kind` for command `list_transfers`: unknown variant `" + c.shown +
             "`, expected one of `Deposit`, `Withdrawal`, `Internal`, `Airdrop`, `Reward`, `Adjustment`, `Opening`",
         {"list_transfers", {{"kind", c.value}}}},
        {"validation error: invalid decimal '" + c.shown + "': ",
         {"target_average", {{"pairId", pair}, {"target", c.value}, {"atPrice", "1"}}}},
    };
    for (const auto& [expected, request] : requests) {
      const json a = p.call(request.first, request.second);
      const std::string text = a["err"].is_object() ? a["err"]["message"].get<std::string>() : a["err"].get<std::string>();
      EXPECT_EQ(text.substr(0, expected.size()), expected) << c.what << " " << request.first;
      EXPECT_LT(text.size(), 400u) << c.what << " " << request.first;
      for (char ch : text) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20) << c.what << " " << request.first;
    }
  }
  // A request line that is not JSON at all quotes the token it stopped in just as short.
  const json a = answer_to(p, R"({"cmd":"app_version","args":{"x":")" + huge + std::string(1, '\x01') + "\"}}");
  EXPECT_EQ(a["err"].get<std::string>().rfind("malformed request: ", 0), 0u);
  EXPECT_LT(a["err"].get<std::string>().size(), 600u);

  // A number too large to read is quoted by the reader's own text: cut the same way, whatever its sign or form.
  for (const std::string& number : {digits, std::string(1'000'000, '9'), "-" + digits, "1e999" + digits}) {
    const json n = answer_to(p, R"({"cmd":"app_version","args":{"x":)" + number + "}}");
    const std::string text = n["err"].get<std::string>();
    EXPECT_EQ(text.rfind("malformed request: ", 0), 0u) << text.substr(0, 200);
    EXPECT_NE(text.find("number overflow parsing '"), std::string::npos) << text.substr(0, 200);
    EXPECT_NE(text.find(number.substr(0, 120) + "\u2026 (" + std::to_string(number.size()) + " characters)'"),
              std::string::npos)
        << text.substr(0, 300);
    EXPECT_LT(text.size(), 400u) << number.size();
  }

  // A mark that turns text around is escaped, not passed on to be drawn.
  const json kind = p.call("create_backup", {{"kind", "abc\u202egpj.exe"}});
  EXPECT_EQ(kind["err"]["message"], "validation error: unknown backup kind: abc\\u202egpj.exe") << kind.dump();
  EXPECT_EQ(p.finish(), 0);
}

// A key file that is not JSON, as long as a megabyte: each command that reads it says so in a short
// text, and the journal opens again once the file is put back.
TEST(RequestEdges, AnUnreadableKeyFileIsQuotedShort) {
  CmdJournal j(kNow);
  CmdProcess& p = j.process();
  const std::filesystem::path key = j.root() / "appdata" / "com.trevla.desktop" / "trevla.key";
  std::string kept;
  {
    std::ifstream in(key, std::ios::binary);
    kept.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_FALSE(kept.empty());
  j.ok("lock", json::object());
  const std::string token = "\"" + std::string(1'000'000, 'A');
  std::ofstream(key, std::ios::binary | std::ios::trunc) << "{\"version\": " << token;
  const std::string expected = "validation error: trevla.key is not readable: ";
  const std::string shown = token.substr(0, 120) + "\u2026 (" + std::to_string(token.size()) + " characters)";
  for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
           {"unlock", {{"password", "pw"}}},
           {"key_status", json::object()},
           {"unlock_with_recovery", {{"recovery", "RECOVERY-7K3QD-M9PXA-2BCTV-H4WZE-N8RJF-06GSY"}}}}) {
    const json a = p.call(name, args);
    ASSERT_TRUE(a["err"].is_object()) << name << " " << a.dump().substr(0, 300);
    const std::string text = a["err"]["message"];
    EXPECT_EQ(text.rfind(expected, 0), 0u) << name << " " << text.substr(0, 300);
    EXPECT_NE(text.find(shown), std::string::npos) << name << " " << text.substr(0, 300);
    EXPECT_LT(a.dump().size(), 600u) << name;
  }
  std::ofstream(key, std::ios::binary | std::ios::trunc) << kept;
  EXPECT_EQ(j.ok("unlock", {{"password", "pw"}}), json({{"converted", false}}));
  EXPECT_EQ(p.finish(), 0);
}

// A record of each kind that reads but breaks its own rules (unknown ids, negative amounts).
json bad_record(const std::string& type) {
  static const std::map<std::string, json> records = {
      {"NewSpotTrade", {{"pair_id", -1}, {"side", "Buy"}, {"executed_at", 0}, {"quantity", "-1"}, {"price", "-1"}}},
      {"NewTradeLink", {{"buy_trade_id", -1}, {"sell_trade_id", -1}, {"matched_qty", "-1"}}},
      {"TradeQuery", {{"pair_id", -1}, {"limit", -1}}},
      {"SimDraft", {{"pair_id", -1}, {"side", "Sell"}, {"executed_at", 0}, {"quantity", "-1"}, {"price", "x"}}},
      {"NewTransfer", {{"kind", "Withdrawal"}, {"occurred_at", 0}, {"asset_id", -1}, {"amount", "-1"}}},
      {"StateCostBasis", {{"transfer_id", -1}, {"price", "-1"}, {"quote_asset_id", -1}}},
      {"NewFuturesCashflow", {{"position_id", -1}, {"kind", "Fee"}, {"occurred_at", 0}, {"amount", "x"}, {"asset_id", -1}}},
      {"NewFuturesFill", {{"position_id", -1}, {"kind", "Close"}, {"executed_at", 0}, {"quantity", "-1"}, {"price", "0"}}},
      {"NewFuturesPosition", {{"pair_id", -1}, {"direction", "Long"}, {"settle_asset_id", -1}, {"opened_at", 0},
                              {"leverage", "-3"}}},
      {"Mapping", {{"kind", "Trades"}, {"roles", json::array()}, {"shapes", json::array()}, {"time_format", "EpochMillis"},
                   {"offset_minutes", 0}}},
      {"HypotheticalTrade", {{"side", "Sell"}, {"quantity", "-1"}, {"price", "x"}}},
  };
  const auto it = records.find(type);
  if (it == records.end()) ADD_FAILURE() << "no sample of " << type;
  return it == records.end() ? json::object() : it->second;
}

TEST(RequestEdges, EveryJournalCommandTakesTheJournalBeforeItsOwnChecks) {
  CmdJournal j(kNow);
  CmdProcess& p = j.process();
  j.ok("lock", json::object());
  std::vector<std::string> asked;
  for (const trevla::CommandSpec& spec : trevla::command_specs()) {
    if (spec.owner < 5 || spec.owner > 10 || spec.journal == trevla::JournalNeed::none) continue;
    // Its own test: with no file chosen the export never looks at the journal.
    if (spec.name == "export_disposals") continue;
    json args = json::object();
    for (const trevla::ArgSpec& a : spec.args) {
      using trevla::ArgType;
      switch (a.type) {
        case ArgType::integer:
        case ArgType::int32: args[a.key] = -1; break;
        case ArgType::text: args[a.key] = "-1"; break;  // no amount, no file, no name that exists
        case ArgType::boolean: args[a.key] = false; break;
        case ArgType::int_list: args[a.key] = {-1}; break;
        case ArgType::text_list: args[a.key] = {"-1"}; break;
        case ArgType::record: args[a.key] = bad_record(a.type_name); break;
        case ArgType::record_list: args[a.key] = {bad_record(a.type_name)}; break;
        case ArgType::enumeration: break;  // every enumeration argument here may be left out
      }
    }
    const json a = p.call(spec.name, args);
    EXPECT_EQ(a, json({{"err", {{"args", json::array()}, {"kind", "bad_password"},
                                 {"message", "database is locked or the password is wrong"}}}}))
        << spec.name << " " << args.dump();
    asked.push_back(spec.name);
  }
  EXPECT_NE(std::find(asked.begin(), asked.end(), "target_average"), asked.end());
  EXPECT_EQ(p.finish(), 0);
}

}  // namespace
