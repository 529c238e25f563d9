#include "db/app_settings.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <set>

#include <fmt/format.h>

#include "api_error.h"
#include "decimal.h"
#include "db/assets.h"
#include "db/settings.h"
#include "db/sql.h"
#include "helpers.h"
#include "services/price_sources.h"

namespace trevla {

namespace {

constexpr std::array<int64_t, 6> kLockAfterChoices = {0, 1, 5, 15, 30, 60};
constexpr std::array<int64_t, 3> kBackupKeepChoices = {5, 10, 20};
constexpr size_t kCalcStepsMax = 6;
constexpr int64_t kCalcSolidMin = 25;
constexpr std::string_view kKeyPrefix = "price_source_key.";

template <size_t N>
bool one_of(int64_t v, const std::array<int64_t, N>& choices) {
  return std::find(choices.begin(), choices.end(), v) != choices.end();
}

template <size_t N>
std::string bracket_list(const std::array<int64_t, N>& choices) {
  return fmt::format("[{}]", fmt::join(choices, ", "));
}

PriceSourceChoice choice_for(const Db::Guard& guard, const PriceSource& source, bool enabled) {
  PriceSourceChoice c;
  c.id = std::string(source.source_id());
  c.quote_currency = source.quotes_usdt() ? "USDT" : "USD";
  c.enabled = enabled;
  c.accepts_key = source.accepts_key();
  c.has_key = source_api_key(guard, c.id).has_value();
  return c;
}

std::vector<std::string> read_calc_steps(const std::optional<std::string>& stored) {
  std::vector<std::string> steps;
  const std::string text = stored.value_or("");
  for (std::string_view piece : split_setting_list(text)) {
    auto d = Decimal::parse(piece);
    if (!d || d->signum() <= 0) continue;
    steps.emplace_back(piece);  // as written, not normalised
    if (steps.size() == kCalcStepsMax) break;
  }
  if (steps.empty()) steps = {"3", "5", "10"};
  return steps;
}

void check_on_off(std::string_view key, std::string_view value) {
  if (value != "0" && value != "1") throw ApiError::validation(fmt::format("{} is on or off", key));
}

}  // namespace

std::optional<int64_t> parse_setting_number(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // from_chars takes a leading "-" but not "+".
  std::string_view parsed = text.front() == '+' ? digits : text;
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), value);
  if (ec != std::errc() || ptr != parsed.data() + parsed.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split_setting_list(std::string_view value) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (;;) {
    size_t comma = value.find(',', start);
    std::string_view piece = trim_unicode(value.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (!piece.empty()) pieces.push_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return pieces;
}

bool is_full_path(std::string_view path) {
  // Only an absolute path names the same folder whatever the working folder is. Drive
  // letters and \\server\share forms are not paths here and are refused like relative ones.
  return !path.empty() && path.front() == '/';
}

bool bool_setting(const Db::Guard& guard, std::string_view key, bool fallback) {
  auto v = get_setting(guard, key);
  if (v == "1") return true;
  if (v == "0") return false;
  return fallback;
}

std::optional<std::string> source_api_key(const Db::Guard& guard, std::string_view source_id) {
  auto v = get_setting(guard, std::string(kKeyPrefix) + std::string(source_id));
  if (!v) return std::nullopt;
  std::string_view t = trim_unicode(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> coingecko_key(Db& db) {
  auto guard = db.lock();
  return source_api_key(guard, "coingecko");
}

std::optional<int64_t> default_venue_setting(const Db::Guard& guard, std::string_view key) {
  auto v = get_setting(guard, key);
  if (!v) return std::nullopt;
  std::string_view t = trim_unicode(*v);
  if (t.empty()) return std::nullopt;
  auto id = parse_setting_number(t);
  if (!id) return std::nullopt;
  try {
    sql::Stmt st = sql::Stmt::cached(guard, "SELECT id FROM exchanges WHERE id = ?1");
    st.bind(1, *id);
    if (st.step()) return st.int64(0);
  } catch (const ApiError&) {
    // A failed query reads as no venue.
  }
  return std::nullopt;
}

AppSettings load_settings(Db& db) {
  auto guard = db.lock();
  AppSettings s;
  if (auto v = get_setting(guard, "language")) s.language = *v;
  s.theme = get_setting(guard, "theme") == "light" ? "light" : "dark";
  s.backup_on_start = bool_setting(guard, "backup_on_start", true);
  s.backup_after_entry = bool_setting(guard, "backup_after_entry", false);
  s.refresh_on_start = bool_setting(guard, "refresh_on_start", false);
  if (auto v = get_setting(guard, "update_check"); v == "1" || v == "0") s.update_check = (*v == "1");

  auto number = [&](std::string_view key) -> std::optional<int64_t> {
    auto v = get_setting(guard, key);
    return v ? parse_setting_number(*v) : std::nullopt;
  };
  if (auto n = number("backup_keep"); n && one_of(*n, kBackupKeepChoices)) s.backup_keep = *n;

  PriceSourceList enabled = price_sources_setting(guard);
  for (const auto& source : enabled) s.price_sources.push_back(choice_for(guard, *source, true));
  for (std::string_view id : kPriceSourceIds) {
    bool listed = std::any_of(s.price_sources.begin(), s.price_sources.end(),
                              [&](const PriceSourceChoice& c) { return c.id == id; });
    if (!listed) s.price_sources.push_back(choice_for(guard, *price_source_by_id(id), false));
  }

  s.calc_steps = read_calc_steps(get_setting(guard, "calc_steps"));
  if (auto n = number("calc_solid"); n && *n >= kCalcSolidMin && *n <= 100) s.calc_solid = *n;
  if (auto n = number("calc_blur"); n && *n >= 0 && *n <= 100) s.calc_blur = *n;
  if (auto n = number("lock_after"); n && one_of(*n, kLockAfterChoices)) s.lock_after = *n;
  s.default_venue_spot = default_venue_setting(guard, "default_venue.spot");
  s.default_venue_futures = default_venue_setting(guard, "default_venue.futures");
  s.assets_tour_seen = bool_setting(guard, "tour.assets", false);
  return s;
}

void check_setting(std::string_view key, std::string_view value) {
  using V = ApiError;
  if (key.size() > 16 && key.starts_with(kKeyPrefix)) {
    std::string_view id = key.substr(kKeyPrefix.size());
    auto source = price_source_by_id(id);
    if (!source) throw V::validation(fmt::format("no price source called {}", id));
    if (!source->accepts_key()) throw V::validation(fmt::format("{} does not take an API key", id));
    return;
  }
  if (key == "calc_blur") {
    auto n = parse_setting_number(value);
    if (!n) throw V::validation("how blurred must be a number");
    if (*n < 0 || *n > 100) throw V::validation("how blurred must be between 0 and 100");
  } else if (key == "calc_solid") {
    auto n = parse_setting_number(value);
    if (!n) throw V::validation("how solid must be a number");
    if (*n < kCalcSolidMin || *n > 100)
      throw V::validation(fmt::format("how solid must be between {} and 100", kCalcSolidMin));
  } else if (key == "lock_after") {
    auto n = parse_setting_number(value);
    if (!n) throw V::validation("lock after must be a number");
    if (!one_of(*n, kLockAfterChoices))
      throw V::validation(fmt::format("lock after one of {} minutes", bracket_list(kLockAfterChoices)));
  } else if (key == "backup_keep") {
    auto n = parse_setting_number(value);
    if (!n) throw V::validation("how many to keep must be a number");
    if (!one_of(*n, kBackupKeepChoices))
      throw V::validation(fmt::format("keep one of {} copies", bracket_list(kBackupKeepChoices)));
  } else if (key == "calc_steps") {
    auto items = split_setting_list(value);
    if (items.empty()) throw V::validation("keep at least one step");
    if (items.size() > kCalcStepsMax) throw V::validation(fmt::format("at most {} steps", kCalcStepsMax));
    for (std::string_view item : items) {
      if (parse_decimal(item).signum() <= 0) throw V::validation("a step must be above zero");
    }
  } else if (key == "price_sources") {
    auto items = split_setting_list(value);
    if (items.empty()) throw V::validation("keep at least one price source");
    std::set<std::string_view> seen;
    for (std::string_view id : items) {
      if (!price_source_by_id(id)) throw V::validation(fmt::format("no price source called {}", id));
      if (!seen.insert(id).second) throw V::validation("a source cannot be listed twice");
    }
  } else if (key == "backup_root") {
    if (!value.empty() && !is_full_path(value)) throw V::validation("the backup folder has to be a full path");
  } else if (key == "backup_on_start" || key == "backup_after_entry" || key == "refresh_on_start" ||
             key == "update_check" || key == "tour.assets") {
    check_on_off(key, value);
  } else if (key == "default_venue.spot" || key == "default_venue.futures") {
    if (!value.empty() && !parse_setting_number(value))
      throw V::validation(fmt::format("{} is a venue id or blank", key));
  }
}

int64_t display_fiat_asset(Db& db) {
  if (auto stored = get_setting_locked(db, "display_fiat")) {
    if (auto id = parse_setting_number(*stored)) {
      try {
        auto guard = db.lock();
        sql::Stmt st(guard.handle(), "SELECT 1 FROM assets WHERE id = ?1");
        st.bind(1, *id);
        if (st.step()) return *id;
      } catch (const ApiError&) {
        // A failed query falls back to USD like a missing asset.
      }
    }
  }
  return usd_asset_id(db);
}

void store_setting(Db& db, std::string_view key, std::string_view value) {
  check_setting(key, value);  // before the lock: the checks touch no database
  set_setting(db, key, value);
}

nlohmann::ordered_json to_json(const AppSettings& s) {
  using oj = nlohmann::ordered_json;
  oj sources = oj::array();
  for (const auto& c : s.price_sources) {
    oj one;
    one["id"] = c.id;
    one["quote_currency"] = c.quote_currency;
    one["enabled"] = c.enabled;
    one["accepts_key"] = c.accepts_key;
    one["has_key"] = c.has_key;
    sources.push_back(std::move(one));
  }
  auto opt_int = [](const std::optional<int64_t>& v) { return v ? oj(*v) : oj(nullptr); };
  oj j;
  j["language"] = s.language;
  j["theme"] = s.theme;
  j["backup_on_start"] = s.backup_on_start;
  j["backup_after_entry"] = s.backup_after_entry;
  j["backup_keep"] = s.backup_keep;
  j["refresh_on_start"] = s.refresh_on_start;
  j["update_check"] = s.update_check ? oj(*s.update_check) : oj(nullptr);
  j["price_sources"] = std::move(sources);
  j["calc_steps"] = s.calc_steps;
  j["calc_solid"] = s.calc_solid;
  j["calc_blur"] = s.calc_blur;
  j["lock_after"] = s.lock_after;
  j["default_venue_spot"] = opt_int(s.default_venue_spot);
  j["default_venue_futures"] = opt_int(s.default_venue_futures);
  j["assets_tour_seen"] = s.assets_tour_seen;
  return j;
}

}  // namespace trevla
