// Veskball archives: the directory is read, every entry looked up by its
// name and read to its end, and a few read again after a seek.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz.h"
#include "platform/zip.h"

namespace {

using platform::Fail;
using platform::Result;
using platform::Status;

class MemFile : public platform::File {
 public:
  explicit MemFile(std::string_view data) : data_(data) {}
  Status Close() override { return {}; }
  Result<size_t> Read(char*, size_t) override { return Fail("not used"); }
  Result<int64_t> Seek(int64_t, platform::Whence) override { return Fail("not used"); }
  Result<size_t> Write(std::string_view) override { return Fail("read-only"); }
  Result<platform::FileInfo> Stat() override {
    platform::FileInfo fi;
    fi.size = static_cast<int64_t>(data_.size());
    return fi;
  }
  Result<std::vector<platform::FileInfo>> ReadDir() override { return Fail("not a directory"); }
  Status Sync() override { return {}; }
  const std::string& Name() const override { return name_; }
  Result<size_t> ReadAt(char* buf, size_t n, int64_t off) override {
    if (off < 0) return Fail("negative offset");
    if (static_cast<size_t>(off) >= data_.size()) return 0;
    size_t k = std::min(n, data_.size() - static_cast<size_t>(off));
    memcpy(buf, data_.data() + off, k);
    return k;
  }

 private:
  std::string data_;
  std::string name_ = "fuzz.zip";
};

// Reads to the end or the first error, giving up after `budget` bytes (an
// entry may declare, and deflate to, far more than the archive holds).
int64_t drain(platform::ZipStream& s, int64_t budget) {
  char buf[8192];
  int64_t total = 0;
  while (total < budget) {
    auto n = s.Read(buf, sizeof buf);
    if (!n || *n == 0) break;
    total += static_cast<int64_t>(*n);
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto archive = platform::ZipArchive::Open(std::make_shared<MemFile>(fuzz::Text(data, size)),
                                            static_cast<int64_t>(size));
  if (!archive) return 0;
  int64_t budget = 4 << 20;
  for (const auto& e : (*archive)->Entries()) {
    const platform::ZipEntry* found = (*archive)->Find(e.name);
    if (!e.path.empty() && platform::ZipArchive::CleanName(e.name) == e.path)
      FUZZ_CHECK(found != nullptr);
    auto s = (*archive)->OpenEntry(e);
    if (!s) continue;
    int64_t read = drain(**s, budget);
    FUZZ_CHECK(read <= e.size || read == 0 || budget <= read);
    budget -= read;
    if ((**s).Seek(e.size / 2, platform::Whence::kStart)) budget -= drain(**s, budget);
    if (budget <= 0) break;
  }
  return 0;
}
