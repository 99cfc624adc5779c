/*
 * Runs a batch program in a child process, kills it, and compares what its database holds with
 * what it reported. The child writes lines that begin with "state ", "saved ", "log " or "backup
 * "; runAndKill collects them from a pipe until the child is dead, and parseReport sorts them into
 * a Report. checkStore must come after that, since it opens the same database and restores it.
 * Both sides build batch texts, photo bytes and previews with the same functions, so a report
 * needs no photo contents.
 */
#include "persistence_crash.h"

#include "catalog/batch_backup.h"
#include "catalog/batch_codec.h"
#include "catalog/batch_persistence.h"
#include "catalog/batch_restore.h"
#include "base/glib_loop.h"
#include "base/mutex.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <random>

extern char **environ;

namespace gavelry::crash {
namespace {

// A threshold for starting an intake, not a hard cap: one begun at 59 photos can add three, and
// photos still being stored are not counted.
constexpr std::size_t kMaxPhotos = 60;
// Limits the wait for the next output, not the whole run, so a child that keeps reporting may take
// longer.
constexpr int kNoProgressMillis = 60'000;

std::uint64_t keyHash(const std::string &key) {
  return std::hash<std::string>{}(key);
}

// The form in which batches are compared: the child reports it for each state, and checkStore
// builds it again from the restored lists.
std::string encodeBatch(const std::vector<PoolImage> &pool, const std::vector<Lot> &lots) {
  return encodePool(pool) + "\t" + encodeLots(lots);
}

// Whole lines to a file descriptor, from any thread; a line is one write
// as far as the kernel lets it be.
class ReportWriter {
public:
  explicit ReportWriter(int fd) : fd_(fd) {}
  void line(std::string text) {
    // A line break inside the text would make parseReport see two lines.
    std::replace(text.begin(), text.end(), '\n', ' ');
    text += '\n';
    MutexLock lock(mutex_);
    const char *data = text.data();
    std::size_t left = text.size();
    // write may accept just part of a long line, so the loop goes on from where it stopped. The
    // lock is held throughout, or a line from another thread could land in the middle.
    while (left > 0) {
      const ssize_t written = ::write(fd_, data, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) _exit(3); // the parent is gone
      data += written;
      left -= static_cast<std::size_t>(written);
    }
  }

private:
  int fd_;
  Mutex mutex_; // held while a line is written
};

// Sends the program's log into the report, where checkStore counts each such line as a problem.
class ReportLogger final : public Logger {
public:
  explicit ReportLogger(ReportWriter &writer) : writer_(writer) {}
  void write(std::string_view line) override { writer_.line("log " + std::string(line)); }

private:
  ReportWriter &writer_;
};

class CollectingLogger final : public Logger {
public:
  void write(std::string_view line) override {
    MutexLock lock(mutex_);
    lines_.emplace_back(line);
  }
  // Returns a copy made under the lock, so the caller can walk through it while others write.
  std::vector<std::string> lines() {
    MutexLock lock(mutex_);
    return lines_;
  }

private:
  Mutex mutex_;
  std::vector<std::string> lines_ GUARDED_BY(mutex_);
};

// The batch program without its window: the real store, autosave and loop,
// driven by random operations like a user and an intake would make them.
class Child {
public:
  Child(const std::filesystem::path &database, std::uint64_t seed,
        std::chrono::milliseconds saveDelay, int reportFd)
      : writer_(reportFd), log_(writer_), store_(database, loop_), ids_(seed), random_(seed),
        saveDelay_(saveDelay), persistence_(state_, loop_, store_, ids_, log_, saveDelay) {
    // Registered before run() starts the persistence, so the end of the loading is not missed.
    state_.addListener([this](StateField field) {
      // Later save events find isLoaded set as well; without loaded_ each of them would start
      // another chain of timers.
      if (field == StateField::Save && state_.saveStatus().isLoaded && !loaded_) {
        loaded_ = true;
        record();
        scheduleNext();
      }
      // The exit makes the child end by itself, which runAndKill reports, and the line before it
      // carries the reason.
      if (field == StateField::Screen && state_.screen().storeNotice) {
        writer_.line("log restore failed: " + state_.screen().storeNotice->message);
        _exit(4);
      }
      // Stands after the first block so that "state 0" is in the report before "saved 0". The same
      // number may be reported more than once; parseReport keeps the highest.
      if (field == StateField::Save && !state_.saveStatus().isSaving &&
          state_.saveStatus().isLoaded) {
        writer_.line("saved " + std::to_string(stateNumber_));
      }
    });
  }

