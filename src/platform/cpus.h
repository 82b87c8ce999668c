// How many CPUs this process may keep busy at once: the CPUs its affinity
// mask allows (taskset, a unit's AllowedCPUs= or CPUAffinity=) and the CPU
// time its cgroup v2 group, and every group above it, may take per period
// (cpu.max, which a unit's CPUQuota= or a container's CPU limit sets). Thread
// counts are sized from the smaller, so that busy threads never outnumber
// the CPUs they are given and wait for one another.
//
// The functions only read files and ask the kernel; all are thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct CpuBudget {
  int affinity = 1;           // CPUs in the affinity mask
  std::optional<int> quota;   // whole CPUs of the cgroup quota, rounded up; none: no quota
  int Cpus() const { return quota && *quota < affinity ? *quota : affinity; }
};

// The budget of the calling process. `proc` stands for /proc/self: its
// "mountinfo" tells where the cgroup v2 hierarchy is mounted and its
// "cgroup" which group the process is in; a test passes a directory of its
// own with both files, naming a hierarchy it made.
CpuBudget ReadCpuBudget(const std::string& proc = "/proc/self");

// The number of CPUs in the calling thread's affinity mask; at least 1.
int AffinityCpus();

// The quota, in whole CPUs rounded up, of the group `group` ("/a/b", as
// /proc/self/cgroup names it) of the hierarchy mounted at `root`: the
// smallest that cpu.max sets on the group or on any group above it. None
// where no group on the way sets one, or none can be read.
std::optional<int> CgroupCpuQuota(const std::string& root, std::string_view group);

}  // namespace platform
