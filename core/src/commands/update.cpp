// The version check command: reads the user's permission from the journal, then asks the
// maker's site without holding the connection's lock.
#include <optional>
#include <string>

#include "commands/update.h"
#include "db/settings.h"
#include "services/update.h"

namespace trevla {

void register_update_commands(CommandRegistry& registry) {
  registry.add("check_for_update", [](CommandContext& ctx, const Args&) -> ojson {
    const OpenJournal journal = ctx.state.current_db();
    // The settings reader locks the connection for its one query; the request runs without it,
    // and a failed query reads as no value, so a damaged settings table never sends a request.
    auto published = update::check_for_update([&] { return get_setting_locked(*journal.db, "update_check"); });
    if (!published) return nullptr;
    return *published;
  });
}

}  // namespace trevla
