#include "host/web_bridge.h"

#include "base/boundary.h"

#include <memory>
#include <string>

namespace gavelry {

namespace {
constexpr const char *kChannel = "gavelry";
constexpr const char *kReceive = "if (window.gavelry) window.gavelry.receive(message);";
}

WebBridge::WebBridge(WebKitUserContentManager *manager, WebKitWebView *view)
    : manager_(manager), view_(view) {
  signals_.connect(manager_, "script-message-received::gavelry",
                   G_CALLBACK(&WebBridge::onScriptMessage), this);
  signals_.connect(view_, "destroy", G_CALLBACK(&WebBridge::onViewDestroyed), this);
  webkit_user_content_manager_register_script_message_handler(manager_, kChannel);
}

void WebBridge::onViewDestroyed(GtkWidget *, gpointer self) {
  static_cast<WebBridge *>(self)->view_ = nullptr;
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
  // WebKit calls in from C.
  if (text && bridge->handler_) {
    atBoundary(nullptr, "taking a message of the page", [&] { bridge->handler_(text.get()); });
  }
}

void WebBridge::send(const nlohmann::json &message) {
  if (view_ == nullptr) return;
  // File names need not be valid UTF-8 on Linux; replace what is not.
  const std::string text =
      message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Handed over as a string for JSON.parse, with the same short script
  // every time: a restored batch is hundreds of KB, which as script source
  // took far longer to compile than the JSON parser takes to read.
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert_value(&arguments, "message", g_variant_new_string(text.c_str()));
  webkit_web_view_call_async_javascript_function(
      view_, kReceive, -1, g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr,
      nullptr);
}

} // namespace gavelry
