/*
 * Forwards requests to the client built for the latest target, or fails them at once when
 * detection is off.
 */
#include "detection/detection_switch.h"

#include "detection/model_server_client.h"

#include <utility>

namespace gavelry {

DetectionSwitch::DetectionSwitch(HttpTransport &transport) : transport_(transport) {}

void DetectionSwitch::use(DetectionTarget target) {
  // Cleared first, so the pointer does not outlast the client that is about to be replaced.
  service_ = nullptr;
  if (auto *service = std::get_if<DetectionConfig>(&target)) {
    auto client = std::make_unique<DetectionClient>(transport_, std::move(*service));
    // Taken before the move, while client still owns the object.
    service_ = client.get();
    current_ = std::move(client);
  } else if (auto *direct = std::get_if<DirectModelServer>(&target)) {
    current_ = std::make_unique<ModelServerClient>(transport_, std::move(direct->server),
                                                   direct->timeout);
  } else {
    current_.reset();
  }
}

void DetectionSwitch::generateLotDetails(std::vector<std::string> images, DetailsDone done) {
  if (!current_) {
    done(Error{std::string(kNotConfiguredMessage)});
    return;
  }
  current_->generateLotDetails(std::move(images), std::move(done));
}

} // namespace gavelry
