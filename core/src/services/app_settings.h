#pragma once
// The settings record the page edits (AppSettings, every field with its default) and the checked
// write `store_setting`. Both ask the price-source registry which sources exist, which take a
// key and what they quote in, so they sit here beside it; the small readers other areas share
// are in db/app_settings.h.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"

namespace trevla {

struct PriceSourceChoice {
  std::string id;
  std::string quote_currency;  // "USDT" or "USD"
  bool enabled = false;
  bool accepts_key = false;
  bool has_key = false;  // the key itself never leaves the core
};

struct AppSettings {
  std::string language = "en";
  std::string theme = "dark";
  bool backup_on_start = true;
  bool backup_after_entry = false;
  int64_t backup_keep = 10;
  bool refresh_on_start = false;
  std::optional<bool> update_check;  // nullopt: not asked yet
  std::vector<PriceSourceChoice> price_sources;
  std::vector<std::string> calc_steps;
  int64_t calc_solid = 100;
  int64_t calc_blur = 25;
  int64_t lock_after = 0;
  std::optional<int64_t> default_venue_spot;
  std::optional<int64_t> default_venue_futures;
  bool assets_tour_seen = false;
};

// One consistent reading under a single hold of the connection's lock. Never fails: a failed
// query reads as a missing row and the default applies.
AppSettings load_settings(Db& db);

// Refuses a value its key does not allow (validation, with the message for that key);
// any other key passes. Touches no database.
void check_setting(std::string_view key, std::string_view value);
// check_setting, then the upsert with the value exactly as received.
void store_setting(Db& db, std::string_view key, std::string_view value);

}  // namespace trevla
