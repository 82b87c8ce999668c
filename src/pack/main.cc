// vesk-pack: compiles a puzzle source tree into one veskball per category.
//
//   vesk-pack [-mtime TIME] [-no-hashes] [-allow-unanswerable] TREE OUTDIR
//   vesk-pack -version
//
// Exit status 0 when every category was packed, 1 when packing failed (no
// new veskball is then left in OUTDIR), 2 for a malformed command line.

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "pack/pack.h"
#include "platform/flags.h"
#include "platform/log.h"
#include "platform/strings.h"

namespace {

constexpr char kUsageTail[] =
    "\nvesk-pack [-mtime TIME] [-no-hashes] [-allow-unanswerable] TREE OUTDIR\n"
    "Writes OUTDIR/CATEGORY.vb for every category directory of the puzzle source tree TREE.\n";

// Entry times: the -mtime option, else SOURCE_DATE_EPOCH (seconds), else 1980-01-01.
platform::Result<platform::Time> entryTime(const std::string& option) {
  if (!option.empty()) {
    auto t = platform::ParseRFC3339(option);
    if (!t) return platform::Fail("-mtime: " + t.error().Text());
    return platform::FromUnix(t->sec);
  }
  const char* epoch = getenv("SOURCE_DATE_EPOCH");
  if (epoch != nullptr && *epoch != '\0') {
    auto sec = platform::ParseInt64(epoch);
    if (!sec) return platform::Fail(std::string("SOURCE_DATE_EPOCH: not a number of seconds: ") + epoch);
    return platform::FromUnix(*sec);
  }
  return pack::kDefaultEntryTime;
}

std::string absolute(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string out(real);
  free(real);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  platform::FlagSet flags("vesk-pack");
  std::string mtime;
  flags.String(&mtime, "mtime", "",
               "Time recorded in every archive entry, RFC 3339; when empty, SOURCE_DATE_EPOCH or "
               "else 1980-01-01");
  bool noHashes = false;
  flags.Bool(&noHashes, "no-hashes", false,
             "Leave the answer digests out of puzzle.json (see docs/authoring.md)");
  bool allowUnanswerable = false;
  flags.Bool(&allowUnanswerable, "allow-unanswerable", false,
             "Pack a puzzle without answers (it can never be solved) with a warning instead of "
             "refusing it");
  bool version = false;
  flags.Bool(&version, "version", false, "Print the version and exit");
  auto args = flags.Parse(std::vector<std::string>(argv + 1, argv + argc));
  if (args && version) {
    std::printf("vesk-pack %s\n", VESKD_VERSION);
    return 0;
  }
  if (!args || args->size() != 2) {
    if (!args && args.error().kind() != platform::Error::Kind::kHelpRequested) {
      std::fprintf(stderr, "%s\n", args.error().Text().c_str());
    }
    std::fprintf(stderr, "%s%s", flags.Usage().c_str(), kUsageTail);
    return 2;
  }
  auto when = entryTime(mtime);
  if (!when) {
    std::fprintf(stderr, "%s\n", when.error().Text().c_str());
    return 2;
  }

  // An absolute tree root gives the puzzle and category executables absolute
  // paths, whatever directory they run in.
  const std::string tree = absolute((*args)[0]);
  const std::string outdir = (*args)[1];
  auto os = platform::NewOsFs();
  if (auto st = os->MkdirAll(outdir, 0755); !st) {
    platform::Log(st.error().Text());
    return 1;
  }
  pack::Options options{*when, (*args)[0], !noHashes, allowUnanswerable};
  while (options.tree.size() > 1 && options.tree.back() == '/') options.tree.pop_back();
  auto packed = pack::PackTree(platform::NewBasePathFs(os, tree),
                               *platform::NewBasePathFs(os, outdir), options);
  if (!packed) {
    // One problem per line of the error, each logged as its own line.
    platform::LogBatch log;
    std::string_view problems = packed.error().Text();
    while (!problems.empty()) {
      const size_t nl = std::min(problems.find('\n'), problems.size());
      log.Add("Packing failed: " + std::string(problems.substr(0, nl)));
      problems.remove_prefix(std::min(nl + 1, problems.size()));
    }
    log.Add("No new veskball was written to " + outdir);
    return 1;
  }
  if (packed->empty()) platform::Log("Nothing to pack: no category directories in " + tree);
  for (const auto& name : *packed) platform::Logf("Packed {}", name + ".vb");
  return 0;
}
