/*
 * Turns stored key/value settings into one typed record and guards what is written back. Reading
 * is lenient: load_settings takes the lock once, hands that guard to each lookup, and lets a
 * missing or unusable value fall back to a default. Writing is strict: store_setting runs
 * check_setting first, which throws a validation error with a message for the key, and only then
 * saves. The choice lists and bounds below serve both sides, so a change to one of them moves what
 * is accepted and what is read back together.
 */
#include "services/app_settings.h"

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

#include "api_error.h"
#include "helpers.h"
#include "db/app_settings.h"
#include "db/settings.h"
#include "decimal.h"
#include "services/price_sources.h"

namespace trevla {

namespace {

// A closed list, not a range: 10 lies between 5 and 15 but is refused on writing and ignored on
// reading.
constexpr std::array<int64_t, 6> kLockAfterChoices = {0, 1, 5, 15, 30, 60};
constexpr std::array<int64_t, 3> kBackupKeepChoices = {5, 10, 20};
constexpr size_t kCalcStepsMax = 6;
constexpr int64_t kCalcSolidMin = 25;

template <size_t N>
bool one_of(int64_t v, const std::array<int64_t, N>& choices) {
  return std::find(choices.begin(), choices.end(), v) != choices.end();
}

template <size_t N>
std::string bracket_list(const std::array<int64_t, N>& choices) {
  // Gives the text used in the refusal messages, for example "[5, 10, 20]" for the backup choices.
  return fmt::format("[{}]", fmt::join(choices, ", "));
}

// Needs the caller's guard because it looks up the stored key; only whether a key exists goes into
// the result, not its text.
PriceSourceChoice choice_for(const Db::Guard& guard, const PriceSource& source, bool enabled) {
  PriceSourceChoice c;
  c.id = std::string(source.source_id());
  c.quote_currency = source.quotes_usdt() ? "USDT" : "USD";
  c.enabled = enabled;
  c.accepts_key = source.accepts_key();
  c.has_key = source_api_key(guard, c.id).has_value();
  return c;
}

// Drops pieces that are not decimals above zero instead of failing, and stops at the sixth good
// one. Pieces "5", "x", "0", "10" give 5 and 10; when nothing usable is left, the steps are 3, 5
// and 10.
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
  if (value != "0" && value != "1") throw ApiError::validation("{} is on or off", Shown{key});
}

}  // namespace

AppSettings load_settings(Db& db) {
  auto guard = db.lock();
  AppSettings s;
  if (auto v = get_setting(guard, "language")) s.language = *v;
  // Only the exact text "light" selects light; a missing row or any other text gives dark.
  s.theme = get_setting(guard, "theme") == "light" ? "light" : "dark";
  s.backup_on_start = bool_setting(guard, "backup_on_start", true);
  s.backup_after_entry = bool_setting(guard, "backup_after_entry", false);
  s.refresh_on_start = bool_setting(guard, "refresh_on_start", false);
  // An empty optional equals neither text, so the value is dereferenced only when present.
  // Anything but "1" or "0" leaves the field empty, which means not asked yet.
  if (auto v = get_setting(guard, "update_check"); v == "1" || v == "0") s.update_check = (*v == "1");

  // Merges "no row" and "not a number" into nullopt, so the callers below need a single test
  // before keeping the field's default.
  auto number = [&](std::string_view key) -> std::optional<int64_t> {
    auto v = get_setting(guard, key);
    return v ? parse_setting_number(*v) : std::nullopt;
  };
  // A stored 7 is a number but not a choice, so the default of 10 stays.
  if (auto n = number("backup_keep"); n && one_of(*n, kBackupKeepChoices)) s.backup_keep = *n;

  // Enabled sources come first, in the order the setting returns them; the loop after it appends
  // the remaining registry ids as disabled, so the page can still offer them.
  PriceSourceList enabled = price_sources_setting(guard);
  for (const auto& source : enabled) s.price_sources.push_back(choice_for(guard, *source, true));
  for (std::string_view id : kPriceSourceIds) {
    bool listed = std::any_of(s.price_sources.begin(), s.price_sources.end(),
                              [&](const PriceSourceChoice& c) { return c.id == id; });
    if (!listed) s.price_sources.push_back(choice_for(guard, *price_source_by_id(id), false));
  }

  s.calc_steps = read_calc_steps(get_setting(guard, "calc_steps"));
  // Out-of-range numbers are ignored, not clamped: a stored 10 leaves 100, not 25.
  if (auto n = number("calc_solid"); n && *n >= kCalcSolidMin && *n <= 100) s.calc_solid = *n;
  if (auto n = number("calc_blur"); n && *n >= 0 && *n <= 100) s.calc_blur = *n;
  if (auto n = number("lock_after"); n && one_of(*n, kLockAfterChoices)) s.lock_after = *n;
  s.default_venue_spot = default_venue_setting(guard, "default_venue.spot");
  s.default_venue_futures = default_venue_setting(guard, "default_venue.futures");
  s.assets_tour_seen = bool_setting(guard, "tour.assets", false);
  return s;
}

