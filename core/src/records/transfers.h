#pragma once
// Movements as the page sends and reads them: the kind's names, the argument records and the
// result records of the listing, the uncovered arrivals and the links.
#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

#include "db/transfers.h"
#include "records/fields.h"
#include "repo/links.h"
#include "repo/transfers.h"

namespace trevla {

inline constexpr std::array<Variant<TransferKind>, 7> kTransferKinds{{{"Deposit", TransferKind::Deposit},
                                                                      {"Withdrawal", TransferKind::Withdrawal},
                                                                      {"Internal", TransferKind::Internal},
                                                                      {"Airdrop", TransferKind::Airdrop},
                                                                      {"Reward", TransferKind::Reward},
                                                                      {"Adjustment", TransferKind::Adjustment},
                                                                      {"Opening", TransferKind::Opening}}};

// "Deposit", "Withdrawal", ...
std::string_view serialize_transfer_kind(TransferKind kind);

// The argument records: objects with snake_case keys or arrays of the fields in order. `kind`
// travels as one of the seven names only. Throws DecodeError naming the field.
NewTransfer read_new_transfer(const nlohmann::json& value);
StateCostBasis read_state_cost_basis(const nlohmann::json& value);

nlohmann::ordered_json to_json(const Transfer& t);
nlohmann::ordered_json to_json(const UncoveredArrival& a);
nlohmann::ordered_json to_json(const ProposedTransferPair& p);
nlohmann::ordered_json to_json(const LinkedTransfers& l);

}  // namespace trevla
