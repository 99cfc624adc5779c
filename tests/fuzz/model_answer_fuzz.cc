// The model server's answer as it may come: a Chat Completions body, and the
// model's own text in it. Whatever it holds, the reply is one Gavelry can
// take: a title of at most 50 UTF-16 units on one line, and JSON that can
// be written.

#include "catalog/text.h"
#include "catalog/title_limit.h"
#include "model_server/model_answer.h"
#include "detect_service/service_reply.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool holds, const char *what) {
  if (holds) return;
  std::fprintf(stderr, "Broken: %s\n", what);
  std::abort();
}

void checkTitle(const std::string &title) {
  check(gavelry::cutToUtf16Units(title, gavelry::kTitleMaxUtf16Units) == title,
        "the title is at most 50 units");
  check(title.find('\n') == std::string::npos, "the title is one line");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);

  // As the model's text.
  if (const auto lot = gavelry::readLotText(text)) checkTitle(lot->title);

  // As the whole answer body.
  const gavelry::BackendFacts backend{"http://127.0.0.1:8080/v1", false, std::chrono::seconds(110)};
  for (const int status : {200, 500}) {
    const gavelry::ServiceReply reply =
        gavelry::replyForBackend(gavelry::HttpAnswer{status, text}, backend);
    const std::string written =
        reply.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    check(!written.empty(), "the reply is written");
    if (reply.status == 200) checkTitle(reply.body.at("title").get<std::string>());
  }
  return 0;
}
