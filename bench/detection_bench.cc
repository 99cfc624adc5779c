// Detection of a whole batch through the real runner, client and libcurl
// transport against a local stub service that answers at once, side by side
// with vipsthumbnail making the same 1200 px images; and the longest the UI
// thread is kept from its loop meanwhile.
//
//   gavelry_detection_bench [--lots N] [--rounds N] [--photo-dir DIR]
//
// N lots (default 100) of 3 photos of 4000 x 3000, made in a temporary
// folder (or in DIR, kept for later runs; only missing ones are made).

#include "bench_args.h"
#include "bench_photos.h"
#include "catalog/batch_state.h"
#include "catalog/batch_store.h"
#include "detection/curl_transport.h"
#include "detection/detection_client.h"
#include "detection/detection_runner.h"
#include "imaging/image_scaler.h"
#include "support/manual_loop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace gavelry;
using namespace gavelry::bench;

// Also fixes the layout of the file list: lot n owns the files from n * 3 on.
constexpr int kPhotosPerLot = 3;
// Our median time over vipsthumbnail's; 2.4 s against 2.0 s is 1.20 and passes.
constexpr double kTargetRatio = 1.3;
constexpr double kTargetGapMs = 50;

// The detection service's stand-in: HTTP/1.1 with keep-alive on 127.0.0.1,
// a thread per connection, every request answered at once with a title and
// a description. Counts the photos it was sent.
class StubService {
public:
  // Counts JSON strings that begin with "data:", quote included. Base64 text contains no quotes,
  // so the image data itself cannot add to the count.
  static long photosIn(const std::string &request) {
    long count = 0;
    for (auto at = request.find("\"data:"); at != std::string::npos;
         at = request.find("\"data:", at + 1))
      ++count;
    return count;
  }

