#include "model_server/secret_mask.h"

#include <algorithm>
#include <vector>

namespace gavelry {
namespace {

// Keys are ASCII; other bytes are left as they are.
std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  for (char &c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

} // namespace

SecretMask::SecretMask(std::string_view secret)
    : run_(std::min(secret.size(), kMaskedRun)), lowerSecret_(lowerAscii(secret)) {
  const std::string_view lower = lowerSecret_;
  for (std::size_t at = 0; run_ > 0 && at + run_ <= lower.size(); ++at) {
    runs_.insert(lower.substr(at, run_));
  }
}

std::string SecretMask::apply(std::string_view text) const {
  if (run_ == 0 || text.size() < run_) return std::string(text);
  // Every window that is a run of the key is masked; overlapping windows
  // make up a longer run, masked as one.
  const std::string lower = lowerAscii(text);
  const std::string_view view = lower;
  std::string masked;
  std::size_t copied = 0;    // text before this is in `masked`
  std::size_t coveredTo = 0; // end of the run being masked
  bool inRun = false;
  for (std::size_t at = 0; at + run_ <= view.size(); ++at) {
    if (!runs_.contains(view.substr(at, run_))) continue;
    if (!inRun || at > coveredTo) {
      if (inRun) {
        masked += kMask;
        copied = coveredTo;
      }
      masked.append(text.substr(copied, at - copied));
      inRun = true;
    }
    coveredTo = at + run_;
  }
  if (inRun) {
    masked += kMask;
    copied = coveredTo;
  }
  masked.append(text.substr(copied));
  return masked;
}

nlohmann::json SecretMask::applyToTexts(const nlohmann::json &value) const {
  if (run_ == 0) return value;
  if (value.is_string()) return apply(std::string_view(value.get_ref<const std::string &>()));
  if (value.is_array()) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto &item : value)
      list.push_back(applyToTexts(item));
    return list;
  }
  if (value.is_object()) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto &[name, item] : value.items())
      object[apply(std::string_view(name))] = applyToTexts(item);
    return object;
  }
  return value;
}

} // namespace gavelry
