#pragma once
// The page's road to the core.
//
// The page sends each request through WebKit's script message handler with reply named
// "trevla":
//
//     const envelope = JSON.parse(await window.webkit.messageHandlers.trevla.postMessage({cmd, args}));
//
// and the promise always resolves (never rejects) with the JSON text of one envelope, which the
// page parses: {"ok": result} or {"err": failure}, where the failure is the ApiError object
// {args, kind, message} or the plain text of a decoding or unknown-name failure, exactly as the
// core sent it. A request that is not an object with a text `cmd` is answered {"err": "<text>"}
// without reaching the dispatcher; a missing `args` counts as {}. The request's text is read as
// trevla-cmd reads it: an argument nested deeper than a request may be is refused with the
// dispatcher's decoding text.
//
// Requests go to Dispatcher::dispatch as they arrive; the answer, from whichever thread finished
// the command, is handed back to the GTK thread and given to the page exactly once.
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "dispatcher.h"

namespace trevla::shell {

inline constexpr const char* kMessageHandlerName = "trevla";

class CommandChannel {
 public:
  // `after_reply` runs on the GTK thread after each answer has been handed to the page.
  CommandChannel(Dispatcher& dispatcher, std::function<void()> after_reply);
  ~CommandChannel();
  CommandChannel(const CommandChannel&) = delete;
  CommandChannel& operator=(const CommandChannel&) = delete;

  // Registers the handler on the web view's content manager (GTK thread).
  void attach(WebKitUserContentManager* manager);
  // GTK thread: answers still under way are dropped from here on (the page is going away).
  void close();

  // The envelope for a request that never reached the dispatcher.
  static std::string refusal(const std::string& text);
  // The page's {cmd, args} as a request for the dispatcher, or the text it is refused with.
  static std::variant<CommandRequest, std::string> read_request(JSCValue* value);

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  void handle(JSCValue* value, WebKitScriptMessageReply* reply);

  struct Shared {
    std::atomic<bool> open{true};
    std::function<void()> after_reply;
  };
  Dispatcher& dispatcher_;
  std::shared_ptr<Shared> shared_;
  WebKitUserContentManager* manager_ = nullptr;
  gulong handler_id_ = 0;
};

}  // namespace trevla::shell
