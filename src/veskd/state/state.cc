#include "veskd/state/state.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>
#include <optional>

#include "platform/log.h"

namespace veskd {
namespace {

constexpr std::string_view kTeamIDAlphabet = "234678abcdefhikmnpqrtwxyz=";
constexpr int kTeamIDs = 100;
constexpr size_t kTeamIDLength = 8;

// kTeamIDs fresh team IDs, one per line. Bytes at or above the largest
// multiple of the alphabet's size are drawn again, so every character is
// equally likely.
std::optional<std::string> drawTeamIDs() {
  constexpr unsigned kLimit = 256 / kTeamIDAlphabet.size() * kTeamIDAlphabet.size();
  std::string out;
  out.reserve(kTeamIDs * (kTeamIDLength + 1));
  std::array<unsigned char, 256> pool;
  size_t used = pool.size();
  size_t inID = 0;
  while (out.size() < kTeamIDs * (kTeamIDLength + 1)) {
    if (used == pool.size()) {
      if (RAND_bytes(pool.data(), static_cast<int>(pool.size())) != 1) {
        char buf[256];
        ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
        platform::Logf("Can't draw team IDs: {}", buf);
        return std::nullopt;
      }
      used = 0;
    }
    const unsigned char b = pool[used++];
    if (b >= kLimit) continue;
    out.push_back(kTeamIDAlphabet[b % kTeamIDAlphabet.size()]);
    if (++inID == kTeamIDLength) {
      out.push_back('\n');
      inID = 0;
    }
  }
  return out;
}

// Creates `name` read-write and truncated and writes `text`; a file that
// cannot be created is skipped and write errors are ignored, as for every
// file of a fresh layout.
void writeLayoutFile(const platform::View& fs, const std::string& name, std::string_view text) {
  auto f = fs.Create(name);
  if (!f) return;
  if (!text.empty()) (void)(*f)->Write(text);
  (void)(*f)->Close();
}

}  // namespace

namespace {

// The operating system's path of the directory a view shows, when it is a
// base-path view of the operating system's file system; empty otherwise.
std::string osPath(const platform::ViewPtr& dir) {
  const auto* base = dynamic_cast<const platform::BasePathFs*>(dir.get());
  if (!base || base->Source() != platform::NewOsFs()) return "";
  auto path = base->RealPath(".");
  return path ? *path : "";
}

}  // namespace

State::State(platform::ViewPtr dir)
    : platform::ViewWrapper(dir),
      fs_(std::move(dir)),
      teams_(platform::NewBasePathFs(fs_, "teams")),
      teamWatch_(osPath(fs_)) {}

State::~State() {
  if (eventWriter_) (void)eventWriter_->Close();
}

std::shared_ptr<State> NewState(platform::ViewPtr stateDir) {
  auto state = std::make_shared<State>(std::move(stateDir));
  if (auto st = state->reopenEventLog(); !st) platform::Fatal(st.error().Text());
  return state;
}

Status State::reopenEventLog() {
  if (eventWriter_) {
    if (auto st = eventWriter_->Close(); !st) platform::Log(st.error().Text());
    eventWriter_.reset();
  }
  auto f = fs_->OpenFile("event.log", O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (!f) return platform::Fail(f.error());
  eventWriter_ = std::move(*f);
  return {};
}

void State::maybeInitialize() {
  auto marker = fs_->Stat("initialized");
  if (marker || !marker.error().IsNotExist()) return;

  const std::string initTime = platform::FormatRFC3339(now_());
  platform::Log("initialized file missing, re-initializing");

  for (const char* name : {"enabled", "hours", "points.log", "messages.html", "veskd.log"}) {
    (void)fs_->Remove(name);
  }
  for (const char* name : {"points.tmp", "points.new", "teams"}) (void)fs_->RemoveAll(name);

  if (auto st = reopenEventLog(); !st) platform::Fatal(st.error().Text());

  for (const char* name : {"points.tmp", "points.new", "teams"}) (void)fs_->Mkdir(name, 0755);

  // Issued IDs outlive a reset, and operators may supply their own list.
  if (auto f = fs_->OpenFile("teamids.txt", O_WRONLY | O_CREAT | O_EXCL, 0644)) {
    if (auto ids = drawTeamIDs()) (void)(*f)->Write(*ids);
    (void)(*f)->Close();
  }

  writeLayoutFile(*fs_, "initialized",
                  "initialized: remove to re-initialize the contest.\n"
                  "\n"
                  "This instance was initaliazed at " + initTime + "\n");
  writeLayoutFile(*fs_, "enabled", "enabled: remove or rename to suspend the contest.\n");
  writeLayoutFile(*fs_, "hours",
                  "# hours: when the contest is enabled\n"
                  "#\n"
                  "# Enable:  + timestamp\n"
                  "# Disable: - timestamp\n"
                  "#\n"
                  "# You can have multiple start/stop times.\n"
                  "# Whatever time is the most recent, wins.\n"
                  "# Times in the future are ignored.\n"
                  "\n"
                  "+ " + initTime + "\n"
                  "- 3019-10-31T00:00:00Z\n");
  writeLayoutFile(*fs_, "messages.html",
                  "<!-- messages.html: put client broadcast messages here. -->\n");
  writeLayoutFile(*fs_, "points.log", "");
}

}  // namespace veskd
