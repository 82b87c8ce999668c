/*
 * Turns an opened puzzle file into one team's copy: MakeTeamCopy measures the file, derives the
 * team's token, builds the entity tag from it and then swaps the file's stream for one that
 * replaces the markers. Errors before that swap go through failClosed, which closes the file and
 * passes the error on.
 */
#include "veskd/front/team_content.h"

#include <fmt/format.h>
#include <openssl/evp.h>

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
  // The tag takes 16 bytes of the digest, so a shorter one is refused before the loop reads md.
  if (EVP_Digest(message.data(), message.size(), md, &n, EVP_sha256(), nullptr) != 1 || n < 16) {
    return platform::Fail("content: no digest for the entity tag");
  }
  std::string tag = "\"";
  for (int i = 0; i < 16; ++i) tag += fmt::format("{:02x}", md[i]);
  tag += '"';
  return tag;
}

}  // namespace

Result<std::string> MakeTeamCopy(const Result<bool>& perTeam, std::string_view secret,
                                 const std::string& teamID, const std::string& cat, int64_t points,
                                 std::string_view name, OpenFile& file) {
  const auto failClosed = [&](platform::Error e) -> Result<std::string> {
    (void)file.File->Close();
    return platform::Fail(std::move(e));
  };
  if (!perTeam) return failClosed(perTeam.error());
  if (!*perTeam) return std::string();

  // The end position is the size of the stored file, markers unreplaced; the rewind lets the
  // replacing stream start at the first byte.
  auto size = file.File->Seek(0, platform::Whence::kEnd);
  if (!size) return failClosed(size.error());
  if (auto start = file.File->Seek(0, platform::Whence::kStart); !start) {
    return failClosed(start.error());
  }
  const std::string token = TeamToken(secret, teamID, cat, points);
  auto tag = entityTag(token, name, file.ModTime, *size);
  if (!tag) return failClosed(tag.error());
  // file.File is given away here, so a failure cannot go through failClosed, which would use the
  // moved-from pointer.
  auto copy = NewReplacingStream(std::move(file.File), std::string(kTeamTokenMarker), token);
  if (!copy) return platform::Fail(copy.error());
  file.File = std::move(*copy);
  return tag;
}

}  // namespace veskd