  // The port is left at zero, so the system picks a free one and getsockname reads it back. The
  // socket listens before the constructor returns, so url() can be used at once.
  StubService() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener_, 64) != 0) {
      std::perror("stub service");
      std::exit(1);
    }
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  // The order matters: shutdown wakes the acceptor from its blocking accept, and only after
  // joining it is connections_ no longer growing and fit to walk. A connection thread ends when
  // its client closes or the socket fails, so clients must be gone before this runs or the join
  // waits for them.
  ~StubService() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    for (std::thread &connection : connections_)
      connection.join();
    close(listener_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  long photosReceived() const { return photos_; }

private:
  void acceptLoop() {
    while (!stopping_) {
      const int fd = accept(listener_, nullptr, nullptr);
      // Reached on shutdown by the destructor, and on any other accept failure, after which no new
      // connections are taken.
      if (fd < 0) return;
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Reads one connection until the client closes it. `buffer` holds what has arrived but is not
  // yet answered: a request may come in several reads, and one read may hold the end of one
  // request and the start of the next.
  void serve(int fd) {
    std::string buffer;
    char chunk[1 << 16];
    for (;;) {
      const auto end = buffer.find("\r\n\r\n");
      if (end != std::string::npos) {
        const auto field = buffer.find("Content-Length: ");
        // A match beyond the header's end belongs to the body and is not a length, so the body
        // then counts as empty.
        const std::size_t body =
            field == std::string::npos || field > end ? 0 : std::stoul(buffer.substr(field + 16));
        // Complete once headers, the four bytes of the blank line and the body are all there: with
        // `end` at 120 and a length of 500, that takes 624 bytes. Until then the loop falls
        // through to another read.
        if (buffer.size() >= end + 4 + body) {
          const std::string request = buffer.substr(end + 4, body);
          buffer.erase(0, end + 4 + body);
          photos_ += photosIn(request);
          const std::string answer =
              R"({"title":"Victorian mahogany mantel clock","description":"A mantel clock in a mahogany case."})";
          const std::string text = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                   "Content-Length: " +
                                   std::to_string(answer.size()) + "\r\n\r\n" + answer;
          if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) break;
          // Looks at the buffer again before reading, since another whole request may already be
          // waiting there and a read could block.
          continue;
        }
      }
      const ssize_t got = read(fd, chunk, sizeof chunk);
      if (got <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(got));
    }
    close(fd);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<long> photos_{0};
  std::vector<std::thread> connections_; // acceptor_ only, then the destructor
  std::thread acceptor_;
};

// Posts a tick to the UI thread as soon as the last one has run, and keeps
// the longest time between two ticks: how long the loop was kept busy.
class TickProbe {
public:
  // The thread starts in the body, when every member it uses has been initialised.
  explicit TickProbe(EventLoop &loop) : loop_(loop) {
    thread_ = std::thread([this] {
      while (!stopping_) {
        // At most one tick is queued at a time. Without this a busy loop would collect a tick each
        // millisecond and the probe would add to the load it measures.
        if (!pending_.exchange(true)) {
          loop_.post([this] {
            const auto now = Clock::now();
            // The first tick only sets the starting point. If a tick runs at 0 ms and a task then
            // holds the loop until 41 ms, the next tick records a gap of about 41 ms. Idle loops
            // still show a millisecond or more because of the sleep below.
            if (last_) longest_ = std::max(longest_, now - *last_);
            last_ = now;
            pending_ = false;
          });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~TickProbe() { stop(); }
  // May be called twice, as the destructor calls it too; the second call finds nothing to join. A
  // tick already posted can remain in the loop's queue and refers to this object, so the loop must
  // not run it once the probe is gone.
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  double longestMs() const { return std::chrono::duration<double, std::milli>(longest_).count(); }

private:
  EventLoop &loop_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> pending_{false};
  std::optional<Clock::time_point> last_; // UI thread
  Clock::duration longest_{};             // UI thread
  std::thread thread_;
};

// The UI thread's processor time so far.
std::chrono::nanoseconds threadCpuTime() {
  // This clock counts the calling thread only, so both readings of a difference must be taken on
  // the same thread.
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Passes everything on to the loop and keeps the most processor time any one
// task took: the UI thread's own work, as against time it waited for a core.
class TimedLoop final : public EventLoop {
public:
  explicit TimedLoop(EventLoop &inner) : inner_(inner) {}
  void post(Task task) override {
    // Measured where the task runs, not where it is posted, so tasks posted from worker threads
    // count as UI work too. The closure refers to this object, which must outlive every task
    // queued through it.
    inner_.post([this, task = std::move(task)] {
      const auto start = threadCpuTime();
      task();
      longest_ = std::max(longest_, threadCpuTime() - start);
    });
  }
  TimerId startTimer(std::chrono::milliseconds delay, Task task) override {
    // Timer tasks go straight to the inner loop and are not part of longestMs().
    return inner_.startTimer(delay, std::move(task));
  }
  void cancelTimer(TimerId id) override { inner_.cancelTimer(id); }
  std::int64_t nowMillis() const override { return inner_.nowMillis(); }
  double longestMs() const { return std::chrono::duration<double, std::milli>(longest_).count(); }

private:
  EventLoop &inner_;
  std::chrono::nanoseconds longest_{}; // UI thread
};

// One round's figures. A non-zero `failed` means the times are not to be used; main stops there.
struct DetectionRun {
  double seconds = 0;
  double longestGapMs = 0;
  double longestTaskMs = 0;
  int failed = 0;
  std::string firstFailure;
};

// Stores the photos as intake would, makes the lots, then times a click on
// "Run Image Detection on All Drafts" to the last lot done.
DetectionRun runDetection(const std::vector<fs::path> &files, int lots, const fs::path &work,
                          const std::string &serviceUrl) {
  // Every round starts from an empty database, so none finds the results of the one before.
  fs::remove_all(work);
  fs::create_directories(work);
  ManualLoop loop;
  BatchState state;
  BatchStore store(work / "batch.sqlite3", loop);
  {
    BatchDatabase database(work / "batch.sqlite3");
    std::vector<Lot> made;
    for (int lot = 0; lot < lots; ++lot) {
      Lot record;
      record.id = "lot-" + std::to_string(lot);
      record.lotNumber = std::to_string(lot + 1);
      for (int i = 0; i < kPhotosPerLot; ++i) {
        // Lot 2, photo 1 is file 7; `files` must therefore hold at least lots * kPhotosPerLot
        // entries.
        const fs::path &file = files[static_cast<std::size_t>(lot * kPhotosPerLot + i)];
        PoolImage image;
        image.id = record.id + "-" + std::to_string(i);
        image.name = file.filename().string();
        auto bytes = readWholeFile(file);
        if (!bytes) {
          std::fprintf(stderr, "%s\n", bytes.error().message.c_str());
          std::exit(1);
        }
        // The size is taken here, before the bytes are moved into the database below and `bytes`
        // is left without them.
        image.file = {image.name, static_cast<std::int64_t>(bytes.value().size()), "image/jpeg",
                      image.id};
        const Status stored = database.putPhoto({image.id, image.name, image.file.size,
                                                 "image/jpeg", std::move(bytes).value(), "", ""});
        if (!stored.ok()) {
          std::fprintf(stderr, "%s\n", stored.error().message.c_str());
          std::exit(1);
        }
        record.images.push_back(std::move(image));
      }
      made.push_back(std::move(record));
    }
    // Lots enter the state only once all their photos are stored, so the runner never meets a lot
    // whose photos are still being written.
    state.updateLots([&made](std::vector<Lot> &list) { list = std::move(made); });
  }

  // Only what is posted through this wrapper is timed. The store and the probe use the plain loop,
  // so their tasks stay out of the processor time figure.
  TimedLoop timed(loop);
  WorkerPool workers;
  CurlTransport transport(timed);
  DetectionClient client(transport, {serviceUrl, std::nullopt, {}});
  DetectionRunner runner(state, timed, workers, store, client);
  // A lot in error counts as finished; otherwise one failure would hold the run until the time
  // limit.
  const auto finished = [&state] {
    return std::none_of(state.lots().begin(), state.lots().end(), [](const Lot &lot) {
      return lot.status == LotStatus::Draft || lot.status == LotStatus::Generating;
    });
  };

  TickProbe probe(loop);
  const auto start = Clock::now();
  runner.runDetectionOnAll();
  DetectionRun run;
  if (!loop.runUntil(finished, std::chrono::minutes(30))) {
    // Starting the count at 1 keeps this message as the first failure, since the loop over the
    // lots below sets one only when the count is still 0.
    run.failed = 1;
    run.firstFailure = "the run did not finish within 30 minutes";
  }
  // Read before the probe is stopped, so that joining its thread is not part of the time.
  run.seconds = seconds(Clock::now() - start);
  probe.stop();
  run.longestGapMs = probe.longestMs();
  run.longestTaskMs = timed.longestMs();
  for (const Lot &lot : state.lots()) {
    if (lot.status != LotStatus::Error) continue;
    if (run.failed++ == 0) run.firstFailure = lot.description;
  }
  return run;
}

} // namespace

// Makes the photos, then alternates a detection round with a vipsthumbnail run over the same
// files, and prints medians and worst cases. The exit status is 1 when a lot or vipsthumbnail
// fails; a missed target shows in the summary but still exits with 0.
int main(int argc, char **argv) {
  int lots = 100;
  int rounds = 2;
  std::optional<fs::path> keptPhotos;
  const BenchArgs args(argc, argv);
  // A value that is no number reads as 0 and becomes 1. At least one round also keeps the lists
  // non-empty, which median and max_element below rely on.
  lots = std::max(1, args.number("--lots", lots));
  rounds = std::max(1, args.number("--rounds", rounds));
  if (auto dir = args.text("--photo-dir")) keptPhotos = *dir;
  const int photos = lots * kPhotosPerLot;

  initImaging();
  // The process id keeps benches running at the same time out of each other's folders.
  const fs::path root =
      fs::temp_directory_path() / ("gavelry-detection-bench-" + std::to_string(getpid()));
  const fs::path photoDir = keptPhotos.value_or(root / "photos");
  const fs::path outDir = root / "vipsthumbnail";
  fs::create_directories(outDir);

  std::vector<fs::path> files;
  {
    // The pool lives only in this block, so it is gone before the timed rounds.
    WorkerPool pool;
    std::printf("Making %d photos of %d x %d ... ", photos, kPhotoWidth, kPhotoHeight);
    std::fflush(stdout);
    const auto made = Clock::now();
    files = makePhotos(photoDir, photos, pool);
    std::printf("%.1f s\n", seconds(Clock::now() - made));
  }

  const bool haveVipsthumbnail = onPath("vipsthumbnail");
  // vipsthumbnail puts each input's base name in place of %s. All files go to a single process, so
  // its start-up cost is paid once per round.
  std::vector<std::string> vipsthumbnail = {"vipsthumbnail", "--size", "1200x1200", "-o",
                                            (outDir / "%s.jpg[Q=85]").string()};
  for (const fs::path &file : files)
    vipsthumbnail.push_back(file.string());

  StubService service;
  std::vector<double> ours, theirs, gaps, tasks;
  for (int round = 0; round < rounds; ++round) {
    const DetectionRun run = runDetection(files, lots, root / "batch", service.url());
    if (run.failed > 0) {
      std::fprintf(stderr, "%d lots failed, the first with: %s\n", run.failed,
                   run.firstFailure.c_str());
      return 1;
    }
    ours.push_back(run.seconds);
    gaps.push_back(run.longestGapMs);
    tasks.push_back(run.longestTaskMs);
    if (haveVipsthumbnail) {
      const auto child = spawnAndWait(vipsthumbnail);
      if (!child) {
        std::fputs("vipsthumbnail failed\n", stderr);
        return 1;
      }
      theirs.push_back(child->first);
    }
  }
  // A total over all rounds, not the photos of one.
  const long received = service.photosReceived();
  fs::remove_all(root);

  const double oursMedian = median(ours);
  // The worst gap of all rounds is judged, not the median, since a single long stall is what a
  // user would notice.
  const double longestGap = *std::max_element(gaps.begin(), gaps.end());
  std::printf("\nDetection bench: %d lots of %d JPEGs of %d x %d, %u cores, %d lots in flight, "
              "%ld photos received by the stub\n",
              lots, kPhotosPerLot, kPhotoWidth, kPhotoHeight, std::thread::hardware_concurrency(),
              static_cast<int>(DetectionRunner::kLotsAtOnce), received);
  std::printf("  run all to last lot done  %6.2f s  %5.1f ms/photo   rounds: %s\n", oursMedian,
              oursMedian * 1000 / photos, list(ours).c_str());
  bool pass = longestGap <= kTargetGapMs;
  // printRatio stands before the && so that its lines are printed even when the gap has already
  // missed its target.
  pass = printRatio("vipsthumbnail 1200x1200", oursMedian, theirs, photos, kTargetRatio) && pass;
  std::printf("  longest UI loop gap       %6.1f ms  rounds: %s   (target <= %.0f ms)  %s\n",
              longestGap, list(gaps).c_str(), kTargetGapMs,
              longestGap <= kTargetGapMs ? "ok" : "OVER");
  // Shown for comparison with the gap and judged against no target: a long gap beside a short task
  // means the thread was waiting for a core or for something else.
  std::printf("  longest UI task, CPU      %6.1f ms  rounds: %s   (the UI thread's own work)\n",
              *std::max_element(tasks.begin(), tasks.end()), list(tasks).c_str());
  std::printf("  summary: %s\n", pass ? "within targets" : "OUTSIDE TARGETS");
  return 0;
}
