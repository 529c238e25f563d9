#pragma once
// The one door between the page and the core: named commands with JSON arguments.
//
// Argument decoding is driven by the machine-readable command list (core/commands.json):
// by the time a handler runs, every declared argument has been checked against its type,
// so a handler reads them with the typed getters below. Record arguments are read by the
// owning area's reader through Args::record(); a DecodeError thrown there becomes the
// dispatcher's "invalid args" text. Handlers decode records first, then take the journal
// (state.current_db()), then work. Failures are thrown as ApiError.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_state.h"
#include "command_list.h"
#include "command_request.h"
#include "platform/platform.h"

namespace trevla {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// A value that cannot be read as the declared type. `reason` is the bare reason; the
// dispatcher frames it as "invalid args `{key}` for command `{name}`: {reason}".
struct DecodeError : std::runtime_error {
  DecodeError(std::string key, std::string reason)
      : std::runtime_error(reason), key(std::move(key)), reason(std::move(reason)) {}
  std::string key;
  std::string reason;
};

class Args {
 public:
  Args(std::string command, json payload) : command_(std::move(command)), payload_(std::move(payload)) {}
  int64_t i64(std::string_view key) const;
  std::optional<int64_t> opt_i64(std::string_view key) const;
  int32_t i32(std::string_view key) const;
  std::optional<int32_t> opt_i32(std::string_view key) const;
  const std::string& str(std::string_view key) const;
  std::optional<std::string> opt_str(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> opt_bool(std::string_view key) const;
  std::vector<int64_t> i64_list(std::string_view key) const;
  std::vector<std::string> str_list(std::string_view key) const;
  // An enumeration argument's variant name: a JSON string, or a map holding that one key.
  // The owning area maps the name to its type (an unknown name is its DecodeError).
  std::string enum_name(std::string_view key) const;
  std::optional<std::string> opt_enum_name(std::string_view key) const;
  // The raw JSON of a record or list argument (null when an optional one is absent).
  const json& raw(std::string_view key) const;
  // Reads a record argument with the owning area's reader; its DecodeError (or a
  // nlohmann type error) becomes the dispatcher's framed text naming `key`.
  template <typename F>
  auto record(std::string_view key, F&& reader) const -> decltype(reader(std::declval<const json&>())) {
    try {
      return reader(raw(key));
    } catch (const DecodeError& e) {
      throw DecodeError(std::string(key), e.reason);
    } catch (const json::exception& e) {
      throw DecodeError(std::string(key), e.what());
    }
  }
  const std::string& command() const { return command_; }
  const json& payload() const { return payload_; }

 private:
  std::string command_;
  json payload_;
};

struct CommandContext {
  AppState& state;
  Platform& platform;
};

// Returns the result as JSON (null for commands without one). Throws ApiError on failure.
using CommandFn = std::function<ojson(CommandContext&, const Args&)>;

class CommandRegistry {
 public:
  // Checks names against the built-in command list.
  CommandRegistry();
  // Checks names against another list (tests with commands of their own).
  explicit CommandRegistry(std::vector<CommandSpec> list);
  // `name` must be in the command list; registering an unlisted or doubled name throws std::logic_error.
  void add(std::string_view name, CommandFn fn);
  const CommandFn* find(std::string_view name) const;

 private:
  friend class Dispatcher;
  std::shared_ptr<const std::vector<CommandSpec>> list_;
  std::vector<std::pair<std::string, CommandFn>> entries_;
};

// Every area registers its commands through one function; commands/all.cpp calls them.
void register_all_commands(CommandRegistry& registry);

// One answer: `ok` with the result, or the failure value (an ApiError object or plain text).
struct Reply {
  bool ok = false;
  ojson value;
  // {"ok": value} or {"err": value}
  ojson envelope() const;
  // The envelope as text; bytes that are not UTF-8 become U+FFFD.
  std::string dump() const;
  // The value alone as JSON text, with the same replacement (for shells that carry ok and err apart).
  std::string value_dump() const;
};
using ReplyFn = std::function<void(Reply)>;

class Dispatcher {
 public:
  // Every command that register_all_commands() registers.
  Dispatcher(AppState& state, Platform& platform);
  // Exactly the commands of `registry`; `task_threads` runs the online and pooled ones.
  Dispatcher(AppState& state, Platform& platform, CommandRegistry registry, size_t task_threads = 4);
  ~Dispatcher();  // finishes the running command, stops the command thread and joins the task pool
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Queues one request. Synchronous commands run one at a time, in arrival order, on the
  // command thread; online commands on the task pool. Those the list marks `pool` (the backup,
  // whose copy reads on a connection of its own) run on the task pool too, but start only when
  // their turn on the command thread comes, once every command sent before them has been answered;
  // the commands sent after them run beside them. `reply` is called exactly once, on
  // whichever thread finished the command; callers hop to their own thread themselves.
  // `request.args` is the argument object (anything else fails decoding of the first key); a
  // request read from outside the process comes through read_request_document(), and one that
  // nested too deep is refused, after the name is matched, before any argument is decoded.
  void dispatch(CommandRequest request, ReplyFn reply);
  // A request built inside the process.
  void dispatch(std::string name, json payload, ReplyFn reply);
  // Runs one request to completion and returns its answer (tests and trevla-cmd): it is queued
  // like dispatch() and awaited, so it keeps the one-at-a-time order. Never call it from a command.
  Reply call(CommandRequest request);
  Reply call(std::string_view name, json payload);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The command list, as embedded from core/commands.json.
const json& command_list();

}  // namespace trevla
