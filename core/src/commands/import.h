#pragma once
#include "dispatcher.h"

namespace trevla {

// pick_import_file, sniff_import_file; list_import_mappings, save_import_mapping,
// delete_import_mapping.
void register_import_commands(CommandRegistry& registry);

}  // namespace trevla
