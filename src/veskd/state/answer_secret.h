// The contest's answer secret: the key from which every team's token for a
// per-team puzzle is derived (board/team_token.h). It lives in
// "answer.secret" in the state directory as kAnswerSecretSize raw bytes,
// readable by the server's user alone. A reset leaves it alone, so tokens
// handed out before a reset stay the teams' tokens after it; an operator who
// wants new tokens removes the file before a start.
//
// The secret is never served, logged or exported: no route or console page
// names the file, and no error text here holds its bytes.
//
// LoadAnswerSecret runs once, on the start-up thread, before any request.
#pragma once

#include <cstddef>
#include <string>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/fs.h"

namespace veskd {

inline constexpr const char* kAnswerSecretFile = "answer.secret";
inline constexpr size_t kAnswerSecretSize = 32;

// The secret in "answer.secret" of `stateDir`. When the file does not exist,
// kAnswerSecretSize bytes are drawn from `env`'s random source and written
// to it atomically with mode 0600 first. Fails when the file cannot be read
// or made, or holds a number of bytes other than kAnswerSecretSize: a secret
// made anew would silently change every token already handed out.
platform::Result<std::string> LoadAnswerSecret(const platform::View& stateDir,
                                               platform::Env& env);

}  // namespace veskd
