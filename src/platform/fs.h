// File-system views. Every component that touches files does so through a
// View: the OS view, a base-path view confined to one directory, a read-only
// view over a ZIP archive, or a test wrapper that injects faults.
//
// Views are immutable after construction and safe to share between threads.
// A File belongs to one thread at a time; distinct Files are independent.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/error.h"

namespace platform {

enum class Whence { kStart = 0, kCurrent = 1, kEnd = 2 };

// Where a stream's bytes lie, unchanged, in an open descriptor: byte 0 of the
// stream is byte `offset` of `fd`. The descriptor stays the stream's.
struct FileExtent {
  int fd = -1;
  int64_t offset = 0;
};

// A stretch of a stream's bytes from some position on: `length` bytes that
// are either where `extent` and `memory` say, as they lie there (both tell
// the whole stream's placing, as Extent() and Memory() do, and one of them
// is set), or not so (`asIs` false), and must be read. A length past the
// stream's end means "to the end".
struct Stretch {
  bool asIs = false;
  int64_t length = INT64_MAX;
  std::optional<FileExtent> extent;
  std::optional<std::string_view> memory;
};

// An open file handed from a provider to the HTTP front end: read, reposition,
// close. Read returns 0 only at end of file (for a non-empty buffer).
class ReadSeekCloser {
 public:
  virtual ~ReadSeekCloser() = default;
  virtual Status Close() = 0;
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
  virtual Result<int64_t> Seek(int64_t offset, Whence whence) = 0;
  // Lets a server send the bytes straight from the descriptor; nullopt when
  // the stream's bytes are not a file's as they are (compressed, in memory).
  virtual std::optional<FileExtent> Extent() const { return std::nullopt; }
  // Lets a server send the bytes from where they lie in memory, unchanged
  // while the stream lives; nullopt when they are not held so.
  virtual std::optional<std::string_view> Memory() const { return std::nullopt; }
  // The stretch from byte `start` on. A stream whose bytes are all as they
  // lie (or none) answers from Extent() and Memory() for the rest of it; one
  // that changes some of them tells where the next change starts, so that a
  // server sends the stretches between changes straight from the file and
  // reads only the changed bytes. Does not move the stream's position.
  virtual Stretch StretchAt(int64_t start) {
    (void)start;
    Stretch s;
    s.extent = Extent();
    s.memory = Memory();
    s.asIs = s.extent.has_value() || s.memory.has_value();
    return s;
  }
};

struct FileInfo {
  std::string name;  // base name
  int64_t size = 0;
  mode_t mode = 0;  // st_mode: type bits and permission bits
  Time modTime;
  // Which file this is (st_dev, st_ino); 0 in views that have no such thing.
  dev_t dev = 0;
  ino_t ino = 0;
  // The inode change time, which every write, truncation and rename moves:
  // with the identity, size and modification time it tells one version of
  // a file from another.
  Time changeTime;
  // How many directory entries name the file (st_nlink), and its owner
  // (st_uid); 0 where unknown.
  uint64_t links = 0;
  uid_t owner = 0;
  bool IsDir() const { return S_ISDIR(mode); }
  bool IsRegular() const { return S_ISREG(mode); }
};

class File : public ReadSeekCloser {
 public:
  virtual Result<size_t> Write(std::string_view data) = 0;
  virtual Result<FileInfo> Stat() = 0;
  // Directory entries in ascending byte order of their names ("." and ".." left out).
  // Entry infos come from lstat: a symbolic link reports itself, not its target.
  virtual Result<std::vector<FileInfo>> ReadDir() = 0;
  virtual Status Sync() = 0;
  virtual const std::string& Name() const = 0;
  // Positional read that leaves the file position alone; safe to call from many
  // threads on one file. Files that cannot do it fail.
  virtual Result<size_t> ReadAt(char* buf, size_t n, int64_t off) {
    (void)buf, (void)n, (void)off;
    return Fail("read at offset not supported");
  }
  // Cuts the file to `size` bytes, or extends it with zeros. Files that
  // cannot do it fail.
  virtual Status Truncate(int64_t size) {
    (void)size;
    return Fail(Error("truncate " + Name() + ": not supported", Error::Kind::kUnsupported));
  }
};

using FilePtr = std::unique_ptr<File>;

// Forwards every operation to another open file, which it owns; subclass it
// to inject faults or watch what a caller does with a file in tests.
class FileWrapper : public File {
 public:
  explicit FileWrapper(FilePtr target) : target_(std::move(target)) {}
  Status Close() override { return target_->Close(); }
  Result<size_t> Read(char* buf, size_t n) override { return target_->Read(buf, n); }
  Result<int64_t> Seek(int64_t off, Whence w) override { return target_->Seek(off, w); }
  std::optional<FileExtent> Extent() const override { return target_->Extent(); }
  Result<size_t> Write(std::string_view data) override { return target_->Write(data); }
  Result<FileInfo> Stat() override { return target_->Stat(); }
  Result<std::vector<FileInfo>> ReadDir() override { return target_->ReadDir(); }
  Status Sync() override { return target_->Sync(); }
  const std::string& Name() const override { return target_->Name(); }
  Result<size_t> ReadAt(char* buf, size_t n, int64_t off) override {
    return target_->ReadAt(buf, n, off);
  }
  Status Truncate(int64_t size) override { return target_->Truncate(size); }

