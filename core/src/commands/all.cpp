/*
 * Hands the one CommandRegistry it is given to each area's registration function in turn; the
 * areas share nothing here but that registry. Each area adds its own handlers under the names
 * requests use, as register_assets_commands does with registry.add. A new area needs both its
 * header included above and its call in the function below: without the call the code still
 * compiles, but this function leaves that area's commands out.
 */
#include "commands/analysis.h"
#include "commands/assets.h"
#include "commands/backups.h"
#include "commands/coins.h"
#include "commands/futures.h"
#include "commands/import.h"
#include "commands/ledger.h"
#include "commands/notes.h"
#include "commands/prices.h"
#include "commands/rates.h"
#include "commands/reports.h"
#include "commands/settings.h"
#include "commands/spot.h"
#include "commands/store.h"
#include "commands/system.h"
#include "commands/transfers.h"
#include "commands/update.h"
#include "commands/venues.h"
#include "dispatcher.h"

namespace trevla {

// One line per area; each area declares its register_<area>_commands in its own header.
void register_all_commands(CommandRegistry& registry) {
  register_system_commands(registry);
  register_update_commands(registry);
  register_store_commands(registry);
  register_settings_commands(registry);
  register_assets_commands(registry);
  register_venues_commands(registry);
  register_ledger_commands(registry);
  register_coins_commands(registry);
  register_backup_commands(registry);
  register_note_commands(registry);
  register_import_commands(registry);
  register_prices_commands(registry);
  register_spot_commands(registry);
  register_transfers_commands(registry);
  register_futures_commands(registry);
  register_rates_commands(registry);
  register_analysis_commands(registry);
  register_reports_commands(registry);
}

}  // namespace trevla
