#pragma once
// The settings and the look as the page reads them.
#include <nlohmann/json.hpp>

#include "records/fields.h"
#include "services/app_settings.h"
#include "services/look.h"

namespace trevla {

nlohmann::ordered_json to_json(const PriceSourceChoice& c);
nlohmann::ordered_json to_json(const AppSettings& s);
nlohmann::ordered_json to_json(const Look& l);

}  // namespace trevla
