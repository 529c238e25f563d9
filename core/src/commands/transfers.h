#pragma once
#include "dispatcher.h"

namespace trevla {

// list_transfers, similar_transfers, create_transfer, update_transfer, delete_transfer;
// set_transfer_cost_basis, clear_transfer_cost_basis, uncovered_arrivals;
// proposed_transfer_pairs, linked_transfers, link_transfers, unlink_transfers, link_proposed_transfers.
void register_transfers_commands(CommandRegistry& registry);

}  // namespace trevla
