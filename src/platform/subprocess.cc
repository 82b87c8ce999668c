#include "platform/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "platform/path.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor and closes it on every way out.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&a_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&a_); }
  posix_spawn_file_actions_t* get() { return &a_; }

 private:
  posix_spawn_file_actions_t a_;
};

class SpawnAttr {
 public:
  SpawnAttr() { posix_spawnattr_init(&a_); }
  ~SpawnAttr() { posix_spawnattr_destroy(&a_); }
  posix_spawnattr_t* get() { return &a_; }

 private:
  posix_spawnattr_t a_;
};

// The child's standard descriptors are 0 to 2; a pipe end that landed there
// (because the server had one of them closed) would be clobbered by the
// redirections, so move it above.
int aboveStdio(int fd) {
  if (fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

std::string absoluteProgram(const std::string& program) {
  if (program.empty() || program.front() == '/') return program;
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) == nullptr) return program;
  return JoinPath(buf, program);
}

// The child's whole environment: a search path of the system's directories,
// the server's home directory and a UTF-8 locale. Nothing else of the
// server's environment reaches an author's program, whatever veskd was
// started with; the fixed values also keep packing reproducible.
std::vector<std::string> childEnvironment() {
  const char* home = getenv("HOME");
  return {
      "PATH=/usr/local/bin:/usr/bin:/bin",
      std::string("HOME=") + (home != nullptr && home[0] == '/' ? home : "/"),
      "LANG=C.UTF-8",
  };
}

// A duration in seconds, with no more decimals than it needs: "2", "0.25".
std::string seconds(Duration d) {
  std::string text = fmt::format("{:.3f}", std::chrono::duration<double>(d).count());
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

// An exit status in the usual words.
Error describeWait(int status) {
  if (WIFEXITED(status)) return Error(fmt::format("exit status {}", WEXITSTATUS(status)));
  if (WIFSIGNALED(status)) {
    const char* desc = sigdescr_np(WTERMSIG(status));
    std::string text = desc != nullptr ? desc : fmt::format("signal {}", WTERMSIG(status));
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = char(text[0] - 'A' + 'a');
    return Error("signal: " + text);
  }
  return Error(fmt::format("wait status {}", status));
}

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Whether the child has ended, without reaping it: the process group keeps
// its number while the child is an unreaped zombie, so killing the group
// afterwards cannot hit an unrelated process.
bool childEnded(pid_t pid) {
  siginfo_t info{};
  while (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
    if (errno != EINTR) return true;
  }
  return info.si_pid == pid;
}

// A started child: its process, the read ends of its standard output and
// standard error and, where the kernel has them, a descriptor that becomes
// readable when it ends.
struct Child {
  pid_t pid = -1;
  Fd output;
  Fd errors;
  Fd pidfd;
};

// How much of a child's standard error is kept: its end, where the reason
// for a failure usually stands.
constexpr size_t kKeptErrors = 4096;

// A pipe whose both ends lie above the standard descriptors.
Result<std::pair<Fd, Fd>> newPipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) < 0) return Fail(Error::FromErrno("pipe", errno));
  Fd readEnd(aboveStdio(fds[0]));
  Fd writeEnd(aboveStdio(fds[1]));
  if (readEnd.get() < 0 || writeEnd.get() < 0) return Fail(Error::FromErrno("pipe", errno));
  return std::make_pair(std::move(readEnd), std::move(writeEnd));
}

