#pragma once
// An open journal in a temporary APPDATA/HOME, installed in an AppState behind the real
// dispatcher with every registered command.
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_state.h"
#include "dispatcher.h"
#include "support/recording_platform.h"
#include "support/temp_app_env.h"

struct sqlite3;

namespace trevla::testing {

class JournalFixture : public ::testing::Test {
 protected:
  JournalFixture();
  ~JournalFixture() override;

  Reply call(const std::string& name, const nlohmann::json& args = nlohmann::json::object());
  // The result of a command that must succeed (a failure is reported and gives null).
  ojson ok(const std::string& name, const nlohmann::json& args = nlohmann::json::object());
  // The error record of a command that must fail (a success is reported and gives null).
  ojson err(const std::string& name, const nlohmann::json& args = nlohmann::json::object());

  Db& db() { return *db_; }
  // Runs SQL outside any command (fixtures written the way other subsystems would).
  void exec(const std::string& sql);
  int64_t query_int(const std::string& sql);

  int64_t usd_id();
  int64_t make_asset(const std::string& symbol, const std::string& kind = "Crypto");
  int64_t make_venue(const std::string& name, const std::string& kind = "CEX");
  int64_t make_pair(int64_t base, int64_t quote);

  TempAppEnv env_;
  AppState state_;
  RecordingPlatform platform_;
  DbHandle db_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace trevla::testing
