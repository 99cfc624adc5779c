#include "host/web_bridge.h"

#include <memory>
#include <string>

namespace gavelry {

namespace {
constexpr const char *kChannel = "gavelry";
}

WebBridge::WebBridge(WebKitUserContentManager *manager, WebKitWebView *view)
    : manager_(manager), view_(view) {
  signals_.connect(manager_, "script-message-received::gavelry",
                   G_CALLBACK(&WebBridge::onScriptMessage), this);
  webkit_user_content_manager_register_script_message_handler(manager_, kChannel);
}

WebBridge::~WebBridge() {
  webkit_user_content_manager_unregister_script_message_handler(manager_, kChannel);
  signals_.disconnectAll();
}

void WebBridge::onScriptMessage(WebKitUserContentManager *, WebKitJavascriptResult *result,
                                gpointer self) {
  auto *bridge = static_cast<WebBridge *>(self);
  JSCValue *value = webkit_javascript_result_get_js_value(result);
  const std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_json(value, 0), g_free);
  if (text && bridge->handler_) bridge->handler_(text.get());
}

void WebBridge::send(const nlohmann::json &message) {
  // File names need not be valid UTF-8 on Linux; replace what is not.
  std::string script = "window.gavelry&&window.gavelry.receive(";
  script += message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  script += ");";
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

} // namespace gavelry
