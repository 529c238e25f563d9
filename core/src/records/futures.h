#pragma once
// Futures positions, fills, cashflows, valuations and risk plans as the page sends and reads
// them. Direction, status and the two kinds travel under their CamelCase names ("Long",
// "Liquidated", "MarginAdd"), or as {"Long": null}; the margin mode travels as its stored text.
#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db/futures.h"
#include "records/fields.h"
#include "repo/futures.h"

namespace trevla {

inline constexpr std::array<Variant<Direction>, 2> kDirections{{{"Long", Direction::Long},
                                                                {"Short", Direction::Short}}};
inline constexpr std::array<Variant<PositionStatus>, 3> kPositionStatuses{
    {{"Open", PositionStatus::Open}, {"Closed", PositionStatus::Closed}, {"Liquidated", PositionStatus::Liquidated}}};
inline constexpr std::array<Variant<FillKind>, 2> kFillKinds{{{"Open", FillKind::Open}, {"Close", FillKind::Close}}};
inline constexpr std::array<Variant<CashflowKind>, 5> kCashflowKinds{{{"Funding", CashflowKind::Funding},
                                                                      {"Fee", CashflowKind::Fee},
                                                                      {"MarginAdd", CashflowKind::MarginAdd},
                                                                      {"MarginRemove", CashflowKind::MarginRemove},
                                                                      {"Adjustment", CashflowKind::Adjustment}}};

// The argument records: objects with snake_case keys, or arrays of the fields in order.
NewFuturesPosition read_new_futures_position(const nlohmann::json& value);
NewFuturesFill read_new_futures_fill(const nlohmann::json& value);
NewFuturesCashflow read_new_futures_cashflow(const nlohmann::json& value);
RiskDraft read_risk_draft(const nlohmann::json& value);

nlohmann::ordered_json to_json(const FuturesPosition& p);
nlohmann::ordered_json to_json(const FuturesFill& f);
nlohmann::ordered_json to_json(const FuturesCashflow& c);
nlohmann::ordered_json to_json(const PositionValuation& v);
nlohmann::ordered_json to_json(const RiskPlan& plan);

}  // namespace trevla
