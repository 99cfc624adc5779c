#include "catalog/records.h"

namespace gavelry {

const char *lotStatusText(LotStatus status) {
  switch (status) {
  case LotStatus::Draft:
    return "draft";
  case LotStatus::Generating:
    return "generating";
  case LotStatus::Done:
    return "done";
  case LotStatus::Error:
    return "error";
  }
  return "draft";
}

} // namespace gavelry