  // Nothing quits this loop, so the child goes on until a signal or an _exit ends it.
  int run() {
    persistence_.start();
    GMainLoop *main = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(main);
    return 0;
  }

private:
  // Gives the batch the next number, starting at 0, and reports it. Operations call it once all
  // their updates are done, so a moment when photos have left the pool but are not yet in a lot
  // gets no number.
  void record() {
    ++stateCount_;
    stateNumber_ = stateCount_ - 1;
    writer_.line("state " + std::to_string(stateNumber_) + " " +
                 encodeBatch(state_.pool(), state_.lots()));
  }

  // A random index from 0 to size - 1. The size must not be 0, since size - 1 would wrap round to
  // a huge number; callers check for emptiness first.
  std::size_t pick(std::size_t size) {
    return std::uniform_int_distribution<std::size_t>(0, size - 1)(random_);
  }
  bool chance(double p) { return std::bernoulli_distribution(p)(random_); }

  // The gap runs from 0 to twice the save delay, so some operations come before a waiting autosave
  // and some after it. With a delay of 500 ms it is 0 to 1000 ms. The next timer is set after
  // operate returns, so one is waiting at a time.
  void scheduleNext() {
    const auto delay = std::chrono::milliseconds(
        std::uniform_int_distribution<long>(0, 2 * saveDelay_.count())(random_));
    loop_.startTimer(delay, [this] {
      operate();
      scheduleNext();
    });
  }

  std::size_t photoCount() const {
    std::size_t count = state_.pool().size();
    for (const auto &lot : state_.lots())
      count += lot.images.size();
    return count;
  }

  // One roll from 0 to 99 chooses the operation, and a branch whose condition fails passes the
  // roll on to the next. At 60 photos a roll of 10 makes a lot from the pool instead of an intake;
  // with an empty batch a roll of 40 reaches the end, as a roll of 97 does in any batch.
  void operate() {
    const int roll = std::uniform_int_distribution<int>(0, 99)(random_);
    if (roll < 25 && photoCount() < kMaxPhotos) return intake(std::nullopt);
    if (roll < 30 && !state_.lots().empty() && photoCount() < kMaxPhotos) {
      return intake(state_.lots()[pick(state_.lots().size())].id);
    }
    if (roll < 50 && !state_.pool().empty()) return makeLot();
    if (roll < 80 && !state_.lots().empty()) return editLot();
    if (roll < 90 && !state_.lots().empty()) return removePhoto();
    if (roll < 97 && !state_.lots().empty()) return deleteLot();
    if (roll >= 98) return reset();
    // Nothing applied: an update that changes nothing still counts.
    state_.updateLots([](std::vector<Lot> &) {});
    record();
  }

  // Like the intake: the rows are written first, and the records join the
  // batch in a later turn, once all are stored.
  void intake(std::optional<std::string> lotId) {
    const std::size_t count = 1 + pick(3);
    auto images = std::make_shared<std::vector<PoolImage>>();
    // Set to the full count before the first put, so no callback can bring it to zero while photos
    // are still being handed over. It is shared because the callbacks outlive this call.
    auto pending = std::make_shared<std::size_t>(count);
    for (std::size_t i = 0; i < count; ++i) {
      PoolImage image;
      // The identifier is also the storage key, and bytes and preview are made from it, so
      // checkStore can work them out again from file.key.
      image.id = ids_.next(loop_.nowMillis());
      image.name = "фото " + std::to_string(++photoNumber_) + ".jpg";
      const std::string bytes = photoBytes(image.id);
      image.file = {image.name, static_cast<std::int64_t>(bytes.size()), "image/jpeg", image.id};
      images->push_back(image);
      store_.put(StoredPhoto{image.id, image.name, image.file.size, image.file.type, bytes,
                             "image/jpeg", photoPreview(image.id)},
                 [this, images, pending, lotId](const Status &stored) {
                   if (!stored.ok()) writer_.line("log put failed: " + stored.error().message);
                   // A failed put counts down too, so the intake still completes, and the line
                   // logged above marks the failure.
                   if (--*pending > 0) return;
                   if (lotId) {
                     state_.updateLots([&](std::vector<Lot> &lots) {
                       // The lot is looked up by identifier because it may have moved or been
                       // deleted while the photos were stored. If it is gone, the photos join
                       // nothing and the unchanged batch is recorded.
                       for (auto &lot : lots) {
                         if (lot.id == *lotId) {
                           lot.images.insert(lot.images.end(), images->begin(), images->end());
                         }
                       }
                     });
                   } else {
                     state_.updatePool([&](std::vector<PoolImage> &pool) {
                       pool.insert(pool.end(), images->begin(), images->end());
                     });
                   }
                   record();
                 });
    }
  }

