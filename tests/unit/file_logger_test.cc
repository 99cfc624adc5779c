/*
 * Writes through a FileLogger capped at 200 bytes and checks the ending of a written line, the
 * sizes of the log and its .1 neighbour, and that the newest line is still in the log.
 */
#include "base/file_logger.h"

#include "support/temp_dir.h"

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
  TempDir dir;
  const fs::path file = dir.path() / "nested" / "gavelry.log";
  {
    FileLogger log(file, 200);
    log.write("Autosave failed: disk full");
    EXPECT_NE(read(file).find("Z Autosave failed: disk full\n"), std::string::npos);
    // Twenty lines of at least 24 characters make 480 or more, well past the 200-byte cap.
    for (int i = 0; i < 20; ++i)
      log.write("Export zip error: line " + std::to_string(i));
  }
  EXPECT_LE(fs::file_size(file), 200u);
  EXPECT_LE(fs::file_size(file.string() + ".1"), 200u);
  EXPECT_NE(read(file).find("line 19"), std::string::npos);
}

} // namespace
} // namespace gavelry
