#pragma once

#include "base/event_loop.h"
#include "base/logger.h"
#include "catalog/batch_state.h"
#include "catalog/preference_store.h"
#include "host/state_presenter.h"

#include <string>
#include <string_view>

namespace gavelry {

// The core behind one main screen: owns the BatchState, takes the page's
// intents ({"op": ..., args}) and pushes state changes back through the
// presenter. UI thread only. Knows no GTK and no WebKit.
class Session {
public:
  // Reads the preferences and writes them straight back, so every key exists
  // after the first start.
  // REQUIRES: `loop`, `log` and `preferences` outlive the session.
  Session(EventLoop &loop, Logger &log, PreferenceStore &preferences,
          StatePresenter::Sender sendToPage);
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // One message from the page, as JSON text. Malformed or unknown messages
  // are logged and ignored: the page cannot make the core fail.
  void handleMessage(std::string_view text);

  BatchState &state() { return state_; }

private:
  void changeSettings(const std::function<void(AppSettings &)> &change);

  EventLoop &loop_;
  Logger &log_;
  PreferenceStore &preferences_;
  BatchState state_;
  StatePresenter presenter_;
};

} // namespace gavelry
