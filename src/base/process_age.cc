#include "base/process_age.h"

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace gavelry {

std::optional<long long> processAgeMillis() {
  std::ifstream file("/proc/self/stat");
  std::string stat;
  if (!std::getline(file, stat)) return std::nullopt;
  // The command name in parentheses may hold spaces; fields count after it.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  // Field 22 of the whole line, the start time, is the 20th after the name.
  for (int i = 0; i < 20 && fields >> field; ++i) {
  }
  if (!fields) return std::nullopt;
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  timespec now{};
  if (ticksPerSecond <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return std::nullopt;
  const long long startMs = std::stoll(field) * 1000 / ticksPerSecond;
  const long long nowMs = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
  return nowMs - startMs;
}

} // namespace gavelry
