#include "veskd/front/team_content.h"

#include <openssl/evp.h>

#include <optional>

#include <fmt/format.h>

#include "veskd/board/team_token.h"
#include "veskd/content/replacing_stream.h"

namespace veskd {
namespace {

// A strong entity tag: 128 bits of SHA-256 in hexadecimal. The parts before
// the name hold no line feed, so the message tells them apart whatever bytes
// the name holds.
Result<std::string> entityTag(std::string_view token, std::string_view name,
                              platform::Time modTime, int64_t size) {
  const std::string message =
      fmt::format("{}\n{}\n{}\n{}", token, modTime.time_since_epoch().count(), size, name);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(message.data(), message.size(), md, &n, EVP_sha256(), nullptr) != 1 || n < 16) {
    return platform::Fail("content: no digest for the entity tag");
  }
  std::string tag = "\"";
  for (int i = 0; i < 16; ++i) tag += fmt::format("{:02x}", md[i]);
  tag += '"';
  return tag;
}

// Whether a provider says the puzzle is per-team. A provider that does not
// hold the puzzle says so with kNotExist; when none holds it any more (its
// category went away since the file was opened), nobody can tell, and the
// file is not served as it is.
Result<bool> perTeam(const std::vector<std::shared_ptr<PuzzleProvider>>& providers,
                     const std::string& cat, int64_t points) {
  std::optional<platform::Error> unknown;
  bool told = false;
  for (const auto& provider : providers) {
    auto own = provider->PerTeam(cat, points);
    if (own && *own) return true;
    if (own) {
      told = true;
    } else if (own.error().kind() != platform::Error::Kind::kNotExist) {
      return own;
    } else {
      unknown = own.error();
    }
  }
  if (!told && unknown) return platform::Fail(*unknown);
  return false;
}

}  // namespace

Result<std::string> MakeTeamCopy(const std::vector<std::shared_ptr<PuzzleProvider>>& providers,
                                 std::string_view secret, const std::string& teamID,
                                 const std::string& cat, int64_t points, std::string_view name,
                                 OpenFile& file) {
  const auto failClosed = [&](platform::Error e) -> Result<std::string> {
    (void)file.File->Close();
    return platform::Fail(std::move(e));
  };
  auto own = perTeam(providers, cat, points);
  if (!own) return failClosed(own.error());
  if (!*own) return std::string();

  auto size = file.File->Seek(0, platform::Whence::kEnd);
  if (!size) return failClosed(size.error());
  if (auto start = file.File->Seek(0, platform::Whence::kStart); !start) {
    return failClosed(start.error());
  }
  const std::string token = TeamToken(secret, teamID, cat, points);
  auto tag = entityTag(token, name, file.ModTime, *size);
  if (!tag) return failClosed(tag.error());
  auto copy = NewReplacingStream(std::move(file.File), std::string(kTeamTokenMarker), token);
  if (!copy) return platform::Fail(copy.error());
  file.File = std::move(*copy);
  return tag;
}

}  // namespace veskd
