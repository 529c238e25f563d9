#include "dispatcher.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "api_error.h"
#include "helpers.h"

namespace trevla {

// ---------------------------------------------------------------- Args

namespace {

const json& null_json() {
  static const json n;
  return n;
}

ArgSpec getter_spec(std::string_view key, ArgType type, bool optional) {
  ArgSpec a;
  a.key = std::string(key);
  a.type = type;
  a.type_name = "value";
  a.optional = optional;
  return a;
}

}  // namespace

const json& Args::raw(std::string_view key) const {
  if (!payload_.is_object()) return null_json();
  auto it = payload_.find(key);
  return it == payload_.end() ? null_json() : *it;
}

namespace {

// The same checks the dispatcher made from the command list, so a handler that reads a key
// the list does not declare (or an Args built by hand) still gets the strict reading.
const json* checked(const Args& args, std::string_view key, ArgType type, bool optional) {
  const auto& payload = args.payload();
  if (!payload.is_object()) throw DecodeError(std::string(key), bytes_payload_reason(args.command(), key));
  auto it = payload.find(key);
  if (it == payload.end()) {
    if (optional) return nullptr;
    throw DecodeError(std::string(key), missing_key_reason(args.command(), key));
  }
  if (auto reason = check_arg_value(getter_spec(key, type, optional), *it)) {
    throw DecodeError(std::string(key), *reason);
  }
  if (it->is_null()) return nullptr;
  return &*it;
}

int64_t as_i64(const json& v) {
  return v.is_number_unsigned() ? static_cast<int64_t>(v.get<uint64_t>()) : v.get<int64_t>();
}

std::string variant_name(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  return v.begin().key();
}

}  // namespace

int64_t Args::i64(std::string_view key) const { return as_i64(*checked(*this, key, ArgType::integer, false)); }

std::optional<int64_t> Args::opt_i64(std::string_view key) const {
  const json* v = checked(*this, key, ArgType::integer, true);
  if (!v) return std::nullopt;
  return as_i64(*v);
}

int32_t Args::i32(std::string_view key) const {
  return static_cast<int32_t>(as_i64(*checked(*this, key, ArgType::int32, false)));
}

std::optional<int32_t> Args::opt_i32(std::string_view key) const {
  const json* v = checked(*this, key, ArgType::int32, true);
  if (!v) return std::nullopt;
  return static_cast<int32_t>(as_i64(*v));
}

const std::string& Args::str(std::string_view key) const {
  return checked(*this, key, ArgType::text, false)->get_ref<const std::string&>();
}

std::optional<std::string> Args::opt_str(std::string_view key) const {
  const json* v = checked(*this, key, ArgType::text, true);
  if (!v) return std::nullopt;
  return v->get<std::string>();
}

bool Args::boolean(std::string_view key) const { return checked(*this, key, ArgType::boolean, false)->get<bool>(); }

std::optional<bool> Args::opt_bool(std::string_view key) const {
  const json* v = checked(*this, key, ArgType::boolean, true);
  if (!v) return std::nullopt;
  return v->get<bool>();
}

std::vector<int64_t> Args::i64_list(std::string_view key) const {
  std::vector<int64_t> out;
  for (const auto& item : *checked(*this, key, ArgType::int_list, false)) out.push_back(as_i64(item));
  return out;
}

std::vector<std::string> Args::str_list(std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& item : *checked(*this, key, ArgType::text_list, false)) out.push_back(item.get<std::string>());
  return out;
}

std::string Args::enum_name(std::string_view key) const {
  return variant_name(*checked(*this, key, ArgType::enumeration, false));
}

std::optional<std::string> Args::opt_enum_name(std::string_view key) const {
  const json* v = checked(*this, key, ArgType::enumeration, true);
  if (!v) return std::nullopt;
  return variant_name(*v);
}

// ---------------------------------------------------------------- CommandRegistry

CommandRegistry::CommandRegistry()
    // The built-in list lives for the whole process; the pointer only borrows it.
    : list_(std::shared_ptr<const std::vector<CommandSpec>>(std::shared_ptr<void>(), &command_specs())) {}

CommandRegistry::CommandRegistry(std::vector<CommandSpec> list) {
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  list_ = std::make_shared<const std::vector<CommandSpec>>(std::move(list));
}

