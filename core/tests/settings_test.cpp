/*
 * Drives the settings commands through a store session against a scratch data folder and checks
 * what is refused, what is stored and what readers make of it. Writes go two ways: through the
 * commands, which validate, or straight into the settings table with set_setting, which lets a
 * test plant values that the command would refuse. Reads then go through app_settings, the price
 * source functions or the look file beside the journal. Several tests build on state left by their
 * own earlier steps, so the order of statements within them matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/app_settings.h"
#include "db/settings.h"
#include "db/sql.h"
#include "fs_util.h"
#include "services/look.h"
#include "services/price_sources.h"
#include "support/store_fixture.h"

using namespace trevla;
using namespace trevla::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Given at creation in SetUp and used again by the look test, which opens the journal with this
// code instead of the password.
const std::string kCode = "RECOVERY-7K3QD-M9PXA-2BCTV-H4WZE-N8RJF-06GSY";

// gtest builds a new fixture for each test, so settings written by one test cannot reach another.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { s.ok("create_database", {{"password", "pw"}, {"recovery", kCode}}); }
  // Asks the session for the open journal on each call, so no test holds a reference across a lock
  // and unlock.
  Db& db() { return *s.state().current_db().db; }
  std::string look_text() { return try_read_whole_file(app.file("trevla.look")).value_or("<none>"); }
  // Declared before the session because members are built in order and destroyed in reverse: the
  // session is gone before the scratch folder is.
  ScratchAppData app;
  StoreSession s;
};

}  // namespace

// Compares the serialised text rather than single fields, so the field order and the difference
// between null, false and 0 are pinned as well.
TEST_F(SettingsTest, FreshJournalReadsAsDefaults) {
  EXPECT_EQ(s.ok("app_settings").dump(),
            R"({"language":"en","theme":"dark","backup_on_start":true,"backup_after_entry":false,"backup_keep":10,)"
            R"("refresh_on_start":false,"update_check":null,"price_sources":[)"
            R"({"id":"coingecko","quote_currency":"USD","enabled":true,"accepts_key":true,"has_key":false},)"
            R"({"id":"binance","quote_currency":"USDT","enabled":true,"accepts_key":false,"has_key":false},)"
            R"({"id":"kraken","quote_currency":"USD","enabled":true,"accepts_key":false,"has_key":false}],)"
            R"("calc_steps":["3","5","10"],"calc_solid":100,"calc_blur":25,"lock_after":0,)"
            R"("default_venue_spot":null,"default_venue_futures":null,"assets_tour_seen":false})");
}

TEST_F(SettingsTest, RefusedValuesAreNotStored) {
  struct Case {
    const char* key;
    // A std::string and not a C string, because two of the cases hold a NUL that would otherwise
    // end the value early.
    std::string value;
    const char* message;
  };
  // Numeric cases sit just outside the limits: 101 over a maximum of 100, 24 under a minimum of
  // 25, seven steps where six fit. Spaces count too: " 5" is refused as a number and "1 " as a
  // switch. The NUL cases pass an explicit length, since the constructor without one would stop at
  // the NUL: "/srv/copies" is 11 characters, the NUL 1 and "/x" 2, which makes 14.
  const std::vector<Case> cases = {
      {"calc_blur", "x", "how blurred must be a number"},
      {"calc_blur", "101", "how blurred must be between 0 and 100"},
      {"calc_solid", "5.0", "how solid must be a number"},
      {"calc_solid", "24", "how solid must be between 25 and 100"},
      {"lock_after", " 5", "lock after must be a number"},
      {"lock_after", "2", "lock after one of [0, 1, 5, 15, 30, 60] minutes"},
      {"backup_keep", "ten", "how many to keep must be a number"},
      {"backup_keep", "7", "keep one of [5, 10, 20] copies"},
      {"calc_steps", " , ,", "keep at least one step"},
      {"calc_steps", "1,2,3,4,5,6,7", "at most 6 steps"},
      {"calc_steps", "1,x", "invalid decimal 'x': Invalid decimal: unknown character"},
      {"calc_steps", "1,-2", "a step must be above zero"},
      {"calc_steps", "0", "a step must be above zero"},
      {"price_sources", ",", "keep at least one price source"},
      {"price_sources", "Binance", "no price source called Binance"},
      {"price_sources", "kraken, kraken", "a source cannot be listed twice"},
      {"price_source_key.binance", "", "binance does not take an API key"},
      {"price_source_key.nope", "k", "no price source called nope"},
      {"price_source_key. coingecko", "k", "no price source called  coingecko"},
      {"backup_root", "D:", "the backup folder has to be a full path"},
      {"backup_root", "D:\\Copies", "the backup folder has to be a full path"},
      {"backup_root", "\\\\server\\share", "the backup folder has to be a full path"},
      {"backup_root", "copies", "the backup folder has to be a full path"},
      // The system would stop reading the path at the NUL: every copy would go elsewhere or fail.
      {"backup_root", std::string("/srv/copies\0/x", 14), "the backup folder cannot hold a NUL character"},
      {"backup_root", std::string("/\0", 2), "the backup folder cannot hold a NUL character"},
      {"update_check", "yes", "update_check is on or off"},
      {"tour.assets", "", "tour.assets is on or off"},
      {"backup_on_start", "1 ", "backup_on_start is on or off"},
      {"default_venue.spot", "abc", "default_venue.spot is a venue id or blank"},
      {"default_venue.futures", " 1", "default_venue.futures is a venue id or blank"},
  };
  // Taken once before the loop, so the comparison at the end covers the combined effect of all
  // refused writes.
  const std::string before = s.ok("app_settings").dump();
  for (const auto& c : cases) {
    EXPECT_EQ(s.err("set_app_setting", {{"key", c.key}, {"value", c.value}}),
              std::string("validation: validation error: ") + c.message)
        << c.key << "=" << c.value;
    // Expecting no row at all works only because creating a journal stores none of these keys; a
    // default written at creation would fail here.
    EXPECT_EQ(get_setting_locked(db(), c.key), std::nullopt) << c.key;
  }
  EXPECT_EQ(s.ok("app_settings").dump(), before);
}

TEST_F(SettingsTest, StoredExactlyAndReadWithDefaults) {
  // Values that are accepted although they are not in their tidiest form: an empty step between
  // commas, a plus sign, a leading zero, a blank key, a venue id that does not exist yet. The
  // table keeps the text as sent, and tidying is left to the readers.
  const std::vector<std::pair<const char*, const char*>> writes = {
      {"calc_steps", "0.5, 1,,2"},  {"lock_after", "+5"},         {"calc_solid", "025"},
      {"price_sources", "binance"}, {"price_source_key.coingecko", "  "}, {"backup_root", "/srv/copies"},
      {"update_check", "0"},        {"default_venue.spot", "999"}, {"default_venue.futures", ""},
      {"some.other", " as sent "},  {"tour.assets", "1"},          {"backup_keep", "20"},
  };
  for (const auto& [k, v] : writes) s.ok("set_app_setting", {{"key", k}, {"value", v}});
  // A second loop, after all the writes, so that one write disturbing another key would show.
  for (const auto& [k, v] : writes) EXPECT_EQ(get_setting_locked(db(), k), v) << k;

  set_setting(db(), "theme", "Light");  // readers apply defaults to whatever is stored
  // Planted past the command's check. The reader answers an out-of-range number with the default
  // 25, not with the nearest limit 0.
  set_setting(db(), "calc_blur", "-1");
  auto got = s.ok("app_settings");
  EXPECT_EQ(got["calc_steps"].dump(), R"(["0.5","1","2"])");
  EXPECT_EQ(got["lock_after"], 5);
  EXPECT_EQ(got["calc_solid"], 25);
  EXPECT_EQ(got["calc_blur"], 25);
  EXPECT_EQ(got["theme"], "dark");
  EXPECT_EQ(got["update_check"], false);
  EXPECT_EQ(got["backup_keep"], 20);
  EXPECT_EQ(got["assets_tour_seen"], true);
  EXPECT_EQ(got["default_venue_spot"], nullptr);  // no such venue
  // Sources named in the setting come first and enabled; the others follow disabled in their
  // default order, so the list always has all three.
  EXPECT_EQ(got["price_sources"].dump(),
            R"([{"id":"binance","quote_currency":"USDT","enabled":true,"accepts_key":false,"has_key":false},)"
            R"({"id":"coingecko","quote_currency":"USD","enabled":false,"accepts_key":true,"has_key":false},)"
            R"({"id":"kraken","quote_currency":"USD","enabled":false,"accepts_key":false,"has_key":false}])");

  {
    // The setting already says 999, so adding this row is enough for the default venue to resolve
    // without another write.
    auto g = db().lock();
    sql::exec(g.handle(), "INSERT INTO exchanges (id, uuid, name, created_at) VALUES (999, 'u-999', 'Venue', 0)");
  }
  s.ok("set_app_setting", {{"key", "price_source_key.coingecko"}, {"value", " CG-key "}});
  s.ok("set_app_setting", {{"key", "price_sources"}, {"value", "kraken, coingecko"}});
  // 7 is not one of 5, 10 and 20, so the reader falls back to the default 10 rather than to the
  // closest choice.
  set_setting(db(), "backup_keep", "7");
  got = s.ok("app_settings");
  EXPECT_EQ(got["default_venue_spot"], 999);
  EXPECT_EQ(got["backup_keep"], 10);
  EXPECT_EQ(got["price_sources"].dump(),
            R"([{"id":"kraken","quote_currency":"USD","enabled":true,"accepts_key":false,"has_key":false},)"
            R"({"id":"coingecko","quote_currency":"USD","enabled":true,"accepts_key":true,"has_key":true},)"
            R"({"id":"binance","quote_currency":"USDT","enabled":false,"accepts_key":false,"has_key":false}])");
  // The key itself stays in the core, trimmed for its users.
  EXPECT_EQ(got.dump().find("CG-key"), std::string::npos);
  EXPECT_EQ(coingecko_key(db()), "CG-key");
}

TEST_F(SettingsTest, PriceSourceRegistry) {
  // A null argument leaves the setting alone, which lets the first call below see a journal where
  // it was never stored.
  auto ids = [&](const char* stored) {
    if (stored) set_setting(db(), "price_sources", stored);
    std::vector<std::string> out;
    for (const auto& src : price_sources_locked(db())) out.emplace_back(src->source_id());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(ids(nullptr), (V{"coingecko", "binance", "kraken"}));
  EXPECT_EQ(ids("kraken, coingecko"), (V{"kraken", "coingecko"}));
  // Names are case-sensitive. With no known name left the list would be empty, so all three
  // sources are used instead.
  EXPECT_EQ(ids("Kraken"), (V{"coingecko", "binance", "kraken"}));
  EXPECT_EQ(ids("binance,,kraken"), (V{"binance", "kraken"}));
  EXPECT_EQ(ids("kraken,kraken"), (V{"kraken", "kraken"}));  // repeats are the writer's to refuse

  set_setting(db(), "price_source_key.binance", "b-key");
  set_setting(db(), "price_source_key.coingecko", " \t ");
  set_setting(db(), "price_sources", "coingecko");
  auto list = price_sources_locked(db());
  ASSERT_EQ(list.size(), 1u);
  // The cast is unchecked and rests on the setting above naming coingecko alone. A key of spaces
  // and a tab counts as no key.
  EXPECT_EQ(static_cast<const CoinGeckoSource&>(*list[0]).api_key(), std::nullopt);
  auto cg = price_source_by_id("coingecko");
  EXPECT_TRUE(cg->accepts_key());
  EXPECT_FALSE(cg->quotes_usdt());
  EXPECT_TRUE(price_source_by_id("binance", std::string("k"))->quotes_usdt());
  // Looking up by id does not trim, unlike the stored list, where a space after the comma is
  // accepted.
  EXPECT_EQ(price_source_by_id("coingecko "), nullptr);
}

TEST_F(SettingsTest, LookFileFollowsLanguageAndTheme) {
  EXPECT_EQ(look_text(), R"({"language":"en","theme":"dark"})");
  s.ok("set_app_setting", {{"key", "language"}, {"value", "hr"}});
  EXPECT_EQ(look_text(), R"({"language":"hr","theme":"dark"})");
  // With the file gone, a write that touches neither language nor theme must not bring it back.
  fs::remove(app.file("trevla.look"));
  s.ok("set_app_setting", {{"key", "lock_after"}, {"value", "5"}});
  EXPECT_FALSE(fs::exists(app.file("trevla.look")));
  EXPECT_EQ(s.ok("look"), nullptr);

  // set_look while open stores both settings first.
  s.ok("set_look", {{"language", nullptr}, {"theme", "light"}});
  EXPECT_EQ(look_text(), R"({"language":"en","theme":"light"})");  // no file: started from the default look
  EXPECT_EQ(get_setting_locked(db(), "theme"), "light");
  EXPECT_EQ(get_setting_locked(db(), "language"), "hr");  // not given, not stored
  // Two nulls choose nothing, so the file keeps the look it had.
  s.ok("set_look", {{"language", nullptr}, {"theme", nullptr}});
  EXPECT_EQ(look_text(), R"({"language":"en","theme":"light"})");

  // A look chosen on the locked screen reaches the journal at the next unlock.
  s.ok("lock");
  EXPECT_EQ(s.err("app_settings"), kBadPassword);
  // Works without an open journal by changing only the file: the theme not given here stays light.
  s.ok("set_look", {{"language", "mk"}});
  EXPECT_EQ(s.ok("look").dump(), R"({"language":"mk","theme":"light"})");
  s.ok("unlock", {{"password", "pw"}});
  EXPECT_EQ(s.ok("app_settings")["language"], "mk");
  EXPECT_EQ(look_text(), R"({"language":"mk","theme":"light"})");

  // Without a look file the journal's own look is written out.
  s.ok("set_app_setting", {{"key", "language"}, {"value", "sr-Latn"}});
  s.ok("lock");
  // Removed after locking, so the look written at the next unlock can only come from the journal's
  // settings. Opening with the recovery code covers the second way in.
  fs::remove(app.file("trevla.look"));
  s.ok("unlock_with_recovery", {{"recovery", kCode}});
  EXPECT_EQ(look_text(), R"({"language":"sr-Latn","theme":"light"})");

  // A damaged look file counts as missing.
  s.ok("lock");
  // The theme is missing, which makes the whole file count as absent. The next set_look therefore
  // starts from the default look, and the language becomes en, not bs.
  write_file_atomic(app.file("trevla.look"), R"({"language":"bs"})");
  EXPECT_EQ(s.ok("look"), nullptr);
  s.ok("set_look", {{"theme", "dark"}});
  EXPECT_EQ(look_text(), R"({"language":"en","theme":"dark"})");
}

TEST_F(SettingsTest, DatesNeedRestartComparesWithTheStartupTag) {
  // The startup tag is kept outside the session, so it is cleared at both ends to keep it from
  // leaking between tests.
  reset_startup_lang_tag_for_test();
  set_startup_lang_tag(std::string("hr"));
  // The tags differ, yet no restart is needed, so the answer is not a plain comparison of the two
  // strings.
  EXPECT_EQ(s.ok("dates_need_restart", {{"language", "bs"}}), false);
  EXPECT_EQ(s.ok("dates_need_restart", {{"language", "en"}}), true);
  s.ok("lock");  // needs no journal
  EXPECT_EQ(s.ok("dates_need_restart", {{"language", "mk"}}), true);
  reset_startup_lang_tag_for_test();
}

TEST_F(SettingsTest, DisplayCurrency) {
  int64_t usd = 0;
  {
    auto g = db().lock();
    // Looked up rather than assumed, as this id is the expected fallback in the checks below.
    usd = sql::query_int64(g.handle(), "SELECT id FROM assets WHERE symbol = 'USD' AND kind = 'FIAT'");
    sql::exec(g.handle(), "INSERT INTO assets (id, uuid, symbol, kind, created_at) VALUES (77, 'eur', 'EUR', 'FIAT', 0)");
  }
  EXPECT_EQ(s.ok("get_display_fiat"), usd);
  s.ok("set_display_fiat", {{"assetId", 77}});
  EXPECT_EQ(s.ok("get_display_fiat"), 77);
  // The command stores an id without checking that the asset exists; the reader is what falls back
  // to USD.
  s.ok("set_display_fiat", {{"assetId", -5}});
  EXPECT_EQ(get_setting_locked(db(), "display_fiat"), "-5");
  EXPECT_EQ(s.ok("get_display_fiat"), usd);
  set_setting(db(), "display_fiat", "abc");
  EXPECT_EQ(s.ok("get_display_fiat"), usd);
  {
    auto g = db().lock();
    // The setting still holds "abc", so the reader needs its fallback, and with USD deleted it
    // must report an error.
    sql::exec(g.handle(), "DELETE FROM assets WHERE symbol = 'USD'");
  }
  EXPECT_EQ(s.err("get_display_fiat"), "not_found: not found: USD is not defined as an asset");
  s.ok("lock");
  EXPECT_EQ(s.err("get_display_fiat"), kBadPassword);
  EXPECT_EQ(s.err("set_display_fiat", {{"assetId", 1}}), kBadPassword);
}
