#include "base/file_logger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace gavelry {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(FileLogger, WritesLinesAndKeepsTheFileCapped) {
  const fs::path dir = fs::temp_directory_path() / ("gavelry-log-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const fs::path file = dir / "nested" / "gavelry.log";
  {
    FileLogger log(file, 200);
    log.write("Autosave failed: disk full");
    EXPECT_NE(read(file).find("Z Autosave failed: disk full\n"), std::string::npos);
    for (int i = 0; i < 20; ++i)
      log.write("Export zip error: line " + std::to_string(i));
  }
  EXPECT_LE(fs::file_size(file), 200u);
  EXPECT_LE(fs::file_size(file.string() + ".1"), 200u);
  EXPECT_NE(read(file).find("line 19"), std::string::npos);
  fs::remove_all(dir);
}

} // namespace
} // namespace gavelry