// The key picks the rule. A key without a branch, such as "theme", passes with any value.
void check_setting(std::string_view key, std::string_view value) {
  using V = ApiError;
  if (key.size() > 16 && key.starts_with(kPriceSourceKeyPrefix)) {
    std::string_view id = key.substr(kPriceSourceKeyPrefix.size());
    auto source = price_source_by_id(id);
    if (!source) throw V::validation("no price source called {}", Shown{id});
    if (!source->accepts_key()) throw V::validation("{} does not take an API key", Shown{id});
    // The value is not examined for these keys, so a blank one passes too.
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
      throw V::validation("how solid must be between {} and 100", kCalcSolidMin);
  } else if (key == "lock_after") {
    auto n = parse_setting_number(value);
    if (!n) throw V::validation("lock after must be a number");
    if (!one_of(*n, kLockAfterChoices))
      throw V::validation("lock after one of {} minutes", Shown{bracket_list(kLockAfterChoices)});
  } else if (key == "backup_keep") {
    auto n = parse_setting_number(value);
    if (!n) throw V::validation("how many to keep must be a number");
    if (!one_of(*n, kBackupKeepChoices))
      throw V::validation("keep one of {} copies", Shown{bracket_list(kBackupKeepChoices)});
  } else if (key == "calc_steps") {
    auto items = split_setting_list(value);
    if (items.empty()) throw V::validation("keep at least one step");
    // Refuses a seventh step, whereas read_calc_steps would quietly cut the list at six.
    if (items.size() > kCalcStepsMax) throw V::validation("at most {} steps", kCalcStepsMax);
    for (std::string_view item : items) {
      if (parse_decimal(item).signum() <= 0) throw V::validation("a step must be above zero");
    }
  } else if (key == "price_sources") {
    auto items = split_setting_list(value);
    if (items.empty()) throw V::validation("keep at least one price source");
    std::set<std::string_view> seen;
    for (std::string_view id : items) {
      if (!price_source_by_id(id)) throw V::validation("no price source called {}", Shown{id});
      // insert reports false when the id is already in the set, which is how a repeat is found.
      if (!seen.insert(id).second) throw V::validation("a source cannot be listed twice");
    }
  } else if (key == "backup_root") {
    // The system would read the path only up to the NUL, a folder other than the one stored.
    if (value.find('\0') != std::string_view::npos) throw V::validation("the backup folder cannot hold a NUL character");
    // Blank is allowed because backup_root_for then uses the default root.
    if (!value.empty() && !is_full_path(value)) throw V::validation("the backup folder has to be a full path");
  } else if (key == "backup_on_start" || key == "backup_after_entry" || key == "refresh_on_start" ||
             key == "update_check" || key == "tour.assets") {
    check_on_off(key, value);
  } else if (key == "default_venue.spot" || key == "default_venue.futures") {
    // Checks only the form; whether such a venue exists would need the database.
    if (!value.empty() && !parse_setting_number(value))
      throw V::validation("{} is a venue id or blank", Shown{key});
  }
}

void store_setting(Db& db, std::string_view key, std::string_view value) {
  check_setting(key, value);  // before the lock: the checks touch no database
  // Reached only when the check did not throw, so a refused value leaves the stored one as it was.
  set_setting(db, key, value);
}

}  // namespace trevla
