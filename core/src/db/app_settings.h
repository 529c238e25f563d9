#pragma once
// The small typed readers of app_settings that other areas share. The raw one-key readers and
// the plain upsert are in db/settings.h; the record the page edits (AppSettings) and the
// checked write `store_setting` are in services/app_settings.h, beside the price-source
// registry they ask.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"

namespace trevla {

// The settings key of a price source's API key is this prefix followed by the source id.
inline constexpr std::string_view kPriceSourceKeyPrefix = "price_source_key.";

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
