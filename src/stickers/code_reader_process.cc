#include "stickers/code_reader_process.h"

#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

extern char **environ;

namespace gavelry {
namespace {

using Clock = std::chrono::steady_clock;

// Reads errno, so it has to be called before anything else can change it.
std::string systemError(const char *doing) {
  return std::string(doing) + ": " + std::strerror(errno);
}

} // namespace

// Looks beside the running program first, then in the installed layout: for a program in /usr/bin
// that is /usr/libexec/gavelry.
std::optional<std::filesystem::path> stickerReaderExecutable() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  const auto folder = self.parent_path();
  for (const auto &candidate : {folder / "gavelry-sticker-reader",
                                folder / ".." / "libexec" / "gavelry" / "gavelry-sticker-reader"}) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.lexically_normal();
  }
  return std::nullopt;
}

// One helper process and our end of its socket.
class CodeReaderProcesses::Helper {
public:
  Helper(pid_t pid, int socket) : pid_(pid), socket_(socket) {}
  // A copy would close the socket and kill the process a second time, when both numbers may belong
  // to something else.
  Helper(const Helper &) = delete;
  Helper &operator=(const Helper &) = delete;
  ~Helper() {
    ::close(socket_);
    ::kill(pid_, SIGKILL);
    // Collects the ended process, which would otherwise remain as a zombie; a signal may interrupt
    // the wait, hence the loop.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

  static Result<std::unique_ptr<Helper>> start(const std::filesystem::path &executable) {
    int ends[2];
    // Close-on-exec keeps our end out of other processes started meanwhile; holding it, they would
    // hide our closing from the helper.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      return Error{systemError("socketpair")};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 leaves the copies open across exec; the originals close there.
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    const std::string path = executable.string();
    char *argv[] = {const_cast<char *>(path.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    // Our copy of the helper's end is closed next, started or not. While it was open, a helper's
    // death would not show as end of file on ours.
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (spawned != 0) {
      ::close(ends[0]);
      // posix_spawn returns its error number and need not set errno, where systemError looks. It
      // is set after the close, which could overwrite it.
      errno = spawned;
      return Error{systemError(("Could not start " + path).c_str())};
    }
    return std::make_unique<Helper>(pid, ends[0]);
  }

  // The whole exchange, the photo written and the answer read, ends by
  // `deadline`: a helper that stops reading holds the photo up no longer
  // than one that stops answering.
  Result<std::vector<FoundCode>> find(const GreyImage &image, Clock::time_point deadline) {
    const std::string request = encodeGreyImage(image);
    if (!send(request, deadline)) return Error{"The sticker reader did not take the photo"};
    std::string header;
    if (!receive(header, 4, deadline)) return Error{"The sticker reader gave no answer"};
    std::size_t length = 0;
    for (int i = 3; i >= 0; --i)
      length = (length << 8) | static_cast<unsigned char>(header[static_cast<std::size_t>(i)]);
    if (length > (std::size_t{1} << 20)) return Error{"The sticker reader's answer is too long"};
    std::string body;
    if (!receive(body, length, deadline)) return Error{"The sticker reader gave no answer"};
    auto codes = decodeFoundCodes(body);
    if (!codes) return Error{"The sticker reader's answer is malformed"};
    return std::move(*codes);
  }

  // Ends the exchange under way on another thread at once: its waits wake
  // and its reads and writes fail. Our end stays open until the destructor,
  // so no other file takes its number meanwhile.
  void interrupt() { ::shutdown(socket_, SHUT_RDWR); }

private:
  // Waits until the socket is ready for `events`; false at the deadline.
  bool ready(short events, Clock::time_point deadline) {
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd socket{socket_, events, 0};
      const int polled = ::poll(&socket, 1, static_cast<int>(left.count()));
      if (polled < 0 && errno == EINTR) continue;
      return polled > 0;
    }
  }

  bool send(std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
      if (!ready(POLLOUT, deadline)) return false;
      // MSG_NOSIGNAL: a helper that died is an error here, not SIGPIPE.
      const ssize_t sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  bool receive(std::string &out, std::size_t length, Clock::time_point deadline) {
    out.resize(length);
    std::size_t have = 0;
    while (have < length) {
      if (!ready(POLLIN, deadline)) return false;
      const ssize_t got = ::recv(socket_, out.data() + have, length - have, MSG_DONTWAIT);
      if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (got <= 0) return false;
      have += static_cast<std::size_t>(got);
    }
    return true;
  }

  pid_t pid_;
  int socket_;
};

CodeReaderProcesses::CodeReaderProcesses(std::filesystem::path executable,
                                         std::chrono::milliseconds limit)
    : executable_(std::move(executable)), limit_(limit) {}

// Defined here because destroying the idle helpers needs the complete Helper class.
CodeReaderProcesses::~CodeReaderProcesses() = default;

Result<std::unique_ptr<CodeReaderProcesses::Helper>> CodeReaderProcesses::take() {
  {
    MutexLock lock(mutex_);
    if (stopped_) return Error{std::string(kStoppedMessage)};
    if (!idle_.empty()) {
      auto helper = std::move(idle_.back());
      idle_.pop_back();
      return helper;
    }
  }
  return Helper::start(executable_);
}

Result<std::vector<FoundCode>> CodeReaderProcesses::find(const GreyImage &image) {
  const auto deadline = Clock::now() + limit_;
  auto helper = take();
  if (!helper) return helper.error();
  Helper *const busy = helper.value().get();
  {
    MutexLock lock(mutex_);
    if (stopped_) return Error{std::string(kStoppedMessage)};
    busy_.push_back(busy);
  }
  auto codes = busy->find(image, deadline);
  MutexLock lock(mutex_);
  std::erase(busy_, busy);
  // A helper that failed is ended with its state unknown; the next photo
  // gets a fresh one. The helper, if not kept, ends once the lock is let go.
  if (codes && !stopped_) idle_.push_back(std::move(helper).value());
  return codes;
}

void CodeReaderProcesses::stop() {
  std::vector<std::unique_ptr<Helper>> idle;
  MutexLock lock(mutex_);
  stopped_ = true;
  idle.swap(idle_);
  for (Helper *helper : busy_)
    helper->interrupt();
}

} // namespace gavelry

namespace gavelry {

// The returned function shares ownership of the helpers and keeps them alive. It drops the error's
// text: nullopt means the reading failed, an empty list that no code was found.
std::function<std::optional<std::vector<FoundCode>>(const GreyImage &)>
processCodeFinder(std::shared_ptr<CodeReaderProcesses> processes) {
  return [processes = std::move(processes)](
             const GreyImage &image) -> std::optional<std::vector<FoundCode>> {
    auto codes = processes->find(image);
    if (!codes) return std::nullopt;
    return std::move(codes).value();
  };
}

} // namespace gavelry
