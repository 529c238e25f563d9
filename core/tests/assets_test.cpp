// Assets, trading pairs and venues through the dispatcher, on an encrypted journal on disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "db/assets.h"
#include "db/sql.h"
#include "helpers.h"
#include "support/journal_fixture.h"

using nlohmann::json;
using trevla::ApiError;
using trevla::ojson;
using trevla::testing::JournalFixture;

namespace {

// Renaming, changing the kind, archiving and deleting USD must all be refused with this one text,
// compared in full with its prefix.
const std::string kUsdMessage =
    "validation error: USD is the currency every other rate is converted through, so it cannot be removed or "
    "renamed. It does not have to be displayed.";

// Builds a record with just the required fields. Name, precision and coingecko_id are left out,
// and pegged_to_id is absent rather than null when no peg is given, so tests can see what a
// command does with absent fields.
json asset(const std::string& symbol, const std::string& kind = "Crypto", bool stable = false,
           std::optional<int64_t> peg = std::nullopt) {
  json a = {{"symbol", symbol}, {"kind", kind}, {"is_stablecoin", stable}};
  if (peg) a["pegged_to_id"] = *peg;
  return a;
}

// Joins symbol and kind, as in "BTC/Crypto", so that one ElementsAre checks the order and tells
// apart assets that share a symbol.
std::vector<std::string> symbols_of(const ojson& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a["symbol"].get<std::string>() + "/" + a["kind"].get<std::string>());
  return out;
}

// Reads the symbols from the nested asset objects, base first, as in "BTC/USDT".
std::vector<std::string> pair_names(const ojson& list) {
  std::vector<std::string> out;
  for (const auto& p : list) {
    out.push_back(p["base"]["symbol"].get<std::string>() + "/" + p["quote"]["symbol"].get<std::string>());
  }
  return out;
}

// Adds helpers that write rows by plain SQL instead of through the commands, so a test decides
// exactly which tables name an asset, a pair or a venue. The use counts expected below rest on
// that.
class Assets : public JournalFixture {
 protected:
  // Runs a call that must fail and returns its message. Arguments that cannot be decoded answer
  // with a plain string instead of an error object; dumping that value lets the comparison fail
  // with readable text instead of throwing on "message".
  std::string message(const std::string& name, const json& args) {
    ojson e = err(name, args);
    return e.is_object() ? e["message"].get<std::string>() : e.dump();
  }
  // The random uuid lets a test insert several trades. Without a venue the column becomes SQL
  // NULL.
  void spot_trade(int64_t pair, std::optional<int64_t> venue = std::nullopt) {
    exec(fmt::format("INSERT INTO spot_trades (uuid, pair_id, exchange_id, side, executed_at, quantity, price, "
                     "gross_amount, created_at, updated_at) VALUES (lower(hex(randomblob(16))), {}, {}, 'BUY', 1, "
                     "'1', '1', '1', 1, 1)",
                     pair, venue ? std::to_string(*venue) : "NULL"));
  }
  // The settle asset is passed apart from the pair, so a position can name an asset that is on
  // neither side of its pair.
  void position(int64_t pair, int64_t settle) {
    exec(fmt::format("INSERT INTO futures_positions (uuid, pair_id, direction, settle_asset_id, opened_at, created_at, "
                     "updated_at) VALUES (lower(hex(randomblob(16))), {}, 'LONG', {}, 1, 1, 1)",
                     pair, settle));
  }
  // The reference to transfer 1 is fixed and need not lead anywhere: the kind test inserts such a
  // row with no transfer stored. Positive and negative deltas are passed as text and stored as
  // text.
  void ledger_row(int64_t asset, std::optional<int64_t> venue, const std::string& delta) {
    exec(fmt::format("INSERT INTO ledger_entries (occurred_at, asset_id, exchange_id, delta, entry_type, ref_table, "
                     "ref_id) VALUES (1, {}, {}, '{}', 'TRANSFER_IN', 'transfers', 1)",
                     asset, venue ? std::to_string(*venue) : "NULL", delta));
  }
};

