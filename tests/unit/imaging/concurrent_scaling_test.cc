#include "imaging/image_scaler.h"

#include <gtest/gtest.h>
#include <orc/orc.h>
#include <vips/vips.h>
// Needs vips.h first.
#include <vips/vector.h>

#include <dlfcn.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace gavelry {
namespace {

// One thread for each processor this test may run on (2 to 8): the fault
// needs threads that really run at once.
int threadsToUse() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int count = ::sched_getaffinity(0, sizeof(cpus), &cpus) == 0 ? CPU_COUNT(&cpus) : 2;
  return std::clamp(count, 2, 8);
}

// The program's own orc_program_compile and orc_program_free, which lock
// around liborc's, are the ones the dynamic linker finds, for libvips' calls
// as for ours.
TEST(ConcurrentScaling, OrcCodeIsCompiledAndFreedUnderTheProgramsLock) {
  for (const auto &[name, ours] :
       {std::pair{"orc_program_compile", reinterpret_cast<void *>(&orc_program_compile)},
        std::pair{"orc_program_free", reinterpret_cast<void *>(&orc_program_free)}}) {
    void *found = ::dlsym(RTLD_DEFAULT, name);
    EXPECT_EQ(found, ours) << name;
    Dl_info where{};
    ASSERT_NE(::dladdr(found, &where), 0) << name;
    EXPECT_EQ(std::string(where.dli_fname).find("liborc"), std::string::npos) << where.dli_fname;
  }
}

// Photos are scaled on several worker threads at once. libvips' vertical
// reduce of 8-bit pictures (every thumbnail's last step) compiles an orc
// program when a pipeline is made and frees it when the pipeline goes, and
// liborc frees generated code without its lock. Without the program's lock
// around both, this crashed (SIGSEGV, or malloc's abort on its broken lists)
// in every run of two seconds on free cores, 2 as well as 13, and in a few
// of 20 on two busy ones. The pipelines run together and are let go of
// together, which is when liborc's lists break.
TEST(ConcurrentScaling, ManyPipelinesAtOnceAreSafe) {
  initImaging();
  ASSERT_TRUE(vips_vector_isenabled()) << "libvips' orc paths are off: nothing to stress";

  VipsImage *noise = nullptr;
  ASSERT_EQ(vips_gaussnoise(&noise, 64, 48, "mean", 128.0, "sigma", 30.0, nullptr), 0);
  VipsImage *grey = nullptr;
  const int cast = vips_cast_uchar(noise, &grey, nullptr);
  g_object_unref(noise);
  ASSERT_EQ(cast, 0);
  VipsImage *picture = vips_image_copy_memory(grey);
  g_object_unref(grey);
  ASSERT_NE(picture, nullptr);

  const int threadCount = threadsToUse();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::atomic<int> failed{0};
  std::atomic<long> scaled{0};
  // A spinning barrier, so the threads let go of their pipelines at once.
  std::atomic<int> arrived{0};
  std::atomic<int> round{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < threadCount; ++i) {
    threads.emplace_back([&] {
      for (;;) {
        VipsImage *out = nullptr;
        const bool made = vips_reducev(picture, &out, 1.7, nullptr) == 0;
        std::size_t size = 0;
        void *pixels = made ? vips_image_write_to_memory(out, &size) : nullptr;
        if (!pixels) ++failed;
        g_free(pixels);

        const int thisRound = round.load();
        if (arrived.fetch_add(1) + 1 == threadCount) {
          stop = failed.load() > 0 || std::chrono::steady_clock::now() >= until;
          arrived = 0;
          ++round;
        } else {
          while (round.load() == thisRound)
            std::this_thread::yield();
        }
        if (out) g_object_unref(out);
        ++scaled;
        if (stop) return;
      }
    });
  }
  for (std::thread &thread : threads)
    thread.join();
  g_object_unref(picture);
  vips_error_clear();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_GT(scaled.load(), threadCount);
}

} // namespace
} // namespace gavelry
