// The import mapping record (argument and stored forms), the saved-mapping commands, the file
// picker and sniffing a file without a journal.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "dispatcher.h"
#include "helpers.h"
#include "platform/platform.h"
#include "records/import.h"
#include "support/journal_fixture.h"
#include "support/recording_platform.h"
#include "support/scratch_dir.h"

#include <fnmatch.h>

using namespace trevla;
using nlohmann::json;

namespace {

// Returns the reader's reason, or "(read)" when the value was accepted. That marker equals none of
// the expected reasons, so a value wrongly accepted shows up as a plain mismatch.
std::string refusal(const json& v) {
  try {
    read_mapping(v);
  } catch (const DecodeError& e) {
    return e.reason;
  }
  return "(read)";
}

// The same for the stored form, which is parsed from raw text and so can add a line and column to
// its reasons.
std::string text_refusal(std::string_view text) {
  try {
    read_mapping_text(text);
  } catch (const DecodeError& e) {
    return e.reason;
  }
  return "(read)";
}

// The base value that the tests change one field at a time. A `json` object keeps its keys sorted,
// so comparisons with it say nothing about field order; that is checked on text.
const json kObject = json::parse(
    R"({"kind":"Trades","roles":["Time","Ignore","Quantity"],"shapes":["Plain","Plain","NumberAndSymbol"],"time_format":{"Pattern":"%d/%m/%Y"},"offset_minutes":-300})");

// The refusal prints every role in this exact order, so a role added, renamed or moved in the
// reader has to be changed here too.
constexpr const char* kRoleNames =
    "`Ignore`, `Time`, `Pair`, `Base`, `Quote`, `Side`, `Price`, `Quantity`, `Gross`, `Fee`, `FeeAsset`, "
    "`ExternalId`, `Asset`, `Status`, `ClosedAt`, `ExitPrice`, `RealizedPnl`, `MarginMode`, `FlowType`, `Paid`, "
    "`PaidAsset`";

TEST(MappingRecord, FormsThatRead) {
  const Mapping m = read_mapping(kObject);
  EXPECT_EQ(m.kind, FileKind::Trades);
  EXPECT_EQ(m.roles, (std::vector<ColumnRole>{ColumnRole::Time, ColumnRole::Ignore, ColumnRole::Quantity}));
  EXPECT_EQ(m.shapes, (std::vector<ValueShape>{ValueShape::Plain, ValueShape::Plain, ValueShape::NumberAndSymbol}));
  EXPECT_EQ(m.time_format, TimeFormat::with_pattern("%d/%m/%Y"));
  EXPECT_EQ(m.offset_minutes, -300);

  // Written compactly in field order, and read back from that text unchanged.
  const std::string text = mapping_text(m);
  // Compared as text because the order matters here: `kind` comes first and `offset_minutes` last,
  // whereas dumping a sorted `json` object would put `offset_minutes` before `roles`.
  EXPECT_EQ(text,
            R"({"kind":"Trades","roles":["Time","Ignore","Quantity"],"shapes":["Plain","Plain","NumberAndSymbol"],"time_format":{"Pattern":"%d/%m/%Y"},"offset_minutes":-300})");
  EXPECT_EQ(read_mapping_text(text), m);

  // The array form, one-key maps for unit names, unknown keys ignored, empty lists.
  EXPECT_EQ(read_mapping(json::parse(R"([{"Trades":null},["Time",{"Ignore":null},"Quantity"],["Plain","Plain","NumberAndSymbol"],{"Pattern":"%d/%m/%Y"},-300])")), m);
  json extra = kObject;
  extra["later_field"] = 1;
  EXPECT_EQ(read_mapping(extra), m);
  // The offset is the largest 32-bit value and still reads; one more is refused in the next test.
  const Mapping empty = read_mapping(json::parse(
      R"({"kind":"Funding","roles":[],"shapes":[],"time_format":"EpochMillis","offset_minutes":2147483647})"));
  EXPECT_EQ(empty.kind, FileKind::Funding);
  EXPECT_TRUE(empty.roles.empty());
  EXPECT_EQ(empty.time_format, TimeFormat::epoch_millis());
  EXPECT_EQ(read_mapping(json::parse(R"({"kind":"Positions","roles":[],"shapes":[],"time_format":{"EpochSeconds":null},"offset_minutes":0})")).time_format,
            TimeFormat::epoch_seconds());
}

TEST(MappingRecord, RefusalsCarryTheReadersDescription) {
  // Changes one field in a copy of a good mapping, so the refusal can come from that field alone.
  const auto with = [](const char* key, json value) {
    json j = kObject;
    j[key] = std::move(value);
    return j;
  };
  json without_offset = kObject;
  without_offset.erase("offset_minutes");
  // `Pattern` carries a value, so its bare name is refused although `EpochSeconds` is fine bare. A
  // whole number beyond 32 bits is an invalid value, while a fraction or a string is an invalid
  // type. The array form needs exactly five elements, so both four and six are refused.
  const std::vector<std::pair<json, std::string>> cases = {
      {without_offset, "missing field `offset_minutes`"},
      {with("kind", "Trade"), "unknown variant `Trade`, expected one of `Trades`, `Deposits`, `Withdrawals`, `Positions`, `Funding`"},
      {with("roles", json::array({"Time", "Fees"})), std::string("unknown variant `Fees`, expected one of ") + kRoleNames},
      {with("shapes", json::array({"plain"})), "unknown variant `plain`, expected `Plain` or `NumberAndSymbol`"},
      {with("roles", "Time"), "invalid type: string \"Time\", expected a sequence"},
      {with("time_format", "Pattern"), "invalid type: unit variant, expected newtype variant"},
      {with("time_format", json{{"Pattern", 5}}), "invalid type: integer `5`, expected a string"},
      {with("time_format", "Epoch"), "unknown variant `Epoch`, expected one of `Pattern`, `EpochSeconds`, `EpochMillis`"},
      {with("offset_minutes", 1.5), "invalid type: floating point `1.5`, expected i32"},
      {with("offset_minutes", "60"), "invalid type: string \"60\", expected i32"},
      {with("offset_minutes", 2147483648LL), "invalid value: integer `2147483648`, expected i32"},
      {json::array({"Trades", json::array(), json::array(), "EpochSeconds"}), "invalid length 4, expected struct Mapping with 5 elements"},
      {json::array({"Trades", json::array(), json::array(), "EpochSeconds", 0, 0}), "invalid length 6, expected struct Mapping with 5 elements"},
      {"Trades", "invalid type: string \"Trades\", expected struct Mapping"},
  };
  for (const auto& [value, reason] : cases) EXPECT_EQ(refusal(value), reason) << value.dump();
}

TEST(MappingRecord, StoredTextNamesLineAndColumn) {
  // An unknown role (a newer version's, say) is reported, never guessed at.
  const std::string unknown = "{\"kind\":\"Trades\",\n\"roles\":[\"Time\",\"Leverage\"],\"shapes\":[],\"time_format\":\"EpochSeconds\",\"offset_minutes\":0}";
  EXPECT_EQ(text_refusal(unknown), std::string("unknown variant `Leverage`, expected one of ") + kRoleNames + " at line 2 column 26");
  // A repeated key can be tested on text alone, since a parsed `json` object holds a key once.
  // Column 23 is the closing quote of the second `"kind"`.
  EXPECT_EQ(text_refusal(R"({"kind":"Trades","kind":"Trades","roles":[],"shapes":[],"time_format":"EpochSeconds","offset_minutes":0})"),
            "duplicate field `kind` at line 1 column 23");
  // A missing field is known when the object ends, so the position is that of the closing brace,
  // column 69.
  EXPECT_EQ(text_refusal(R"({"kind":"Trades","roles":[],"shapes":[],"time_format":"EpochSeconds"})"),
            "missing field `offset_minutes` at line 1 column 69");
  // The text breaks off after the comma in column 14. That is what gets reported, with no
  // complaint about the number in the list of roles.
  EXPECT_EQ(text_refusal("{\"kind\":\"Trades\",\n  \"roles\": [1,"), "EOF while parsing a value at line 2 column 14");
  // The object ends at column 17 and the stray `x` stands at 19. It is reported ahead of the
  // fields the object lacks.
  EXPECT_EQ(text_refusal(R"({"kind":"Trades"} x)"), "trailing characters at line 1 column 19");
  // 1e2 equals a whole number, but the exponent makes it a floating point value, which is refused
  // whatever its size.
  EXPECT_EQ(text_refusal(R"({"kind":"Trades","roles":[],"shapes":[],"time_format":"EpochSeconds","offset_minutes":1e2})"),
            "invalid type: floating point `100.0`, expected i32 at line 1 column 89");
}

// ---- commands

struct ImportCommands : trevla::testing::JournalFixture {
  // Finds a mapping by its exact name, or gives null when there is none. The dump and parse turn
  // the `ojson` row into plain `json`, so that it can be compared with `kObject`.
  json saved(const std::string& name) {
    const ojson list = ok("list_import_mappings");
    for (const auto& m : list)
      if (m["name"] == name) return json::parse(m.dump());
    return nullptr;
  }
};

TEST_F(ImportCommands, SaveOverwritesByExactNameAndListsByName) {
  // The clock is fixed so that the stored times can be compared exactly.
  set_test_clock(1000);
  const int64_t venue = make_venue("Kraken");
  // The blanks and the tab around the name are dropped before it is stored, which is why the
  // lookup below uses the bare name.
  const json first = ok("save_import_mapping", {{"name", "  Kraken trades \t"}, {"exchangeId", venue}, {"mapping", kObject}});
  ASSERT_TRUE(first.is_number_integer());
  json listed = saved("Kraken trades");
  ASSERT_TRUE(listed.is_object());
  EXPECT_EQ(listed["exchange_id"], venue);
  EXPECT_EQ(listed["updated_at"], 1000);
  EXPECT_EQ(listed["mapping"], kObject);
  std::vector<std::string> keys;
  // The row is kept in a variable because `items()` refers to the object it was called on; a
  // temporary would be gone before the loop ran.
  const ojson first_row = ok("list_import_mappings")[0];
  for (const auto& [k, v] : first_row.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "exchange_id", "mapping", "updated_at"}));

  // The same name again: the same row, its mapping, venue and time replaced, created_at kept.
  set_test_clock(2000);
  // Nine roles now stand beside the three shapes of `kObject`, so the save must not require the
  // two lists to be equally long.
  json other = kObject;
  other["roles"] = json::array({"Ignore", "Time", "Pair", "Side", "Price", "Quantity", "Fee", "Gross", "Base"});
  EXPECT_EQ(ok("save_import_mapping", {{"name", "Kraken trades"}, {"exchangeId", nullptr}, {"mapping", other}}), first);
  listed = saved("Kraken trades");
  EXPECT_EQ(listed["mapping"]["roles"].size(), 9u);  // lists of any length are kept as they are
  EXPECT_TRUE(listed["exchange_id"].is_null());
  EXPECT_EQ(listed["updated_at"], 2000);
  // `created_at` is not among the listed keys, so it is read from the table.
  EXPECT_EQ(query_int("SELECT created_at FROM import_mappings"), 1000);

  // Names differ by case: a second mapping; the list is in byte order.
  ok("save_import_mapping", {{"name", "kraken trades"}, {"exchangeId", venue}, {"mapping", kObject}});
  ok("save_import_mapping", {{"name", "Binance"}, {"exchangeId", nullptr}, {"mapping", kObject}});
  std::vector<std::string> names;
  for (const auto& m : ok("list_import_mappings")) names.push_back(m["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Binance", "Kraken trades", "kraken trades"}));

  // Deleting the venue leaves the mapping with no venue.
  ok("delete_exchange", {{"id", venue}});
  // "kraken trades" is the one to look at, because the second save already took the venue away
  // from "Kraken trades".
  EXPECT_TRUE(saved("kraken trades")["exchange_id"].is_null());
  set_test_clock(std::nullopt);
}