// Why a program that exists could not be started for want of a file: the
// interpreter its "#!" line names is missing, most often because the script
// was saved with CRLF line ends and the name ends in a carriage return.
std::string missingInterpreter(const std::string& program) {
  Fd fd(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return "";
  char buf[256];
  const ssize_t n = ::read(fd.get(), buf, sizeof buf);
  if (n < 2 || buf[0] != '#' || buf[1] != '!') return "";
  std::string_view line(buf + 2, size_t(n) - 2);
  line = line.substr(0, line.find('\n'));
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  std::string_view interpreter = line.substr(0, line.find_first_of(" \t"));
  if (interpreter.ends_with('\r')) {
    interpreter.remove_suffix(1);
    return fmt::format(": its interpreter {:?} is missing because the script has CRLF line "
                       "ends (save it with LF line ends)",
                       std::string(interpreter) + "\r");
  }
  return fmt::format(": its interpreter {:?} is missing", std::string(interpreter));
}

// Starts argv[0] with its output on a pipe, in a process group of its own.
Result<Child> spawn(const std::vector<std::string>& argv, const RunOptions& options) {
  if (argv.empty()) return Fail("start: no program given");
  const std::string program = options.dir.empty() ? argv[0] : absoluteProgram(argv[0]);

  auto out = newPipe();
  if (!out) return Fail(out.error());
  auto err = newPipe();
  if (!err) return Fail(err.error());

  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), out->second.get(), 1);
  posix_spawn_file_actions_adddup2(actions.get(), err->second.get(), 2);
  // Whatever the server holds open without close-on-exec (a descriptor it
  // was started with, a socket accepted by another thread a moment ago) stays
  // with the server.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  if (!options.dir.empty()) {
    posix_spawn_file_actions_addchdir_np(actions.get(), options.dir.c_str());
  }

  // A process group of its own, every signal at its default disposition (the
  // server may ignore SIGPIPE) and none blocked.
  SpawnAttr attr;
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setflags(attr.get(),
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(attr.get(), 0);
  posix_spawnattr_setsigdefault(attr.get(), &all);
  posix_spawnattr_setsigmask(attr.get(), &none);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  args.push_back(const_cast<char*>(program.c_str()));
  for (size_t i = 1; i < argv.size(); ++i) args.push_back(const_cast<char*>(argv[i].c_str()));
  args.push_back(nullptr);
  const std::vector<std::string> env = childEnvironment();
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  int failed =
      posix_spawn(&pid, program.c_str(), actions.get(), attr.get(), args.data(), envp.data());
  out->second.reset();
  err->second.reset();
  if (failed != 0) {
    Error why = Error::FromErrno("start", argv[0], failed);
    if (failed == ENOENT && ::access(program.c_str(), F_OK) == 0) {
      return Fail(Error(why.Text() + missingInterpreter(program), why.kind()));
    }
    return Fail(why);
  }
  return Child{pid, std::move(out->first), std::move(err->first), Fd(openPidfd(pid))};
}

// Appends one read of the child's standard error to `kept`, keeping the
// last kKeptErrors bytes. The bytes read, 0 at the end of the pipe, -1 with
// errno set when nothing could be read.
ssize_t readErrors(Child& child, std::string& kept) {
  char buf[4096];
  const ssize_t got = ::read(child.errors.get(), buf, sizeof buf);
  if (got <= 0) return got;
  kept.append(buf, size_t(got));
  if (kept.size() > kKeptErrors) kept.erase(0, kept.size() - kKeptErrors);
  return got;
}

// The last lines of a child's standard error, as one quoted line; empty
// when it wrote nothing there.
std::string errorTail(std::string_view kept) {
  constexpr size_t kLines = 5;
  while (!kept.empty() && (kept.back() == '\n' || kept.back() == '\r')) kept.remove_suffix(1);
  if (kept.empty()) return "";
  // Back over kLines line feeds at most, to the one before the first line kept.
  size_t start = kept.size();
  for (size_t lines = 0; lines < kLines && start > 0; ++lines) {
    const size_t nl = kept.rfind('\n', start - 1);
    start = nl == std::string_view::npos ? 0 : nl;
  }
  if (kept[start] == '\n') ++start;
  return fmt::format("; its standard error ends: {:?}", std::string(kept.substr(start)));
}

// How reading the child's output came to an end. Unless `stopped()`, the
// child closed its output and ended.
struct ReadOutcome {
  bool ended = false;  // the child has ended (it is not reaped yet)
  bool timedOut = false;
  bool tooLarge = false;
  std::optional<Error> readError;
  std::string errors;  // the end of its standard error
  bool stopped() const { return timedOut || tooLarge || readError.has_value(); }
};

