#include "dispatcher.h"

namespace trevla {

// One line per area; each area's file defines its register_<area>_commands.
void register_system_commands(CommandRegistry& registry);

void register_all_commands(CommandRegistry& registry) {
  register_system_commands(registry);
}

}  // namespace trevla
