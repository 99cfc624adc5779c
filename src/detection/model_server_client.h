#pragma once

#include "detection/http_transport.h"
#include "detection/lot_detector.h"
#include "model_server/model_call.h"

#include <chrono>

namespace gavelry {

// Detection straight from a model server (OpenAI-compatible Chat
// Completions), with gavelry-detect's request, instructions, reading of the
// answer and limits. Logs nothing; failures never quote the API key.
class ModelServerClient final : public LotDetector {
public:
  // REQUIRES: `transport` outlives the client.
  ModelServerClient(HttpTransport &transport, ModelServer server,
                    std::chrono::milliseconds timeout = kModelCallTimeout);

  void generateLotDetails(std::vector<std::string> images, DetailsDone done) override;

private:
  HttpTransport &transport_;
  ModelServer server_;
  std::chrono::milliseconds timeout_;
};

} // namespace gavelry
