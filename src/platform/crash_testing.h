// A view that loses, when told to, what a machine crash may lose: the bytes
// written to a file since it was last flushed, and the names created,
// renamed or removed in a directory since that directory was last flushed.
// A crash test runs the real code over it, stops the "machine" at a chosen
// operation, drops what was never flushed and starts the code again over
// the directory, so the code under test needs no hooks of its own.
//
// The model is the pessimistic one a file system promises: a file's bytes
// last as of its last Sync, a name made or removed by Create, OpenFile with
// O_CREAT, Rename or Remove lasts once one directory it touches is synced
// after it (a rename is one change to both directories). Directories made or
// removed (Mkdir, MkdirAll, RemoveAll) are taken as lasting. Files that were
// there before the view first saw them count as flushed as they were.
//
// Test code only. Every operation takes one lock, so the view and its files
// may be used from any number of threads; an operation is either wholly
// before the stop or fails.
#pragma once

#include <fcntl.h>

#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace platform::testing {

class CrashFs : public ViewWrapper {
 public:
  explicit CrashFs(ViewPtr target) : ViewWrapper(target), s_(std::make_shared<Shared>(target)) {}

  // The machine stops once `n` more operations that change something (an
  // open for writing, a write, a flush, a rename...) have run: that one and
  // every operation after it fail, reads included.
  void StopAfter(uint64_t n) {
    std::lock_guard lock(s_->mu);
    s_->budget = n;
  }
  bool Stopped() const {
    std::lock_guard lock(s_->mu);
    return s_->stopped;
  }
  // The operations that changed something so far.
  uint64_t Changes() const {
    std::lock_guard lock(s_->mu);
    return s_->changes;
  }

  // Leaves the files as the crash would: unflushed names undone, newest
  // first, then each file's bytes put back as of its last flush. With `torn`,
  // a file that was only appended to keeps a random part of what was
  // appended, as a write cut short by the crash does. Call once nothing uses
  // the view; afterwards it works again with nothing left unflushed.
  Status DropUnsynced(std::mt19937* torn = nullptr) { return s_->Drop(torn); }

  Result<FilePtr> Create(const std::string& n) const override {
    return OpenFile(n, O_RDWR | O_CREAT | O_TRUNC, 0666);
  }
  Result<FilePtr> OpenFile(const std::string& n, int flags, mode_t mode) const override {
    std::lock_guard lock(s_->mu);
    if ((flags & O_ACCMODE) == O_RDONLY) {
      if (!s_->Runs(false)) return s_->Stop("open", n);
      return s_->Wrap(n, target_->OpenFile(n, flags, mode));
    }
    if (!s_->Runs(true)) return s_->Stop("open", n);
    const std::string name = Clean(n);
    const bool existed = target_->Stat(n).has_value();
    std::shared_ptr<Data> data = existed ? s_->Known(name) : nullptr;
    auto f = target_->OpenFile(n, flags, mode);
    if (!f) return f;
    if (!existed) {
      data = std::make_shared<Data>();
      data->name = name;
      s_->files[name] = data;
      s_->ops.push_back(Op{Op::kCreate, name, "", data, nullptr, {Dir(name)}});
    }
    if (flags & O_TRUNC) data->dirty = true;
    return s_->Wrap(n, std::move(f));
  }
  Result<FilePtr> Open(const std::string& n) const override { return OpenFile(n, O_RDONLY, 0); }
  Status Rename(const std::string& o, const std::string& n) const override {
    std::lock_guard lock(s_->mu);
    if (!s_->Runs(true)) return s_->Stop("rename", o);
    const std::string from = Clean(o), to = Clean(n);
    auto info = target_->Stat(o);
    std::shared_ptr<Data> moved = info && info->IsRegular() ? s_->Known(from) : nullptr;
    std::shared_ptr<Data> displaced = target_->Stat(n) ? s_->Known(to) : nullptr;
    if (auto st = target_->Rename(o, n); !st) return st;
    s_->files.erase(from);
    s_->files.erase(to);
    if (moved) {
      moved->name = to;
      s_->files[to] = moved;
    }
    s_->ops.push_back(Op{Op::kRename, from, to, moved, displaced, {Dir(from), Dir(to)}});
    return {};
  }
  Status Remove(const std::string& n) const override {
    std::lock_guard lock(s_->mu);
    if (!s_->Runs(true)) return s_->Stop("remove", n);
    const std::string name = Clean(n);
    auto info = target_->Stat(n);
    std::shared_ptr<Data> gone = info && info->IsRegular() ? s_->Known(name) : nullptr;
    if (auto st = target_->Remove(n); !st) return st;
    if (gone) {
      s_->files.erase(name);
      s_->ops.push_back(Op{Op::kRemove, name, "", gone, nullptr, {Dir(name)}});
    }
    return {};
  }
  Status Mkdir(const std::string& n, mode_t m) const override {
    std::lock_guard lock(s_->mu);
    if (!s_->Runs(true)) return s_->Stop("mkdir", n);
    return target_->Mkdir(n, m);
  }
  Status MkdirAll(const std::string& p, mode_t m) const override {
    std::lock_guard lock(s_->mu);
    if (!s_->Runs(true)) return s_->Stop("mkdir", p);
    return target_->MkdirAll(p, m);
  }
  Status RemoveAll(const std::string& p) const override {
    std::lock_guard lock(s_->mu);
    if (!s_->Runs(true)) return s_->Stop("remove", p);
    return target_->RemoveAll(p);
  }
  Status Chmod(const std::string& n, mode_t m) const override {
    std::lock_guard lock(s_->mu);
    if (!s_->Runs(true)) return s_->Stop("chmod", n);
    return target_->Chmod(n, m);
  }
  Status Chtimes(const std::string& n, Time a, Time m) const override {
    std::lock_guard lock(s_->mu);
    if (!s_->Runs(true)) return s_->Stop("chtimes", n);
    return target_->Chtimes(n, a, m);
  }
  Result<FileInfo> Stat(const std::string& n) const override {
    std::lock_guard lock(s_->mu);
    if (!s_->Runs(false)) return s_->Stop("stat", n);
    return target_->Stat(n);
  }
  Result<FileInfo> Lstat(const std::string& n) const override {
    std::lock_guard lock(s_->mu);
    if (!s_->Runs(false)) return s_->Stop("lstat", n);
    return target_->Lstat(n);
  }

