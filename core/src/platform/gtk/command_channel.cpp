/*
 * Carries script messages from the web view to the dispatcher and brings the answers back.
 * handle() turns a message into a CommandRequest, answers a malformed one on the spot, and
 * otherwise gives the dispatcher a callback that may run on another thread. That callback hands
 * the envelope to the GTK main context, where deliver() passes it to the page. The open flag and
 * after_reply live in a shared block, so an answer that outlasts the channel can still find them.
 */
#include "command_channel.h"

namespace trevla::shell {

namespace {

// The envelope is handed over as a plain object, built in the context the request came from.
void deliver(JSCContext* ctx, WebKitScriptMessageReply* reply, const std::string& envelope) {
  JSCValue* value = jsc_value_new_from_json(ctx, envelope.c_str());
  if (value != nullptr) {
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(reply, envelope.c_str());
  }
}

}  // namespace

CommandChannel::CommandChannel(Dispatcher& dispatcher, std::function<void()> after_reply)
    : dispatcher_(dispatcher), shared_(std::make_shared<Shared>()) {
  shared_->after_reply = std::move(after_reply);
}

CommandChannel::~CommandChannel() {
  // Closing comes first: an answer still on its way then skips both the page and after_reply,
  // whose owner may be gone.
  close();
  if (manager_ != nullptr) {
    if (handler_id_ != 0) g_signal_handler_disconnect(manager_, handler_id_);
    g_object_unref(manager_);
  }
}

void CommandChannel::attach(WebKitUserContentManager* manager) {
  manager_ = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager));
  std::string signal = std::string("script-message-with-reply-received::") + kMessageHandlerName;
  // Connected before the handler is registered, so no message can arrive with nobody listening.
  handler_id_ = g_signal_connect(manager, signal.c_str(), G_CALLBACK(&CommandChannel::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageHandlerName, nullptr);
}

void CommandChannel::close() { shared_->open.store(false); }

std::string CommandChannel::refusal(const std::string& text) {
  Reply r;
  r.ok = false;
  r.value = text;
  return r.dump();
}

gboolean CommandChannel::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) {
  static_cast<CommandChannel*>(self)->handle(value, reply);
  return TRUE;  // we answer, now or later
}

std::variant<CommandRequest, std::string> CommandChannel::read_request(JSCValue* value) {
  gchar* text = jsc_value_to_json(value, 0);
  if (text == nullptr) return std::string("invalid command request: not representable as JSON");
  // Read without building anything nested deeper than an argument may be (see command_request.h).
  RequestDocument doc = read_request_document(text);
  g_free(text);
  json& request = doc.envelope;
  if (!request.is_object()) return std::string("invalid command request: expected an object {cmd, args}");
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) return std::string("invalid command request: `cmd` must be text");
  CommandRequest out{std::move(cmd->get_ref<std::string&>()), json::object(), std::move(doc.too_deep),
                     std::move(doc.repeated)};
  // An explicit null leaves the empty object in place, as a missing `args` does; any other value
  // goes on as it came.
  if (auto args = request.find("args"); args != request.end() && !args->is_null()) out.args = std::move(*args);
  return out;
}

void CommandChannel::handle(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto read = read_request(value);
  if (auto* refused = std::get_if<std::string>(&read)) {
    deliver(jsc_value_get_context(value), reply, refusal(*refused));
    return;
  }

  // The reply and the request (which keeps its context usable) are held until the answer has
  // been handed over on the GTK thread.
  webkit_script_message_reply_ref(reply);
  g_object_ref(value);
  // The callback captures this copy and not `this`, because the channel may be destroyed before
  // the command finishes.
  std::shared_ptr<Shared> shared = shared_;
  dispatcher_.dispatch(std::move(std::get<CommandRequest>(read)), [reply, value, shared](Reply answer) {
    struct Hop {
      WebKitScriptMessageReply* reply;
      JSCValue* request;
      std::string envelope;
      std::shared_ptr<Shared> shared;
    };
    auto* hop = new Hop{reply, value, answer.dump(), shared};
    // The null context is the default main one; a caller that already owns it runs the function
    // inside this call, others queue it.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* h = static_cast<Hop*>(data);
          // close() runs on this same thread, so the flag cannot change between the check and the
          // delivery.
          if (h->shared->open.load()) {
            deliver(jsc_value_get_context(h->request), h->reply, h->envelope);
            if (h->shared->after_reply) h->shared->after_reply();
          }
          return G_SOURCE_REMOVE;
        },
        hop,
        [](gpointer data) {
          // Runs whether the answer was delivered or dropped, so the two references taken in
          // handle() are released either way.
          auto* h = static_cast<Hop*>(data);
          webkit_script_message_reply_unref(h->reply);
          g_object_unref(h->request);
          delete h;
        });
  });
}

}  // namespace trevla::shell
