#include "host/state_presenter.h"

namespace gavelry {
namespace {

using nlohmann::json;

constexpr std::uint32_t bit(StateField field) {
  return static_cast<std::uint32_t>(field);
}
constexpr std::uint32_t kAllFields = (bit(StateField::StoreNotice) << 1) - 1;

template <typename T> json optionalJson(const std::optional<T> &value) {
  return value ? json(*value) : json(nullptr);
}

} // namespace

json photoJson(const PoolImage &image) {
  return {
      {"id", image.id}, {"name", image.name}, {"size", image.file.size}, {"type", image.file.type}};
}

json lotJson(const Lot &lot) {
  json images = json::array();
  for (const auto &image : lot.images)
    images.push_back(photoJson(image));
  return {{"id", lot.id},
          {"lotNumber", lot.lotNumber},
          {"title", lot.title},
          {"description", lot.description},
          {"sellerCode", lot.sellerCode},
          {"shippingAvailable", lot.shippingAvailable},
          {"presaleEstimateMin", optionalJson(lot.presaleEstimateMin)},
          {"presaleEstimateMax", optionalJson(lot.presaleEstimateMax)},
          {"images", std::move(images)},
          {"status", lotStatusText(lot.status)}};
}

json settingsJson(const AppSettings &settings) {
  return {{"namingPattern", settings.namingPattern},
          {"startingLot", settings.startingLot},
          {"sellerCode", settings.sellerCode},
          {"optimizeExport", settings.optimizeExport}};
}

StatePresenter::StatePresenter(BatchState &state, EventLoop &loop, Sender send)
    : state_(state), loop_(loop), send_(std::move(send)) {
  state_.addListener([this](StateField field) { onChange(field); });
}

void StatePresenter::onChange(StateField field) {
  dirty_ |= bit(field);
  if (flushPosted_) return;
  flushPosted_ = true;
  loop_.post([this] { flush(); });
}

void StatePresenter::flush() {
  flushPosted_ = false;
  const std::uint32_t fields = dirty_;
  dirty_ = 0;
  if (fields == 0) return;
  json changed = message(fields);
  if (!changed.empty()) send_(changed);
}

void StatePresenter::sendAll() {
  dirty_ = 0;
  sentLots_.clear();
  send_(message(kAllFields));
}

json StatePresenter::lotsMessage(bool everyLot) {
  json order = json::array();
  json changed = json::array();
  std::unordered_map<std::string, Lot> nowSent;
  nowSent.reserve(state_.lots().size());
  for (const auto &lot : state_.lots()) {
    order.push_back(lot.id);
    const auto before = sentLots_.find(lot.id);
    if (everyLot || before == sentLots_.end() || !(before->second == lot)) {
      changed.push_back(lotJson(lot));
    }
    nowSent.emplace(lot.id, lot);
  }
  sentLots_ = std::move(nowSent);
  return {{"order", std::move(order)}, {"changed", std::move(changed)}};
}

json StatePresenter::message(std::uint32_t fields) {
  const auto has = [fields](StateField field) { return (fields & bit(field)) != 0; };
  json out = json::object();

  if (has(StateField::Pool)) {
    json pool = json::array();
    for (const auto &image : state_.pool())
      pool.push_back(photoJson(image));
    out["pool"] = std::move(pool);
  }
  if (has(StateField::Pool) || has(StateField::SearchText)) {
    json shown = json::array();
    for (const PoolImage *image : filteredPool(state_.pool(), state_.searchText())) {
      shown.push_back(image->id);
    }
    out["filteredPool"] = std::move(shown);
  }
  if (has(StateField::Lots)) out["lots"] = lotsMessage(fields == kAllFields);
  if (has(StateField::Selection)) out["selection"] = state_.selection();
  if (has(StateField::AnchorIndex)) out["anchorIndex"] = optionalJson(state_.anchorIndex());
  if (has(StateField::SearchText)) out["searchText"] = state_.searchText();
  if (has(StateField::Settings)) out["settings"] = settingsJson(state_.settings());
  if (has(StateField::CopiedColumn)) {
    const auto column = state_.copiedColumn();
    out["copiedColumn"] = column ? json(copyModeText(*column)) : json(nullptr);
  }
  if (has(StateField::IsLoaded)) out["isLoaded"] = state_.isLoaded();
  if (has(StateField::IsSaving)) out["isSaving"] = state_.isSaving();
  if (has(StateField::ConfirmingReset)) out["confirmingReset"] = state_.confirmingReset();
  if (has(StateField::IsExporting)) out["isExporting"] = state_.isExporting();
  if (has(StateField::ExportError)) out["exportError"] = optionalJson(state_.exportError());
  if (has(StateField::ExportPhase)) out["exportPhase"] = exportPhaseText(state_.exportPhase());
  if (has(StateField::ExportPercent)) out["exportPercent"] = state_.exportPercent();
  if (has(StateField::ExportMessage)) out["exportMessage"] = state_.exportMessage();
  if (has(StateField::IntakeBusy)) out["intakeBusy"] = state_.intakeBusy();
  if (has(StateField::IntakeProgress)) {
    const auto progress = state_.intakeProgress();
    out["intakeProgress"] = {{"done", progress.done}, {"total", progress.total}};
  }
  if (has(StateField::HelpOpen)) out["helpOpen"] = state_.helpOpen();
  if (has(StateField::IntakeNotice)) out["intakeNotice"] = optionalJson(state_.intakeNotice());
  if (has(StateField::StoreNotice)) out["storeNotice"] = optionalJson(state_.storeNotice());
  return out;
}

} // namespace gavelry
