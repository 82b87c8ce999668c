/*
 * Checks the CPU budget functions against cgroup trees and /proc/self files laid out in temporary
 * directories, so the expected quotas do not depend on the machine's own groups. The quota tests
 * write cpu.max files, then compare what the walk up the groups finds, first called directly and
 * then reached through mountinfo and cgroup. Affinity cannot be faked that way, so it is compared
 * with the mask the kernel reports, and once with a mask narrowed on a separate thread.
 */
#include "platform/cpus.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "platform/testing.h"

namespace platform {
namespace {

using platform::testing::TempDir;

// The parent directories come first because ofstream creates none; the temporary stream closes at
// the end of its statement, so the text is in the file before the code under test reads it.
void writeFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

TEST(CgroupCpuQuotaTest, SmallestQuotaOnTheWayUpRoundedUp) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> cpuMax;  // group -> cpu.max
    std::optional<int> want;
  };
  // 150000 / 100000 is 1 with a remainder, hence 2. In the malformed case "lots" has no space, -1
  // is not positive, and a period of 0 is refused before it could divide.
  const Case cases[] = {
      {"none anywhere", {}, std::nullopt},
      {"own group", {{"/a/b", "200000 100000\n"}}, 2},
      {"fraction rounds up", {{"/a/b", "150000 100000\n"}}, 2},
      {"less than one CPU is one", {{"/a/b", "5000 100000\n"}}, 1},
      {"other period", {{"/a/b", "300000 50000\n"}}, 6},
      {"no limit here, one above", {{"/a/b", "max 100000\n"}, {"/a", "300000 100000\n"}}, 3},
      {"the parent's is smaller", {{"/a/b", "400000 100000\n"}, {"/a", "200000 100000\n"}}, 2},
      {"the group's is smaller", {{"/a/b", "100000 100000\n"}, {"/a", "800000 100000\n"}}, 1},
      {"at the top", {{"/", "300000 100000\n"}}, 3},
      {"malformed is no limit",
       {{"/a/b", "lots\n"}, {"/a", "-1 100000\n"}, {"/", "100000 0\n"}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    const std::string root = tmp.Path() + "/cg";
    std::filesystem::create_directories(root + "/a/b");
    for (const auto& [group, text] : c.cpuMax) {
      writeFile(root + (group == "/" ? "" : group) + "/cpu.max", text);
    }
    EXPECT_EQ(CgroupCpuQuota(root, "/a/b"), c.want) << c.name;
    EXPECT_EQ(CgroupCpuQuota(root, "/a/b/"), c.want) << c.name << ", trailing slash";
  }
}

// A fake /proc/self: the hierarchy's mount and the process's group lead to
// the cpu.max files a test lays out.
TEST(ReadCpuBudgetTest, FindsTheGroupThroughMountinfoAndCgroup) {
  struct Case {
    const char* name;
    std::string mountRoot;  // the mounted group, as mountinfo's fourth field
    std::string group;      // as /proc/self/cgroup's v2 line names it
    std::string cpuMaxAt;   // below the mount point
    std::optional<int> want;
  };
  // The mount's root is cut off the group's name: /docker/c1/inner under /docker/c1 leaves /inner,
  // while /docker/c1 itself leaves nothing, which means the mount point. /elsewhere is not on the
  // way up from /user.slice, so its quota must not count.
  const Case cases[] = {
      {"a service", "/", "/system.slice/veskd.service", "/system.slice", 2},
      {"a container's own subtree", "/docker/c1", "/docker/c1/inner", "/inner", 2},
      {"a container's top", "/docker/c1", "/docker/c1", "", 2},
      {"no quota set", "/", "/user.slice", "/elsewhere", std::nullopt},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    // A mount point with a space in it, escaped as mountinfo does.
    const std::string mountPoint = tmp.Path() + "/sys fs/cgroup";
    std::string escaped = mountPoint;
    // Fields are split at spaces, so a bare one would cut the mount point short; octal 040 is 32,
    // the space.
    escaped.replace(escaped.find(' '), 1, "\\040");
    // The first two mounts must be passed over by their type after the dash, whose position shifts
    // with the number of optional fields.
    writeFile(tmp.Path() + "/proc/mountinfo",
              "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
              "30 22 0:26 / /sys/fs/cgroup/cpu rw shared:9 - cgroup cgroup rw,cpu\n"
              "31 22 0:27 " + c.mountRoot + " " + escaped +
                  " rw,nosuid shared:10 master:3 - cgroup2 cgroup2 rw,nsdelegate\n");
    writeFile(tmp.Path() + "/proc/cgroup",
              "4:memory:/somewhere\n1:cpu:/\n0::" + c.group + "\n");
    writeFile(mountPoint + c.cpuMaxAt + "/cpu.max", "200000 100000\n");

    CpuBudget budget = ReadCpuBudget(tmp.Path() + "/proc");
    EXPECT_EQ(budget.quota, c.want) << c.name;
    EXPECT_EQ(budget.affinity, AffinityCpus()) << c.name;
    // On a machine with one CPU the mask is below the quota of 2 and wins.
    EXPECT_EQ(budget.Cpus(), c.want ? std::min(*c.want, AffinityCpus()) : AffinityCpus())
        << c.name;
  }
}

TEST(ReadCpuBudgetTest, WithoutACgroup2HierarchyOnlyTheMaskCounts) {
  TempDir tmp;
  writeFile(tmp.Path() + "/proc/mountinfo",
            "30 22 0:26 / /sys/fs/cgroup/cpu rw shared:9 - cgroup cgroup rw,cpu\n");
  writeFile(tmp.Path() + "/proc/cgroup", "1:cpu:/\n0::/\n");
  EXPECT_EQ(ReadCpuBudget(tmp.Path() + "/proc").quota, std::nullopt);
  EXPECT_EQ(ReadCpuBudget(tmp.Path() + "/missing").quota, std::nullopt);
  EXPECT_GE(ReadCpuBudget(tmp.Path() + "/missing").Cpus(), 1);
}

TEST(AffinityCpusTest, CountsTheMaskNotTheMachine) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  // CPU 0 may lie outside the mask, and pinning to a CPU that is not allowed can fail.
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  int seen = 0;
  // A thread of its own, so the test's other threads keep their mask.
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    // Pid 0 means the calling thread; if pinning fails, seen stays 0 and the test fails.
    if (sched_setaffinity(0, sizeof one, &one) == 0) seen = AffinityCpus();
  }).join();
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(AffinityCpus(), CPU_COUNT(&all));
}

}  // namespace
}  // namespace platform
