#pragma once

#include <optional>

namespace gavelry {

// How long ago this process was started by the kernel (so loading the
// libraries counts), in milliseconds; empty when the system does not say.
std::optional<long long> processAgeMillis();

} // namespace gavelry