 protected:
  FilePtr target_;
};

class View {
 public:
  virtual ~View() = default;
  virtual Status Chmod(const std::string& name, mode_t mode) const = 0;
  virtual Status Chtimes(const std::string& name, Time atime, Time mtime) const = 0;
  // Read-write, created or truncated, mode 0666.
  virtual Result<FilePtr> Create(const std::string& name) const = 0;
  virtual Status Mkdir(const std::string& name, mode_t mode) const = 0;
  virtual Status MkdirAll(const std::string& path, mode_t mode) const = 0;
  virtual std::string Name() const = 0;
  // Read-only.
  virtual Result<FilePtr> Open(const std::string& name) const = 0;
  // flags are open(2) flags (O_WRONLY|O_CREAT|O_APPEND...); O_CLOEXEC is always added.
  virtual Result<FilePtr> OpenFile(const std::string& name, int flags, mode_t mode) const = 0;
  virtual Status Remove(const std::string& name) const = 0;
  virtual Status RemoveAll(const std::string& path) const = 0;
  virtual Status Rename(const std::string& oldname, const std::string& newname) const = 0;
  // Follows symbolic links.
  virtual Result<FileInfo> Stat(const std::string& name) const = 0;
  // Does not follow a final symbolic link. Views that have no links answer as Stat.
  virtual Result<FileInfo> Lstat(const std::string& name) const { return Stat(name); }
  // The path by which the view's layers below know `name` (for a base-path
  // view of the operating system's file system, the path to start an
  // executable by), or "file does not exist" when the view refuses the name.
  // A view that has no such path to tell (the operating system's own, which
  // takes names as given; a view over a ZIP archive; a wrapper) fails with an
  // error of kind kUnsupported.
  virtual Result<std::string> RealPath(const std::string& name) const;
};

using ViewPtr = std::shared_ptr<const View>;

// The operating system's file system; names are used as given.
ViewPtr NewOsFs();

// A view of one directory of `source`. Every name is joined to `root` and
// cleaned; a result that is neither root nor below root + "/" is refused as
// "file does not exist".
class BasePathFs : public View {
 public:
  BasePathFs(ViewPtr source, std::string root);

  // The joined path by which `source` knows `name`, or the "file does not exist"
  // error (with `name` itself as the returned text) when it leaves the root.
  Result<std::string> RealPath(const std::string& name) const override;
  const ViewPtr& Source() const { return source_; }

  Status Chmod(const std::string& name, mode_t mode) const override;
  Status Chtimes(const std::string& name, Time atime, Time mtime) const override;
  Result<FilePtr> Create(const std::string& name) const override;
  Status Mkdir(const std::string& name, mode_t mode) const override;
  Status MkdirAll(const std::string& path, mode_t mode) const override;
  std::string Name() const override;
  Result<FilePtr> Open(const std::string& name) const override;
  Result<FilePtr> OpenFile(const std::string& name, int flags, mode_t mode) const override;
  Status Remove(const std::string& name) const override;
  Status RemoveAll(const std::string& path) const override;
  Status Rename(const std::string& oldname, const std::string& newname) const override;
  Result<FileInfo> Stat(const std::string& name) const override;
  Result<FileInfo> Lstat(const std::string& name) const override;

