#pragma once
// The typed side of app_settings: the record the page edits (AppSettings, every field with its
// default), the checked write `store_setting`, and the small readers other areas share.
// The raw one-key readers and the plain upsert are in db/settings.h.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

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

nlohmann::ordered_json to_json(const AppSettings& s);

// One consistent reading under a single hold of the connection's lock. Never fails: a failed
// query reads as a missing row and the default applies.
AppSettings load_settings(Db& db);

// Refuses a value its key does not allow (validation, with the message for that key);
// any other key passes. Touches no database.
void check_setting(std::string_view key, std::string_view value);
// check_setting, then the upsert with the value exactly as received.
void store_setting(Db& db, std::string_view key, std::string_view value);

// The asset values are shown in when the caller names none: the `display_fiat` setting when
// it names an existing asset, else the USD fiat asset; not_found "USD is not defined as an
// asset" when neither resolves. Takes the connection's lock itself.
int64_t display_fiat_asset(Db& db);

// Readers for callers that hold the connection's lock.
bool bool_setting(const Db::Guard& guard, std::string_view key, bool fallback);
// The stored key of a price source, trimmed; nullopt when missing or blank.
std::optional<std::string> source_api_key(const Db::Guard& guard, std::string_view source_id);
// The id of an existing venue named by the setting, else nullopt.
std::optional<int64_t> default_venue_setting(const Db::Guard& guard, std::string_view key);
// Takes the lock itself.
std::optional<std::string> coingecko_key(Db& db);

// A setting's number: the text as it stands (no trimming), an optional sign and ASCII digits
// within the signed 64-bit range ("+5" and "005" are 5; " 5", "5.0", "" and "-" are not).
std::optional<int64_t> parse_setting_number(std::string_view text);
// The pieces of a comma-separated setting, each trimmed, empty ones left out.
std::vector<std::string_view> split_setting_list(std::string_view value);
// A folder path the backup root may hold: absolute, that is beginning with "/".
bool is_full_path(std::string_view path);

}  // namespace trevla
