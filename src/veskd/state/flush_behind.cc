#include "veskd/state/flush_behind.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "platform/log.h"

namespace veskd {
namespace {

bool sameFile(const platform::FileInfo& a, const platform::FileInfo& b) {
  return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mode == b.mode &&
         a.modTime == b.modTime && a.changeTime == b.changeTime;
}

}  // namespace

FlushBehind::~FlushBehind() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard lock(mu_);
    stopRemovers_ = true;
  }
  removalsCv_.notify_all();
  for (std::thread& t : removers_) t.join();
}

std::mutex& FlushBehind::lockFor(const std::string& name) {
  return nameLocks_[std::hash<std::string>{}(name) % nameLocks_.size()];
}

platform::Status FlushBehind::Enqueue(const std::string& from, const std::string& name) {
  std::lock_guard named(lockFor(name));
  auto st = fs_.Rename(from, "points.new/" + name);
  if (st) {
    std::lock_guard lock(entriesMu_);
    if (auto it = entries_.find(name); it != entries_.end()) it->second.replaced = true;
  }
  return st;
}

std::optional<std::string> FlushBehind::TakeSpare() {
  std::lock_guard lock(sparesMu_);
  if (spares_.empty()) return std::nullopt;
  std::string path = std::move(spares_.back());
  spares_.pop_back();
  return path;
}

void FlushBehind::KeepSpare(std::string path) {
  std::lock_guard lock(sparesMu_);
  spares_.push_back(std::move(path));
}

void FlushBehind::ForgetSpares() {
  std::lock_guard lock(sparesMu_);
  spares_.clear();
}

bool FlushBehind::recycle(const std::string& path, const platform::FileInfo& now) {
  // Only a plain file of the server's own that nothing else names, and that
  // nobody else may write, is fit to carry a later award.
  if (!now.IsRegular() || now.links != 1 || now.owner != ::geteuid() || (now.mode & S_IWOTH)) {
    return false;
  }
  std::string spare;
  {
    std::lock_guard lock(sparesMu_);
    if (spares_.size() >= kMaxSpares) return false;
    // No award's name is without a "-", so no staging file is ever a spare.
    spare = fmt::format("points.tmp/spare.{}", ++sparesMade_);
  }
  if (!fs_.Rename(path, spare)) return false;
  KeepSpare(std::move(spare));
  return true;
}

bool FlushBehind::Handed(const platform::FileInfo& listed) {
  std::lock_guard lock(entriesMu_);
  auto it = entries_.find(listed.name);
  return it != entries_.end() && it->second.read && !it->second.replaced &&
         sameFile(it->second.identity, listed);
}

FlushBehind::Claim FlushBehind::Take(const std::string& name) {
  std::lock_guard lock(entriesMu_);
  Entry& e = entries_[name];
  e = Entry();
  e.ticket = ++ticket_;
  return Claim{name, e.ticket};
}

void FlushBehind::Read(const Claim& c, const platform::FileInfo& read) {
  std::lock_guard lock(entriesMu_);
  auto it = entries_.find(c.name);
  if (it == entries_.end() || it->second.ticket != c.ticket) return;
  it->second.identity = read;
  it->second.read = true;
}

void FlushBehind::Drop(const Claim& c) { forget(c); }

void FlushBehind::ForgetRemoved() {
  std::lock_guard lock(entriesMu_);
  std::erase_if(entries_, [](const auto& e) { return e.second.removed; });
}

void FlushBehind::markRemoved(const Claim& c) {
  std::lock_guard lock(entriesMu_);
  auto it = entries_.find(c.name);
  if (it != entries_.end() && it->second.ticket == c.ticket) it->second.removed = true;
}

void FlushBehind::forget(const Claim& c) {
  std::lock_guard lock(entriesMu_);
  auto it = entries_.find(c.name);
  if (it != entries_.end() && it->second.ticket == c.ticket) entries_.erase(it);
}

void FlushBehind::startLocked() {
  ++handed_;
  if (!thread_.joinable()) {
    thread_ = env_->StartThread([this] { run(); });
    for (size_t i = 0; i < kRemovers; ++i) {
      removers_.push_back(env_->StartThread([this] { runRemover(); }));
    }
  }
  cv_.notify_all();
}

