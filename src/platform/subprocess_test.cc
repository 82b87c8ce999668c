/*
 * Runs real shell scripts and system programs through platform::Run and checks the status text,
 * the captured output and what is left behind. The fixture writes the scripts to a temporary
 * directory, counts the open descriptors before a test and compares the count afterwards, when no
 * child may be left either. A test must therefore close what it opens and join its threads before
 * it ends. The tests for limits pair a short timeout with a long sleep, or a small output bound
 * with a long timeout, so that the limit under test is the one that trips.
 */
#include "platform/subprocess.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing.h"

namespace platform {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// The descriptor that the listing itself opens is counted too. It is there in each call, so it
// cancels out when two counts are compared.
int openDescriptors() {
  int count = 0;
  for (const auto& e : stdfs::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++count;
  }
  return count;
}

// Whether process `pid` is gone or only a zombie waiting for its new parent.
bool processGone(pid_t pid) {
  // The line reads like "123 (name) Z 1 ...". The name may itself contain ")" or spaces, so the
  // state letter is found two characters after the last ")".
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  // No stat file means that the process has been reaped and its entry removed.
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// The default bound is read from a fresh RunOptions, so it follows the default in the header.
RunOptions limits(Duration timeout, size_t maxOutput = RunOptions().maxOutput) {
  RunOptions o;
  o.timeout = timeout;
  o.maxOutput = maxOutput;
  return o;
}

class SubprocessTest : public ::testing::Test {
 protected:
  // The members are built before SetUp runs, so whatever tmp_ may hold open is already part of
  // this count.
  void SetUp() override { fdsBefore_ = openDescriptors(); }
  void TearDown() override {
    // Every run reaps its child and closes what it opened.
    EXPECT_EQ(openDescriptors(), fdsBefore_);
    int status;
    // -1 means that this process has no children at all. A child still running would give 0, and
    // an unreaped one its process ID.
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  }

  // Puts the "#!" line in front of body and returns the full path. A mode without execute bits
  // gives a file that exists but cannot be started.
  std::string script(const std::string& name, const std::string& body, mode_t mode = 0755) {
    tmp_.Write(name, "#!/bin/sh\n" + body, mode);
    return tmp_ / name;
  }

  platform::testing::TempDir tmp_;
  // Initialized from tmp_, so it must stay declared after it.
  const stdfs::path dir_{tmp_.Path()};
  int fdsBefore_ = 0;
};

TEST_F(SubprocessTest, CapturesStdoutWithArgumentsPassedVerbatim) {
  // The noise on standard error must not show up in the value. With standard input on /dev/null,
  // read meets the end of the file and fails, so the echo after && is skipped; exit 0 then keeps
  // that failure from becoming the script's status.
  std::string prog = script("args", R"(for a in "$@"; do printf '[%s]\n' "$a"; done
echo noise >&2
read line && echo "stdin gave $line"
exit 0
)");
  Partial<std::string> r = platform::Run({prog, "two words", "$(echo no)", "", "*", "-file"});
  ASSERT_TRUE(r.status) << r.status.error().Text();
  EXPECT_EQ(r.value, "[two words]\n[$(echo no)]\n[]\n[*]\n[-file]\n");
}

TEST_F(SubprocessTest, ChildSeesNullStdinTwoPipesAndNoneOfOurDescriptors) {
  // Also a descriptor left open across exec (as a socket accepted by another
  // thread may be for a moment) stays with the caller.
  const int inheritable = fcntl(0, F_DUPFD, 3);
  ASSERT_GE(inheritable, 3);
  // F_DUPFD leaves close-on-exec off. Were it set, exec would close the descriptor by itself and
  // the test would prove nothing about Run.
  ASSERT_FALSE(fcntl(inheritable, F_GETFD) & FD_CLOEXEC);
  Partial<std::string> r = platform::Run({"/bin/ls", "-l", "/proc/self/fd/"});
  ::close(inheritable);
  ASSERT_TRUE(r.status) << r.status.error().Text();
  std::map<int, std::string> seen;
  std::istringstream lines(r.value);
  for (std::string line; std::getline(lines, line);) {
    auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    // In "... 0 -> /dev/null" the search starts at the last digit before the arrow and goes back
    // to the space in front of the number. The target begins four characters after the arrow's
    // leading space.
    auto numStart = line.rfind(' ', arrow - 1) + 1;
    seen[std::stoi(line.substr(numStart, arrow - numStart))] = line.substr(arrow + 4);
  }
  EXPECT_EQ(seen[0], "/dev/null");
  EXPECT_TRUE(seen[1].starts_with("pipe:")) << seen[1];
  EXPECT_TRUE(seen[2].starts_with("pipe:")) << seen[2];
  EXPECT_NE(seen[1], seen[2]);
  for (const auto& [fd, target] : seen) {
    if (fd <= 2 || target.starts_with("/proc/")) continue;  // ls's own listing
    ADD_FAILURE() << "leaked descriptor " << fd << " -> " << target;
  }
}

TEST_F(SubprocessTest, WorkingDirectoryAndFixedEnvironment) {
  std::string prog = script("where", "pwd\n");
  stdfs::create_directory(dir_ / "sub");
  Partial<std::string> inDir = platform::Run({prog}, {.dir = (dir_ / "sub").string()});
  ASSERT_TRUE(inDir.status) << inDir.status.error().Text();
  EXPECT_EQ(inDir.value, (dir_ / "sub").string() + "\n");
  Partial<std::string> here = platform::Run({prog});
  ASSERT_TRUE(here.status) << here.status.error().Text();
  // An empty dir adds no change of directory, so the child stays where the caller is.
  EXPECT_EQ(here.value, stdfs::current_path().string() + "\n");

  // Nothing of the caller's environment but HOME reaches the child.
  setenv("SUBPROCESS_TEST_VALUE", "secret", 1);
  Partial<std::string> env = platform::Run({"/usr/bin/env"});
  unsetenv("SUBPROCESS_TEST_VALUE");
  ASSERT_TRUE(env.status) << env.status.error().Text();
  const char* home = getenv("HOME");
  // env prints the variables in the order they were handed over, so this also fixes their order. A
  // HOME that is unset or not absolute is replaced by "/".
  EXPECT_EQ(env.value, std::string("PATH=/usr/local/bin:/usr/bin:/bin\nHOME=") +
                           (home != nullptr && home[0] == '/' ? home : "/") +
                           "\nLANG=C.UTF-8\n");
}

TEST_F(SubprocessTest, RelativeProgramIsTakenFromCallersDirectory) {
  script("where", "pwd\n");
  stdfs::create_directory(dir_ / "sub");
  stdfs::path old = stdfs::current_path();
  // The working directory belongs to the whole process. It is put back before the first ASSERT,
  // since a failing ASSERT returns from the test at once and would leave it changed.
  stdfs::current_path(dir_);
  // The program is made absolute before the child changes to "sub", so "where" means the script in
  // dir_, not one in dir_/sub.
  Partial<std::string> r = platform::Run({"where"}, {.dir = "sub"});
  // The path is cleaned lexically: "./sub/../where" joined to dir_ becomes dir_/where.
  Partial<std::string> nested = platform::Run({"./sub/../where"}, {.dir = (dir_ / "sub").string()});
  stdfs::current_path(old);
  ASSERT_TRUE(r.status) << r.status.error().Text();
  EXPECT_EQ(r.value, (dir_ / "sub").string() + "\n");
  ASSERT_TRUE(nested.status) << nested.status.error().Text();
  EXPECT_EQ(nested.value, (dir_ / "sub").string() + "\n");
}

TEST_F(SubprocessTest, FailuresNameTheirCause) {
  stdfs::create_directory(dir_ / "adir");
  struct Case {
    std::string name;
    std::vector<std::string> argv;
    std::string error;
    std::string output;
  };
  // A program that started and then failed keeps its output, while one that never started has
  // none. The shell script that sends itself TERM dies of the signal, which is reported by its
  // description with a small first letter.
  std::vector<Case> cases = {
      {"exit", {script("exit3", "echo partial\nexit 3\n")}, "exit status 3", "partial\n"},
      {"signal", {script("term", "echo before\nkill -TERM $$\n")}, "signal: terminated",
       "before\n"},
      {"missing", {(dir_ / "nothere").string()},
       "start " + (dir_ / "nothere").string() + ": no such file or directory", ""},
      {"not executable", {script("plain", "echo hi\n", 0644)},
       "start " + (dir_ / "plain").string() + ": permission denied", ""},
      {"directory", {(dir_ / "adir").string()},
       "start " + (dir_ / "adir").string() + ": permission denied", ""},
  };
  for (const auto& c : cases) {
    Partial<std::string> r = platform::Run(c.argv);
    ASSERT_FALSE(r.status) << c.name;
    EXPECT_EQ(r.status.error().Text(), c.error) << c.name;
    EXPECT_EQ(r.value, c.output) << c.name;
  }
}

// A failure carries the last lines of what the program wrote to its standard
// error (of the last 4 KiB kept), quoted on one line; a run that succeeds
// says nothing of it.
TEST_F(SubprocessTest, FailuresShowTheEndOfStandardError) {
  const std::string lines = "i=1; while [ $i -le 10 ]; do echo \"line $i\" >&2; i=$((i+1)); done\n";
  struct Case {
    std::string name;
    std::string body;
    std::string error;
  };
  // In the case with much output, the x's are followed by a line feed and "last" with its own line
  // feed, 1 + 5 = 6 bytes. Of the 4096 bytes kept, 4090 are therefore x's. Line ends at the very
  // end are stripped before quoting, which is why no case expects a closing \n or \r.
  const std::vector<Case> cases = {
      {"last five lines", lines + "exit 1\n",
       "exit status 1; its standard error ends: \"line 6\\nline 7\\nline 8\\nline 9\\nline 10\""},
      {"one line without its end", "printf 'no such key' >&2; exit 2\n",
       "exit status 2; its standard error ends: \"no such key\""},
      {"only the end of much", "head -c 100000 /dev/zero | tr '\\0' x >&2; echo >&2; echo last >&2; exit 1\n",
       "exit status 1; its standard error ends: \"" + std::string(4096 - 6, 'x') + "\\nlast\""},
      {"control characters", "printf 'red \\033[31m\\tTAB\\r\\n' >&2; exit 1\n",
       "exit status 1; its standard error ends: \"red \\x1b[31m\\tTAB\""},
      {"killed at the deadline", "echo waiting >&2; sleep 60\n",
       "stopped after 0.3 s, its time limit; its standard error ends: \"waiting\""},
      {"nothing written", "exit 3\n", "exit status 3"},
  };
  for (const auto& c : cases) {
    // The limit of 300 ms applies to all the cases, but only the one that sleeps is meant to reach
    // it.
    Partial<std::string> r = platform::Run({script("s", c.body)}, limits(300ms));
    ASSERT_FALSE(r.status) << c.name;
    EXPECT_EQ(r.status.error().Text(), c.error) << c.name;
  }
  Partial<std::string> ok = platform::Run({script("ok", lines)});
  EXPECT_TRUE(ok.status) << ok.status.error().Text();
}

// A script whose "#!" names no program cannot start; the reason says which
// interpreter is missing, and why when it ends in a carriage return.
TEST_F(SubprocessTest, MissingInterpreterIsNamed) {
  // The kernel takes everything up to the line feed, so the interpreter it looks for is "/bin/sh"
  // with a carriage return at the end.
  tmp_.Write("crlf", "#!/bin/sh\r\necho hi\r\n", 0755);
  // The blank after "#!" is skipped and the name ends at the next blank, so neither it nor "-x"
  // appears in the message.
  tmp_.Write("absent", "#! /no/such/interpreter -x\necho hi\n", 0755);
  Partial<std::string> crlf = platform::Run({tmp_ / "crlf"});
  ASSERT_FALSE(crlf.status);
  EXPECT_EQ(crlf.status.error().Text(),
            "start " + tmp_ / "crlf" +
                ": no such file or directory: its interpreter \"/bin/sh\\r\" is missing because "
                "the script has CRLF line ends (save it with LF line ends)");
  Partial<std::string> absent = platform::Run({tmp_ / "absent"});
  ASSERT_FALSE(absent.status);
  EXPECT_EQ(absent.status.error().Text(),
            "start " + tmp_ / "absent" +
                ": no such file or directory: its interpreter \"/no/such/interpreter\" is missing");
}

TEST_F(SubprocessTest, MissingWorkingDirectoryFailsToStart) {
  std::string prog = script("ok", "echo ok\n");
  // The change of directory is one of the spawn's file actions, so a missing directory makes the
  // start itself fail and the script never runs.
  Partial<std::string> r = platform::Run({prog}, {.dir = (dir_ / "gone").string()});
  ASSERT_FALSE(r.status);
  EXPECT_NE(r.status.error().Text().find("no such file or directory"), std::string::npos);
}

TEST_F(SubprocessTest, HangingProgramIsKilledAtTheDeadline) {
  std::string prog = script("hang", "echo started\nsleep 60\n");
  auto start = std::chrono::steady_clock::now();
  Partial<std::string> r = platform::Run({prog}, limits(300ms));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.status);
  // The limit is formatted as "0.300" and loses its trailing zeros.
  EXPECT_EQ(r.status.error().Text(), "stopped after 0.3 s, its time limit");
  EXPECT_EQ(r.value, "started\n");
  EXPECT_LT(took, 30s);  // far below the sleep: the run did not wait for it
}

TEST_F(SubprocessTest, GrandchildHoldingThePipeIsKilledWithTheGroup) {
  // The script exits at once, but the background sleep keeps stdout open.
  std::string prog = script("detach", "sleep 60 &\necho $! > \"$1\"\necho parent done\n");
  auto start = std::chrono::steady_clock::now();
  Partial<std::string> r = platform::Run({prog, (dir_ / "pid").string()}, limits(300ms));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.status);
  // The script itself ended with status 0 and only the pipe was still open. That combination gets
  // this text instead of the one about the time limit.
  EXPECT_EQ(r.status.error().Text(), "output still open at the deadline");
  EXPECT_EQ(r.value, "parent done\n");
  EXPECT_LT(took, 30s);
  pid_t grandchild = 0;
  // The script wrote $!, the process ID of its background sleep, to the path given as its
  // argument.
  std::ifstream(dir_ / "pid") >> grandchild;
  ASSERT_GT(grandchild, 0);
  // Run waits only for its own child. The killed grandchild may take a moment to disappear, so
  // allow up to 200 waits of 10 ms, about 2 s.
  for (int i = 0; i < 200 && !processGone(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(processGone(grandchild));
}

TEST_F(SubprocessTest, EndlessOutputIsCutAtTheBound) {
  std::string prog = script("flood", "while :; do echo yyyyyyyyyyyyyyyyyyyyyyyyyyyyyy; done\n");
  // The timeout of 20 s is far longer than it takes to write 100000 bytes, so the output bound is
  // what stops the run.
  Partial<std::string> r = platform::Run({prog}, limits(20s, 100000));
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().Text(), "output larger than 100000 bytes");
  // The read that crosses the bound is stored only as far as there is room, so the value holds
  // exactly the bound.
  EXPECT_EQ(r.value.size(), 100000u);

  // Exactly the bound is still fine.
  std::string exact = script("exact", "head -c 100000 /dev/zero\n");
  // After 100000 bytes no room is left, but the next read returns 0 for the end of the pipe. Only
  // a read that brings more than the room counts as too large.
  Partial<std::string> ok = platform::Run({exact}, limits(2s, 100000));
  ASSERT_TRUE(ok.status) << ok.status.error().Text();
  EXPECT_EQ(ok.value.size(), 100000u);
}

TEST_F(SubprocessTest, OutputLargerThanThePipeBufferIsReadWhole) {
  // Far more than a pipe holds by default, so the writer blocks unless the output is read while it
  // runs. Waiting for the child's end first would hang until the deadline.
  std::string prog = script("big", "head -c 3000000 /dev/zero | tr '\\0' x\n");
  Partial<std::string> r = platform::Run({prog});
  ASSERT_TRUE(r.status) << r.status.error().Text();
  EXPECT_EQ(r.value, std::string(3000000, 'x'));
}

TEST_F(SubprocessTest, ConcurrentRunsKeepTheirOutputApart) {
  std::string prog = script("echo", "echo \"$1\"\n");
  std::vector<std::thread> threads;
  // Sized before the threads start and not resized afterwards. Each thread writes only its own
  // element, so no lock is needed.
  std::vector<std::string> outputs(16);
  for (size_t i = 0; i < outputs.size(); ++i) {
    // i is copied because the loop goes on changing it. The rest is captured by reference and
    // outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      for (int k = 0; k < 5; ++k) {
        Partial<std::string> r = platform::Run({prog, std::to_string(i)});
        if (!r.status || r.value != std::to_string(i) + "\n") {
          // Leaves the unexpected output for the check at the end. Even an empty value differs
          // from "ok", so a failed run without output is noticed too.
          outputs[i] = r.value;
          return;
        }
      }
      outputs[i] = "ok";
    });
  }
  // All 16 threads must be done before the results are read and before TearDown counts descriptors
  // and looks for children.
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(outputs[i], "ok") << i;
}

}  // namespace
}  // namespace platform