  void makeLot() {
    // Capped by the pool's size: with two photos and a draw of three, take is 2, and pick below
    // sees sizes 2 and 1, never 0.
    const std::size_t take = std::min<std::size_t>(1 + pick(3), state_.pool().size());
    std::vector<PoolImage> chosen;
    state_.updatePool([&](std::vector<PoolImage> &pool) {
      for (std::size_t i = 0; i < take; ++i) {
        const std::size_t at = pick(pool.size());
        chosen.push_back(pool[at]);
        pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(at));
      }
    });
    state_.updateLots([&](std::vector<Lot> &lots) {
      Lot lot;
      lot.id = ids_.next(loop_.nowMillis());
      // Counts the lots of the moment, so a number can come twice after a deletion; intake finds
      // lots by id instead.
      lot.lotNumber = std::to_string(lots.size() + 1);
      lot.title = "Draft Lot";
      lot.description = "Pending image detection...";
      lot.sellerCode = "S1";
      lot.images = std::move(chosen);
      lots.push_back(std::move(lot));
    });
    record();
  }

  void editLot() {
    const std::size_t at = pick(state_.lots().size());
    const int field = std::uniform_int_distribution<int>(0, 5)(random_);
    // Whole hundredths from 0 to 1000: a draw of 12345 gives 123.45.
    const double value = std::uniform_int_distribution<int>(0, 100000)(random_) / 100.0;
    state_.updateLots([&](std::vector<Lot> &lots) {
      Lot &lot = lots[at];
      switch (field) {
      case 0:
        lot.title += static_cast<char>('a' + pick(26));
        break;
      case 1:
        // Quotes, a tab and characters beyond ASCII test the encoding; the tab is also what
        // encodeBatch puts between the two lists.
        lot.description = "Described \"" + std::to_string(value) + "\"\twith “quotes”";
        break;
      case 2:
        lot.presaleEstimateMin = chance(0.3) ? std::nullopt : std::optional<double>(value);
        break;
      case 3:
        lot.presaleEstimateMax = chance(0.3) ? std::nullopt : std::optional<double>(value);
        break;
      case 4:
        lot.shippingAvailable = !lot.shippingAvailable;
        break;
      default:
        lot.status = chance(0.5) ? LotStatus::Done : LotStatus::Error;
        break;
      }
    });
    record();
  }

  void removePhoto() {
    const std::size_t at = pick(state_.lots().size());
    // deleteLot draws again, so the lot it deletes may be a different one.
    if (state_.lots()[at].images.empty()) return deleteLot();
    const std::size_t photo = pick(state_.lots()[at].images.size());
    PoolImage moved;
    state_.updateLots([&](std::vector<Lot> &lots) {
      auto &images = lots[at].images;
      moved = images[photo];
      images.erase(images.begin() + static_cast<std::ptrdiff_t>(photo));
    });
    state_.updatePool([&](std::vector<PoolImage> &pool) { pool.push_back(moved); });
    record();
  }

  void deleteLot() {
    const std::size_t at = pick(state_.lots().size());
    std::vector<PoolImage> freed;
    state_.updateLots([&](std::vector<Lot> &lots) {
      freed = lots[at].images;
      lots.erase(lots.begin() + static_cast<std::ptrdiff_t>(at));
    });
    // The photos were copied out before the lot was erased and now return to the pool, so they
    // stay in the batch.
    state_.updatePool(
        [&](std::vector<PoolImage> &pool) { pool.insert(pool.end(), freed.begin(), freed.end()); });
    record();
  }

  void reset() {
    state_.updatePool([](std::vector<PoolImage> &pool) { pool.clear(); });
    state_.updateLots([](std::vector<Lot> &lots) { lots.clear(); });
    persistence_.resetStore();
    record();
  }

