/*
 * Tests the way from a request to its reply: reading the request text, finding the command by
 * name, decoding its arguments, running its handler on the right thread and turning failures into
 * replies. Handlers are added to a CommandRegistry, which is then moved into a Dispatcher; call
 * waits for the reply, while dispatch passes it to a callback. Many checks compare the whole reply
 * as text, so its wording and key order count. The later tests cover the reader for request text,
 * the registry and the built-in command list.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "api_error.h"
#include "command_request.h"
#include "commands/system.h"
#include "dispatcher.h"
#include "support/recording_platform.h"

using namespace trevla;
using trevla::testing::RecordingPlatform;

namespace {

// A gate a command waits at until the test opens it.
class Gate {
 public:
  // The gate stays open, so a caller that comes later passes straight through.
  void open() {
    std::lock_guard lk(m_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lk(m_);
    // The condition is checked before sleeping and after each wake-up, so neither an early open()
    // nor a spurious wake-up does harm.
    cv_.wait(lk, [&] { return open_; });
  }
  // Counts arrivals; true once `n` callers are inside at the same time (within the time limit).
  bool arrive_and_wait_for(int n) {
    // The count only grows: a caller that has gone on is still counted. The test thread can join
    // as one more arrival, so with two handlers it waits for 3, and a wait for 1 merely reports
    // that the caller has started.
    std::unique_lock lk(m_);
    ++arrived_;
    cv_.notify_all();
    // The time limit makes a test in which the others never arrive fail instead of hanging.
    return cv_.wait_for(lk, std::chrono::seconds(10), [&] { return arrived_ >= n; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
  int arrived_ = 0;
};

json parse(std::string_view text) { return json::parse(text); }

// Handlers for real listed commands that echo what they decoded, so the table below checks the
// list's declarations and the strict reading together.
CommandRegistry echo_registry() {
  // The registry starts from the built-in command list, and add refuses names that are not in it,
  // so these handlers are bound to the real argument declarations. app_version has no handler
  // here; it comes from register_system_commands.
  CommandRegistry r;
  register_system_commands(r);
  r.add("list_assets", [](CommandContext&, const Args& a) -> ojson { return a.boolean("includeArchived"); });
  r.add("list_pairs", [](CommandContext&, const Args& a) -> ojson { return a.opt_bool("includeArchived").value_or(false); });
  r.add("valuation", [](CommandContext&, const Args& a) -> ojson {
    // An absent number is echoed as null, so the table can tell it from a number that was read.
    auto v = a.opt_i64("fiatAssetId");
    return v ? ojson(*v) : ojson(nullptr);
  });
  r.add("sniff_import_file", [](CommandContext&, const Args& a) -> ojson {
    auto m = a.opt_i32("offsetMinutes");
    return ojson::array({a.str("path"), m ? ojson(*m) : ojson(nullptr)});
  });
  r.add("trades_coverage", [](CommandContext&, const Args& a) -> ojson { return a.i64_list("tradeIds"); });
  r.add("link_imported_coins", [](CommandContext&, const Args& a) -> ojson { return a.str_list("symbols"); });
  r.add("list_transfers", [](CommandContext&, const Args& a) -> ojson {
    auto k = a.opt_enum_name("kind");
    return k ? ojson(*k) : ojson(nullptr);
  });
  // Records are read by the owning area first, and only then is the journal taken.
  r.add("create_spot_trade", [](CommandContext& ctx, const Args& a) -> ojson {
    // The outer check that the argument is an object belongs to the dispatcher and Args; this
    // function only reads the fields. It throws with an empty key because it does not know its
    // argument's name, and the reply still names `trade`.
    auto pair = a.record("trade", [](const json& j) {
      if (!j.is_object() || !j.contains("pair_id")) throw DecodeError("", "missing field `pair_id`");
      return j.at("pair_id").get<int64_t>();
    });
    // The state of these tests has no open database, so this call fails. A "locked" reply
    // therefore shows that the arguments were accepted first.
    ctx.state.current_db();
    return pair;
  });
  r.add("list_spot_trades", [](CommandContext& ctx, const Args&) -> ojson {
    ctx.state.current_db();
    return nullptr;
  });
  r.add("lock", [](CommandContext&, const Args&) -> ojson { return "lock"; });
  r.add("holdings", [](CommandContext&, const Args&) -> ojson { return "holdings"; });
  r.add("holdings_ever", [](CommandContext&, const Args&) -> ojson { return "holdings_ever"; });
  r.add("unlock", [](CommandContext&, const Args& a) -> ojson { return "unlock " + a.str("password"); });
  // Registered beside "unlock", as "holdings_ever" is beside "holdings", so that a lookup by
  // prefix would give the wrong answer.
  r.add("unlock_with_recovery", [](CommandContext&, const Args&) -> ojson { return "unlock_with_recovery"; });
  return r;
}

// Built anew for each test. The members outlive a Dispatcher local to the test body, which matters
// because the dispatcher is given both of them and runs handlers on other threads. The aliases of
// this type only give the groups of tests their own names.
struct Fixture : ::testing::Test {
  AppState state;
  RecordingPlatform platform;
};

using DispatcherDecoding = Fixture;

// One dispatcher answers every row in turn, so a refused request must leave nothing behind that
// changes the next one.
TEST_F(DispatcherDecoding, AnswersEachRequestAsTheTableSays) {
  Dispatcher d(state, platform, echo_registry());
  struct Case {
    std::string name;
    std::string payload;
    std::string reply;
  };
  // The reply of a handler that got as far as asking for the database: in the table it stands for
  // "arguments accepted".
  const std::string locked = R"({"err":{"args":[],"kind":"bad_password","message":"database is locked or the password is wrong"}})";
  // Whether a number counts as an integer depends on how it is written: 1.0 and 1e2 are read as
  // floating point and refused, although their values are whole. 9223372036854775808 is 2^63,
  // still an integer but one too large for the type, so it is an invalid value and not an invalid
  // type. A payload that is no object matters only to a command with arguments, which is why
  // app_version still answers [1,2].
  const Case cases[] = {
      // required keys: missing, null, wrong type; extra keys ignored
      {"list_assets", "{}",
       R"({"err":"invalid args `includeArchived` for command `list_assets`: command list_assets missing required key includeArchived"})"},
      {"list_assets", R"({"includeArchived":null})",
       R"({"err":"invalid args `includeArchived` for command `list_assets`: invalid type: null, expected a boolean"})"},
      {"list_assets", R"({"includeArchived":"true"})",
       R"({"err":"invalid args `includeArchived` for command `list_assets`: invalid type: string \"true\", expected a boolean"})"},
      {"list_assets", R"({"includeArchived":true,"surplus":[1,2],"another":null})", R"({"ok":true})"},
      // the one optional boolean
      {"list_pairs", "{}", R"({"ok":false})"},
      {"list_pairs", R"({"includeArchived":null})", R"({"ok":false})"},
      // optional integers: absent or null read as absent; only JSON integers in range are integers
      {"valuation", "{}", R"({"ok":null})"},
      {"valuation", R"({"fiatAssetId":null})", R"({"ok":null})"},
      {"valuation", R"({"fiatAssetId":7})", R"({"ok":7})"},
      {"valuation", R"({"fiatAssetId":1.5})",
       R"({"err":"invalid args `fiatAssetId` for command `valuation`: invalid type: floating point `1.5`, expected a 64-bit integer"})"},
      {"valuation", R"({"fiatAssetId":1e2})",
       R"({"err":"invalid args `fiatAssetId` for command `valuation`: invalid type: floating point `100.0`, expected a 64-bit integer"})"},
      {"valuation", R"({"fiatAssetId":1.0})",
       R"({"err":"invalid args `fiatAssetId` for command `valuation`: invalid type: floating point `1.0`, expected a 64-bit integer"})"},
      {"valuation", R"({"fiatAssetId":9223372036854775808})",
       R"({"err":"invalid args `fiatAssetId` for command `valuation`: invalid value: integer `9223372036854775808`, expected a 64-bit integer"})"},
      {"valuation", R"({"fiatAssetId":9223372036854775807})", R"({"ok":9223372036854775807})"},
      {"valuation", R"({"fiatAssetId":-9223372036854775808})", R"({"ok":-9223372036854775808})"},
      {"valuation", R"({"fiatAssetId":"5"})",
       R"({"err":"invalid args `fiatAssetId` for command `valuation`: invalid type: string \"5\", expected a 64-bit integer"})"},
      {"valuation", R"({"fiatAssetId":true})",
       R"({"err":"invalid args `fiatAssetId` for command `valuation`: invalid type: boolean `true`, expected a 64-bit integer"})"},
      // 32-bit offsets
      {"sniff_import_file", R"({"path":"a.csv","offsetMinutes":2147483647})", R"({"ok":["a.csv",2147483647]})"},
      {"sniff_import_file", R"({"path":"a.csv","offsetMinutes":-2147483648})", R"({"ok":["a.csv",-2147483648]})"},
      {"sniff_import_file", R"({"path":"a.csv","offsetMinutes":2147483648})",
       R"({"err":"invalid args `offsetMinutes` for command `sniff_import_file`: invalid value: integer `2147483648`, expected a 32-bit integer"})"},
      {"sniff_import_file", R"({"path":"a.csv","offsetMinutes":-2147483649})",
       R"({"err":"invalid args `offsetMinutes` for command `sniff_import_file`: invalid value: integer `-2147483649`, expected a 32-bit integer"})"},
      // declaration order decides which fault is reported
      {"sniff_import_file", R"({"offsetMinutes":1.5})",
       R"({"err":"invalid args `path` for command `sniff_import_file`: command sniff_import_file missing required key path"})"},
      {"sniff_import_file", R"({"path":5,"offsetMinutes":1.5})",
       R"({"err":"invalid args `path` for command `sniff_import_file`: invalid type: integer `5`, expected a string"})"},
      // a payload that is not an argument object
      {"list_assets", "[]",
       R"({"err":"invalid args `includeArchived` for command `list_assets`: command list_assets expected a value for key includeArchived but the IPC call used a bytes payload"})"},
      {"sniff_import_file", R"("a.csv")",
       R"({"err":"invalid args `path` for command `sniff_import_file`: command sniff_import_file expected a value for key path but the IPC call used a bytes payload"})"},
      {"app_version", "[1,2]", R"({"ok":"1.0.6"})"},
      // lists
      {"trades_coverage", R"({"tradeIds":[3,1,2]})", R"({"ok":[3,1,2]})"},
      {"trades_coverage", R"({"tradeIds":[]})", R"({"ok":[]})"},
      {"trades_coverage", R"({"tradeIds":[1,2.5]})",
       R"({"err":"invalid args `tradeIds` for command `trades_coverage`: invalid type: floating point `2.5`, expected a 64-bit integer"})"},
      {"trades_coverage", R"({"tradeIds":"1"})",
       R"({"err":"invalid args `tradeIds` for command `trades_coverage`: invalid type: string \"1\", expected a list of integers"})"},
      {"link_imported_coins", R"({"symbols":["BTC",1]})",
       R"({"err":"invalid args `symbols` for command `link_imported_coins`: invalid type: integer `1`, expected a string"})"},
      // enumerations travel by name
      {"list_transfers", "{}", R"({"ok":null})"},
      {"list_transfers", R"({"kind":"Deposit"})", R"({"ok":"Deposit"})"},
      {"list_transfers", R"({"kind":3})",
       R"({"err":"invalid args `kind` for command `list_transfers`: invalid type: integer `3`, expected a name of TransferKind"})"},
      // records: the outer shape here, the fields by the owner's reader, both before the journal
      {"create_spot_trade", "{}",
       R"({"err":"invalid args `trade` for command `create_spot_trade`: command create_spot_trade missing required key trade"})"},
      {"create_spot_trade", R"({"trade":"x"})",
       R"({"err":"invalid args `trade` for command `create_spot_trade`: invalid type: string \"x\", expected a NewSpotTrade record"})"},
      {"create_spot_trade", R"({"trade":{}})",
       R"({"err":"invalid args `trade` for command `create_spot_trade`: missing field `pair_id`"})"},
      {"create_spot_trade", R"({"trade":{"pair_id":4}})", locked},
      {"list_spot_trades", R"({"query":{}})", locked},
      // names match exactly: case, blanks, prefixes, listed but not built
      {"lock", "{}", R"({"ok":"lock"})"},
      {"Lock", "{}", R"({"err":"Command Lock not found"})"},
      {"lock ", "{}", R"({"err":"Command lock  not found"})"},
      {"locks", "{}", R"({"err":"Command locks not found"})"},
      {"", "{}", R"({"err":"Command  not found"})"},
      {"holdings", "{}", R"({"ok":"holdings"})"},
      {"holdings_ever", "{}", R"({"ok":"holdings_ever"})"},
      {"holding", "{}", R"({"err":"Command holding not found"})"},
      {"unlock", R"({"password":"pw"})", R"({"ok":"unlock pw"})"},
      {"unlock_with_recovery", R"({"recovery":"r"})", R"({"ok":"unlock_with_recovery"})"},
      {"unlock_with", "{}", R"({"err":"Command unlock_with not found"})"},
      {"check_for_update", "{}", R"({"err":"Command check_for_update not found"})"},
      {"list_exchanges", "{}", R"({"err":"Command list_exchanges not found"})"},
  };
  for (const auto& c : cases) {
    // Comparing the dumped text also fixes the order of the keys in an error record: args, kind,
    // message.
    EXPECT_EQ(d.call(c.name, parse(c.payload)).dump(), c.reply) << c.name << " " << c.payload;
  }
}

// Here Args has no declaration from the command list behind it, so each refusal must come from the
// reader itself.
TEST_F(DispatcherDecoding, ArgsReadersStayStrictWhenBuiltByHand) {
  // 18446744073709551615 is 2^64 - 1, which the JSON parser keeps as an unsigned integer. Reading
  // it as signed without a range check would give -1.
  const Args a("cmd", parse(R"({"n":1.5,"big":18446744073709551615,"s":"x","list":[1,"2"]})"));
  // DecodeError carries the key and the reason apart; the dispatcher builds its full sentence from
  // them, and here they are joined only for comparison.
  auto reason = [](auto fn) -> std::string {
    try {
      fn();
    } catch (const DecodeError& e) {
      return e.key + ": " + e.reason;
    }
    return "no error";
  };
  EXPECT_EQ(reason([&] { a.i64("n"); }), "n: invalid type: floating point `1.5`, expected a 64-bit integer");
  EXPECT_EQ(reason([&] { a.i64("big"); }),
            "big: invalid value: integer `18446744073709551615`, expected a 64-bit integer");
  EXPECT_EQ(reason([&] { a.i64("absent"); }), "absent: command cmd missing required key absent");
  EXPECT_EQ(reason([&] { a.boolean("s"); }), "s: invalid type: string \"x\", expected a boolean");
  // A bad element is reported under the key of the whole list, without its position.
  EXPECT_EQ(reason([&] { a.i64_list("list"); }), "list: invalid type: string \"2\", expected a 64-bit integer");
  EXPECT_EQ(a.opt_str("absent"), std::nullopt);
  EXPECT_EQ(a.str("s"), "x");
}

// A value that every reader of `type` accepts, to reach the arguments declared after it.
json sample_value(ArgType type) {
  // There is no default label, so a compiler can warn when a new ArgType is missing here. The
  // return after the switch covers values outside the enumeration.
  switch (type) {
    case ArgType::integer:
    case ArgType::int32: return 1;
    case ArgType::text:
    case ArgType::enumeration: return "x";
    case ArgType::boolean: return true;
    case ArgType::record: return json::object();
    case ArgType::int_list:
    case ArgType::text_list:
    case ArgType::record_list: return json::array();
  }
  return nullptr;
}

TEST_F(DispatcherDecoding, EveryListedEnumerationTakesANameOrANameWithNull) {
  // Every enumeration argument of the command list, read by a handler that returns the name.
  struct EnumArg {
    // Both point into the list that command_specs() returns and are good only as long as that list
    // stays where it is.
    const CommandSpec* command;
    const ArgSpec* arg;
  };
  std::vector<EnumArg> enum_args;
  CommandRegistry registry;
  for (const auto& spec : command_specs()) {
    bool any = false;
    for (const auto& arg : spec.args) {
      if (arg.type != ArgType::enumeration) continue;
      enum_args.push_back({&spec, &arg});
      any = true;
    }
    if (!any) continue;
    // The captured reference leads to the element of the command list, not to a copy made by the
    // loop, so it stays good after the loop has ended.
    registry.add(spec.name, [&spec](CommandContext&, const Args& a) -> ojson {
      ojson names = ojson::array();
      for (const auto& arg : spec.args) {
        if (arg.type != ArgType::enumeration) continue;
        // Optional enumerations that are not under test are left out of the payload, so the
        // handler needs a text for them.
        names.push_back(arg.optional ? a.opt_enum_name(arg.key).value_or("(absent)") : a.enum_name(arg.key));
      }
      // One name is returned bare, several as an array. The check below looks for "Name" with its
      // quotes anywhere in the reply and so accepts both forms.
      return names.size() == 1 ? names[0] : names;
    });
  }
  // With no enumerations found, the loops below would run no checks and the test would pass
  // without testing anything.
  ASSERT_FALSE(enum_args.empty());
  EXPECT_TRUE(std::any_of(enum_args.begin(), enum_args.end(), [](const EnumArg& e) {
    return e.command->name == "save_note" && e.arg->key == "importance";
  }));
  Dispatcher d(state, platform, std::move(registry));

  struct Case {
    std::string value;
    // {type} stands for the declared type name, which differs from one argument to the next and is
    // filled in for each.
    std::string reason;  // empty: read as "Name"
  };
  const Case cases[] = {
      {R"("Name")", ""},
      {R"({"Name":null})", ""},
      {R"({"Name":1})", "invalid type: integer `1` under `Name`, expected null"},
      {R"({"Name":"x"})", "invalid type: string \"x\" under `Name`, expected null"},
      {R"({"Name":[]})", "invalid type: sequence under `Name`, expected null"},
      {R"({"Name":{}})", "invalid type: map under `Name`, expected null"},
      {R"({"Name":false})", "invalid type: boolean `false` under `Name`, expected null"},
      {R"({"Name":0.5})", "invalid type: floating point `0.5` under `Name`, expected null"},
      {R"({})", "invalid type: map, expected a name of {type}"},
      {R"({"Name":null,"Other":null})", "invalid type: map, expected a name of {type}"},
      {R"(3)", "invalid type: integer `3`, expected a name of {type}"},
      {R"([])", "invalid type: sequence, expected a name of {type}"},
      {R"(["Name"])", "invalid type: sequence, expected a name of {type}"},
  };
  // Every enumeration argument meets every form of value, so an enumeration added to the list
  // later is covered without a change here.
  for (const auto& [command, arg] : enum_args) {
    for (const auto& c : cases) {
      json payload = json::object();
      for (const auto& other : command->args) {
        // Required arguments get a value that decodes, so the only fault that can be reported is
        // in the one under test.
        if (!other.optional) payload[other.key] = sample_value(other.type);
      }
      // Must come after the loop, which has already put a sample under this key if the argument is
      // required.
      payload[arg->key] = parse(c.value);
      std::string reason = c.reason;
      // 6 is the length of "{type}".
      if (auto at = reason.find("{type}"); at != std::string::npos) reason.replace(at, 6, arg->type_name);
      const std::string where = command->name + " " + arg->key + " = " + c.value;

      // Through the dispatcher, which checks what the list declares before the handler runs ...
      const Reply reply = d.call(command->name, payload);
      if (reason.empty()) {
        EXPECT_TRUE(reply.ok) << where << ": " << reply.dump();
        EXPECT_NE(reply.value.dump().find("\"Name\""), std::string::npos) << where << ": " << reply.dump();
      } else {
        // An argument error is a failed reply whose value is one plain sentence, not a record with
        // kind and message.
        const Reply expected{false, invalid_args_text(arg->key, command->name, reason)};
        EXPECT_EQ(reply.dump(), expected.dump()) << where;
      }
      // ... and by the reader itself, for a handler that reads a key on its own (which knows no
      // declared type to name).
      const Args by_hand(command->name, payload);
      try {
        // An optional that came back empty turns into "", which the comparison with "Name" then
        // reports.
        const std::string name =
            arg->optional ? by_hand.opt_enum_name(arg->key).value_or("") : by_hand.enum_name(arg->key);
        EXPECT_TRUE(reason.empty()) << where << " read as " << name;
        EXPECT_EQ(name, "Name") << where;
      } catch (const DecodeError& e) {
        EXPECT_EQ(e.key, arg->key) << where;
        // Starts again from the row's own text, because in `reason` the placeholder has already
        // been replaced by the declared type, and the reader alone says "value" there.
        if (auto at = c.reason.find("{type}"); at != std::string::npos) {
          EXPECT_EQ(e.reason, std::string(c.reason).replace(at, 6, "value")) << where;
        } else {
          EXPECT_EQ(e.reason, reason) << where;
        }
      }
    }
  }
}

// ---------------------------------------------------------------- running

// A small list of commands that exist only in these tests.
std::vector<CommandSpec> test_list() {
  // "online" decides whether a command runs as a task on the pool or on the command thread, and
  // "args" is what gets checked before the handler runs. A test adds handlers only for the
  // commands it uses; a command that is listed but has no handler is answered as not found, like
  // an unknown name.
  return parse_command_list(parse(R"({"commands":[
    {"name":"fail_std","owner":1,"online":false,"journal":"none","args":[]},
    {"name":"fail_other","owner":1,"online":false,"journal":"none","args":[]},
    {"name":"fail_api","owner":1,"online":false,"journal":"none","args":[]},
    {"name":"bad_bytes","owner":1,"online":false,"journal":"none","args":[]},
    {"name":"ordered","owner":1,"online":false,"journal":"none","args":[{"key":"n","type":"int","optional":false}]},
    {"name":"blocker","owner":1,"online":false,"journal":"none","args":[]},
    {"name":"slow_online","owner":1,"online":true,"journal":"read","args":[{"key":"tag","type":"text","optional":false}]},
    {"name":"online_thread","owner":1,"online":true,"journal":"none","args":[]},
    {"name":"sync_thread","owner":1,"online":false,"journal":"none","args":[]},
    {"name":"nested","owner":1,"online":false,"journal":"none","args":[{"key":"value","type":"record:Thing","optional":false}]}
  ]})"));
}

using DispatcherRunning = Fixture;

// Three kinds of failure give three forms of reply: a standard exception adds its own text to a
// plain sentence, anything else thrown becomes "unknown error", and an ApiError becomes a record
// with its kind, arguments and message.
TEST_F(DispatcherRunning, FailuresBecomeErrorRecordsOrPlainText) {
  CommandRegistry r(test_list());
  r.add("fail_std", [](CommandContext&, const Args&) -> ojson { throw std::runtime_error("disk on fire"); });
  r.add("fail_other", [](CommandContext&, const Args&) -> ojson { throw 42; });
  r.add("fail_api", [](CommandContext&, const Args&) -> ojson { throw ApiError::in_use(Shown{"Cold wallet"}, 3); });
  // The literal is split because b is a hex digit and would be taken into \xff. \xc3 opens a
  // two-byte sequence that never ends, so both bytes are invalid for different reasons.
  r.add("bad_bytes", [](CommandContext&, const Args&) -> ojson { return "a\xff" "b\xc3"; });
  Dispatcher d(state, platform, std::move(r));

  EXPECT_EQ(d.call("fail_std", json::object()).dump(), R"({"err":"command fail_std failed: disk on fire"})");
  EXPECT_EQ(d.call("fail_other", json::object()).dump(), R"({"err":"command fail_other failed: unknown error"})");
  EXPECT_EQ(d.call("fail_api", json::object()).dump(),
            "{\"err\":{\"args\":[\"Cold wallet\"],\"kind\":\"in_use\",\"message\":\"Cold wallet is used by 3 recorded "
            "row(s) \u2014 archive it instead of deleting\"}}");
  // Bytes that are not UTF-8 (a path, say) become U+FFFD instead of breaking the reply.
  EXPECT_EQ(d.call("bad_bytes", json::object()).dump(), "{\"ok\":\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"}");
  // value_dump gives the value alone, without the ok or err around it, and must replace the bad
  // bytes in the same way.
  EXPECT_EQ(d.call("bad_bytes", json::object()).value_dump(), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"");
  // A name that is no command is shown as any value a caller sent: short, bytes that are not
  // UTF-8 as \x escapes.
  EXPECT_EQ(d.call("no\xfe", json::object()).dump(), R"({"err":"Command no\\xfe not found"})");
  // Of 100000 letters the first 120 are shown, then an ellipsis and the full count, so a huge name
  // cannot make a huge reply.
  EXPECT_EQ(d.call(std::string(100000, 'n'), json::object()).dump(),
            R"({"err":"Command )" + std::string(120, 'n') + "\u2026 (100000 characters) not found\"}");
  // The dispatcher survives all of it.
  EXPECT_EQ(d.call("fail_std", json::object()).ok, false);
}

// The handler records when it runs and the callback when it is answered, so the order of running
// and the order of replies are checked apart.
TEST_F(DispatcherRunning, SynchronousCommandsRunOneAtATimeInArrivalOrder) {
  std::mutex m;
  std::vector<int64_t> ran;
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  CommandRegistry r(test_list());
  r.add("ordered", [&](CommandContext&, const Args& a) -> ojson {
    const int now = ++inside;
    // Keeps the highest number of handlers seen inside at once. The short sleep gives an overlap
    // time to show, which would raise this above 1.
    most_inside = std::max(most_inside.load(), now);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    {
      std::lock_guard lk(m);
      ran.push_back(a.i64("n"));
    }
    --inside;
    return a.i64("n");
  });
  // Declared before the dispatcher and so destroyed after it: the callbacks write to it from
  // another thread.
  std::vector<int64_t> answered;
  Dispatcher d(state, platform, std::move(r));
  // Answers come back in the order of the requests too.
  for (int i = 0; i < 40; ++i) {
    d.dispatch("ordered", json{{"n", i}}, [&](Reply rep) {
      std::lock_guard lk(m);
      answered.push_back(rep.value.get<int64_t>());
    });
  }
  // Queued behind all of them, so it returns once they have run.
  EXPECT_EQ(d.call("ordered", json{{"n", 40}}).dump(), R"({"ok":40})");
  std::vector<int64_t> expected(40);
  for (int i = 0; i < 40; ++i) expected[i] = i;
  // The lists are shared with the command thread, so they are read under the same lock that guards
  // the writes.
  std::lock_guard lk(m);
  EXPECT_EQ(answered, expected);
  // Request 40 went through call, which returns its reply directly, so it appears among the runs
  // but not among the collected answers.
  expected.push_back(40);
  EXPECT_EQ(ran, expected);
  EXPECT_EQ(most_inside.load(), 1);
}

// Holds two online commands at a gate and shows that they overlap, that synchronous commands are
// still answered meanwhile, and that the online ones finish once released.
TEST_F(DispatcherRunning, OnlineCommandsRunOnThePoolWithoutBlockingOthers) {
  Gate gate;
  Gate both_in;
  std::set<std::thread::id> online_threads;
  std::thread::id sync_thread;
  std::mutex m;
  CommandRegistry r(test_list());
  r.add("slow_online", [&](CommandContext&, const Args& a) -> ojson {
    // The first task waits here for the second. If online commands ran one after the other, the
    // second could not arrive, and the test thread's wait for 3 would fail.
    both_in.arrive_and_wait_for(2);
    gate.wait();
    return a.str("tag");
  });
  r.add("online_thread", [&](CommandContext&, const Args&) -> ojson {
    std::lock_guard lk(m);
    online_threads.insert(std::this_thread::get_id());
    return nullptr;
  });
  r.add("sync_thread", [&](CommandContext&, const Args&) -> ojson {
    std::lock_guard lk(m);
    sync_thread = std::this_thread::get_id();
    return nullptr;
  });
  r.add("ordered", [](CommandContext&, const Args& a) -> ojson { return a.i64("n"); });
  Dispatcher d(state, platform, std::move(r));

  std::mutex am;
  std::condition_variable acv;
  std::map<std::string, Reply> online_answers;
  for (const char* tag : {"first", "second"}) {
    d.dispatch("slow_online", json{{"tag", tag}}, [&, tag = std::string(tag)](Reply rep) {
      std::lock_guard lk(am);
      online_answers[tag] = std::move(rep);
      acv.notify_all();
    });
  }
  // Both tasks are running at once and neither holds up the synchronous commands.
  ASSERT_TRUE(both_in.arrive_and_wait_for(3));
  EXPECT_EQ(d.call("ordered", json{{"n", 5}}).dump(), R"({"ok":5})");
  // The key `n` is missing here, so a refused request is answered during the wait as well.
  EXPECT_EQ(d.call("ordered", json{{"x", 5}}).ok, false);
  {
    std::lock_guard lk(am);
    // Both handlers are still held at the gate, so an answer at this point could not have come
    // from them.
    EXPECT_TRUE(online_answers.empty());
  }
  gate.open();
  {
    std::unique_lock lk(am);
    // Opening the gate only releases the tasks; their replies arrive later from other threads, so
    // the test waits for both before reading them.
    ASSERT_TRUE(acv.wait_for(lk, std::chrono::seconds(10), [&] { return online_answers.size() == 2; }));
  }
  EXPECT_EQ(online_answers["first"].dump(), R"({"ok":"first"})");
  EXPECT_EQ(online_answers["second"].dump(), R"({"ok":"second"})");

  // call() waits for an online command's task; it never runs on the command thread.
  EXPECT_TRUE(d.call("sync_thread", json::object()).ok);
  EXPECT_TRUE(d.call("online_thread", json::object()).ok);
  std::lock_guard lk(m);
  // The set shows one thread because the command ran once; the next lines show that it was neither
  // the command thread nor the caller's own.
  ASSERT_EQ(online_threads.size(), 1u);
  EXPECT_NE(*online_threads.begin(), sync_thread);
  EXPECT_NE(*online_threads.begin(), std::this_thread::get_id());
}

// This handler never reads `tag`, so the first refusal must come from the check against the
// declared arguments. The second request passes that check, and the handler then fails on the
// database, which is not open.
TEST_F(DispatcherRunning, OnlineArgumentsAreDecodedInTheTask) {
  CommandRegistry r(test_list());
  r.add("slow_online", [](CommandContext& ctx, const Args&) -> ojson {
    ctx.state.current_db();
    return nullptr;
  });
  Dispatcher d(state, platform, std::move(r));
  EXPECT_EQ(d.call("slow_online", json::object()).dump(),
            R"({"err":"invalid args `tag` for command `slow_online`: command slow_online missing required key tag"})");
  EXPECT_EQ(d.call("slow_online", json{{"tag", "t"}}).dump(),
            R"({"err":{"args":[],"kind":"bad_password","message":"database is locked or the password is wrong"}})");
}

// Fills the queue behind a running command and destroys the dispatcher while it is still held.
// Which of the waiting requests still run depends on timing, so the test requires one reply for
// each and accepts either of two texts.
TEST_F(DispatcherRunning, EveryRequestIsAnsweredExactlyOnceEvenWhileClosing) {
  Gate gate;
  Gate started;
  std::mutex m;
  std::map<int, std::vector<Reply>> replies;
  // Makes a reply callback for one request. The number is captured by value because the callback
  // outlives this call; the replies go into a list, so a second answer would be counted and not
  // overwrite the first.
  auto collect = [&](int id) {
    return [&, id](Reply rep) {
      std::lock_guard lk(m);
      replies[id].push_back(std::move(rep));
    };
  };
  // Declared outside the block because it opens the gate while the block is being left, and can
  // only be joined afterwards.
  std::thread opener;
  {
    CommandRegistry r(test_list());
    r.add("blocker", [&](CommandContext&, const Args&) -> ojson {
      // A count of 1 is met at once: this only signals that the handler is running and does not
      // wait.
      started.arrive_and_wait_for(1);
      gate.wait();
      return "finished";
    });
    r.add("fail_std", [](CommandContext&, const Args&) -> ojson { throw std::runtime_error("x"); });
    r.add("fail_api", [](CommandContext&, const Args&) -> ojson { throw ApiError::validation("no"); });
    r.add("ordered", [](CommandContext&, const Args& a) -> ojson { return a.i64("n"); });
    r.add("slow_online", [](CommandContext&, const Args& a) -> ojson { return a.str("tag"); });
    Dispatcher d(state, platform, std::move(r));

    d.dispatch("blocker", json::object(), collect(0));
    // Passes once the blocker has arrived as well. From here on the command thread is occupied, so
    // the synchronous requests below have to queue.
    ASSERT_TRUE(started.arrive_and_wait_for(2));
    d.dispatch("ordered", json{{"n", 1}}, collect(1));
    d.dispatch("ordered", json::object(), collect(2));
    d.dispatch("fail_std", json::object(), collect(3));
    d.dispatch("fail_api", json::object(), collect(4));
    d.dispatch("nothing_here", json::object(), collect(5));
    d.dispatch("slow_online", json{{"tag", "t"}}, collect(6));
    // A reply channel that throws must not cost anyone else their answer.
    d.dispatch("ordered", json{{"n", 2}}, [](Reply) { throw std::runtime_error("channel closed"); });
    d.dispatch("ordered", json{{"n", 3}}, collect(7));
    // The dispatcher's destructor waits for the running command, and that command waits for the
    // gate, so another thread has to open it. The delay makes it likely that closing has begun by
    // then; the checks hold either way.
    opener = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      gate.open();
    });
  }  // closing: the running command finishes; what still waits is answered as closing
  opener.join();

  std::lock_guard lk(m);
  for (int id = 0; id <= 7; ++id) {
    // A request without a reply has no entry yet; the index creates an empty list, and its size of
    // 0 fails here.
    ASSERT_EQ(replies[id].size(), 1u) << "request " << id;
  }
  // The blocker was running before the close began, so it has only one valid answer.
  EXPECT_EQ(replies[0][0].dump(), R"({"ok":"finished"})");
  // Each of the others either ran or, still waiting at the close, was told so.
  const std::pair<std::string, std::string> ran_or_closed[] = {
      {"ordered", R"({"ok":1})"},
      {"ordered", R"({"err":"invalid args `n` for command `ordered`: command ordered missing required key n"})"},
      {"fail_std", R"({"err":"command fail_std failed: x"})"},
      {"fail_api", R"({"err":{"args":[],"kind":"validation","message":"validation error: no"}})"},
      {"nothing_here", R"({"err":"Command nothing_here not found"})"},
      {"slow_online", R"({"ok":"t"})"},
      {"ordered", R"({"ok":3})"},
  };
  for (int id = 1; id <= 7; ++id) {
    // The table starts with request 1, hence id - 1; request 0, the blocker, was checked above.
    const auto& [name, ran] = ran_or_closed[id - 1];
    const auto got = replies[id][0].dump();
    EXPECT_TRUE(got == ran || got == R"({"err":"command )" + name + R"( failed: the program is closing"})") << got;
  }
}

// ---------------------------------------------------------------- requests read from text

// `levels` arrays around 1, or objects {"a": ...} around 1.
std::string nested_text(size_t levels, bool objects = false) {
  std::string text;
  // An object level takes six characters, five for {"a": and one for the closing brace, plus one
  // for the 1 in the middle. Arrays need less.
  text.reserve(levels * 6 + 1);
  for (size_t i = 0; i < levels; ++i) text += objects ? R"({"a":)" : "[";
  text += "1";
  for (size_t i = 0; i < levels; ++i) text += objects ? "}" : "]";
  return text;
}

// Walks down the first member of each level without recursing.
size_t depth_of(const json& v) {
  size_t depth = 0;
  // An empty array or object ends the walk without being counted: [[1]] gives 2, [[]] gives 1. The
  // loop matters because recursion could exhaust the stack on the very inputs that these tests are
  // about.
  for (const json* at = &v; at->is_structured() && !at->empty(); at = &*at->begin()) ++depth;
  return depth;
}

using RequestText = Fixture;

TEST_F(RequestText, ArgumentsNestedBeyondTheLimitAreNeverBuiltAndTheRequestIsRefused) {
  CommandRegistry r(test_list());
  // Returns the depth it received, so a reply equal to the limit shows that an argument at the
  // limit arrived whole.
  r.add("nested", [](CommandContext&, const Args& a) -> ojson { return depth_of(a.raw("value")); });
  r.add("sync_thread", [](CommandContext&, const Args&) -> ojson { return "ran"; });
  Dispatcher d(state, platform, std::move(r));
  // This text holds the number itself, while the inputs are built from kMaxArgumentDepth; a change
  // to that constant needs a change here too.
  const std::string refused = R"({"err":"invalid args `value` for command `nested`: nested deeper than 256 levels"})";
  const std::string limit = std::to_string(kMaxArgumentDepth);
  struct Case {
    std::string text;
    std::string reply;
  };
  // Each limit is tested on both sides, with arrays and with objects: 256 levels pass and 257 are
  // refused. The inputs of 100000 levels show that the excess costs neither the process nor much
  // memory. The rows after them settle what is reported first: an unknown name before the depth,
  // and a payload that is no object before its content.
  const Case cases[] = {
      // the limit counts the argument's own arrays and objects
      {R"({"cmd":"nested","args":{"value":)" + nested_text(kMaxArgumentDepth) + "}}", R"({"ok":)" + limit + "}"},
      {R"({"cmd":"nested","args":{"value":)" + nested_text(kMaxArgumentDepth + 1) + "}}", refused},
      {R"({"cmd":"nested","args":{"value":)" + nested_text(kMaxArgumentDepth, true) + "}}", R"({"ok":)" + limit + "}"},
      {R"({"cmd":"nested","args":{"value":)" + nested_text(kMaxArgumentDepth + 1, true) + "}}", refused},
      {R"({"cmd":"nested","args":{"value":)" + nested_text(100000) + "}}", refused},
      // the name comes after the arguments in the text, and siblings around the deep part
      {R"({"args":{"value":[)" + nested_text(100000) + R"(,2]},"cmd":"nested"})", refused},
      // an argument the command does not declare is refused all the same: the request as sent
      // cannot be read whole
      {R"({"cmd":"nested","args":{"value":[1],"extra":)" + nested_text(100000) + "}}",
       R"({"err":"invalid args `extra` for command `nested`: nested deeper than 256 levels"})"},
      // the name is matched first
      {R"({"cmd":"absent","args":{"value":)" + nested_text(100000) + "}}", R"({"err":"Command absent not found"})"},
      // a payload that is no argument object is never read; an envelope member outside `args`
      // neither
      {R"({"cmd":"nested","args":)" + nested_text(100000) + "}",
       R"({"err":"invalid args `value` for command `nested`: command nested expected a value for key value but the IPC call used a bytes payload"})"},
      {R"({"cmd":"sync_thread","note":)" + nested_text(100000) + "}", R"({"ok":"ran"})"},
  };
  for (const auto& c : cases) {
    RequestDocument doc = read_request_document(c.text);
    ASSERT_EQ(doc.error, "") << c.text.substr(0, 80);
    // The note of a too deep argument travels with the request, since the arguments themselves no
    // longer show what was left out. Reading only reports it; the refusal comes from the
    // dispatcher, after it has matched the name.
    CommandRequest request{doc.envelope["cmd"].get<std::string>(), json::object(), doc.too_deep};
    // Without `args` the request keeps the empty object given above. The name was copied out
    // before this move, so taking the envelope apart does it no harm.
    if (doc.envelope.contains("args")) request.args = std::move(doc.envelope["args"]);
    // Nothing beyond the limit exists, so this (recursive) walk is safe.
    EXPECT_LE(depth_of(request.args), kMaxArgumentDepth + 1) << c.text.substr(0, 80);
    // Six characters for each object level, and 40 for the map and its keys around them. A text
    // kept at its full depth would be far longer.
    EXPECT_LE(request.args.dump().size(), 6 * kMaxArgumentDepth + 40) << c.text.substr(0, 80);
    EXPECT_EQ(d.call(std::move(request)).dump(), c.reply) << c.text.substr(0, 80);
  }
  // The dispatcher goes on answering.
  EXPECT_EQ(d.call("nested", json{{"value", {1}}}).dump(), R"({"ok":1})");
}

TEST(RequestDocumentTest, ReadsLikeTheParserBelowTheLimit) {
  const std::string text =
      R"({"cmd":"x","args":{"a":[1,-2,18446744073709551615,1.5,1e2,true,null,"t\u00e9"],"b":{"c":{}},"a2":[],"d":1,"d":2}})";
  const RequestDocument doc = read_request_document(text);
  EXPECT_EQ(doc.error, "");
  EXPECT_EQ(doc.too_deep, std::nullopt);
  // The plain JSON parser is the yardstick, also for `d`, which is given twice: a repeated key
  // among the arguments must not change how the rest is read. Equal text also shows that -2, 1e2
  // and the largest unsigned number kept their kinds.
  EXPECT_EQ(doc.envelope.dump(), json::parse(text).dump());
  // Not JSON, or more than one value: the parser's own description.
  for (const char* bad : {"", "not json", R"({"cmd":"x"} {})", R"({"cmd":"x",)", "[[[["}) {
    const RequestDocument b = read_request_document(bad);
    EXPECT_TRUE(b.envelope.is_null()) << bad;
    // rfind from position 0 only looks at the start, so this tests for a prefix. The rest of the
    // message belongs to the JSON library and is left open.
    EXPECT_EQ(b.error.rfind("[json.exception.parse_error.", 0), 0u) << bad << ": " << b.error;
  }
  // An unfinished text nested far beyond the limit is a parse error too, not a crash.
  EXPECT_NE(read_request_document(R"({"cmd":"x","args":{"v":)" + nested_text(100000).substr(0, 100000)).error, "");
}

// RepeatedKey names the top-level argument and the key doubled somewhere inside it; for a doubled
// argument both are the same. Each object keeps its own set of keys: in the second row z appears
// in two list members, and only the one that holds it twice counts.
TEST(RequestDocumentTest, AKeyGivenTwiceIsNamedUnderTheArgumentsAndNoRequestElsewhere) {
  struct Case {
    std::string text;
    std::optional<RepeatedKey> repeated;
    bool readable = true;
  };
  // In the third row q is doubled inside s before r comes a second time, so {s, q} is kept. In the
  // fourth the excessive depth comes first, so no repeated key is recorded at all.
  const Case cases[] = {
      {R"({"cmd":"x","args":{"a":1,"a":1}})", RepeatedKey{"a", "a"}},
      {R"({"cmd":"x","args":{"r":{"k":[{"z":1},{"z":1,"y":2,"z":3}]}}})", RepeatedKey{"r", "z"}},
      // the first fault in the text is the one kept
      {R"({"cmd":"x","args":{"r":[{"z":1}],"s":{"q":1,"q":2},"r":1}})", RepeatedKey{"s", "q"}},
      {R"({"cmd":"x","args":{"v":)" + nested_text(kMaxArgumentDepth + 1) + R"(,"w":{"a":1,"a":1}}})", std::nullopt},
      // one key in two objects is no repeat
      {R"({"cmd":"x","args":{"r":{"a":1},"s":{"a":1,"r":2}}})", std::nullopt},
      // outside the argument map the text is no request
      {R"({"cmd":"x","cmd":"y","args":{}})", std::nullopt, false},
      {R"({"cmd":"x","args":{},"args":{"a":1}})", std::nullopt, false},
      {R"({"cmd":"x","args":[{"a":1,"a":2}]})", std::nullopt, false},
      {R"({"cmd":"x","note":{"a":1,"a":2},"args":{}})", std::nullopt, false},
  };
  for (const Case& c : cases) {
    const RequestDocument doc = read_request_document(c.text);
    const std::string where = c.text.substr(0, 90);
    EXPECT_EQ(doc.error.empty(), c.readable) << where << ": " << doc.error;
    EXPECT_EQ(doc.repeated.has_value(), c.repeated.has_value()) << where;
    // If only one side has a value, the check above has already failed, and reading the other
    // would be undefined.
    if (doc.repeated && c.repeated) {
      EXPECT_EQ(doc.repeated->argument, c.repeated->argument) << where;
      EXPECT_EQ(doc.repeated->key, c.repeated->key) << where;
    }
    if (!c.readable) {
      // These refusals do not come from the JSON parser, which accepts doubled keys, so they are
      // recognized by their own opening words.
      EXPECT_EQ(doc.error.rfind("the key `", 0), 0u) << where << ": " << doc.error;
    }
  }
}

// Both mistakes are errors in the program and throw std::logic_error as soon as the handler is
// added, before any request arrives. Names are compared exactly: "Lock" is not listed, although
// "lock" is.
TEST(CommandRegistryTest, RefusesUnlistedAndDoubledNames) {
  CommandRegistry r;
  EXPECT_THROW(r.add("no_such_command", [](CommandContext&, const Args&) -> ojson { return nullptr; }),
               std::logic_error);
  EXPECT_THROW(r.add("Lock", [](CommandContext&, const Args&) -> ojson { return nullptr; }), std::logic_error);
  r.add("lock", [](CommandContext&, const Args&) -> ojson { return nullptr; });
  EXPECT_THROW(r.add("lock", [](CommandContext&, const Args&) -> ojson { return nullptr; }), std::logic_error);
  EXPECT_NE(r.find("lock"), nullptr);
  EXPECT_EQ(r.find("lock "), nullptr);
  // Everything the areas register is listed (add would have thrown otherwise).
  CommandRegistry all;
  EXPECT_NO_THROW(register_all_commands(all));
}

// ---------------------------------------------------------------- the command list

std::string camel(const std::string& snake) {
  // Drops each underscore and raises the letter after it: list_assets becomes listAssets.
  std::string out;
  bool up = false;
  for (char c : snake) {
    if (c == '_') {
      up = true;
    } else {
      // The cast is needed because toupper is undefined for negative values, and a plain char can
      // be negative.
      out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      up = false;
    }
  }
  return out;
}

// Holds the built-in list to its own rules: names unique and well formed, wrappers in step with
// the arguments, and totals fixed. Adding, removing or moving a command means changing the numbers
// at the end as well, so no change to the list goes unnoticed.
TEST(CommandList, HasEveryCommandOnceWithItsWayOfRunning) {
  const auto& cmds = command_list().at("commands");
  std::set<std::string> names;
  int online = 0, none = 0, write = 0;
  std::set<std::string> when_open, pooled;
  for (const auto& c : cmds) {
    const auto name = c.at("name").get<std::string>();
    EXPECT_TRUE(names.insert(name).second) << "listed twice: " << name;
    EXPECT_TRUE(std::regex_match(name, std::regex("[a-z]+(_[a-z]+)*"))) << name;
    EXPECT_GE(name.size(), 4u) << name;
    EXPECT_LE(name.size(), 25u) << name;
    const int owner = c.at("owner").get<int>();
    EXPECT_TRUE(owner == 1 || (owner >= 3 && owner <= 10)) << name;
    // A boolean adds 0 or 1, so these sums count the commands of each kind.
    online += c.at("online").get<bool>();
    const auto journal = c.at("journal").get<std::string>();
    none += journal == "none";
    write += journal == "write";
    // These two flags may be left out of an entry and then count as false, unlike the keys read
    // with at(), which throw when missing.
    if (c.value("journal_when_open", false)) when_open.insert(name);
    if (c.value("pool", false)) pooled.insert(name);
    // Online commands all need the journal; none of them writes through the writing door.
    if (c.at("online").get<bool>()) {
      EXPECT_EQ(journal, "read") << name;
    }

    // The page's wrapper mirrors the arguments.
    const auto& w = c.at("wrapper");
    EXPECT_EQ(w.at("name").get<std::string>(), camel(name));
    std::vector<std::string> keys;
    for (const auto& a : c.at("args")) {
      keys.push_back(a.at("key").get<std::string>());
      EXPECT_TRUE(std::regex_match(keys.back(), std::regex("[a-z]+([A-Z][a-z]*)*"))) << name << " " << keys.back();
    }
    // Vectors are compared in order, so the wrapper must take its parameters in the same order as
    // the arguments are declared.
    EXPECT_EQ(w.at("params").get<std::vector<std::string>>(), keys) << name;
    for (const auto& [k, v] : w.at("defaults").items()) {
      // A default for a key that is no argument would never be used, and usually means that a key
      // was renamed in one place only.
      EXPECT_NE(std::find(keys.begin(), keys.end(), k), keys.end()) << name << " default " << k;
    }
    EXPECT_TRUE(c.at("result").contains("type")) << name;
  }
  EXPECT_EQ(names.size(), 145u);
  EXPECT_EQ(online, 8);
  EXPECT_EQ(none, 22);
  EXPECT_EQ(write, 41);
  EXPECT_EQ(when_open, (std::set<std::string>{"delete_backup", "list_backups", "set_look"}));
  EXPECT_EQ(pooled, (std::set<std::string>{"create_backup"}));
  // The parsed list (which the dispatcher decodes by) reads every declared type.
  EXPECT_EQ(command_specs().size(), 145u);
}

// A bad list is data and throws std::runtime_error, unlike a bad registration in code, which
// throws std::logic_error. One bad entry refuses the whole list.
TEST(CommandList, RefusesAMalformedList) {
  EXPECT_THROW(parse_command_list(parse(R"({"commands":[
      {"name":"a_b","owner":1,"online":false,"journal":"none","args":[]},
      {"name":"a_b","owner":1,"online":false,"journal":"none","args":[]}]})")),
               std::runtime_error);
  EXPECT_THROW(parse_command_list(parse(R"({"commands":[
      {"name":"a_b","owner":1,"online":false,"journal":"none","args":[{"key":"x","type":"float"}]}]})")),
               std::runtime_error);
  EXPECT_THROW(parse_command_list(parse(R"({"commands":[
      {"name":"a_b","owner":1,"online":false,"journal":"sometimes","args":[]}]})")),
               std::runtime_error);
}

}  // namespace
