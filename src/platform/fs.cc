/*
 * Provides file access through the View interface. OsFs makes the system calls and hands out
 * OsFile objects, each owning one descriptor; BasePathFs turns a name into a path under its root
 * and passes the call to the view it wraps. The free functions for whole files and listings use
 * only those interfaces, so they work over either view. A failed system call becomes an Error made
 * from errno, which has to be read before another call can change it. MemoryFile offers the same
 * reading and seeking over a string in memory.
 */
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/path.h"

namespace platform {
namespace {

FileInfo infoFromStat(std::string_view name, const struct stat& st) {
  FileInfo info;
  info.name = std::string(BaseName(name));
  info.size = st.st_size;
  // Keeps the whole st_mode, with the file type bits as well as the permissions.
  info.mode = st.st_mode;
  info.modTime = FromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  info.dev = st.st_dev;
  info.ino = st.st_ino;
  info.changeTime = FromUnix(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  info.links = st.st_nlink;
  info.owner = st.st_uid;
  return info;
}

// Owns fd_ from construction until Close or destruction; -1 means closed. Read, Write and Seek
// share the descriptor's offset.
class OsFile : public File {
 public:
  OsFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  // An error from close is lost here, so a writer that needs to know of it must call Close itself.
  ~OsFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Status Close() override {
    if (fd_ < 0) return Fail(Error::FromErrno("close", name_, EBADF));
    const int fd = fd_;
    // Cleared before the call, so that a failed close is not tried again: the number may already
    // belong to a file opened by another thread.
    fd_ = -1;
    if (::close(fd) != 0) return Fail(Error::FromErrno("close", name_, errno));
    return {};
  }

  Result<size_t> Read(char* buf, size_t n) override {
    for (;;) {
      ssize_t r = ::read(fd_, buf, n);
      // Zero means the end of the file, and a count below n is no error; ReadFull loops where all
      // the bytes are needed.
      if (r >= 0) return static_cast<size_t>(r);
      if (errno != EINTR) return Fail(Error::FromErrno("read", name_, errno));
    }
  }

  // The descriptor is lent, not handed over: it is good only while this file stays open.
  std::optional<FileExtent> Extent() const override {
    if (fd_ < 0) return std::nullopt;
    return FileExtent{fd_, 0};
  }

  Result<size_t> ReadAt(char* buf, size_t n, int64_t off) override {
    for (;;) {
      // pread leaves the shared offset alone, so ReadAt does not disturb a Read or Seek in
      // progress.
      ssize_t r = ::pread(fd_, buf, n, off);
      if (r >= 0) return static_cast<size_t>(r);
      if (errno != EINTR) return Fail(Error::FromErrno("read", name_, errno));
    }
  }

  Result<int64_t> Seek(int64_t offset, Whence whence) override {
    const int w = whence == Whence::kStart ? SEEK_SET : whence == Whence::kCurrent ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(fd_, offset, w);
    if (r < 0) return Fail(Error::FromErrno("seek", name_, errno));
    return static_cast<int64_t>(r);
  }

  Result<size_t> Write(std::string_view data) override {
    size_t done = 0;
    // write may accept only part of the data, so the loop goes on from where it stopped. After an
    // error, some of the data may already be in the file.
    while (done < data.size()) {
      ssize_t r = ::write(fd_, data.data() + done, data.size() - done);
      if (r < 0) {
        if (errno == EINTR) continue;
        return Fail(Error::FromErrno("write", name_, errno));
      }
      done += static_cast<size_t>(r);
    }
    return done;
  }

  Result<FileInfo> Stat() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return Fail(Error::FromErrno("stat", name_, errno));
    return infoFromStat(name_, st);
  }

  Result<std::vector<FileInfo>> ReadDir() override {
    // Opens the directory afresh instead of using fd_: the listing starts at the beginning each
    // time, and closedir closes this descriptor and not the file's own.
    const int dfd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return Fail(Error::FromErrno("readdirent", name_, errno));
    DIR* dir = ::fdopendir(dfd);
    if (dir == nullptr) {
      // Saved first, because close may overwrite errno.
      const int err = errno;
      ::close(dfd);
      return Fail(Error::FromErrno("readdirent", name_, err));
    }
    std::vector<FileInfo> entries;
    while (struct dirent* de = ::readdir(dir)) {
      std::string_view n = de->d_name;
      if (n == "." || n == "..") continue;
      struct stat st;
      // An entry that cannot be examined, such as one deleted since readdir returned it, is left
      // out. Symbolic links are described themselves, not their targets.
      if (::fstatat(::dirfd(dir), de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      entries.push_back(infoFromStat(n, st));
    }
    ::closedir(dir);
    // readdir promises no order; sorting by name makes the listing repeatable.
    std::sort(entries.begin(), entries.end(),
              [](const FileInfo& a, const FileInfo& b) { return a.name < b.name; });
    return entries;
  }

  Status Sync() override {
    if (::fsync(fd_) != 0) return Fail(Error::FromErrno("sync", name_, errno));
    return {};
  }

  Status Truncate(int64_t size) override {
    for (;;) {
      if (::ftruncate(fd_, size) == 0) return {};
      if (errno != EINTR) return Fail(Error::FromErrno("truncate", name_, errno));
    }
  }

  const std::string& Name() const override { return name_; }

 private:
  int fd_;
  std::string name_;
};

// Reads errno, so rc must come from the system call made just before.
Status check(int rc, std::string_view op, const std::string& name) {
  if (rc != 0) return Fail(Error::FromErrno(op, name, errno));
  return {};
}

class OsFs : public View {
 public:
  Status Chmod(const std::string& name, mode_t mode) const override {
    return check(::chmod(name.c_str(), mode), "chmod", name);
  }
  Status Chtimes(const std::string& name, Time atime, Time mtime) const override {
    auto ts = [](Time t) {
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
      struct timespec s;
      s.tv_sec = ns / 1000000000;
      s.tv_nsec = ns % 1000000000;
      // Division truncates toward zero, but tv_nsec must lie in 0 to 999999999. For 1 ns before
      // the epoch, 0 s and -1 ns become -1 s and 999999999 ns.
      if (s.tv_nsec < 0) {
        s.tv_nsec += 1000000000;
        s.tv_sec -= 1;
      }
      return s;
    };
    struct timespec times[2] = {ts(atime), ts(mtime)};
    return check(::utimensat(AT_FDCWD, name.c_str(), times, 0), "chtimes", name);
  }
  Result<FilePtr> Create(const std::string& name) const override {
    // The process's umask still takes bits away from 0666.
    return OpenFile(name, O_RDWR | O_CREAT | O_TRUNC, 0666);
  }
  Status Mkdir(const std::string& name, mode_t mode) const override {
    return check(::mkdir(name.c_str(), mode), "mkdir", name);
  }
  Status MkdirAll(const std::string& path, mode_t mode) const override {
    struct stat st;
    // Also ends the recursion: it climbs only as far as the nearest ancestor that exists.
    if (::stat(path.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return {};
      return Fail(Error::FromErrno("mkdir", path, ENOTDIR));
    }
    const std::string clean = CleanPath(path);
    const size_t slash = clean.rfind('/');
    // Parents come first: "a/b/c" makes "a", then "a/b". A slash at position 0 is the root, which
    // needs no making.
    if (slash != std::string::npos && slash > 0) {
      auto parent = MkdirAll(clean.substr(0, slash), mode);
      if (!parent) return parent;
    }
    // EEXIST is accepted because another thread or process may have made the directory since the
    // stat above.
    if (::mkdir(clean.c_str(), mode) != 0 && errno != EEXIST) {
      return Fail(Error::FromErrno("mkdir", path, errno));
    }
    return {};
  }
  std::string Name() const override { return "OsFs"; }
  Result<FilePtr> Open(const std::string& name) const override {
    return OpenFile(name, O_RDONLY, 0);
  }
  Result<FilePtr> OpenFile(const std::string& name, int flags, mode_t mode) const override {
    int fd;
    do {
      // O_CLOEXEC keeps the descriptor from leaking into executables that the process starts.
      fd = ::open(name.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Fail(Error::FromErrno("open", name, errno));
    return FilePtr(new OsFile(fd, name));
  }
  Status Remove(const std::string& name) const override {
    if (::unlink(name.c_str()) == 0) return {};
    const int err = errno;
    // unlink refuses a directory with EISDIR on Linux and EPERM on other systems, so only then is
    // rmdir worth trying. If that fails too, unlink's error is the one reported.
    if (err == EISDIR || err == EPERM) {
      if (::rmdir(name.c_str()) == 0) return {};
    }
    return Fail(Error::FromErrno("remove", name, err));
  }
  Status RemoveAll(const std::string& path) const override {
    struct stat st;
    // lstat, so that a symbolic link to a directory is itself removed and its target is not
    // entered. A path that does not exist counts as success.
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return {};
      return Fail(Error::FromErrno("unlinkat", path, errno));
    }
    if (S_ISDIR(st.st_mode)) {
      if (DIR* dir = ::opendir(path.c_str())) {
        // The names are gathered and the directory closed before anything is deleted, so nothing
        // changes under readdir and deep trees do not hold a descriptor per level.
        std::vector<std::string> names;
        while (struct dirent* de = ::readdir(dir)) {
          std::string_view n = de->d_name;
          if (n != "." && n != "..") names.emplace_back(n);
        }
        ::closedir(dir);
        for (const auto& n : names) {
          auto r = RemoveAll(path + "/" + n);
          if (!r) return r;
        }
      }
      return check(::rmdir(path.c_str()), "unlinkat", path);
    }
    return check(::unlink(path.c_str()), "unlinkat", path);
  }
  Status Rename(const std::string& oldname, const std::string& newname) const override {
    if (::rename(oldname.c_str(), newname.c_str()) != 0) {
      // Puts the old name into the operation, so the text reads "rename old new: reason".
      return Fail(Error::FromErrno("rename " + oldname, newname, errno));
    }
    return {};
  }
  Result<FileInfo> Stat(const std::string& name) const override {
    struct stat st;
    if (::stat(name.c_str(), &st) != 0) return Fail(Error::FromErrno("stat", name, errno));
    return infoFromStat(name, st);
  }
  Result<FileInfo> Lstat(const std::string& name) const override {
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0) return Fail(Error::FromErrno("lstat", name, errno));
    return infoFromStat(name, st);
  }
};

}  // namespace

// The answer for views that do not override it; the kind lets callers tell it from a real failure.
Result<std::string> View::RealPath(const std::string& name) const {
  return Fail(
      Error("realpath " + name + ": the view has no real paths", Error::Kind::kUnsupported));
}

ViewPtr NewOsFs() {
  // OsFs has no state of its own, so a single shared instance serves every caller.
  static const ViewPtr os = std::make_shared<OsFs>();
  return os;
}

BasePathFs::BasePathFs(ViewPtr source, std::string root)
    : source_(std::move(source)), root_(CleanPath(root)) {}

std::shared_ptr<const BasePathFs> NewBasePathFs(ViewPtr source, std::string root) {
  return std::make_shared<const BasePathFs>(std::move(source), std::move(root));
}

// Joins the name to root_ and then checks the result. A path outside the root gets the same kind
// of error as a missing file, and it names the path the caller gave.
Result<std::string> BasePathFs::resolve(std::string_view op, const std::string& name) const {
  std::string joined = JoinPath(root_, name);
  if (joined.empty() || !PathWithin(root_, joined)) return Fail(Error::NotExist(op, name));
  return joined;
}

Result<std::string> BasePathFs::RealPath(const std::string& name) const {
  return resolve("realpath", name);
}

// Declares `var` in the calling method and returns from that method when the name is refused. It
// expands to more than one statement, so it cannot be the body of an if without braces.
#define VESKD_RESOLVE(var, op, name)      \
  auto var = resolve(op, name);           \
  if (!var) return Fail(var.error())

Status BasePathFs::Chmod(const std::string& name, mode_t mode) const {
  VESKD_RESOLVE(p, "chmod", name);
  return source_->Chmod(*p, mode);
}
Status BasePathFs::Chtimes(const std::string& name, Time atime, Time mtime) const {
  VESKD_RESOLVE(p, "chtimes", name);
  return source_->Chtimes(*p, atime, mtime);
}
Result<FilePtr> BasePathFs::Create(const std::string& name) const {
  VESKD_RESOLVE(p, "open", name);
  return source_->Create(*p);
}
Status BasePathFs::Mkdir(const std::string& name, mode_t mode) const {
  VESKD_RESOLVE(p, "mkdir", name);
  return source_->Mkdir(*p, mode);
}
Status BasePathFs::MkdirAll(const std::string& path, mode_t mode) const {
  VESKD_RESOLVE(p, "mkdir", path);
  return source_->MkdirAll(*p, mode);
}
std::string BasePathFs::Name() const { return "BasePathFs(" + root_ + ")"; }
Result<FilePtr> BasePathFs::Open(const std::string& name) const {
  VESKD_RESOLVE(p, "open", name);
  return source_->Open(*p);
}
Result<FilePtr> BasePathFs::OpenFile(const std::string& name, int flags, mode_t mode) const {
  VESKD_RESOLVE(p, "open", name);
  return source_->OpenFile(*p, flags, mode);
}
Status BasePathFs::Remove(const std::string& name) const {
  VESKD_RESOLVE(p, "remove", name);
  return source_->Remove(*p);
}
Status BasePathFs::RemoveAll(const std::string& path) const {
  VESKD_RESOLVE(p, "remove", path);
  return source_->RemoveAll(*p);
}
Status BasePathFs::Rename(const std::string& oldname, const std::string& newname) const {
  VESKD_RESOLVE(o, "rename", oldname);
  // Both names are resolved before the source is called, so a refusal of either leaves the files
  // untouched.
  VESKD_RESOLVE(n, "rename", newname);
  return source_->Rename(*o, *n);
}
Result<FileInfo> BasePathFs::Stat(const std::string& name) const {
  VESKD_RESOLVE(p, "stat", name);
  return source_->Stat(*p);
}
Result<FileInfo> BasePathFs::Lstat(const std::string& name) const {
  VESKD_RESOLVE(p, "lstat", name);
  return source_->Lstat(*p);
}

#undef VESKD_RESOLVE

Result<size_t> ReadFull(ReadSeekCloser& f, char* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    auto r = f.Read(buf + done, n - done);
    if (!r) return Fail(r.error());
    // End of file is no error: the caller sees it as a result smaller than n.
    if (*r == 0) break;
    done += *r;
  }
  return done;
}

Result<std::string> ReadToEnd(ReadSeekCloser& f, size_t sizeHint) {
  std::string out;
  // One byte more than expected, so that the read that finds the end needs
  // no growing.
  out.resize(std::max<size_t>(sizeHint + 1, 4096));
  size_t got = 0;
  for (;;) {
    // Growing before the read keeps the room above zero, so a count of 0 can only mean the end.
    // The hint merely sets the starting size; a wrong one costs time, not data.
    if (got == out.size()) out.resize(out.size() * 2);
    auto n = f.Read(out.data() + got, out.size() - got);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    got += *n;
  }
  out.resize(got);
  return out;
}

Result<std::string> ReadFile(const View& fs, const std::string& name) {
  auto f = fs.Open(name);
  if (!f) return Fail(f.error());
  size_t expected = 0;
  // The size only helps to choose the buffer, so a failed Stat or a size of 0 does not stop the
  // read.
  if (auto info = (*f)->Stat(); info && info->IsRegular() && info->size > 0) {
    expected = static_cast<size_t>(info->size);
  }
  return ReadToEnd(**f, expected);
}

// Empties an existing file before writing, so a failure can leave it cut short;
// WriteFileAtomically keeps the old contents until the new ones are complete.
Status WriteFile(const View& fs, const std::string& name, std::string_view data, mode_t mode) {
  auto f = fs.OpenFile(name, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (!f) return Fail(f.error());
  auto w = (*f)->Write(data);
  // Closes even after a failed write, whose error then takes precedence. A close error matters
  // too, since some file systems report a failed write only there.
  auto c = (*f)->Close();
  if (!w) return Fail(w.error());
  return c;
}

// Writes a temporary file beside the target and renames it into place, so a reader opening `name`
// finds the old contents or the new ones, never a mixture. The temporary must share the directory
// because rename does not cross file systems.
Status WriteFileAtomically(const View& fs, const std::string& name, std::string_view data,
                           mode_t mode) {
  static std::atomic<uint64_t> serial{0};
  // The process id separates processes and the serial separates calls within one. O_EXCL below
  // makes a leftover of the same name an error instead of overwriting it.
  const std::string temp = fmt::format("{}.tmp-{}-{}", name, ::getpid(), ++serial);
  auto f = fs.OpenFile(temp, O_WRONLY | O_CREAT | O_EXCL, mode);
  if (!f) return Fail(f.error());
  Status st;
  if (auto w = (*f)->Write(data); !w) {
    st = Fail(w.error());
  } else if (*w != data.size()) {
    st = Fail(fmt::format("write {}: short write", temp));
  }
  // The data must reach the disk before the rename, or a crash could leave the name on an empty or
  // partial file.
  if (st) st = (*f)->Sync();
  // Runs whatever happened before, but its error counts only when there is no earlier one.
  if (auto c = (*f)->Close(); st && !c) st = c;
  if (st) st = fs.Rename(temp, name);
  if (!st) {
    (void)fs.Remove(temp);
    return st;
  }
  const size_t slash = name.rfind('/');
  // The rename itself survives a crash only once the directory is synced. From here on an error
  // comes back although the new file is already in place.
  auto dir = fs.Open(slash == std::string::npos ? "." : name.substr(0, slash));
  if (!dir) return Fail(dir.error());
  st = (*dir)->Sync();
  (void)(*dir)->Close();
  return st;
}

Result<std::vector<FileInfo>> ReadDir(const View& fs, const std::string& name) {
  auto f = fs.Open(name);
  if (!f) return Fail(f.error());
  return (*f)->ReadDir();
}

Result<size_t> MemoryFile::Read(char* buf, size_t n) {
  const std::string& data = *data_;
  // Seek may have gone past the end; reading there gives 0 bytes, like the end of any file.
  if (pos_ >= static_cast<int64_t>(data.size())) return size_t{0};
  const size_t k = std::min(n, data.size() - static_cast<size_t>(pos_));
  std::memcpy(buf, data.data() + pos_, k);
  pos_ += static_cast<int64_t>(k);
  return k;
}

Result<int64_t> MemoryFile::Seek(int64_t offset, Whence whence) {
  int64_t base = whence == Whence::kStart     ? 0
                 : whence == Whence::kCurrent ? pos_
                                              : static_cast<int64_t>(data_->size());
  int64_t next;
  // Refuses a sum that overflows or falls before the start, leaving pos_ unchanged. With 10 bytes
  // of data, an offset of -3 from the end gives 7, and one of -11 fails.
  if (__builtin_add_overflow(base, offset, &next) || next < 0) {
    return Fail("seek: invalid offset");
  }
  pos_ = next;
  return next;
}

}  // namespace platform