void CommandRegistry::add(std::string_view name, CommandFn fn) {
  if (!find_command_spec(*list_, name)) {
    throw std::logic_error(fmt::format("command {} is not in the command list", name));
  }
  if (find(name)) throw std::logic_error(fmt::format("command {} is registered twice", name));
  if (!fn) throw std::logic_error(fmt::format("command {} has no implementation", name));
  entries_.emplace_back(std::string(name), std::move(fn));
}

const CommandFn* CommandRegistry::find(std::string_view name) const {
  for (const auto& [n, fn] : entries_) {
    if (n == name) return &fn;
  }
  return nullptr;
}

// ---------------------------------------------------------------- Reply

ojson Reply::envelope() const {
  ojson out = ojson::object();
  out[ok ? "ok" : "err"] = value;
  return out;
}

std::string Reply::dump() const { return envelope().dump(-1, ' ', false, ojson::error_handler_t::replace); }

std::string Reply::value_dump() const { return value.dump(-1, ' ', false, ojson::error_handler_t::replace); }

// ---------------------------------------------------------------- Dispatcher

namespace {

struct Entry {
  const CommandSpec* spec;
  CommandFn fn;
};

struct Request {
  CommandRequest command;
  ReplyFn reply;
  // A pooled command on its way through the command queue: when its turn comes there, it moves on
  // to the task pool instead of running.
  bool to_pool = false;
};

Reply text_reply(std::string text) { return Reply{false, ojson(std::move(text))}; }

Reply closing_reply(const std::string& name) {
  return text_reply(fmt::format("command {} failed: the program is closing", shown_text(name)));
}

void deliver(const ReplyFn& reply, Reply r) {
  if (!reply) return;
  try {
    reply(std::move(r));
  } catch (...) {
    // A reply channel that throws must not take the worker thread down with it.
  }
}

// A queue served by its own threads; what is still waiting when it stops gets `on_drop`.
class WorkQueue {
 public:
  WorkQueue(size_t threads, std::function<void(Request&)> run, std::function<void(Request&)> on_drop)
      : run_(std::move(run)), on_drop_(std::move(on_drop)) {
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
  }
  ~WorkQueue() { stop(); }

  // False when the queue has stopped taking work.
  bool push(Request&& r) {
    {
      std::lock_guard lk(mutex_);
      if (stopping_) return false;
      queue_.push_back(std::move(r));
    }
    cv_.notify_one();
    return true;
  }

