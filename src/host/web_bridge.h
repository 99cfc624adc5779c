#pragma once

#include "host/signal_connections.h"

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <functional>
#include <string_view>

namespace gavelry {

// The page <-> core channel. The page posts JSON intents through
// window.webkit.messageHandlers.gavelry; the core answers by calling
// window.gavelry.receive(message) in the page. UI thread only.
class WebBridge {
public:
  using Handler = std::function<void(std::string_view json)>;

  // REQUIRES: `manager` outlives the bridge. The view may go first (the
  // window is destroyed before the session's last changes): nothing is sent
  // after that.
  WebBridge(WebKitUserContentManager *manager, WebKitWebView *view);
  WebBridge(const WebBridge &) = delete;
  WebBridge &operator=(const WebBridge &) = delete;
  ~WebBridge();

  void onMessage(Handler handler) { handler_ = std::move(handler); }

  // Delivers a message to the page; dropped if the page has not set up its
  // receiver yet (it asks for the whole state once it has) or the view is
  // gone.
  void send(const nlohmann::json &message);

private:
  static void onScriptMessage(WebKitUserContentManager *manager, WebKitJavascriptResult *result,
                              gpointer self);
  static void onViewDestroyed(GtkWidget *view, gpointer self);

  WebKitUserContentManager *manager_;
  WebKitWebView *view_;
  SignalConnections signals_;
  Handler handler_;
};

} // namespace gavelry