TEST_F(Assets, CreateNormalisesTheSymbolAndRefusesATakenSymbolAndKind) {
  // Two spaces on the left and a no-break space on the right must both go, so the trim has to know
  // more than ASCII white space.
  ojson btc = ok("create_asset", {{"asset", asset("  btc\u00a0")}});
  ASSERT_TRUE(btc.is_object());
  EXPECT_EQ(btc["symbol"], "BTC");
  // The record carried no precision, so 8 is the default.
  EXPECT_EQ(btc["precision"], 8);
  EXPECT_EQ(btc["is_archived"], false);
  EXPECT_EQ(btc["name"], nullptr);
  // A uuid in text form is 32 hex digits and 4 hyphens, 36 characters.
  EXPECT_EQ(btc["uuid"].get<std::string>().size(), 36u);
  // Field order of the record.
  std::vector<std::string> keys;
  for (const auto& [k, _] : btc.items()) keys.push_back(k);
  EXPECT_THAT(keys, ::testing::ElementsAre("id", "uuid", "symbol", "name", "kind", "is_stablecoin", "pegged_to_id",
                                           "precision", "coingecko_id", "is_archived", "icon"));

  // "btc" collides with the stored BTC because the symbol is normalised before the check, and the
  // message shows the normalised form.
  ojson dup = err("create_asset", {{"asset", asset("btc")}});
  EXPECT_EQ(dup, ojson::parse(R"({"args":[],"kind":"validation","message":"validation error: BTC already exists"})"));
  // Symbol and kind are unique together, so a fiat BTC may stand beside the crypto one.
  EXPECT_EQ(ok("create_asset", {{"asset", asset("BTC", "Fiat")}})["kind"], "Fiat");
  // Full case mapping: one letter may become two.
  EXPECT_EQ(ok("create_asset", {{"asset", asset("straße")}})["symbol"], "STRASSE");
  // A plain space and an ideographic space are both trimmed, which leaves an empty symbol.
  EXPECT_EQ(message("create_asset", {{"asset", asset(" \u3000 ")}}), "validation error: symbol is required");
}

TEST_F(Assets, ATakenSymbolOfAnArchivedAssetPointsToRestoringIt) {
  const int64_t eth = make_asset("ETH");
  // Archiving keeps the row, so ETH still occupies its symbol and kind.
  ok("archive_asset", {{"id", eth}, {"archived", true}});
  EXPECT_EQ(message("create_asset", {{"asset", asset("eth")}}),
            "validation error: ETH already exists but is archived \u2014 show archived assets and restore it");
  // An archived namesake of the other kind says nothing about the active one in the way.
  const int64_t sol_fiat = make_asset("SOL", "Fiat");
  make_asset("SOL", "Crypto");
  ok("archive_asset", {{"id", sol_fiat}, {"archived", true}});
  EXPECT_EQ(message("create_asset", {{"asset", asset("SOL")}}), "validation error: SOL already exists");
}

TEST_F(Assets, StablecoinAndPegRules) {
  const int64_t usd = usd_id();
  const int64_t btc = make_asset("BTC");
  struct Case {
    json record;
    std::string message;
  };
  // The rows also fix the order of checks. EURX has no peg either, yet it gets the message about
  // its kind, so kind is judged before the peg. USDC shows that a peg must exist before its own
  // kind matters, and XBT that the fiat rule holds for a coin that is not a stablecoin.
  const std::vector<Case> cases = {
      {asset("EURX", "Fiat", true), "validation error: only a crypto asset can be marked as a stablecoin"},
      {asset("USDT", "Crypto", true), "validation error: a stablecoin must declare the fiat currency it is pegged to"},
      {asset("WBTC", "Crypto", true, btc), "validation error: a stablecoin must be pegged to a fiat currency"},
      {asset("USDC", "Crypto", true, 9999), "not found: asset 9999"},
      {asset("XBT", "Crypto", false, btc), "validation error: a stablecoin must be pegged to a fiat currency"},
  };
  for (const auto& c : cases) EXPECT_EQ(message("create_asset", {{"asset", c.record}}), c.message) << c.record;
  // A peg on a coin that is not a stablecoin is checked and stored.
  ojson plain = ok("create_asset", {{"asset", asset("PAXG", "Crypto", false, usd)}});
  EXPECT_EQ(plain["pegged_to_id"], usd);
  EXPECT_EQ(plain["is_stablecoin"], false);
  ojson usdt = ok("create_asset", {{"asset", asset("USDT", "Crypto", true, usd)}});
  EXPECT_EQ(usdt["is_stablecoin"], true);
  // Nothing of the refused ones was stored.
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM assets"), 4);
}