// Appends the child's output to `out` until the child has closed it and
// ended, the timeout has passed, or the output would grow past maxOutput.
ReadOutcome readOutput(Child& child, const RunOptions& options, std::string& out) {
  const auto deadline = Clock::now() + options.timeout;
  bool pipeOpen = true;
  bool errorsOpen = true;
  ReadOutcome r;
  std::string buf(64 * 1024, '\0');

  // Standard error is read while the run lasts; its end does not end the run.
  while (pipeOpen || !r.ended) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      r.timedOut = true;
      break;
    }
    pollfd pfds[3];
    nfds_t n = 0;
    int pipeSlot = -1, pidSlot = -1, errorSlot = -1;
    if (pipeOpen) {
      pipeSlot = int(n);
      pfds[n++] = {child.output.get(), POLLIN, 0};
    }
    if (errorsOpen) {
      errorSlot = int(n);
      pfds[n++] = {child.errors.get(), POLLIN, 0};
    }
    long wait = left.count() + 1;
    if (!r.ended) {
      if (child.pidfd.get() >= 0) {
        pidSlot = int(n);
        pfds[n++] = {child.pidfd.get(), POLLIN, 0};
      } else if (wait > 10) {
        // Without a process descriptor the child's end is noticed by polling.
        wait = 10;
      }
    }
    int ready = poll(pfds, n, int(std::min<long>(wait, INT_MAX)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      r.readError = Error::FromErrno("poll", errno);
      break;
    }
    if (errorSlot >= 0 && pfds[errorSlot].revents != 0) {
      const ssize_t got = readErrors(child, r.errors);
      errorsOpen = got > 0 || (got < 0 && (errno == EINTR || errno == EAGAIN));
    }
    if (pipeSlot >= 0 && pfds[pipeSlot].revents != 0) {
      ssize_t got = ::read(child.output.get(), buf.data(), buf.size());
      if (got > 0) {
        size_t room = options.maxOutput - out.size();
        if (size_t(got) > room) {
          out.append(buf.data(), room);
          r.tooLarge = true;
          break;
        }
        out.append(buf.data(), size_t(got));
      } else if (got == 0) {
        pipeOpen = false;
      } else if (errno != EINTR && errno != EAGAIN) {
        r.readError = Error::FromErrno("read output", errno);
        break;
      }
    }
    if (!r.ended && (pidSlot >= 0 ? pfds[pidSlot].revents != 0 : childEnded(child.pid))) {
      r.ended = true;
    }
  }
  // What the child wrote last may still wait in the pipe; a process that
  // keeps the pipe open is not waited for.
  if (errorsOpen && fcntl(child.errors.get(), F_SETFL, O_NONBLOCK) == 0) {
    for (ssize_t got = 1; got > 0 || (got < 0 && errno == EINTR);) got = readErrors(child, r.errors);
  }
  return r;
}

// Kills the child's process group first when `killFirst` is set, closes its
// descriptors and waits for it; the wait status.
Result<int> reap(Child& child, bool killFirst) {
  if (killFirst) {
    // The child may have left its group on its own; kill it by name as well.
    kill(-child.pid, SIGKILL);
    kill(child.pid, SIGKILL);
  }
  child.output.reset();
  child.errors.reset();
  child.pidfd.reset();
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail(Error::FromErrno("wait", errno));
  }
  return status;
}

// The run's outcome in the words the caller is given.
Status verdict(const ReadOutcome& r, int status, const RunOptions& options) {
  if (r.tooLarge) return Fail(fmt::format("output larger than {} bytes", options.maxOutput));
  if (r.readError) return Fail(*r.readError);
  if (r.timedOut && r.ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    // The program finished, but something it started kept the output open.
    return Fail("output still open at the deadline");
  }
  if (r.timedOut) {
    // Killed by us: the time limit is what the author needs to hear, not the signal.
    return Fail(fmt::format("stopped after {} s, its time limit", seconds(options.timeout)));
  }
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) return Fail(describeWait(status));
  return {};
}

}  // namespace

Partial<std::string> Run(const std::vector<std::string>& argv, const RunOptions& options) {
  Partial<std::string> result;
  auto child = spawn(argv, options);
  if (!child) {
    result.status = Fail(child.error());
    return result;
  }
  const ReadOutcome read = readOutput(*child, options, result.value);
  auto status = reap(*child, read.stopped());
  result.status = status ? verdict(read, *status, options) : Fail(status.error());
  if (!result.status) {
    if (std::string tail = errorTail(read.errors); !tail.empty()) {
      result.status = Fail(Error(result.status.error().Text() + tail, result.status.error().kind()));
    }
  }
  return result;
}

}  // namespace platform
