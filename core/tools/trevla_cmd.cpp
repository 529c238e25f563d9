// trevla-cmd: drives the core through the same dispatcher as the window, for tests.
//
// Reads one request per line from standard input, {"cmd": "<name>", "args": {...}}, and writes one
// line per request, {"ok": <result>} or {"err": <ApiError object or text>}, in request order; each
// answer (an online command's too) is written before the next line is read. Blank lines are skipped.
#include <cstdint>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "app_state.h"
#include "command_request.h"
#include "dispatcher.h"
#include "helpers.h"
#include "platform/headless_platform.h"
#include "services/look.h"
#include "services/restore.h"

namespace {

using trevla::json;

bool blank(const std::string& line) { return line.find_first_not_of(" \t\r\n") == std::string::npos; }

void answer(const trevla::Reply& reply) { std::cout << reply.dump() << '\n' << std::flush; }

void refuse(const std::string& text) { answer(trevla::Reply{false, trevla::ojson(text)}); }

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  // As the program does at start: the look file decides the web view's language tag.
  trevla::record_startup_lang_tag();
  // A restore cut short by a crash finishes before anything looks at the journal's files.
  trevla::finish_pending_restore_at_start();

  trevla::AppState state;
  trevla::HeadlessPlatform platform;
  trevla::Dispatcher dispatcher(state, platform);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (blank(line)) continue;
    // Read without building anything nested deeper than an argument may be (see command_request.h).
    trevla::RequestDocument doc = trevla::read_request_document(line);
    if (!doc.error.empty()) {
      refuse("malformed request: " + doc.error);
      continue;
    }
    json& request = doc.envelope;
#ifdef TREVLA_TEST_SEAMS
    // Test builds: {"test_dialog_answer": "<path>" or null} sets what the next dialog answers.
    if (request.is_object() && request.contains("test_dialog_answer")) {
      const auto& a = request["test_dialog_answer"];
      if (a.is_string()) {
        platform.set_next_dialog_answer(a.get<std::string>());
      } else {
        platform.set_next_dialog_answer(std::nullopt);
      }
      answer(trevla::Reply{true, nullptr});
      continue;
    }
    // Test builds: {"test_clock": <Unix ms> or null} pins now_millis() or lets it run again.
    if (request.is_object() && request.contains("test_clock")) {
      const auto& c = request["test_clock"];
      if (c.is_null()) {
        trevla::set_test_clock(std::nullopt);
      } else if (c.is_number_integer() && !(c.is_number_unsigned() && c.get<uint64_t>() > INT64_MAX)) {
        trevla::set_test_clock(c.get<int64_t>());
      } else {
        refuse("malformed request: test_clock takes whole milliseconds or null");
        continue;
      }
      answer(trevla::Reply{true, nullptr});
      continue;
    }
#endif
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
      refuse(R"(malformed request: expected {"cmd": "<name>", "args": {...}})");
      continue;
    }
    trevla::CommandRequest command{request["cmd"].get<std::string>(), json::object(), std::move(doc.too_deep),
                                   std::move(doc.repeated)};
    if (auto it = request.find("args"); it != request.end()) command.args = std::move(*it);
    answer(dispatcher.call(std::move(command)));
  }
  return 0;
}