TEST_F(Assets, UpdateKeepsOrClearsOptionalFieldsAndChecksInOrder) {
  const int64_t usd = usd_id();
  // Every optional field gets a value here, so the update below, which sends none of them, shows
  // which are kept and which fall back to null.
  json full = asset("ADA");
  full["name"] = "Cardano";
  full["precision"] = 4;
  full["coingecko_id"] = "cardano";
  full["pegged_to_id"] = usd;
  ojson ada = ok("create_asset", {{"asset", full}});
  const int64_t id = ada["id"];
  EXPECT_EQ(ada["precision"], 4);

  // " ada " normalises to the asset's own symbol, which must not count as taken. The uuid stays
  // the same across the update.
  ojson updated = ok("update_asset", {{"id", id}, {"asset", asset(" ada ")}});
  EXPECT_EQ(updated["precision"], 4);  // kept
  EXPECT_EQ(updated["name"], nullptr);  // cleared
  EXPECT_EQ(updated["coingecko_id"], nullptr);
  EXPECT_EQ(updated["pegged_to_id"], nullptr);
  EXPECT_EQ(updated["uuid"], ada["uuid"]);

  // The self-peg is refused before the asset is looked up; an unknown id is not_found.
  EXPECT_EQ(message("update_asset", {{"id", 777}, {"asset", asset("X", "Crypto", false, 777)}}),
            "validation error: an asset cannot be pegged to itself");
  EXPECT_EQ(message("update_asset", {{"id", 777}, {"asset", asset("X")}}), "not found: asset 777");
  make_asset("DOT");
  // The symbol now belongs to another asset, and the collision is again found on the normalised
  // form.
  EXPECT_EQ(message("update_asset", {{"id", id}, {"asset", asset("dot")}}), "validation error: DOT already exists");
  // A precision the table refuses is the engine's error, and nothing changed.
  json bad = asset("ADA");
  bad["precision"] = 19;
  EXPECT_EQ(err("update_asset", {{"id", id}, {"asset", bad}})["kind"], "database");
  EXPECT_EQ(query_int(fmt::format("SELECT precision FROM assets WHERE id = {}", id)), 4);
}

TEST_F(Assets, TheUsdAssetKeepsItsSymbolKindAndPlace) {
  const int64_t usd = usd_id();
  // " usd " normalises to USD, so this is no rename; name and precision of the USD asset stay
  // editable.
  json renamed = asset(" usd ", "Fiat");
  renamed["name"] = "Dollar";
  renamed["precision"] = 4;
  ojson u = ok("update_asset", {{"id", usd}, {"asset", renamed}});
  EXPECT_EQ(u["symbol"], "USD");
  EXPECT_EQ(u["name"], "Dollar");
  EXPECT_EQ(message("update_asset", {{"id", usd}, {"asset", asset("USDX", "Fiat")}}), kUsdMessage);
  EXPECT_EQ(message("update_asset", {{"id", usd}, {"asset", asset("USD", "Crypto")}}), kUsdMessage);
  EXPECT_EQ(message("archive_asset", {{"id", usd}, {"archived", true}}), kUsdMessage);
  // Only archiving is refused for USD; setting archived to false goes through.
  ok("archive_asset", {{"id", usd}, {"archived", false}});
  make_pair(make_asset("BTC"), usd);  // in use, yet the USD refusal comes first
  EXPECT_EQ(message("delete_asset", {{"id", usd}}), kUsdMessage);

  EXPECT_EQ(trevla::usd_asset_id(db()), usd);
  exec("PRAGMA foreign_keys = OFF; DELETE FROM assets WHERE symbol = 'USD'; PRAGMA foreign_keys = ON;");
  try {
    trevla::usd_asset_id(db());
    ADD_FAILURE() << "no USD yet an id";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.message(), "not found: USD is not defined as an asset");
  }
}