 private:
  Result<std::string> resolve(std::string_view op, const std::string& name) const;

  ViewPtr source_;
  std::string root_;  // cleaned
};

std::shared_ptr<const BasePathFs> NewBasePathFs(ViewPtr source, std::string root);

// Forwards every operation to another view; subclass it to inject faults in
// tests. RealPath is the exception: a wrapper tells no path of its own (the
// default View answer), since a name handed to the operating system would go
// around whatever the wrapper does. A wrapper that keeps names and confinement
// as they are says so by overriding it.
class ViewWrapper : public View {
 public:
  explicit ViewWrapper(ViewPtr target) : target_(std::move(target)) {}
  Status Chmod(const std::string& n, mode_t m) const override { return target_->Chmod(n, m); }
  Status Chtimes(const std::string& n, Time a, Time m) const override {
    return target_->Chtimes(n, a, m);
  }
  Result<FilePtr> Create(const std::string& n) const override { return target_->Create(n); }
  Status Mkdir(const std::string& n, mode_t m) const override { return target_->Mkdir(n, m); }
  Status MkdirAll(const std::string& p, mode_t m) const override {
    return target_->MkdirAll(p, m);
  }
  std::string Name() const override { return target_->Name(); }
  Result<FilePtr> Open(const std::string& n) const override { return target_->Open(n); }
  Result<FilePtr> OpenFile(const std::string& n, int f, mode_t m) const override {
    return target_->OpenFile(n, f, m);
  }
  Status Remove(const std::string& n) const override { return target_->Remove(n); }
  Status RemoveAll(const std::string& p) const override { return target_->RemoveAll(p); }
  Status Rename(const std::string& o, const std::string& n) const override {
    return target_->Rename(o, n);
  }
  Result<FileInfo> Stat(const std::string& n) const override { return target_->Stat(n); }
  Result<FileInfo> Lstat(const std::string& n) const override { return target_->Lstat(n); }

 protected:
  ViewPtr target_;
};

// Reads `f` from where it stands to its end. `sizeHint`, the bytes expected,
// sizes the first buffer so that a file of that size is read without growing.
Result<std::string> ReadToEnd(ReadSeekCloser& f, size_t sizeHint = 0);

// Whole-file helpers that work on any view.
Result<std::string> ReadFile(const View& fs, const std::string& name);
// Write-only, created or truncated, with `mode`.
Status WriteFile(const View& fs, const std::string& name, std::string_view data,
                 mode_t mode = 0644);
// Replaces `name` (relative to the view, in its top directory or below) with
// `data` so that a reader or a crash sees the old bytes or the new ones, never
// a part: a temporary file beside it is written and flushed, renamed over it,
// and the directory flushed.
Status WriteFileAtomically(const View& fs, const std::string& name, std::string_view data,
                           mode_t mode = 0644);
// Entries of a directory sorted by name.
Result<std::vector<FileInfo>> ReadDir(const View& fs, const std::string& name);

// Reads from `f` until n bytes or end of file; fewer than n only at the end.
Result<size_t> ReadFull(ReadSeekCloser& f, char* buf, size_t n);

// A ReadSeekCloser over bytes held in memory; Close does nothing. The bytes
// may be shared (immutable) with other readers, each with its own position.
class MemoryFile : public ReadSeekCloser {
 public:
  explicit MemoryFile(std::string data)
      : data_(std::make_shared<const std::string>(std::move(data))) {}
  explicit MemoryFile(std::shared_ptr<const std::string> data) : data_(std::move(data)) {}
  Status Close() override { return {}; }
  Result<size_t> Read(char* buf, size_t n) override;
  Result<int64_t> Seek(int64_t offset, Whence whence) override;
  std::optional<std::string_view> Memory() const override { return *data_; }
  const std::string& Data() const { return *data_; }

 private:
  std::shared_ptr<const std::string> data_;
  int64_t pos_ = 0;
};

}  // namespace platform