TEST_F(ImportCommands, RefusalsAndDeletion) {
  // U+00A0 is a no-break space and counts as blank, so this name is empty once trimmed.
  EXPECT_EQ(err("save_import_mapping", {{"name", " \u00A0 "}, {"exchangeId", nullptr}, {"mapping", kObject}})["message"],
            "validation error: give the mapping a name");
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM import_mappings"), 0);

  json without_offset = kObject;
  without_offset.erase("offset_minutes");
  // An argument that cannot be read makes the error a plain string, while the other refusals here
  // are objects with `kind` and `message`.
  EXPECT_EQ(err("save_import_mapping", {{"name", "x"}, {"exchangeId", nullptr}, {"mapping", without_offset}}),
            "invalid args `mapping` for command `save_import_mapping`: missing field `offset_minutes`");
  // This test has made no venue, so 999 refers to nothing, and the refusal arrives as a database
  // error.
  EXPECT_EQ(err("save_import_mapping", {{"name", "x"}, {"exchangeId", 999}, {"mapping", kObject}})["kind"], "database");

  const int64_t id = ok("save_import_mapping", {{"name", "x"}, {"exchangeId", nullptr}, {"mapping", kObject}});
  EXPECT_TRUE(ok("delete_import_mapping", {{"id", id}}).is_null());
  // Deleting is not silently repeatable: a second call with the same id is an error.
  EXPECT_EQ(err("delete_import_mapping", {{"id", id}})["message"], "not found: import mapping " + std::to_string(id));
}