TEST_F(Assets, KindChangesOnlyWhileNothingUsesTheAsset) {
  const int64_t usd = usd_id();
  // Three assets are each used in one way only: AAA by a pair, BBB by a ledger row, EUR as the peg
  // of a stablecoin.
  const int64_t by_pair = make_asset("AAA");
  make_pair(by_pair, usd);
  const int64_t by_ledger = make_asset("BBB");
  ledger_row(by_ledger, std::nullopt, "1");
  const int64_t eur = make_asset("EUR", "Fiat");
  // If EUR could become a crypto asset now, EURT would be pegged to something that is not fiat,
  // which creation refuses. A peg therefore counts as use for this rule.
  ok("create_asset", {{"asset", asset("EURT", "Crypto", true, eur)}});
  for (auto [id, symbol, kind] : {std::tuple{by_pair, "AAA", "Fiat"}, std::tuple{by_ledger, "BBB", "Fiat"},
                                  std::tuple{eur, "EUR", "Crypto"}}) {
    EXPECT_EQ(message("update_asset", {{"id", id}, {"asset", asset(symbol, kind)}}),
              fmt::format("validation error: {} is already used by recorded activity, so its type cannot be changed",
                          symbol));
  }
  // Keeping the kind never counts uses; an unused asset may change kind.
  ok("update_asset", {{"id", by_pair}, {"asset", asset("AAA2")}});
  const int64_t free = make_asset("CCC");
  EXPECT_EQ(ok("update_asset", {{"id", free}, {"asset", asset("CCC", "Fiat")}})["kind"], "Fiat");
}

TEST_F(Assets, DeleteRefusesAnAssetInUseAndTakesItsDependentsOtherwise) {
  const int64_t usd = usd_id();
  const int64_t btc = make_asset("BTC");
  make_pair(btc, usd);
  // Three ledger rows and the pair above make the 4 rows named in the message. The args carry the
  // symbol alone.
  for (int i = 0; i < 3; ++i) ledger_row(btc, std::nullopt, "1");
  ojson e = err("delete_asset", {{"id", btc}});
  EXPECT_EQ(e, ojson::parse(R"({"args":["BTC"],"kind":"in_use",)"
                            R"("message":"BTC is used by 4 recorded row(s) \u2014 archive it instead of deleting"})"));

  // DOGE is named by a price point, a note and a stored venue balance. None of these blocks the
  // delete; they go with the asset.
  const int64_t doge = make_asset("DOGE");
  const int64_t venue = make_venue("Kraken");
  exec(fmt::format("INSERT INTO price_points (asset_id, quote_asset_id, ts, price, source) VALUES ({}, {}, 1, '1', 'manual')",
                   doge, usd));
  exec(fmt::format("INSERT INTO notes (uuid, asset_id, body, created_at, updated_at) VALUES ('n1', {}, 'x', 1, 1)", doge));
  // The check stores a balance line for DOGE at this venue, which is the row expected to vanish
  // from exchange_balances.
  ok("check_against_exchange", {{"exchangeId", venue}, {"text", "DOGE 5"}});
  EXPECT_EQ(ok("delete_asset", {{"id", doge}}), nullptr);
  // Counts cannot be negative, so a sum of 0 proves that each of the four is 0.
  EXPECT_EQ(query_int("SELECT (SELECT COUNT(*) FROM price_points) + (SELECT COUNT(*) FROM notes) + "
                      "(SELECT COUNT(*) FROM exchange_balances) + (SELECT COUNT(*) FROM assets WHERE symbol = 'DOGE')"),
            0);
  EXPECT_EQ(message("delete_asset", {{"id", doge}}), fmt::format("not found: asset {}", doge));
}

