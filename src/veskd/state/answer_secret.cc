/*
 * Makes the secret or reads it back, as one Stat of the file decides. Only a not-exist error leads
 * to drawing new bytes; any other error is returned, so a file that is there but cannot be
 * examined is not overwritten.
 */
#include "veskd/state/answer_secret.h"

#include <fmt/format.h>

#include "platform/log.h"

namespace veskd {

platform::Result<std::string> LoadAnswerSecret(const platform::View& stateDir,
                                               platform::Env& env) {
  auto info = stateDir.Stat(kAnswerSecretFile);
  if (!info && !info.error().IsNotExist()) return platform::Fail(info.error());
  if (!info) {
    std::string secret(kAnswerSecretSize, '\0');
    if (auto st = env.RandomBytes(reinterpret_cast<unsigned char*>(secret.data()), secret.size());
        !st) {
      return platform::Fail(fmt::format("{}: no random bytes: {}", kAnswerSecretFile,
                                        st.error().Text()));
    }
    if (auto st = platform::WriteFileAtomically(stateDir, kAnswerSecretFile, secret, 0600); !st) {
      return platform::Fail(st.error());
    }
    return secret;
  }
  // Refused before the read, so a directory or a cut-off file gives the operator this advice and
  // keeps its content.
  if (!info->IsRegular() || info->size != static_cast<int64_t>(kAnswerSecretSize)) {
    return platform::Fail(fmt::format(
        "{}: not a file of {} bytes; restore it, or remove it to make a new one "
        "(which changes every team's own answers)",
        kAnswerSecretFile, kAnswerSecretSize));
  }
  // 0644 & 077 is 044, which warns; 0600 gives 0. Loading goes on either way.
  if ((info->mode & 077) != 0) {
    platform::Logf("{}: readable by others than its owner (mode {:04o}); chmod 600 it",
                   kAnswerSecretFile, info->mode & 07777);
  }
  auto secret = platform::ReadFile(stateDir, kAnswerSecretFile);
  if (!secret) return platform::Fail(secret.error());
  // Stat and the read are separate steps, so the size may differ by now.
  if (secret->size() != kAnswerSecretSize) {
    return platform::Fail(fmt::format("{}: changed while it was read", kAnswerSecretFile));
  }
  return secret;
}

}  // namespace veskd
