#pragma once
// A new journal behind trevla-cmd, for the tests that drive the program from outside: its own
// APPDATA and HOME in a scratch folder, the program's clock pinned, the journal created, and the
// few calls every such test makes to lay out its assets, pairs and venues.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "support/cmd_process.h"
#include "support/scratch_dir.h"

namespace trevla::test {

class CmdJournal {
 public:
  // Throws when the clock or the journal is refused: nothing after it could mean anything. Without
  // `now` the program keeps its own clock.
  explicit CmdJournal(std::optional<int64_t> now) : appdata_(prepared(root_)), process_(appdata_, root_ / "home") {
    if (now) set_clock(*now);
    expect_ok(process_.call("create_database", {{"password", "pw"},
                                                {"recovery", "RECOVERY-7K3QD-M9PXA-2BCTV-H4WZE-N8RJF-06GSY"},
                                                {"hint", nullptr}}),
              "create_database");
  }

  CmdProcess& process() { return process_; }
  // The scratch folder the program's folders are in, for the test's own files; and its HOME.
  const std::filesystem::path& root() const { return root_.path(); }
  std::filesystem::path home() const { return root_ / "home"; }

  // Pins the program's clock at `now`, or lets it run again with null.
  void set_clock(const nlohmann::json& now) {
    process_.send_request({{"test_clock", now}});
    expect_ok(process_.read_answer(), "test_clock");
  }

  // The answer's value; a refusal fails the test and gives null, so the test goes on to say more.
  nlohmann::json ok(const std::string& name, const nlohmann::json& args) {
    const nlohmann::json answer = process_.call(name, args);
    if (!answer.contains("ok")) {
      ADD_FAILURE() << name << ": " << answer.dump();
      return nullptr;
    }
    return answer["ok"];
  }

  // The id of the record `name` creates; a refusal fails the test and gives -1.
  int64_t made(const std::string& name, const nlohmann::json& args) { return id_of(ok(name, args)); }

  // A created record's id, whether the command answers the record or its number; -1 otherwise.
  static int64_t id_of(const nlohmann::json& v) {
    if (v.is_object() && v.contains("id")) return v["id"].get<int64_t>();
    return v.is_number() ? v.get<int64_t>() : -1;
  }

  int64_t crypto(const std::string& symbol) {
    return id_of(ok("create_asset", {{"asset", {{"symbol", symbol}, {"kind", "Crypto"}, {"is_stablecoin", false}}}}));
  }

  // The journal's own USD, made with it.
  int64_t usd() {
    for (const auto& a : ok("list_assets", {{"includeArchived", false}})) {
      if (a["symbol"] == "USD") return a["id"].get<int64_t>();
    }
    ADD_FAILURE() << "the new journal has no USD";
    return -1;
  }

  int64_t pair(int64_t base, int64_t quote) { return id_of(ok("create_pair", {{"baseId", base}, {"quoteId", quote}})); }

  int64_t venue(const std::string& name, const std::string& kind = "CEX") {
    return id_of(ok("create_exchange", {{"name", name}, {"kind", kind}}));
  }

 private:
  // The two folders the program is given, made before it starts.
  static std::filesystem::path prepared(const ScratchDir& root) {
    std::filesystem::create_directories(root / "home");
    std::filesystem::create_directories(root / "appdata");
    return root / "appdata";
  }
  static void expect_ok(const nlohmann::json& answer, const char* what) {
    if (answer != nlohmann::json({{"ok", nullptr}})) {
      throw std::runtime_error(std::string(what) + " refused: " + answer.dump());
    }
  }

  ScratchDir root_;
  std::filesystem::path appdata_;
  CmdProcess process_;
};

}  // namespace trevla::test
