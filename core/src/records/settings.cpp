/*
 * Writes the settings, the price source choices and the look as JSON. Each value starts as null
 * and becomes an object at its first key assignment.
 */
#include "records/settings.h"

namespace trevla {

using ojson = nlohmann::ordered_json;

ojson to_json(const PriceSourceChoice& c) {
  ojson j;
  j["id"] = c.id;
  j["quote_currency"] = c.quote_currency;
  j["enabled"] = c.enabled;
  j["accepts_key"] = c.accepts_key;
  j["has_key"] = c.has_key;  // the key itself never leaves the core
  return j;
}

ojson to_json(const AppSettings& s) {
  ojson j;
  j["language"] = s.language;
  j["theme"] = s.theme;
  j["backup_on_start"] = s.backup_on_start;
  j["backup_after_entry"] = s.backup_after_entry;
  j["backup_keep"] = s.backup_keep;
  j["refresh_on_start"] = s.refresh_on_start;
  // Null while no value is held, which the page can tell apart from an explicit one.
  j["update_check"] = or_null(s.update_check);
  j["price_sources"] = to_json_list(s.price_sources);
  j["calc_steps"] = s.calc_steps;
  j["calc_solid"] = s.calc_solid;
  j["calc_blur"] = s.calc_blur;
  j["lock_after"] = s.lock_after;
  // The two default venues are independent, so either may be null alone.
  j["default_venue_spot"] = or_null(s.default_venue_spot);
  j["default_venue_futures"] = or_null(s.default_venue_futures);
  j["assets_tour_seen"] = s.assets_tour_seen;
  return j;
}

// Uses the same two keys as AppSettings, so language and theme read alike from either form.
ojson to_json(const Look& l) {
  ojson j;
  j["language"] = l.language;
  j["theme"] = l.theme;
  return j;
}

}  // namespace trevla
