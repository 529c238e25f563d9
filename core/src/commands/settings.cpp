// Settings, the look and the display currency, as the page reads and writes them.
#include <string>

#include "commands/settings.h"

#include "api_error.h"
#include "db/app_settings.h"
#include "db/location.h"
#include "db/settings.h"
#include "dispatcher.h"
#include "records/settings.h"
#include "services/app_settings.h"
#include "services/look.h"

namespace trevla {

namespace {

ojson app_settings(CommandContext& ctx, const Args&) {
  OpenJournal j = ctx.state.current_db();
  return to_json(load_settings(*j.db));
}

ojson set_app_setting(CommandContext& ctx, const Args& a) {
  const std::string& key = a.str("key");
  const std::string& value = a.str("value");
  OpenJournal j = ctx.state.current_db();
  store_setting(*j.db, key, value);
  // These two keys are also kept in the look file, which can be read without the journal. The
  // setting must be stored first, because the look is rebuilt from the stored settings.
  if (key == "language" || key == "theme") save_look_from_settings(*j.db);
  return nullptr;
}

// Needs no journal, so the page can ask for its language and theme while the store is locked. With
// no look to read it answers null and does not fill in the defaults.
ojson look(CommandContext&, const Args&) {
  auto l = read_look();
  if (!l) return nullptr;
  return to_json(*l);
}

ojson set_look(CommandContext& ctx, const Args& a) {
  const std::optional<std::string> language = a.opt_str("language");
  const std::optional<std::string> theme = a.opt_str("theme");
  // Starts from the saved look so that a part left out keeps its value: with "en" and "dark"
  // saved, a call with only theme "light" writes "en" and "light".
  Look next = read_look().value_or(default_look());
  if (language) next.language = *language;
  if (theme) next.theme = *theme;
  if (ctx.state.is_open()) {
    // Locked in between (another thread's lock): the settings step is skipped, as while locked.
    std::optional<OpenJournal> j;
    try {
      j = ctx.state.current_db();
    } catch (const ApiError&) {
    }
    // Without a journal the look file alone is updated. Errors from store_setting are outside the
    // try above and do reach the caller.
    if (j) {
      if (language) store_setting(*j->db, "language", *language);
      if (theme) store_setting(*j->db, "theme", *theme);
    }
  }
  // Written last, so if storing a setting throws, the file keeps its old look.
  write_look_file(look_path(), next);
  return nullptr;
}

ojson dates_need_restart_cmd(CommandContext&, const Args& a) { return dates_need_restart(a.str("language")); }

ojson get_display_fiat(CommandContext& ctx, const Args&) {
  OpenJournal j = ctx.state.current_db();
  return display_fiat_asset(*j.db);
}

ojson set_display_fiat(CommandContext& ctx, const Args& a) {
  const int64_t asset_id = a.i64("assetId");
  OpenJournal j = ctx.state.current_db();
  // The id is stored as text, 42 as "42". This command does not check that it names a currency.
  set_setting(*j.db, "display_fiat", std::to_string(asset_id));
  return nullptr;
}

}  // namespace

void register_settings_commands(CommandRegistry& r) {
  r.add("app_settings", app_settings);
  r.add("set_app_setting", set_app_setting);
  r.add("look", look);
  r.add("set_look", set_look);
  r.add("dates_need_restart", dates_need_restart_cmd);
  r.add("get_display_fiat", get_display_fiat);
  r.add("set_display_fiat", set_display_fiat);
}

}  // namespace trevla