 private:
  // The bytes of one file as a crash would leave them.
  struct Data {
    std::string name;     // its name now, cleaned
    std::string durable;  // as of its last flush
    bool dirty = false;   // changed since
  };
  // A change of names not yet flushed.
  struct Op {
    enum Kind { kCreate, kRename, kRemove } kind;
    std::string from, to;  // kCreate and kRemove: `from` only
    std::shared_ptr<Data> data;       // the file created, renamed or removed
    std::shared_ptr<Data> displaced;  // kRename: the file it replaced, if any
    std::set<std::string> dirs;       // flushing any of these makes it last
  };

  static std::string Clean(const std::string& name) {
    std::string c = name;
    while (c.starts_with("./")) c.erase(0, 2);
    return c == "." ? std::string() : c;
  }
  static std::string Dir(const std::string& cleaned) {
    const size_t slash = cleaned.rfind('/');
    return slash == std::string::npos ? std::string() : cleaned.substr(0, slash);
  }

  struct Shared : std::enable_shared_from_this<Shared> {
    explicit Shared(ViewPtr t) : target(std::move(t)) {}

    // Whether an operation may run; one that changes something spends the budget.
    bool Runs(bool changing) {
      if (stopped) return false;
      if (!changing) return true;
      if (budget && *budget == 0) {
        stopped = true;
        return false;
      }
      if (budget) --*budget;
      ++changes;
      return true;
    }
    std::unexpected<Error> Stop(std::string_view op, const std::string& name) const {
      return Fail(Error::FromErrno(op, name, EIO));
    }
    std::string Read(const std::string& name) const {
      auto bytes = ReadFile(*target, name.empty() ? "." : name);
      return bytes ? std::move(*bytes) : std::string();
    }
    // The record of the file at `name`, made now (flushed as it is) when the
    // view has not seen it yet.
    std::shared_ptr<Data> Known(const std::string& name) {
      auto& d = files[name];
      if (!d) {
        d = std::make_shared<Data>();
        d->name = name;
        d->durable = Read(name);
      }
      return d;
    }
    Result<FilePtr> Wrap(const std::string& n, Result<FilePtr> f);

    void Synced(const std::string& name) {
      auto info = target->Stat(name.empty() ? "." : name);
      if (info && info->IsDir()) {
        std::erase_if(ops, [&](const Op& op) { return op.dirs.count(name) > 0; });
        return;
      }
      auto it = files.find(name);
      if (it == files.end()) return;
      it->second->durable = Read(name);
      it->second->dirty = false;
    }

    Status Put(const std::string& name, const std::string& bytes) const {
      return WriteFile(*target, name, bytes);
    }

