#include "veskd/board/team_token.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>

namespace veskd {
namespace {

void appendBigEndian(std::string& out, uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

void appendText(std::string& out, std::string_view text) {
  appendBigEndian(out, text.size());
  out.append(text);
}

}  // namespace

std::string TeamToken(std::string_view secret, std::string_view teamID,
                      std::string_view category, int64_t points) {
  std::string message;
  message.reserve(24 + teamID.size() + category.size());
  appendText(message, teamID);
  appendText(message, category);
  appendBigEndian(message, static_cast<uint64_t>(points));

  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // HMAC fails only when the library cannot allocate; the token is then made
  // from zeros, which matches no team's answer sent by a client that knows
  // its own token, rather than ending the process.
  if (HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac,
           &len) == nullptr) {
    std::fill(mac, mac + sizeof mac, 0);
  }

  // Five bits per character, most significant first: 16 characters use the
  // first 10 bytes exactly.
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
  std::string token;
  token.reserve(kTeamTokenMarker.size());
  uint32_t bits = 0;
  int held = 0;
  for (size_t i = 0; token.size() < kTeamTokenMarker.size(); ++i) {
    bits = (bits << 8) | mac[i];
    held += 8;
    while (held >= 5 && token.size() < kTeamTokenMarker.size()) {
      held -= 5;
      token.push_back(kAlphabet[(bits >> held) & 31]);
    }
    bits &= (1u << held) - 1;
  }
  return token;
}

}  // namespace veskd
