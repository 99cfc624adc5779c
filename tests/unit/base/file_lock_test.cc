/*
 * Checks that a lock file admits one holder, within a process and across a fork, and that leaving
 * the scope frees it.
 */
#include "base/file_lock.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace gavelry {
namespace {

TEST(FileLock, OneHolderAtATimeAndFreeAgainOnceLetGo) {
  TempDir dir;
  // The "gavelry" folder does not exist yet, so acquiring must create it.
  const auto file = dir.path() / "gavelry" / "batch.lock";
  {
    auto first = FileLock::acquire(file);
    ASSERT_TRUE(first.ok()) << first.error().message;
    const auto second = FileLock::acquire(file);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().kind, ErrorKind::kLockHeld);

    // Another process is refused too, and says so by its exit code.
    const pid_t child = fork();
    // _exit skips destructors; a normal return would remove the parent's temporary folder and run
    // the remaining tests twice.
    if (child == 0) _exit(FileLock::acquire(file).ok() ? 0 : 3);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 3);

    FileLock moved = std::move(first).value();
    EXPECT_FALSE(FileLock::acquire(file).ok()) << "a moved lock is still held";
  }
  EXPECT_TRUE(FileLock::acquire(file).ok());
}

TEST(FileLock, AFolderThatCannotBeMadeIsAnError) {
  TempDir dir;
  const auto blocker = dir.path() / "blocker";
  {
    std::FILE *f = std::fopen(blocker.c_str(), "w");
    std::fclose(f);
  }
  // A regular file stands where the folder should be.
  const auto lock = FileLock::acquire(blocker / "batch.lock");
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error().kind, ErrorKind::kOther);
}

} // namespace
} // namespace gavelry