    Status Drop(std::mt19937* torn) {
      std::lock_guard lock(mu);
      auto at = [&](const std::string& name, const std::shared_ptr<Data>& d) {
        auto it = files.find(name);
        return it != files.end() && it->second == d;
      };
      for (auto op = ops.rbegin(); op != ops.rend(); ++op) {
        Status st;
        switch (op->kind) {
          case Op::kCreate:
            if (at(op->from, op->data)) {
              st = target->Remove(op->from);
              files.erase(op->from);
            }
            break;
          case Op::kRename:
            if (op->data && !at(op->to, op->data)) break;
            st = target->Rename(op->to, op->from);
            files.erase(op->to);
            if (op->data) {
              op->data->name = op->from;
              files[op->from] = op->data;
            }
            if (st && op->displaced) {
              st = Put(op->to, op->displaced->durable);
              op->displaced->name = op->to;
              op->displaced->dirty = false;
              files[op->to] = op->displaced;
            }
            break;
          case Op::kRemove:
            if (target->Stat(op->from)) break;
            st = Put(op->from, op->data->durable);
            op->data->dirty = false;
            files[op->from] = op->data;
            break;
        }
        if (!st) return st;
      }
      ops.clear();
      for (auto& [name, d] : files) {
        if (!d->dirty) continue;
        std::string keep = d->durable;
        const std::string now = Read(name);
        if (torn && now.size() > keep.size() && now.starts_with(keep)) {
          keep = now.substr(0, keep.size() + (*torn)() % (now.size() - keep.size()));
        }
        if (auto st = Put(name, keep); !st) return st;
        d->durable = std::move(keep);
        d->dirty = false;
      }
      stopped = false;
      budget.reset();
      return {};
    }

    const ViewPtr target;
    mutable std::mutex mu;
    bool stopped = false;
    std::optional<uint64_t> budget;
    uint64_t changes = 0;
    std::map<std::string, std::shared_ptr<Data>> files;  // by name
    std::vector<Op> ops;                                 // oldest first
  };

  // An open file of the view: its writes mark the file changed, its flush
  // makes the file's bytes (or a directory's names) last.
  class CrashFile : public FileWrapper {
   public:
    CrashFile(FilePtr f, std::string name, std::shared_ptr<Shared> s, std::shared_ptr<Data> data)
        : FileWrapper(std::move(f)), name_(std::move(name)), s_(std::move(s)),
          data_(std::move(data)) {}
    Result<size_t> Read(char* buf, size_t n) override {
      std::lock_guard lock(s_->mu);
      if (!s_->Runs(false)) return s_->Stop("read", name_);
      return target_->Read(buf, n);
    }
    Result<size_t> ReadAt(char* buf, size_t n, int64_t off) override {
      std::lock_guard lock(s_->mu);
      if (!s_->Runs(false)) return s_->Stop("read", name_);
      return target_->ReadAt(buf, n, off);
    }
    Result<std::vector<FileInfo>> ReadDir() override {
      std::lock_guard lock(s_->mu);
      if (!s_->Runs(false)) return s_->Stop("readdirent", name_);
      return target_->ReadDir();
    }
    Result<size_t> Write(std::string_view data) override {
      std::lock_guard lock(s_->mu);
      if (!s_->Runs(true)) return s_->Stop("write", name_);
      mark();
      return target_->Write(data);
    }
    Status Truncate(int64_t size) override {
      std::lock_guard lock(s_->mu);
      if (!s_->Runs(true)) return s_->Stop("truncate", name_);
      mark();
      return target_->Truncate(size);
    }
    Status Sync() override {
      std::lock_guard lock(s_->mu);
      if (!s_->Runs(true)) return s_->Stop("sync", name_);
      if (auto st = target_->Sync(); !st) return st;
      s_->Synced(current());
      return {};
    }

   private:
    // The file's name now: it may have been renamed since it was opened.
    std::string current() {
      if (!data_) {
        auto it = s_->files.find(name_);
        if (it != s_->files.end()) data_ = it->second;
      }
      return data_ ? data_->name : name_;
    }
    void mark() {
      current();
      if (!data_) data_ = s_->Known(name_);
      data_->dirty = true;
    }

    const std::string name_;  // cleaned, as opened
    std::shared_ptr<Shared> s_;
    std::shared_ptr<Data> data_;
  };

  const std::shared_ptr<Shared> s_;
};

inline Result<FilePtr> CrashFs::Shared::Wrap(const std::string& n, Result<FilePtr> f) {
  if (!f) return f;
  const std::string name = Clean(n);
  auto known = files.find(name);
  return FilePtr(new CrashFile(std::move(*f), name, shared_from_this(),
                               known == files.end() ? nullptr : known->second));
}

}  // namespace platform::testing