TEST_F(Assets, UseCountAddsEverySourceOnce) {
  const int64_t usd = usd_id();
  const int64_t x = make_asset("X");
  const int64_t y = make_asset("Y");
  // The pair is built on Y and USD, so the trade and the position below name X only through the
  // fee and the settle asset, not through their pair.
  const int64_t pair = make_pair(y, usd);
  const int64_t venue = make_venue("V");
  // One transfer naming x three times counts once; each other table once.
  exec(fmt::format("INSERT INTO transfers (uuid, kind, occurred_at, asset_id, amount, fee_amount, fee_asset_id, "
                   "cost_basis_price, cost_basis_asset_id, created_at, updated_at) "
                   "VALUES ('t1', 'DEPOSIT', 1, {0}, '1', '1', {0}, '1', {0}, 1, 1)",
                   x));
  exec(fmt::format("INSERT INTO spot_trades (uuid, pair_id, exchange_id, side, executed_at, quantity, price, "
                   "gross_amount, fee_amount, fee_asset_id, created_at, updated_at) "
                   "VALUES ('s1', {}, {}, 'BUY', 1, '1', '1', '1', '1', {}, 1, 1)",
                   pair, venue, x));
  position(pair, x);
  // MAX(id) picks the position inserted just above, so the fill and the cashflow must come after
  // it.
  exec("INSERT INTO futures_fills (uuid, position_id, kind, executed_at, quantity, price, fee_amount, fee_asset_id, "
       "created_at) VALUES ('f1', (SELECT MAX(id) FROM futures_positions), 'OPEN', 1, '1', '1', '1', " +
       std::to_string(x) + ", 1)");
  exec("INSERT INTO futures_cashflows (uuid, position_id, kind, occurred_at, amount, asset_id, created_at) "
       "VALUES ('c1', (SELECT MAX(id) FROM futures_positions), 'FEE', 1, '1', " +
       std::to_string(x) + ", 1)");
  ledger_row(x, venue, "1");
  // This pair is the seventh use, after the transfer, the spot trade, the position, the fill, the
  // cashflow and the ledger row.
  make_pair(x, y);
  // asset_use_count works on the raw connection handle, so the guard is held while it runs. It is
  // taken after the last helper that writes.
  auto g = db().lock();
  EXPECT_EQ(trevla::asset_use_count(g.handle(), x), 7);
}

TEST_F(Assets, ListOrderArchiveAndDecoding) {
  const int64_t eth = make_asset("ETH");
  make_asset("BTC");
  make_asset("EUR", "Fiat");
  make_asset("ADA");
  ok("archive_asset", {{"id", eth}, {"archived", true}});
  ok("archive_asset", {{"id", eth}, {"archived", true}});  // archiving twice is fine
  EXPECT_EQ(message("archive_asset", {{"id", 4242}, {"archived", true}}), "not found: asset 4242");
  // Assets were created as ETH, BTC, EUR, ADA, so the order is the list's own: crypto before fiat,
  // then by symbol. Archived ETH is left out here and takes its sorted place in the next list.
  EXPECT_THAT(symbols_of(ok("list_assets", {{"includeArchived", false}})),
              ::testing::ElementsAre("ADA/Crypto", "BTC/Crypto", "EUR/Fiat", "USD/Fiat"));
  EXPECT_THAT(symbols_of(ok("list_assets", {{"includeArchived", true}})),
              ::testing::ElementsAre("ADA/Crypto", "BTC/Crypto", "ETH/Crypto", "EUR/Fiat", "USD/Fiat"));

  // A record may come as an array of its fields; a kind must be one of the two names.
  EXPECT_EQ(ok("create_asset", {{"asset", json::array({"sol", "Solana", "Crypto", false})}})["name"], "Solana");
  // The kind is matched with its case. A record that cannot be decoded answers with a bare string,
  // not with an error object that has a kind and a message.
  trevla::Reply bad_kind = call("create_asset", {{"asset", asset("XRP", "crypto")}});
  EXPECT_FALSE(bad_kind.ok);
  EXPECT_TRUE(bad_kind.value.is_string());
  EXPECT_THAT(bad_kind.value.get<std::string>(), ::testing::HasSubstr("unknown variant `crypto`"));
  // is_stablecoin has no default, unlike precision or name.
  trevla::Reply missing = call("create_asset", {{"asset", {{"symbol", "XRP"}, {"kind", "Crypto"}}}});
  EXPECT_THAT(missing.value.get<std::string>(), ::testing::HasSubstr("missing field `is_stablecoin`"));
  // list_assets insists on includeArchived, while list_pairs further down works without it.
  EXPECT_FALSE(call("list_assets").ok);
}

