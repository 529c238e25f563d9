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
  close();
  if (manager_ != nullptr) {
    if (handler_id_ != 0) g_signal_handler_disconnect(manager_, handler_id_);
    g_object_unref(manager_);
  }
}

void CommandChannel::attach(WebKitUserContentManager* manager) {
  manager_ = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager));
  std::string signal = std::string("script-message-with-reply-received::") + kMessageHandlerName;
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

void CommandChannel::handle(JSCValue* value, WebKitScriptMessageReply* reply) {
  std::string cmd;
  json args = json::object();
  std::string refused;
  if (gchar* text = jsc_value_to_json(value, 0)) {
    json request = json::parse(text, nullptr, /*allow_exceptions=*/false);
    g_free(text);
    if (!request.is_object()) {
      refused = "invalid command request: expected an object {cmd, args}";
    } else if (!request.contains("cmd") || !request["cmd"].is_string()) {
      refused = "invalid command request: `cmd` must be text";
    } else {
      cmd = request["cmd"].get<std::string>();
      if (request.contains("args") && !request["args"].is_null()) args = std::move(request["args"]);
    }
  } else {
    refused = "invalid command request: not representable as JSON";
  }

  JSCContext* ctx = jsc_value_get_context(value);
  if (!refused.empty()) {
    deliver(ctx, reply, refusal(refused));
    return;
  }

  // The reply and the request (which keeps its context usable) are held until the answer has
  // been handed over on the GTK thread.
  webkit_script_message_reply_ref(reply);
  g_object_ref(value);
  std::shared_ptr<Shared> shared = shared_;
  dispatcher_.dispatch(std::move(cmd), std::move(args), [reply, value, shared](Reply answer) {
    struct Hop {
      WebKitScriptMessageReply* reply;
      JSCValue* request;
      std::string envelope;
      std::shared_ptr<Shared> shared;
    };
    auto* hop = new Hop{reply, value, answer.dump(), shared};
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* h = static_cast<Hop*>(data);
          if (h->shared->open.load()) {
            deliver(jsc_value_get_context(h->request), h->reply, h->envelope);
            if (h->shared->after_reply) h->shared->after_reply();
          }
          return G_SOURCE_REMOVE;
        },
        hop,
        [](gpointer data) {
          auto* h = static_cast<Hop*>(data);
          webkit_script_message_reply_unref(h->reply);
          g_object_unref(h->request);
          delete h;
        });
  });
}

}  // namespace trevla::shell