  // Members are built in this order and destroyed in reverse: log_ writes through writer_, store_
  // is given loop_, and persistence_ is given state_, loop_, store_, ids_ and log_, so it comes
  // after them.
  ReportWriter writer_;
  ReportLogger log_;
  GlibLoop loop_;
  BatchState state_;
  BatchStore store_;
  RecordIdSource ids_;
  std::mt19937_64 random_;
  std::chrono::milliseconds saveDelay_;
  BatchPersistence persistence_;
  // The number the next state will get, while stateNumber_ is that of the latest one.
  std::size_t stateCount_ = 0;
  std::size_t stateNumber_ = 0;
  bool loaded_ = false; // the restore has completed
  int photoNumber_ = 0;
};

// Sorts complete lines by their prefix; others, such as "backup 3", are skipped.
Report parseReport(const std::string &text) {
  Report report;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    if (line.starts_with("state ")) {
      // In "state 12 ..." the second space is at index 8, so the number is the two characters from
      // index 6 and the batch starts at index 9.
      const std::size_t space = line.find(' ', 6);
      const std::size_t number = std::stoul(line.substr(6, space - 6));
      if (report.states.size() <= number) report.states.resize(number + 1);
      report.states[number] = line.substr(space + 1);
    } else if (line.starts_with("saved ")) {
      report.lastSaved = std::max<std::size_t>(report.lastSaved, std::stoul(line.substr(6)));
    } else if (line.starts_with("log ")) {
      report.logLines.push_back(line.substr(4));
    }
  }
  return report;
}

} // namespace

std::string photoBytes(const std::string &key) {
  // Gives 100 to 20,099 bytes, so photos differ in length as well as in content.
  const std::size_t size = 100 + keyHash(key) % 20'000;
  std::string bytes;
  bytes.reserve(size);
  std::mt19937 random(static_cast<std::uint32_t>(keyHash(key)));
  while (bytes.size() < size)
    bytes.push_back(static_cast<char>(random() & 0xff));
  return bytes;
}

std::string photoPreview(const std::string &key) {
  return "thumbnail of " + key;
}

int runChild(const std::filesystem::path &database, std::uint64_t seed,
             std::chrono::milliseconds saveDelay, int reportFd) {
  prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive the parent
  Child child(database, seed, saveDelay, reportFd);
  return child.run();
}

int runBackupChild(const std::filesystem::path &database, int reportFd) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  ReportWriter writer(reportFd);
  std::vector<Lot> lots;
  // Large enough that writing and checking a backup takes most of its time.
  for (int i = 0; i < 20000; ++i) {
    Lot lot;
    lot.id = "lot-" + std::to_string(i);
    lot.title = "A lot long enough to make the backup take a while " + std::to_string(i);
    lots.push_back(std::move(lot));
  }
  const SavedLists lists{"[]", encodeLots(lots), {}};
  for (std::int64_t n = 1;; ++n) {
    // Reported before the write, so a kill that follows this line can fall while the backup is
    // being made.
    writer.line("backup " + std::to_string(n));
    if (Status written = writeBackup(database, lists, 1'781'000'000'000 + n * 1000);
        !written.ok()) {
      writer.line("log " + written.error().message);
    }
  }
}

