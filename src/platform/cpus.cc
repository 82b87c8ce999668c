#include "platform/cpus.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <thread>
#include <vector>

namespace platform {
namespace {

// Files under /proc and /sys tell no size; they are read to their end. None
// when the file cannot be read.
std::optional<std::string> readSmallFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// mountinfo writes a space, tab, newline or backslash in a path as an octal
// escape ("\040").
std::string unescapeMountPath(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' &&
        s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += s[i];
  }
  return out;
}

// The pieces of `text` between the separators, empty ones left out.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find(sep, at);
    if (end == std::string_view::npos) end = text.size();
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

struct Cgroup2Mount {
  std::string root;        // the group of the hierarchy that is mounted there
  std::string mountPoint;
};

std::optional<Cgroup2Mount> findCgroup2Mount(std::string_view mountinfo) {
  for (std::string_view line : split(mountinfo, '\n')) {
    // id parent major:minor root mount-point options [optional...] - type source options
    auto f = split(line, ' ');
    auto dash = std::find(f.begin(), f.end(), "-");
    if (dash == f.end() || dash + 1 == f.end() || dash - f.begin() < 5) continue;
    if (dash[1] != "cgroup2") continue;
    return Cgroup2Mount{unescapeMountPath(f[3]), unescapeMountPath(f[4])};
  }
  return std::nullopt;
}

// The group from /proc/self/cgroup's cgroup v2 line ("0::/a/b").
std::optional<std::string> unifiedGroup(std::string_view cgroup) {
  for (std::string_view line : split(cgroup, '\n')) {
    if (line.starts_with("0::")) return std::string(line.substr(3));
  }
  return std::nullopt;
}

// cpu.max: "QUOTA PERIOD" in microseconds, or "max PERIOD" for none.
std::optional<int> parseCpuMax(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view quotaText = text.substr(0, space), periodText = text.substr(space + 1);
  int64_t quota = 0, period = 0;
  auto number = [](std::string_view s, int64_t& v) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size() && v > 0;
  };
  if (quotaText == "max" || !number(quotaText, quota) || !number(periodText, period)) {
    return std::nullopt;
  }
  return static_cast<int>(std::min<int64_t>(quota / period + (quota % period != 0), INT_MAX));
}

}  // namespace

int AffinityCpus() {
  // The mask may be larger than the default cpu_set_t on a machine with many CPUs.
  for (int n = 1024; n <= (1 << 20); n *= 2) {
    cpu_set_t* set = CPU_ALLOC(n);
    if (set == nullptr) break;
    const size_t size = CPU_ALLOC_SIZE(n);
    if (::sched_getaffinity(0, size, set) == 0) {
      const int count = CPU_COUNT_S(size, set);
      CPU_FREE(set);
      return std::max(1, count);
    }
    CPU_FREE(set);
    if (errno != EINVAL) break;
  }
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

std::optional<int> CgroupCpuQuota(const std::string& root, std::string_view group) {
  std::string path(group);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (!path.starts_with('/')) path.insert(path.begin(), '/');
  std::optional<int> least;
  for (;;) {
    const std::string file = root + (path == "/" ? "" : path) + "/cpu.max";
    if (auto text = readSmallFile(file)) {
      if (auto cpus = parseCpuMax(*text); cpus && (!least || *cpus < *least)) least = cpus;
    }
    if (path == "/") break;
    const size_t slash = path.rfind('/');
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
  return least;
}

CpuBudget ReadCpuBudget(const std::string& proc) {
  CpuBudget budget;
  budget.affinity = AffinityCpus();
  auto mountinfo = readSmallFile(proc + "/mountinfo");
  auto cgroup = readSmallFile(proc + "/cgroup");
  if (!mountinfo || !cgroup) return budget;
  auto mount = findCgroup2Mount(*mountinfo);
  auto group = unifiedGroup(*cgroup);
  if (!mount || !group) return budget;
  // Where a subtree of the hierarchy is mounted (a container's own group),
  // the process's group is named from the hierarchy's top all the same.
  std::string_view below = *group;
  if (mount->root != "/" && below.starts_with(mount->root) &&
      (below.size() == mount->root.size() || below[mount->root.size()] == '/')) {
    below.remove_prefix(mount->root.size());
  }
  budget.quota = CgroupCpuQuota(mount->mountPoint, below);
  return budget;
}

}  // namespace platform