TEST_F(ImportCommands, AnUnreadableStoredMappingFailsTheWholeList) {
  ok("save_import_mapping", {{"name", "good"}, {"exchangeId", nullptr}, {"mapping", kObject}});
  // Written straight into the table, because the save command reads its mapping first and would
  // refuse this role.
  exec("INSERT INTO import_mappings (name, mapping, created_at, updated_at) VALUES ('newer', "
       "'{\"kind\":\"Trades\",\"roles\":[\"Leverage\"],\"shapes\":[],\"time_format\":\"EpochSeconds\",\"offset_minutes\":0}', 1, 1)");
  // One bad row makes the whole call an error, and the readable "good" row is not returned either.
  // Column 36 is the closing quote of `"Leverage"` in the stored text.
  EXPECT_EQ(err("list_import_mappings")["message"],
            std::string("validation error: this saved mapping cannot be read: unknown variant `Leverage`, expected one of ") +
                kRoleNames + " at line 1 column 36");
}

TEST(ImportCommandsLocked, PickerAndSniffWorkWithoutAJournal) {
  // No journal is opened on this state, so whatever succeeds below does so without one.
  AppState locked;
  trevla::testing::RecordingPlatform platform;
  Dispatcher d(locked, platform);

  // One answer is queued for two calls. The second finds none and returns null as an ordinary
  // result, not an error.
  platform.queue_dialog_answer("/home/user/TRADES.CSV");
  EXPECT_EQ(d.call("pick_import_file", json::object()).dump(), R"({"ok":"/home/user/TRADES.CSV"})");
  EXPECT_EQ(d.call("pick_import_file", json::object()).dump(), R"({"ok":null})");
  const auto dialogs = platform.dialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].kind, "open");
  EXPECT_EQ(dialogs[0].title, "");
  ASSERT_EQ(dialogs[0].filters.size(), 1u);
  const FileFilter& f = dialogs[0].filters[0];
  EXPECT_EQ(f.name, "Exports");
  // csv, xlsx and xls first, then every other form the readers take, matched in any case.
  EXPECT_EQ(f.patterns, (std::vector<std::string>{"*.csv", "*.xlsx", "*.xls", "*.xlsm", "*.xlsb", "*.ods"}));
  EXPECT_TRUE(f.any_case);
  // `fnmatch` without flags is case-sensitive, so each letter becomes a pair in brackets while the
  // star and the dot stay as they are.
  EXPECT_EQ(any_case_glob("*.xlsb"), "*.[xX][lL][sS][bB]");
  for (const char* name : {"TRADES.CSV", "Trades.Xlsx", "export.ODS", "book.xlsm"}) {
    bool matched = false;
    for (const auto& p : f.patterns) matched = matched || fnmatch(any_case_glob(p).c_str(), name, 0) == 0;
    EXPECT_TRUE(matched) << name;
  }
  // Widening the letters must not make the pattern accept other extensions.
  EXPECT_NE(fnmatch(any_case_glob("*.csv").c_str(), "notes.txt", 0), 0);

  // Sniffing reads the file and guesses, with the zone from the name, while locked.
  test::ScratchDir dir;
  const auto file = dir / "trades (UTC+8).csv";
  // The stream is a temporary, so the file is closed and fully written at the end of this
  // statement, before the sniff reads it.
  std::ofstream(file) << "Time,Pair,Side,Price,Executed,Amount,Fee\n"
                         "2024-01-05 10:00:00,BTCUSDT,BUY,42000,0.5BTC,21000USDT,0.0005BNB\n";
  const json sniffed = json::parse(d.call("sniff_import_file", {{"path", file.string()}, {"offsetMinutes", nullptr}}).dump());
  ASSERT_TRUE(sniffed.contains("ok")) << sniffed.dump();
  EXPECT_EQ(sniffed["ok"]["recognised"], "Binance spot trade history");
  // UTC+8 in the file name becomes 8 * 60 = 480 minutes.
  EXPECT_EQ(sniffed["ok"]["guess"]["offset_minutes"], 480);
  EXPECT_EQ(sniffed["ok"]["notes"], json::array());
  // A given offset wins over the name.
  EXPECT_EQ(json::parse(d.call("sniff_import_file", {{"path", file.string()}, {"offsetMinutes", -60}}).dump())["ok"]["guess"]["offset_minutes"], -60);

  // A file that cannot be opened is an `io` error, while the unusable contents below are
  // validation errors.
  const json missing = json::parse(d.call("sniff_import_file", {{"path", (dir / "gone.csv").string()}, {"offsetMinutes", nullptr}}).dump());
  EXPECT_EQ(missing["err"]["kind"], "io");
  // A byte order mark and two line breaks hold no record, so the file counts as empty though it
  // has five bytes. `offsetMinutes` is left out of this call altogether, which is accepted like a
  // null.
  std::ofstream(dir / "empty.csv") << "\xEF\xBB\xBF\n\n";
  EXPECT_EQ(json::parse(d.call("sniff_import_file", {{"path", (dir / "empty.csv").string()}}).dump())["err"]["message"],
            "validation error: the file is empty");
  // 0xE9 followed by a line break is not valid UTF-8. The message counts from zero: the header
  // `Coin` and its line break take five bytes, so record 1 starts at byte 5, and `caf` puts the
  // bad byte at index 3 of its field.
  std::ofstream(dir / "latin.csv") << "Coin\ncaf\xE9\n";
  EXPECT_EQ(json::parse(d.call("sniff_import_file", {{"path", (dir / "latin.csv").string()}}).dump())["err"]["message"],
            "validation error: CSV parse error: record 1 (line 2, field: 0, byte: 5): invalid utf-8: invalid UTF-8 in "
            "field 0 near byte index 3");
  // The mapping commands need the journal.
  EXPECT_EQ(json::parse(d.call("list_import_mappings", json::object()).dump())["err"]["kind"], "bad_password");
}

}  // namespace