  void stop() {
    {
      std::lock_guard lk(mutex_);
      if (stopping_ && threads_.empty()) return;
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    threads_.clear();
  }

  bool runs_on_this_thread() const {
    const auto me = std::this_thread::get_id();
    return std::any_of(threads_.begin(), threads_.end(), [&](const std::thread& t) { return t.get_id() == me; });
  }

 private:
  void loop() {
    for (;;) {
      Request r;
      {
        std::unique_lock lk(mutex_);
        cv_.wait(lk, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        r = std::move(queue_.front());
        queue_.pop_front();
        if (stopping_) {
          lk.unlock();
          on_drop_(r);
          continue;
        }
      }
      run_(r);
    }
  }

  std::function<void(Request&)> run_;
  std::function<void(Request&)> on_drop_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Request> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

struct Dispatcher::Impl {
  Impl(AppState& state, Platform& platform, CommandRegistry registry, size_t task_threads)
      : state(state), platform(platform), list(std::move(registry.list_)) {
    for (auto& [name, fn] : registry.entries_) entries.push_back(Entry{find_command_spec(*list, name), std::move(fn)});
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.spec->name < b.spec->name; });
    auto run = [this](Request& r) { deliver(r.reply, execute(std::move(r.command))); };
    auto drop = [](Request& r) { deliver(r.reply, closing_reply(r.command.name)); };
    // A pooled command is handed to the pool only once every command that arrived before it has
    // been answered, so it sees what they wrote; the commands after it run beside it.
    auto run_in_order = [this, run](Request& r) {
      if (!r.to_pool) return run(r);
      r.to_pool = false;
      if (!tasks->push(std::move(r))) deliver(r.reply, closing_reply(r.command.name));
    };
    commands = std::make_unique<WorkQueue>(1, run_in_order, drop);
    tasks = std::make_unique<WorkQueue>(std::max<size_t>(task_threads, 1), run, drop);
  }

  // Exact, byte-for-byte match over the whole name; no allocation.
  const Entry* find(std::string_view name) const {
    auto it = std::lower_bound(entries.begin(), entries.end(), name,
                               [](const Entry& e, std::string_view n) { return std::string_view(e.spec->name) < n; });
    if (it == entries.end() || it->spec->name != name) return nullptr;
    return &*it;
  }

  Reply execute(CommandRequest request) {
    const std::string& name = request.name;
    const Entry* entry = find(name);
    if (!entry) return text_reply(fmt::format("Command {} not found", shown_text(name)));
    const CommandSpec& spec = *entry->spec;

    // Part of an argument was left out for nesting too deep: the request as sent cannot be read.
    if (request.too_deep) return text_reply(invalid_args_text(*request.too_deep, name, too_deep_reason()));
    if (request.repeated) {
      return text_reply(invalid_args_text(request.repeated->argument, name, repeated_key_reason(request.repeated->key)));
    }
    json& payload = request.args;

    // Every declared argument is checked, in declaration order, before the command runs (and so
    // before it asks for the journal): the first fault answers the request.
    if (!spec.args.empty() && !payload.is_object()) {
      const auto& key = spec.args.front().key;
      return text_reply(invalid_args_text(key, name, bytes_payload_reason(name, key)));
    }
    for (const auto& arg : spec.args) {
      auto it = payload.find(arg.key);
      if (it == payload.end()) {
        if (arg.optional) continue;
        return text_reply(invalid_args_text(arg.key, name, missing_key_reason(name, arg.key)));
      }
      if (auto reason = check_arg_value(arg, *it)) return text_reply(invalid_args_text(arg.key, name, *reason));
    }

    CommandContext ctx{state, platform};
    const Args args(name, std::move(payload));
    try {
      return Reply{true, entry->fn(ctx, args)};
    } catch (const ApiError& e) {
      return Reply{false, e.to_json()};
    } catch (const DecodeError& e) {
      return text_reply(invalid_args_text(e.key, name, e.reason));
    } catch (const std::exception& e) {
      return text_reply(fmt::format("command {} failed: {}", name, e.what()));
    } catch (...) {
      return text_reply(fmt::format("command {} failed: unknown error", name));
    }
  }

  void dispatch(CommandRequest request, ReplyFn reply) {
    const Entry* entry = find(request.name);
    const bool online = entry && entry->spec->online;
    const bool pooled = entry && !online && entry->spec->pool;
    Request r{std::move(request), std::move(reply), pooled};
    WorkQueue& q = online ? *tasks : *commands;
    if (!q.push(std::move(r))) {
      // Only after the dispatcher began to close; `r` was not moved from.
      deliver(r.reply, closing_reply(r.command.name));
    }
  }

  AppState& state;
  Platform& platform;
  std::shared_ptr<const std::vector<CommandSpec>> list;
  std::vector<Entry> entries;
  std::unique_ptr<WorkQueue> commands;
  std::unique_ptr<WorkQueue> tasks;
};

namespace {
CommandRegistry all_commands() {
  CommandRegistry registry;
  register_all_commands(registry);
  return registry;
}
}  // namespace

Dispatcher::Dispatcher(AppState& state, Platform& platform)
    : Dispatcher(state, platform, all_commands()) {}

Dispatcher::Dispatcher(AppState& state, Platform& platform, CommandRegistry registry, size_t task_threads)
    : impl_(std::make_unique<Impl>(state, platform, std::move(registry), task_threads)) {}

Dispatcher::~Dispatcher() {
  // The command thread first: a running command finishes, queued ones are answered as closing.
  // Then the task pool, whose online work is bounded by its own HTTP time-outs.
  impl_->commands->stop();
  impl_->tasks->stop();
}

void Dispatcher::dispatch(CommandRequest request, ReplyFn reply) {
  impl_->dispatch(std::move(request), std::move(reply));
}

void Dispatcher::dispatch(std::string name, json payload, ReplyFn reply) {
  impl_->dispatch(CommandRequest{std::move(name), std::move(payload), std::nullopt}, std::move(reply));
}

Reply Dispatcher::call(CommandRequest request) {
  // From inside a command the queues would wait on themselves; run in place instead.
  if (impl_->commands->runs_on_this_thread() || impl_->tasks->runs_on_this_thread()) {
    return impl_->execute(std::move(request));
  }
  auto done = std::make_shared<std::promise<Reply>>();
  auto answer = done->get_future();
  impl_->dispatch(std::move(request), [done](Reply r) { done->set_value(std::move(r)); });
  return answer.get();
}

Reply Dispatcher::call(std::string_view name, json payload) {
  return call(CommandRequest{std::string(name), std::move(payload), std::nullopt});
}

}  // namespace trevla
