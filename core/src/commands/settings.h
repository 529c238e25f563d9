#pragma once
// Settings, the look and the display currency.

namespace trevla {

class CommandRegistry;

void register_settings_commands(CommandRegistry& registry);

}  // namespace trevla
