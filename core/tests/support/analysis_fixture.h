#pragma once
// The spot journal with short ways to write what the analysis reads beside trades: arrivals with
// a cost basis, closed futures positions and stored prices, and to pick fields out of answers.
#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/spot_fixture.h"

namespace trevla::testing {

class AnalysisFixture : public SpotFixture {
 protected:
  // A trade with a fee: `fee` in the asset `fee_asset`, with an optional stored quote value.
  static nlohmann::json fee(const std::string& amount, int64_t fee_asset,
                            std::optional<std::string> value = std::nullopt) {
    nlohmann::json extra = {{"fee_amount", amount}, {"fee_asset_id", fee_asset}};
    if (value) extra["fee_value"] = *value;
    return extra;
  }
  int64_t buy(int64_t pair, int64_t at, const std::string& qty, const std::string& price,
              const nlohmann::json& extra = nlohmann::json::object()) {
    return create(trade(pair, "Buy", at, qty, price, extra));
  }
  int64_t sell(int64_t pair, int64_t at, const std::string& qty, const std::string& price,
               const nlohmann::json& extra = nlohmann::json::object()) {
    return create(trade(pair, "Sell", at, qty, price, extra));
  }
  // A movement row written the way the transfers subsystem stores it (kind as stored).
  int64_t transfer(const std::string& kind, int64_t asset, const std::string& amount, int64_t at,
                   std::optional<std::string> basis_price = std::nullopt,
                   std::optional<int64_t> basis_asset = std::nullopt) {
    exec(fmt::format("INSERT INTO transfers (uuid, kind, occurred_at, asset_id, amount, cost_basis_price, "
                     "cost_basis_asset_id, created_at, updated_at) VALUES ('t{}', '{}', {}, {}, '{}', {}, {}, 1, 1)",
                     ++uuid_, kind, at, asset, amount, basis_price ? "'" + *basis_price + "'" : "NULL",
                     basis_asset ? std::to_string(*basis_asset) : "NULL"));
    return query_int("SELECT max(id) FROM transfers");
  }
  // A futures position with its stored results.
  void position(int64_t pair, int64_t settle, const std::string& status, std::optional<int64_t> closed_at,
                const std::string& realized, const std::string& fees = "0", const std::string& funding = "0") {
    exec(fmt::format("INSERT INTO futures_positions (uuid, pair_id, direction, settle_asset_id, status, opened_at, "
                     "closed_at, realized_pnl, fees_total, funding_total, created_at, updated_at) "
                     "VALUES ('p{}', {}, 'LONG', {}, '{}', 1, {}, '{}', '{}', '{}', 1, 1)",
                     ++uuid_, pair, settle, status, closed_at ? std::to_string(*closed_at) : "NULL", realized, fees,
                     funding));
  }
  void price(int64_t asset, int64_t quote, const std::string& value, int64_t at) {
    exec(fmt::format("INSERT INTO price_points (asset_id, quote_asset_id, ts, price, source) "
                     "VALUES ({}, {}, {}, '{}', 'manual')",
                     asset, quote, at, value));
  }
  // One field of every element of a JSON array, as text ("null" for null).
  static std::vector<std::string> column(const ojson& list, const std::string& field) {
    std::vector<std::string> out;
    for (const auto& item : list) {
      const auto& v = item[field];
      out.push_back(v.is_string() ? v.get<std::string>() : v.dump());
    }
    return out;
  }
  static std::vector<std::string> fields(const ojson& item, const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const auto& n : names) {
      const auto& v = item[n];
      out.push_back(v.is_string() ? v.get<std::string>() : v.dump());
    }
    return out;
  }
  using Texts = std::vector<std::string>;

 private:
  int64_t uuid_ = 0;
};

}  // namespace trevla::testing