void FlushBehind::Hand(std::shared_ptr<platform::File> log, std::vector<Claim> claims) {
  std::lock_guard lock(mu_);
  passes_.push_back(Pass{++passesHanded_, std::move(log), std::move(claims)});
  startLocked();
}

void FlushBehind::SyncEvents(platform::File* events) {
  std::lock_guard lock(mu_);
  events_ = events;
  startLocked();
}

void FlushBehind::Drain() {
  std::unique_lock lock(mu_);
  const uint64_t want = handed_;
  cv_.wait(lock, [&] { return finished_ >= want; });
}

// Takes everything waiting at once: the flushes first, each covering what
// was written before it began (the later ones of the same file find little
// left to do), then the removals that waited for them.
void FlushBehind::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || finished_ < handed_; });
    if (finished_ == handed_) return;
    const uint64_t covers = handed_;
    std::vector<Pass> passes = std::move(passes_);
    passes_.clear();
    platform::File* events = std::exchange(events_, nullptr);
    lock.unlock();

    // The passes that appended through one handle are covered by one flush
    // of it, and each flush costs the device a cache flush even when nothing
    // is left to write.
    std::vector<platform::Status> flushed(passes.size());
    for (size_t i = 0; i < passes.size(); ++i) {
      const auto mine = passes.begin() + static_cast<std::ptrdiff_t>(i);
      const auto first = std::find_if(passes.begin(), mine,
                                      [&](const Pass& p) { return p.log == mine->log; });
      flushed[i] = first != mine ? flushed[static_cast<size_t>(first - passes.begin())]
                                 : mine->log->Sync();
    }
    if (events) (void)events->Sync();
    for (size_t i = 0; i < passes.size(); ++i) {
      if (flushed[i]) passesFlushed_.store(passes[i].number);
    }
    if (flushed_ && !passes.empty()) flushed_();
    std::vector<Claim> removals;
    for (size_t i = 0; i < passes.size(); ++i) {
      // Until its line is on stable storage a queue file is the award's only
      // durable copy; the next pass reads it again and finds it a duplicate.
      if (!flushed[i]) {
        logFailed_.store(true);
        platform::Logf("Can't append to points log: {}", flushed[i].error().Text());
        for (const Claim& c : passes[i].claims) forget(c);
        continue;
      }
      removals.insert(removals.end(), std::make_move_iterator(passes[i].claims.begin()),
                      std::make_move_iterator(passes[i].claims.end()));
    }

    lock.lock();
    removing_ = removals.size();
    removals_ = std::move(removals);
    removalsCv_.notify_all();
    removedCv_.wait(lock, [&] { return removing_ == 0; });
    finished_ = covers;
    cv_.notify_all();
  }
}

void FlushBehind::runRemover() {
  std::unique_lock lock(mu_);
  for (;;) {
    removalsCv_.wait(lock, [&] { return stopRemovers_ || !removals_.empty(); });
    if (removals_.empty()) return;
    Claim c = std::move(removals_.back());
    removals_.pop_back();
    lock.unlock();
    remove(c);
    lock.lock();
    if (--removing_ == 0) removedCv_.notify_all();
  }
}

void FlushBehind::remove(const Claim& c) {
  std::lock_guard named(lockFor(c.name));
  platform::FileInfo identity;
  {
    std::lock_guard lock(entriesMu_);
    auto it = entries_.find(c.name);
    // A later pass claimed the name again: the file there is its to remove.
    if (it == entries_.end() || it->second.ticket != c.ticket) return;
    if (it->second.replaced) {
      entries_.erase(it);
      return;
    }
    identity = it->second.identity;
  }
  const std::string path = "points.new/" + c.name;
  // A file put there by hand since the pass read it is another award's.
  auto now = fs_.Lstat(path);
  if ((!now || sameFile(*now, identity)) && !(now && recycle(path, *now))) {
    if (auto rm = fs_.Remove(path); !rm) {
      platform::Logf("Unable to remove new points file: {}", rm.error().Text());
    }
  }
  // A pass that listed the queue before this removal may still come to the
  // name; it is to skip it, not to find it missing.
  markRemoved(c);
}

}  // namespace veskd