Report runAndKill(const std::vector<std::string> &argv, std::size_t killAfter,
                  std::string_view counted, std::chrono::microseconds delay) {
  int fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child; the copy that adddup2 puts on
  // standard output does not carry the flag and stays open.
  if (pipe2(fds, O_CLOEXEC) != 0) return Report{{}, 0, {}, "pipe failed"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<char *> args;
  for (const auto &arg : argv)
    args.push_back(const_cast<char *>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so the first entry must be a path, and argv must not be
  // empty.
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent holds a write end, read cannot report the end of the pipe, and the loop below
  // would not finish after the child's death.
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return Report{{}, 0, {}, "cannot start " + argv[0]};
  }

  std::string text;
  std::size_t states = 0;
  // Start of the first line not yet counted, so a line that arrives in two reads is counted once,
  // when its break is there.
  std::size_t scanned = 0;
  bool killed = false;
  std::string stuck;
  char buffer[65536];
  for (;;) {
    pollfd ready{fds[0], POLLIN, 0};
    const int polled = poll(&ready, 1, kNoProgressMillis);
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0 && !killed) {
      stuck = "no report for a minute";
      kill(pid, SIGKILL);
      killed = true;
      continue;
    }
    const ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = text.find('\n', scanned)) != std::string::npos;
         scanned = end + 1) {
      if (text.compare(scanned, counted.size(), counted) == 0) ++states;
    }
    // The child works on during the delay, which moves the kill into what follows the counted
    // line. The loop then continues, to collect what was already in the pipe.
    if (!killed && states >= killAfter) {
      if (delay.count() > 0) usleep(static_cast<useconds_t>(delay.count()));
      kill(pid, SIGKILL);
      killed = true;
    }
  }
  close(fds[0]);
  int status = 0;
  // Waits until the child is gone, so it no longer uses the database when the report is returned.
  waitpid(pid, &status, 0);

  Report report = parseReport(text);
  // Looked at first, because a stuck child was also ended by our SIGKILL and would otherwise pass
  // as a normal end.
  if (!stuck.empty()) {
    report.childEnd = stuck;
  } else if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
    report.childEnd = "the child ended by itself (status " + std::to_string(status) + ")";
  }
  return report;
}

std::vector<std::string> checkStore(const std::filesystem::path &database, const Report &report) {
  std::vector<std::string> problems;
  if (!report.childEnd.empty()) problems.push_back(report.childEnd);
  for (const auto &line : report.logLines)
    problems.push_back("child logged: " + line);

  CollectingLogger log;
  BatchDatabase store(database);
  auto loaded = loadStoredBatch(store, log);
  // Without a batch there is nothing to compare, so this problem replaces those gathered so far.
  if (!loaded) return {"restore failed: " + loaded.error().message};
  StoredBatch batch = std::move(loaded).value();
  int repairs = 0;
  // The callback supplies new identifiers, and counting its calls shows whether the stored batch
  // needed any.
  repairRestoredBatch(batch, [&repairs] { return "repaired-" + std::to_string(++repairs); });
  if (repairs > 0) problems.push_back(std::to_string(repairs) + " identifiers needed repair");
  for (const auto &line : log.lines())
    problems.push_back("restore logged: " + line);

  for (const auto &backup : listBackups(database)) {
    if (auto read = readBackup(backup.file); !read.ok())
      problems.push_back("backup not sound: " + read.error().message);
  }

  const std::string restored = encodeBatch(batch.pool, batch.lots);
  bool matched = false;
  // Starts at the last reported save, since a later one may have finished just before its line
  // could be written. With lastSaved 7 and states up to 9, states 7, 8 and 9 are accepted.
  for (std::size_t i = report.lastSaved; i < report.states.size() && !matched; ++i)
    matched = report.states[i] == restored;
  if (!matched) {
    std::string text = "the restored batch is none of states " + std::to_string(report.lastSaved) +
                       " to " + std::to_string(report.states.size() - 1);
    // A match with an older state means that a completed save was lost, which this tells apart
    // from a batch that matches nothing.
    for (std::size_t i = 0; i < report.lastSaved && i < report.states.size(); ++i) {
      if (report.states[i] == restored) text += "; it is the older state " + std::to_string(i);
    }
    problems.push_back(text + ": " + restored);
  }

  std::map<std::string, int> seen;
  std::vector<const PoolImage *> photos;
  for (const auto &image : batch.pool)
    photos.push_back(&image);
  for (const auto &lot : batch.lots) {
    for (const auto &image : lot.images)
      photos.push_back(&image);
  }
  for (const PoolImage *image : photos) {
    const std::string &key = image->file.key;
    // Testing for exactly 2 reports a repeated photo once, however often it occurs.
    if (++seen[key] == 2) problems.push_back("photo " + key + " is in the batch twice");
    auto row = store.getPhoto(key);
    // A failed lookup and one that finds no row are reported alike.
    if (!row || !row.value()) {
      problems.push_back("photo " + key + " has no stored file");
    } else if (row.value()->bytes != photoBytes(key)) {
      problems.push_back("photo " + key + " has other bytes");
    } else if (row.value()->preview != photoPreview(key)) {
      problems.push_back("photo " + key + " came back without its thumbnail");
    }
  }
  return problems;
}

} // namespace gavelry::crash
