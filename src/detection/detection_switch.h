#pragma once

#include "detection/detection_client.h"
#include "detection/lot_detector.h"
#include "model_server/model_call.h"

#include <chrono>
#include <memory>
#include <variant>

namespace gavelry {

// Detection set up to go nowhere: every lot fails with kNotConfiguredMessage.
struct DetectionOff {
  friend bool operator==(const DetectionOff &, const DetectionOff &) = default;
};

// A model server reached directly, with the time a call may take in all.
struct DirectModelServer {
  ModelServer server;
  std::chrono::milliseconds timeout = kModelCallTimeout;
};

// Where detection goes: nowhere, the Gavelry detection service, or a model
// server.
using DetectionTarget = std::variant<DetectionOff, DetectionConfig, DirectModelServer>;

// The detector the runner keeps for good, whose target changes when the
// settings are saved: the next request goes to the new one, a request in
// flight ends where it went. UI thread only.
class DetectionSwitch final : public LotDetector {
public:
  // REQUIRES: `transport` outlives the switch.
  explicit DetectionSwitch(HttpTransport &transport);

  void use(DetectionTarget target);
  // The detection service's client while detection goes there, else null;
  // valid until the next use().
  DetectionClient *service() const { return service_; }
  void generateLotDetails(std::vector<std::string> images, DetailsDone done) override;

private:
  HttpTransport &transport_;
  std::unique_ptr<LotDetector> current_; // null: off
  DetectionClient *service_ = nullptr;   // current_, when it is the service's
};

} // namespace gavelry