TEST_F(Assets, LockedJournalIsABadPassword) {
  state_.close();
  for (const char* name : {"list_assets", "list_pairs", "list_exchanges", "holdings", "balances_by_exchange"}) {
    // list_assets needs its flag even here; without it the call could fail over its arguments
    // instead of the closed journal.
    json args = std::string(name) == "list_assets" ? json{{"includeArchived", true}} : json::object();
    EXPECT_EQ(err(name, args)["kind"], "bad_password") << name;
  }
}

// ---- pairs

TEST_F(Assets, CreatePairFindsOrCreatesAndShowsAHiddenPair) {
  const int64_t btc = make_asset("BTC");
  const int64_t usdt = make_asset("USDT");
  const int64_t p = make_pair(btc, usdt);
  // Asking for the same base and quote again returns the first id and adds no row. The reverse
  // direction below is a pair of its own.
  EXPECT_EQ(make_pair(btc, usdt), p);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM trading_pairs"), 1);
  EXPECT_NE(make_pair(usdt, btc), p);

  ok("archive_pair", {{"id", p}, {"archived", true}});
  // With p hidden only USDT/BTC is listed. An absent and a null includeArchived both mean false.
  EXPECT_EQ(ok("list_pairs").size(), 1u);
  EXPECT_EQ(ok("list_pairs", {{"includeArchived", nullptr}}).size(), 1u);
  EXPECT_EQ(ok("list_pairs", {{"includeArchived", true}}).size(), 2u);
  // Creating a hidden pair again returns its old id and clears the archived flag, so the default
  // list grows back to 2.
  EXPECT_EQ(make_pair(btc, usdt), p);
  EXPECT_EQ(ok("list_pairs").size(), 2u);

  // Neither asset exists, yet the answer is about equal sides, so that check precedes the lookups.
  // The next call names 998, so the base is looked up before the quote.
  EXPECT_EQ(message("create_pair", {{"baseId", 999}, {"quoteId", 999}}),
            "validation error: a pair cannot have the same asset on both sides");
  EXPECT_EQ(message("create_pair", {{"baseId", 998}, {"quoteId", 999}}), "not found: asset 998");
  EXPECT_EQ(message("create_pair", {{"baseId", btc}, {"quoteId", 999}}), "not found: asset 999");
  // Only p and its reverse are stored; the refused calls left nothing behind.
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM trading_pairs"), 2);
}

TEST_F(Assets, DeletePairRefusesRecordedTradesAndUnknownIds) {
  const int64_t btc = make_asset("BTC");
  const int64_t usdt = make_asset("USDT");
  const int64_t p = make_pair(btc, usdt);
  // One spot trade and two futures positions add up to the 3 trades in the message.
  spot_trade(p);
  position(p, usdt);
  position(p, usdt);
  EXPECT_EQ(err("delete_pair", {{"id", p}}),
            ojson::parse(R"({"args":[],"kind":"validation",)"
                         R"("message":"validation error: this pair has 3 recorded trade(s) and cannot be deleted"})"));
  // A pair with recorded trades can still be archived, which hides it and leaves its trades in
  // place.
  EXPECT_EQ(ok("archive_pair", {{"id", p}, {"archived", true}}), nullptr);
  EXPECT_EQ(message("delete_pair", {{"id", 555}}), "not found: trading pair 555");
  EXPECT_EQ(message("archive_pair", {{"id", 555}, {"archived", false}}), "not found: trading pair 555");

  // The reverse pair has no trades. Its learned contract size does not block the delete and is
  // removed along with it.
  const int64_t q = make_pair(usdt, btc);
  const int64_t venue = make_venue("V");
  exec(fmt::format("INSERT INTO contract_sizes (pair_id, exchange_id, size, learned_at) VALUES ({}, {}, '0.1', 1)", q,
                   venue));
  EXPECT_EQ(ok("delete_pair", {{"id", q}}), nullptr);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM contract_sizes"), 0);
}

