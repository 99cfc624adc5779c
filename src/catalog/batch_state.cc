#include "catalog/batch_state.h"

#include "catalog/text.h"

namespace gavelry {

const char *copyModeText(CopyMode mode) {
  switch (mode) {
  case CopyMode::Lots:
    return "lots";
  case CopyMode::Titles:
    return "titles";
  case CopyMode::Descriptions:
    return "descriptions";
  case CopyMode::SellerCodes:
    return "sellerCodes";
  case CopyMode::Shipping:
    return "shipping";
  case CopyMode::All:
    return "all";
  }
  return "all";
}

const char *exportPhaseText(ExportPhase phase) {
  switch (phase) {
  case ExportPhase::None:
    return "";
  case ExportPhase::Preparing:
    return "preparing";
  case ExportPhase::Packaging:
    return "packaging";
  }
  return "";
}

void BatchState::updatePool(PoolChange change) {
  queue_.push_back(Request{std::move(change), nullptr});
  drain();
}

void BatchState::updateLots(LotsChange change) {
  queue_.push_back(Request{nullptr, std::move(change)});
  drain();
}

void BatchState::drain() {
  if (applying_) return; // the outer drain picks it up in order
  applying_ = true;
  while (!queue_.empty()) {
    Request request = std::move(queue_.front());
    queue_.pop_front();
    if (request.pool) {
      request.pool(pool_);
      announce(StateField::Pool);
    } else {
      request.lots(lots_);
      announce(StateField::Lots);
    }
  }
  applying_ = false;
}

void BatchState::announce(StateField field) {
  for (const auto &listener : listeners_)
    listener(field);
}

void BatchState::setSelection(std::set<std::string> value, std::optional<std::size_t> anchor) {
  selection_ = std::move(value);
  anchorIndex_ = anchor;
  announce(StateField::Selection);
  announce(StateField::AnchorIndex);
}

void BatchState::setSearchText(std::string value) {
  searchText_ = std::move(value);
  announce(StateField::SearchText);
}

void BatchState::setSettings(AppSettings value) {
  settings_ = std::move(value);
  announce(StateField::Settings);
}

void BatchState::setCopiedColumn(std::optional<CopyMode> value) {
  copiedColumn_ = value;
  announce(StateField::CopiedColumn);
}

void BatchState::setIsLoaded(bool value) {
  isLoaded_ = value;
  announce(StateField::IsLoaded);
}

void BatchState::setIsSaving(bool value) {
  isSaving_ = value;
  announce(StateField::IsSaving);
}

void BatchState::setConfirmingReset(bool value) {
  confirmingReset_ = value;
  announce(StateField::ConfirmingReset);
}

void BatchState::setIsExporting(bool value) {
  isExporting_ = value;
  announce(StateField::IsExporting);
}

void BatchState::setExportError(std::optional<std::string> value) {
  exportError_ = std::move(value);
  announce(StateField::ExportError);
}

void BatchState::setExportProgress(ExportPhase phase, int percent, std::string message) {
  exportPhase_ = phase;
  exportPercent_ = percent;
  exportMessage_ = std::move(message);
  announce(StateField::ExportPhase);
  announce(StateField::ExportPercent);
  announce(StateField::ExportMessage);
}

void BatchState::setIntake(bool busy, IntakeProgress progress) {
  intakeBusy_ = busy;
  intakeProgress_ = progress;
  announce(StateField::IntakeBusy);
  announce(StateField::IntakeProgress);
}

void BatchState::setHelpOpen(bool value) {
  helpOpen_ = value;
  announce(StateField::HelpOpen);
}

void BatchState::setIntakeNotice(std::optional<std::string> value) {
  intakeNotice_ = std::move(value);
  announce(StateField::IntakeNotice);
}

void BatchState::setStoreNotice(std::optional<std::string> value) {
  storeNotice_ = std::move(value);
  announce(StateField::StoreNotice);
}

std::vector<const PoolImage *> filteredPool(const std::vector<PoolImage> &pool,
                                            const std::string &searchText) {
  std::vector<const PoolImage *> shown;
  shown.reserve(pool.size());
  const std::string needle = toLowerCase(searchText);
  for (const auto &image : pool) {
    if (needle.empty() || toLowerCase(image.name).find(needle) != std::string::npos) {
      shown.push_back(&image);
    }
  }
  return shown;
}

} // namespace gavelry
