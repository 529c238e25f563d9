#pragma once
#include "dispatcher.h"

namespace trevla {

// app_version, open_external, relaunch, set_always_on_top.
void register_system_commands(CommandRegistry& registry);

}  // namespace trevla
