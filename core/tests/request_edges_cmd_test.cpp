// Requests as a careless or hostile caller sends them, through trevla-cmd with a real journal: keys
// given twice, values far too long or holding control characters, and checks of meaning asked of a
// locked store.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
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
  // Nor when the token holds the reader's own words.
  const json words = answer_to(p, R"({"cmd":"app_version","args":{"x":"'; expected ')" + huge + std::string(1, '\x01') + "\"}}");
  EXPECT_EQ(words["err"].get<std::string>().rfind("malformed request: ", 0), 0u);
  EXPECT_LT(words["err"].get<std::string>().size(), 600u);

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
  const std::string expected = "validation error: trevla.key is not readable: ";
  // The second token holds the reader's own words, which once ended the cut and let the rest through.
  for (const std::string& token : {"\"" + std::string(1'000'000, 'A'), "\"'; expected '}'" + std::string(1'000'000, 'A')}) {
    std::ofstream(key, std::ios::binary | std::ios::trunc) << "{\"version\": " << token;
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


// A value as a hostile caller or file hands it over: 100 KB, with the marks that turn text around,
// a next-line character and a control at both ends. `fill` tells two such values apart.
std::string hostile(char fill) {
  const std::string marks = "\u202E\u2066\xC2\x85\x01";
  return marks + std::string(100'000, fill) + marks;
}

// The first of the hostile characters found raw in any text of `v`, or "" when there is none.
std::string raw_mark(const json& v) {
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    for (const std::string_view mark : {"\u202E", "\u2066", "\xC2\x85"}) {
      if (s.find(mark) != std::string::npos) return std::string(mark);
    }
    for (char c : s) {
      if (static_cast<unsigned char>(c) < 0x20) return "a control character";
    }
    return "";
  }
  if (v.is_structured()) {
    for (const auto& [key, item] : v.items()) {
      if (std::string found = raw_mark(item); !found.empty()) return found;
      if (std::string found = raw_mark(json(key)); !found.empty()) return found;
    }
  }
  return "";
}

bool holds_text(const json& v, const std::string& text) {
  if (v.is_string()) return v.get_ref<const std::string&>() == text;
  if (v.is_structured()) {
    for (const auto& item : v) {
      if (holds_text(item, text)) return true;
    }
  }
  return false;
}

// Every offline command given a hostile value in each text it takes (an argument, a field of a
// record, a cell of the file it reads), and every command that names an asset or a venue given one
// stored under a hostile name: each answer is short and holds none of the hostile characters raw.
// A record the command stored and answers whole (an asset's symbol or name) keeps its text.
TEST(RequestEdges, EveryTextFromOutsideComesBackShortAndEscaped) {
  CmdJournal j(kNow);
  CmdProcess& p = j.process();
  const std::string value = hostile('Q'), cell = hostile('R');
  const int64_t btc = j.crypto("BTC"), usdt = j.crypto("USDT"), usd = j.usd();
  const int64_t pair = j.pair(btc, usdt);
  const int64_t venue = j.venue("Main"), second = j.venue("Second");
  const int64_t named_asset = j.crypto(value), named_venue = j.venue(value);
  ASSERT_GT(named_asset, 0);
  ASSERT_GT(named_venue, 0);
  const json buy = {{"pair_id", pair}, {"exchange_id", venue}, {"side", "Buy"}, {"executed_at", kNow},
                    {"quantity", "2"}, {"price", "100"}, {"fee_amount", "0.1"}, {"fee_asset_id", usdt},
                    {"fee_value", "0.1"}, {"external_id", "t-1"}, {"note", "n"}};
  json sell = buy;
  sell["side"] = "Sell";
  sell["executed_at"] = kNow + 1000;
  sell["quantity"] = "1";
  sell["external_id"] = "t-2";
  const int64_t trade = j.made("create_spot_trade", {{"trade", buy}});
  const int64_t sold = j.made("create_spot_trade", {{"trade", sell}});
  const int64_t link = j.made("link_trades", {{"link", {{"buy_trade_id", trade}, {"sell_trade_id", sold}, {"matched_qty", "0.5"}}}});
  const json deposit = {{"kind", "Deposit"}, {"occurred_at", kNow}, {"asset_id", btc}, {"amount", "1"},
                        {"to_exchange_id", venue}, {"fee_amount", "0"}, {"cost_basis_price", "100"},
                        {"cost_basis_asset_id", usdt}, {"external_id", "d-1"}, {"note", "n"}};
  const int64_t transfer = j.made("create_transfer", {{"transfer", deposit}});
  const json position = {{"pair_id", pair}, {"exchange_id", venue}, {"direction", "Long"}, {"margin_mode", "CROSS"},
                         {"leverage", "3"}, {"settle_asset_id", usdt}, {"opened_at", kNow},
                         {"liquidation_price", "50"}, {"note", "n"}};
  const int64_t opened = j.made("create_position", {{"position", position}});
  const json fill = {{"position_id", opened}, {"kind", "Open"}, {"executed_at", kNow}, {"quantity", "1"},
                     {"price", "100"}, {"fee_amount", "0.1"}, {"fee_asset_id", usdt}, {"external_id", "f-1"},
                     {"note", "n"}};
  j.made("add_fill", {{"fill", fill}});
  for (int64_t id : {trade, sold, link, transfer, opened}) ASSERT_GT(id, 0);

  // The files the import commands read, a hostile symbol in a cell of each.
  const std::filesystem::path trades_file = j.root() / "trades.csv", movements_file = j.root() / "deposits.csv";
  std::ofstream(trades_file, std::ios::binary) << "Time,Pair,Side,Price,Executed,Amount,Fee\n2024-01-05 10:00:00,"
                                               << cell << "USDT,BUY,42000,0.5" << cell << ",21000USDT,0.1USDT\n";
  std::ofstream(movements_file, std::ios::binary) << "Date,Coin,Amount\n2024-01-05 10:00:00," << cell << ",1\n";
  const json sniffed = p.call("sniff_import_file", {{"path", movements_file.string()}, {"offsetMinutes", nullptr}});
  ASSERT_TRUE(sniffed.contains("ok")) << sniffed.dump().substr(0, 400);
  const json mapping = sniffed["ok"]["guess"];

  const std::map<std::string, json> records = {
      {"NewAsset", {{"symbol", "ETH"}, {"name", "Ether"}, {"kind", "Crypto"}, {"is_stablecoin", false},
                    {"coingecko_id", "ethereum"}}},
      {"NewSpotTrade", buy},
      {"TradeQuery", {{"pair_id", pair}, {"side", "Buy"}, {"limit", 10}}},
      {"NewTradeLink", {{"buy_trade_id", trade}, {"sell_trade_id", sold}, {"matched_qty", "0.1"}, {"note", "n"}}},
      {"SimDraft", {{"pair_id", pair}, {"side", "Sell"}, {"executed_at", kNow}, {"quantity", "1"}, {"price", "120"},
                    {"fee_amount", "0.1"}, {"fee_value", "0.1"}, {"target_price", "130"}, {"stop_price", "90"}}},
      {"NewTransfer", deposit},
      {"StateCostBasis", {{"transfer_id", transfer}, {"price", "100"}, {"quote_asset_id", usdt}}},
      {"NewFuturesPosition", position},
      {"NewFuturesFill", fill},
      {"NewFuturesCashflow", {{"position_id", opened}, {"kind", "Fee"}, {"occurred_at", kNow}, {"amount", "1"},
                              {"asset_id", usdt}, {"note", "n"}}},
      {"RiskDraft", {{"risk", "10"}, {"entry", "100"}, {"stop", "90"}, {"long", true}, {"leverage", "2"},
                     {"fee_rate", "0.001"}}},
      {"HypotheticalTrade", {{"side", "Sell"}, {"quantity", "1"}, {"price", "100"}}},
      {"Mapping", mapping},
  };
  const auto record = [&](const std::string& type) {
    const auto it = records.find(type);
    if (it == records.end()) ADD_FAILURE() << "no sample of " << type;
    return it == records.end() ? json::object() : it->second;
  };
  // A working value for each argument, so that the hostile one is read where it stands.
  const auto id_for = [&](const std::string& command, const std::string& key) -> json {
    static const std::map<std::string, std::string> ids_by_command = {
        {"update_spot_trade", "trade"}, {"update_transfer", "transfer"}, {"set_position_note", "position"},
        {"value_position", "position"}, {"rename_exchange", "second"},   {"update_asset", "asset"}};
    const std::map<std::string, json> ids = {
        {"trade", trade}, {"transfer", transfer}, {"position", opened}, {"second", second}, {"asset", btc}};
    if (key == "id") {
      const auto it = ids_by_command.find(command);
      return it == ids_by_command.end() ? json(-1) : ids.at(it->second);
    }
    if (key == "pairId") return command == "save_note" ? json(nullptr) : json(pair);
    if (key == "assetId") return btc;
    if (key == "quoteAssetId") return command == "record_manual_fiat_rate" ? usd : usdt;
    if (key == "fiatAssetId") return usd;
    if (key == "exchangeId") return venue;
    if (key == "tradeId") return trade;
    if (key == "linkId") return link;
    if (key == "positionId") return opened;
    if (key == "ts" || key == "at") return kNow;
    return nullptr;  // optional ones (editing, from, to, limit, offset, offsetMinutes) left out
  };
  const auto text_for = [&](const std::string& command, const std::string& key) -> json {
    if (key == "path") {
      if (command == "commit_import" || command == "preview_import" || command == "sniff_import_file") {
        return trades_file.string();
      }
      return command.find("mapped") != std::string::npos ? movements_file.string() : (j.root() / "none").string();
    }
    if (key == "value") return command == "set_app_setting" ? "5" : "1";
    static const std::map<std::string, std::string> texts = {
        {"current", "not the password"}, {"password", "not the password"}, {"next", "pw"},
        {"recovery", "RECOVERY-7K3QD-M9PXA-2BCTV-H4WZE-N8RJF-06GSY"}, {"hint", "h"}, {"kind", "CEX"},
        {"name", "Third"}, {"url", "https://example.com/"}, {"language", "en"}, {"theme", "dark"},
        {"key", "lock_after"}, {"body", "b"}, {"text", "BTC 1"}, {"note", "n"}, {"rate", "1"}, {"price", "100"},
        {"matchedQty", "0.1"}, {"markPrice", "100"}, {"step", "1"}, {"target", "100"}, {"atPrice", "100"}};
    const auto it = texts.find(key);
    if (it == texts.end()) ADD_FAILURE() << command << " takes a text " << key << " this table has no value for";
    return it == texts.end() ? "x" : it->second;
  };
  const auto defaults = [&](const trevla::CommandSpec& spec) {
    json args = json::object();
    for (const trevla::ArgSpec& a : spec.args) {
      using trevla::ArgType;
      switch (a.type) {
        case ArgType::integer:
        case ArgType::int32: args[a.key] = id_for(spec.name, a.key); break;
        case ArgType::text: args[a.key] = text_for(spec.name, a.key); break;
        case ArgType::boolean: args[a.key] = false; break;
        case ArgType::int_list: args[a.key] = {trade}; break;
        case ArgType::text_list: args[a.key] = {"x"}; break;
        case ArgType::record: args[a.key] = record(a.type_name); break;
        case ArgType::record_list: args[a.key] = {record(a.type_name)}; break;
        case ArgType::enumeration: break;
      }
    }
    return args;
  };

  struct Case {
    std::string what;
    std::string command;
    json args;
  };
  std::vector<Case> cases;
  std::set<std::string> sent;
  for (const trevla::CommandSpec& spec : trevla::command_specs()) {
    if (spec.online) continue;
    const json base = defaults(spec);
    for (const trevla::ArgSpec& a : spec.args) {
      using trevla::ArgType;
      const auto each_field = [&](const json& sample, const auto& put) {
        for (const auto& [field, v] : sample.items()) {
          if (!v.is_string()) continue;
          json changed = sample;
          changed[field] = value;
          put(field, changed);
        }
      };
      switch (a.type) {
        case ArgType::text: {
          json args = base;
          args[a.key] = value;
          cases.push_back({a.key, spec.name, args});
          break;
        }
        case ArgType::text_list: {
          json args = base;
          args[a.key] = {value};
          cases.push_back({a.key, spec.name, args});
          break;
        }
        case ArgType::record:
        case ArgType::record_list:
          each_field(record(a.type_name), [&](const std::string& field, const json& changed) {
            json args = base;
            args[a.key] = a.type == ArgType::record ? changed : json::array({changed});
            cases.push_back({a.key + "." + field, spec.name, args});
          });
          break;
        case ArgType::integer:
          // An asset or a venue stored under a hostile name, wherever a command names one.
          if (a.key == "assetId" || a.key == "fiatAssetId" || a.key == "quoteAssetId" || a.key == "baseId" ||
              a.key == "quoteId" || a.key == "exchangeId") {
            json args = base;
            args[a.key] = a.key == "exchangeId" ? named_venue : named_asset;
            cases.push_back({a.key + " (stored name)", spec.name, args});
          }
          break;
        default: break;
      }
    }
  }
  // The import commands read a hostile cell from their files with what they need to write it.
  for (const char* command : {"commit_import", "commit_mapped_import"}) {
    const trevla::CommandSpec* spec = trevla::find_command_spec(trevla::command_specs(), command);
    ASSERT_NE(spec, nullptr);
    cases.push_back({"a cell", command, defaults(*spec)});
  }

  for (const Case& c : cases) {
    const json a = p.call(c.command, c.args);
    sent.insert(c.command);
    const std::string what = c.command + " " + c.what;
    // An answer that shows a stored record (one this table stored under a hostile text, or the
    // record just stored) keeps the stored text whole.
    if (!(a.contains("ok") && holds_text(a["ok"], value))) {
      EXPECT_EQ(raw_mark(a), "") << what << ": " << a.dump().substr(0, 300);
      EXPECT_LT(a.dump().size(), 2'048u) << what << ": " << a.dump().substr(0, 300);
    }
    if (!j.ok("is_unlocked", json::object()).get<bool>()) {
      // A refused password may close the journal; it opens again once the back-off has passed.
      j.set_clock(kNow + 3'600'000);
      ASSERT_EQ(p.call("unlock", {{"password", "pw"}})["ok"].is_object(), true) << what;
      j.set_clock(kNow);
    }
  }
  // The refusals that quoted a stored name or a cell whole before, each now shown cut.
  const std::string shown = "\\u202e\\u2066\\u0085\\u0001" + std::string(116, 'Q') + "\u2026 (100008 characters)";
  const std::string shown_cell = "\\u202e\\u2066\\u0085\\u0001" + std::string(116, 'R') + "\u2026 (100008 characters)";
  EXPECT_EQ(p.call("valuation", {{"fiatAssetId", named_asset}})["err"]["message"],
            "validation error: " + shown + " is not a fiat currency");
  EXPECT_EQ(p.call("rename_exchange", {{"id", second}, {"name", value}, {"kind", "CEX"}})["err"]["message"],
            "validation error: an exchange named " + shown + " already exists");
  const json refused = p.call("commit_mapped_import", defaults(*trevla::find_command_spec(trevla::command_specs(), "commit_mapped_import")));
  EXPECT_EQ(refused["err"]["message"],
            "validation error: " + shown_cell + " is not an asset yet; agree to the new ones or add it first")
      << refused.dump().substr(0, 400);
  for (const char* command : {"valuation", "invested_totals", "invested_summary", "rename_exchange", "create_exchange",
                              "check_against_exchange", "commit_import", "preview_import", "sniff_import_file",
                              "create_asset", "update_spot_trade", "create_position", "size_from_risk"}) {
    EXPECT_TRUE(sent.contains(command)) << command;
  }
  EXPECT_EQ(p.finish(), 0);
}

}  // namespace