TEST_F(Assets, PairListOrderAndNestedAssets) {
  const int64_t btc = make_asset("BTC");
  const int64_t ada = make_asset("ADA");
  const int64_t usdt = make_asset("USDT");
  const int64_t eur = make_asset("EUR", "Fiat");
  make_pair(btc, usdt);
  make_pair(ada, usdt);
  make_pair(btc, eur);
  // No pair has been used yet, so they are grouped by quote, EUR before USDT, and ADA comes before
  // BTC within USDT. Creation order plays no part.
  EXPECT_THAT(pair_names(ok("list_pairs")), ::testing::ElementsAre("BTC/EUR", "ADA/USDT", "BTC/USDT"));
  // The pair exists already, so this only fetches its id. The one trade then lifts it from last to
  // first, since use count outranks the symbols.
  const int64_t busdt = make_pair(btc, usdt);
  spot_trade(busdt);
  // Archiving an asset does not hide its pairs; the nested base merely reports the flag.
  ok("archive_asset", {{"id", ada}, {"archived", true}});
  ojson list = ok("list_pairs");
  EXPECT_THAT(pair_names(list), ::testing::ElementsAre("BTC/USDT", "BTC/EUR", "ADA/USDT"));
  EXPECT_EQ(list[0]["uses"], 1);
  EXPECT_EQ(list[2]["base"]["is_archived"], true);
  std::vector<std::string> keys;
  for (const auto& [k, _] : list[0].items()) keys.push_back(k);
  EXPECT_THAT(keys, ::testing::ElementsAre("id", "uuid", "base", "quote", "is_archived", "uses"));
}

// ---- venues

TEST_F(Assets, VenueNamesAreTrimmedUniqueAsWrittenAndListedByteWise) {
  // A new journal has no venues, although it does come with the USD asset.
  EXPECT_EQ(ok("list_exchanges"), ojson::array());
  const int64_t kraken = make_venue("  Kraken\t");
  // The two spellings differ only in case and both are accepted. Byte order puts B (0x42) before K
  // (0x4B) before b (0x62), so the lower-case name is listed last.
  make_venue("binance", "WALLET");
  make_venue("Binance", "DEX");
  EXPECT_EQ(message("create_exchange", {{"name", " \u00a0"}, {"kind", "CEX"}}),
            "validation error: exchange name is required");
  // On creation a taken name and an unknown kind are refused by the table, hence "database".
  // Renaming to a taken name below gets a validation message of its own.
  EXPECT_EQ(err("create_exchange", {{"name", "Kraken"}, {"kind", "CEX"}})["kind"], "database");
  EXPECT_EQ(err("create_exchange", {{"name", "Other"}, {"kind", "SHOP"}})["kind"], "database");
  ojson list = ok("list_exchanges");
  std::vector<std::string> names;
  for (const auto& e : list) names.push_back(e["name"]);
  EXPECT_THAT(names, ::testing::ElementsAre("Binance", "Kraken", "binance"));
  // The uuid is random, so it is copied from the answer; the other fields are compared with fixed
  // values.
  EXPECT_EQ(list[1], ojson::parse(fmt::format(R"({{"id":{},"uuid":{},"name":"Kraken","kind":"CEX","is_archived":false}})",
                                              kraken, list[1]["uuid"].dump())));

  // "Kraken " trims to the venue's own name, which must not count as a clash, so the kind alone
  // changes.
  EXPECT_EQ(ok("rename_exchange", {{"id", kraken}, {"name", "Kraken "}, {"kind", "OTHER"}}), nullptr);
  EXPECT_EQ(message("rename_exchange", {{"id", kraken}, {"name", "Binance"}, {"kind", "CEX"}}),
            "validation error: an exchange named Binance already exists");
  EXPECT_EQ(message("rename_exchange", {{"id", 404}, {"name", "Z"}, {"kind", "CEX"}}), "not found: exchange 404");
  EXPECT_EQ(message("delete_exchange", {{"id", 404}}), "not found: exchange 404");
  // OTHER is still stored, so the refused rename that sent CEX changed nothing.
  EXPECT_EQ(query_int(fmt::format("SELECT COUNT(*) FROM exchanges WHERE id = {} AND kind = 'OTHER'", kraken)), 1);
}

