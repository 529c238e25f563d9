#pragma once
// A store driven through the real dispatcher, with APPDATA and HOME in a scratch folder.
// A new StoreSession on the same folder is what a restart of the program sees.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app_state.h"
#include "dispatcher.h"
#include "platform/headless_platform.h"
#include "support/temp_app_env.h"

namespace trevla::test {

// APPDATA and HOME in a fresh temporary folder for the life of the object.
class ScratchAppData {
 public:
  std::filesystem::path root() const { return env_.root(); }
  // The application-data folder the store uses (not created here).
  std::filesystem::path folder() const { return env_.appdata() / "com.trevla.desktop"; }
  std::filesystem::path file(const std::string& name) const { return folder() / name; }

 private:
  testing::TempAppEnv env_;
};

class StoreSession {
 public:
  StoreSession() : dispatcher_(std::make_unique<Dispatcher>(state_, platform_)) {}
  // The result of a command that must succeed.
  nlohmann::ordered_json ok(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    Reply r = dispatcher_->call(name, args);
    EXPECT_TRUE(r.ok) << name << " " << args.dump() << " -> " << r.dump();
    return r.value;
  }
  // "kind: message" of a command that must fail with an ApiError.
  std::string err(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    Reply r = dispatcher_->call(name, args);
    EXPECT_FALSE(r.ok) << name << " " << args.dump() << " -> " << r.dump();
    if (!r.value.is_object()) return "<not an ApiError> " + r.dump();
    return r.value["kind"].get<std::string>() + ": " + r.value["message"].get<std::string>();
  }
  AppState& state() { return state_; }
  // For requests sent without waiting for their answer.
  Dispatcher& dispatcher() { return *dispatcher_; }

 private:
  AppState state_;
  HeadlessPlatform platform_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

inline const char* kBadPassword = "bad_password: database is locked or the password is wrong";

}  // namespace trevla::test
