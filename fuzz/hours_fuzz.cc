// The operators' `hours` file, read by the state store into its enabled flag.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "fuzz/fuzz.h"
#include "platform/fs.h"
#include "platform/log.h"
#include "platform/testing.h"
#include "veskd/state/state.h"
#include "veskd/state/state_testing.h"

namespace {

// One directory and one store serve all inputs: the initializer sets them up, then each input
// replaces `hours` and has the store update its enabled flag.
std::string dir;
std::shared_ptr<veskd::State> state;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::SetLogFd(open("/dev/null", O_WRONLY | O_CLOEXEC));
  // A writable array, because mkdtemp fills in the X's in place.
  char tmpl[] = "/tmp/hours_fuzz.XXXXXX";
  FUZZ_CHECK(mkdtemp(tmpl) != nullptr);
  dir = tmpl;
  std::ofstream(dir + "/enabled");
  // Static because the store is given its address and outlives this call; the clock stays at
  // 2020-07-01 00:00 UTC, so results don't depend on when the fuzzer runs.
  static platform::testing::ClockEnv env([] { return platform::FromUnix(1593561600); });
  state = veskd::NewState(platform::NewBasePathFs(platform::NewOsFs(), dir), &env);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The temporary stream is flushed and closed at the end of this statement, before the store is
  // updated.
  std::ofstream(dir + "/hours", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  veskd::StateTesting::UpdateEnabled(*state);
  return 0;
}
