/*
 * Turns JSON messages from the page into changes of one batch state and connects the parts that
 * work on that state. A message is parsed, its `op` picks a branch, and the branch calls a state
 * setter, a workflow function, the intake or the presenter. The presenter is built on the same
 * state and sends its changes to the page, so a branch that changes state sends nothing itself;
 * only "ready" asks for a full send.
 */
#include "host/session.h"

#include "base/process_age.h"
#include "catalog/settings.h"
#include "workflow/lot_workflow.h"

#include <nlohmann/json.hpp>

namespace gavelry {

using nlohmann::json;

Session::Session(EventLoop &loop, Logger &log, PreferenceStore &preferences, HostServices &host,
                 std::filesystem::path database, StatePresenter::Sender sendToPage)
    : loop_(loop), log_(log), preferences_(preferences), host_(host),
      presenter_(state_, loop, std::move(sendToPage)), photoStore_(std::move(database), loop),
      persistence_(state_, loop, photoStore_, ids_, log),
      intake_(state_, loop, workers_, photoStore_, ids_) {
  state_.setSettings(loadSettings(preferences_));
  saveSettings(preferences_, state_.settings());
  // A message reported by persistence is put into the state as the store notice. The callback
  // holds `this`, so it must not be called once the session is gone.
  persistence_.start([this](const std::string &message) { state_.setStoreNotice(message); });
}

// Built anew for each operation that needs it, so the time in it is read when that operation runs.
LotContext Session::lotContext() {
  return {state_, ids_, loop_.nowMillis()};
}

// Works on a copy, so the old settings stay in the state for the comparison. That comparison has
// to come before setSettings, after which both sides would be equal. Setting `sellerCode` to the
// value it already has sets the state again but writes no preferences.
void Session::changeSettings(const std::function<void(AppSettings &)> &change) {
  AppSettings settings = state_.settings();
  change(settings);
  // Announced even when unchanged, so a field showing a stale value (the
  // Start Lot field after typing 0) is set right again.
  const bool changed = !(settings == state_.settings());
  state_.setSettings(settings);
  if (changed) saveSettings(preferences_, settings);
}

void Session::handleMessage(std::string_view text) {
  // Broken JSON gives a discarded value, which is not an object, so the check below turns it away
  // too. `contains` is tested before `message["op"]` because indexing a const json with a missing
  // key is undefined.
  const json message = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object() || !message.contains("op") || !message["op"].is_string()) {
    log_.write("Ignored page message: not an operation");
    return;
  }
  const std::string op = message["op"].get<std::string>();
  // `at` throws on a missing key and `get` on a wrong type, both as json::exception. Each branch
  // reads its arguments before it calls anything that changes state, so a message with a bad
  // argument is logged and changes nothing.
  try {
    if (op == "ready") {
      // The page has (re)loaded and knows nothing yet.
      presenter_.sendAll();
    } else if (op == "setSearchText") {
      state_.setSearchText(message.at("text").get<std::string>());
    } else if (op == "setHelpOpen") {
      state_.setHelpOpen(message.at("open").get<bool>());
    } else if (op == "setConfirmingReset") {
      state_.setConfirmingReset(message.at("on").get<bool>());
    } else if (op == "setStartingLot") {
      const double lot = startingLotFromField(message.at("text").get<std::string>());
      changeSettings([lot](AppSettings &settings) { settings.startingLot = lot; });
    } else if (op == "setSellerCode") {
      auto code = message.at("text").get<std::string>();
      // Capturing the local by reference and moving from it works because changeSettings calls
      // `change` once, before it returns.
      changeSettings([&code](AppSettings &settings) { settings.sellerCode = std::move(code); });
    } else if (op == "setNamingPattern") {
      auto pattern = message.at("pattern").get<std::string>();
      changeSettings(
          [&pattern](AppSettings &settings) { settings.namingPattern = std::move(pattern); });
    } else if (op == "setOptimizeExport") {
      const bool on = message.at("on").get<bool>();
      changeSettings([on](AppSettings &settings) { settings.optimizeExport = on; });
    } else if (op == "bulkUpload") {
      if (state_.intakeBusy()) return; // the chooser is disabled meanwhile
      host_.chooseImages([this](std::vector<std::filesystem::path> files) {
        intake_.bulkUpload(describePickedFiles(files));
      });
    } else if (op == "uploadToLot") {
      // The lot id is held in the callback itself, since `message` ends with this call. A missing
      // id throws here, before the chooser is opened.
      host_.chooseImages([this, lotId = message.at("lotId").get<std::string>()](
                             std::vector<std::filesystem::path> files) {
        intake_.uploadToLot(lotId, describePickedFiles(files));
      });
    } else if (op == "clickPoolImage") {
      clickPoolImage(lotContext(), message.at("id").get<std::string>());
    } else if (op == "createLotFromSelection") {
      createLotFromSelection(lotContext());
    } else if (op == "clearSelection") {
      clearSelection(state_);
    } else if (op == "addSelectedPoolImages") {
      addSelectedPoolImages(state_, message.at("lotId").get<std::string>());
    } else if (op == "updateLot") {
      updateLot(state_, message.at("id").get<std::string>(),
                lotChangesFromJson(message.at("changes")));
    } else if (op == "removeImage") {
      removeImage(state_, message.at("lotId").get<std::string>(),
                  message.at("imageId").get<std::string>());
    } else if (op == "deleteLot") {
      deleteLot(state_, message.at("id").get<std::string>());
    } else if (op == "resetBatch") {
      resetBatch(state_);
      persistence_.resetStore();
    } else if (op == "dismissIntakeNotice") {
      state_.setIntakeNotice(std::nullopt);
    } else if (op == "dismissExportError") {
      state_.setExportError(std::nullopt);
    } else if (op == "batchShown") {
      // How long a user waits for their batch at start, for slow-start reports.
      if (const auto age = processAgeMillis()) {
        log_.write("Restored batch on screen " + std::to_string(*age) + " ms after start");
      }
    } else {
      log_.write("Ignored page message: unknown operation " + op);
    }
  } catch (const json::exception &error) {
    log_.write("Ignored page message " + op + ": " + error.what());
  }
}

// Searches the pool first, then the images of each lot, one by one. Null means that no image has
// this id or that the matching image has no preview. The shared pointer keeps the encoded image
// alive even if the state drops it afterwards.
std::shared_ptr<const EncodedImage> Session::preview(std::string_view id) const {
  for (const auto &image : state_.pool()) {
    if (image.id == id) return image.preview;
  }
  for (const auto &lot : state_.lots()) {
    for (const auto &image : lot.images) {
      if (image.id == id) return image.preview;
    }
  }
  return nullptr;
}

} // namespace gavelry
