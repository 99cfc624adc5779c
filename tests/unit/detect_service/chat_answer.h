#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace gavelry {

// A model server's Chat Completions answer whose one message holds `content`.
inline std::string chatAnswer(const std::string &content) {
  return nlohmann::json{{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}
      .dump();
}

} // namespace gavelry