TEST_F(Assets, DeleteVenueRefusesWhileNamedAndTakesItsStoredFactsOtherwise) {
  const int64_t btc = make_asset("BTC");
  const int64_t used = make_venue("Used");
  // The transfer names the venue as source and as target but counts once. With the two ledger rows
  // that makes 3; their deltas cancel out to zero, yet both rows count.
  exec(fmt::format("INSERT INTO transfers (uuid, kind, occurred_at, asset_id, amount, from_exchange_id, to_exchange_id, "
                   "created_at, updated_at) VALUES ('t1', 'INTERNAL', 1, {}, '1', {}, {}, 1, 1)",
                   btc, used, used));
  ledger_row(btc, used, "1");
  ledger_row(btc, used, "-1");
  EXPECT_EQ(err("delete_exchange", {{"id", used}}),
            ojson::parse(R"({"args":["Used"],"kind":"in_use",)"
                         R"("message":"Used is used by 3 recorded row(s) \u2014 archive it instead of deleting"})"));

  const int64_t free = make_venue("Free");
  const int64_t pair = make_pair(btc, usd_id());
  // Leaves a stored balance for the venue, one of the facts that must not block its deletion.
  ok("check_against_exchange", {{"exchangeId", free}, {"text", "BTC 1"}});
  exec(fmt::format("INSERT INTO contract_sizes (pair_id, exchange_id, size, learned_at) VALUES ({}, {}, '0.1', 1)", pair,
                   free));
  // An import mapping outlives its venue: the delete only sets exchange_id to NULL, as the last
  // count shows. The doubled braces are how fmt writes a literal {}.
  exec(fmt::format("INSERT INTO import_mappings (name, exchange_id, mapping, created_at, updated_at) "
                   "VALUES ('m', {}, '{{}}', 1, 1)",
                   free));
  EXPECT_EQ(ok("delete_exchange", {{"id", free}}), nullptr);
  EXPECT_EQ(query_int("SELECT (SELECT COUNT(*) FROM exchange_balances) + (SELECT COUNT(*) FROM contract_sizes)"), 0);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM import_mappings WHERE exchange_id IS NULL"), 1);
}

// Plain ASCII symbols skip the Unicode case mapping: every ASCII byte, alone and between letters,
// must come out as the root locale's upper case would have it (after the same trim).
TEST(NormalizeSymbol, AsciiMatchesTheRootLocaleUpperCase) {
  // Reference result from ICU. The root locale keeps it independent of the user's language; under
  // Turkish rules, for instance, i would become a dotted capital I.
  auto root_upper = [](std::string_view text) {
    const std::string_view t = trevla::trim_unicode(text);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(t.data(), static_cast<int32_t>(t.size())));
    u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
  };
  // The loop starts at the NUL byte, which the string holds because it is built from a count and a
  // character, not from a C string.
  for (int c = 0; c < 0x80; ++c) {
    const std::string ch(1, static_cast<char>(c));
    // Alone, a white-space byte is trimmed away; between letters it must survive; the third text
    // adds outer blanks and mixed case, so trimming and mapping are tested together.
    for (const std::string& text : {ch, "a" + ch + "z", " b" + ch + "Tc\t"}) {
      EXPECT_EQ(trevla::normalize_symbol(text), root_upper(text)) << "byte " << c;
    }
  }
  // Anything beyond ASCII still takes the full mapping.
  EXPECT_EQ(trevla::normalize_symbol("\u00b5sdt"), "\u039cSDT");
  EXPECT_EQ(trevla::normalize_symbol("\u00a0eth\u3000"), "ETH");
}

}  // namespace
