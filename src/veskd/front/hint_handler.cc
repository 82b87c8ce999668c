// "/hint": the paid hints of an open puzzle, listed or bought.
//
// A purchase is a choice, not a guess, so a registered team's requests never
// touch the wrong-answer limit, and a team held by it may still buy hints. A
// team ID that is not registered is a failed lookup of a credential: it takes
// a place of the peer's allowance and keeps it, as at /answer and /register,
// so that /hint is no faster way to try team IDs.
#include <fmt/format.h>

#include "jsend/jsend.h"
#include "platform/json.h"
#include "platform/strings.h"
#include "veskd/board/team_answers.h"
#include "veskd/board/team_token.h"
#include "veskd/front/httpd.h"

namespace veskd {

namespace {

constexpr std::string_view kRefused = "not given";
constexpr std::string_view kNoSuchHint = "No such hint";

void appendHint(std::string& out, int64_t n, const PaidHint& hint, std::optional<bool> bought) {
  fmt::format_to(std::back_inserter(out), R"({{"N":{},"Cost":{})", n, hint.Cost);
  if (bought) out.append(*bought ? R"(,"Bought":true)" : R"(,"Bought":false)");
  if (!bought || *bought) {
    out.append(R"(,"Text":)");
    platform::AppendJsonString(out, hint.Text);
  }
  out.push_back('}');
}

}  // namespace

struct HTTPServer::HintAsk {
  VeskRequestHandler h;
  // Form values, held by the request, which outlives the answer.
  const std::string* cat;
  int64_t points;
  // The hint to buy, 1 for the first; nothing to list the offers.
  std::optional<int64_t> n;
};

void HTTPServer::HintHandler(const VeskRequestHandler& h, ResponseWriter& w, Request& r) const {
  if (!h.Registered()) {
    auto place = takePlace(answerLimitKey(h, r));
    if (!place) {
      WriteLimited(w, kRefused, place.error());
      return;
    }
    jsend::Sendf(w, jsend::kFail, kRefused, "Unregistered team ID");
    return;
  }
  HintAsk ask{h, &r.FormValue("cat"), ParsePoints(r.FormValue("points")), std::nullopt};
  if (const std::string& n = r.FormValue("n"); !n.empty()) {
    // Only plain digits name a hint: "+1" or "01" would be a second name for
    // the same purchase in the log's eyes but not in the client's.
    auto parsed = platform::ParseInt64(n);
    if (!parsed || *parsed < 1 || n[0] == '+' || n[0] == '0') {
      jsend::Sendf(w, jsend::kFail, kRefused, kNoSuchHint);
      return;
    }
    ask.n = *parsed;
  }
  if (server_->Config.Devel) {
    serveHint(w, ask, *server_->State->Snapshot());
    return;
  }
  if (auto snap = server_->State->SnapshotIfReady()) {
    serveHint(w, ask, *snap);
    return;
  }
  w.Defer([this, ask](ResponseWriter& w) { serveHint(w, ask, *server_->State->Snapshot()); });
}

void HTTPServer::serveHint(ResponseWriter& w, const HintAsk& ask, const StateSnapshot& snap) const {
  const std::string& cat = *ask.cat;
  // Refused in the words /answer uses, so that a held-back or locked puzzle
  // cannot be told from one that is not there.
  if (auto refused = server_->OfferNow().AnswerRefusal(ask.h.TeamID(), cat, ask.points)) {
    jsend::Sendf(w, jsend::kFail, kRefused, *refused);
    return;
  }
  if (!ask.h.PuzzleOpen(cat, ask.points, snap)) {
    jsend::Sendf(w, jsend::kFail, kRefused, NoSuchCategory(cat));
    return;
  }
  auto offers = ask.h.PaidHints(cat, ask.points);
  if (!offers) {
    jsend::Sendf(w, jsend::kFail, kRefused,
                 offers.error().IsNotExist() ? NoSuchCategory(cat) : offers.error().Text());
    return;
  }
  // A puzzle of each team's own answer may name the token in a hint, as in
  // its body and files: the team reads its own there, never the marker.
  if (auto own = ask.h.PerTeam(cat, ask.points); own && *own) {
    const std::string token = TeamToken(options_.answerSecret, ask.h.TeamID(), cat, ask.points);
    for (PaidHint& hint : *offers) hint.Text = ReplaceAll(hint.Text, kTeamTokenMarker, token);
  }
  if (!ask.n) {
    std::string list = "[";
    for (size_t i = 0; i < offers->size(); ++i) {
      const int64_t n = static_cast<int64_t>(i) + 1;
      if (i > 0) list.push_back(',');
      appendHint(list, n, (*offers)[i], ask.h.HintBought(cat, ask.points, n));
    }
    list.push_back(']');
    jsend::Send(w, jsend::kSuccess, jsend::RawJSON{std::move(list)});
    return;
  }
  if (static_cast<uint64_t>(*ask.n) > offers->size()) {
    jsend::Sendf(w, jsend::kFail, kRefused, kNoSuchHint);
    return;
  }
  PaidHint hint = std::move((*offers)[static_cast<size_t>(*ask.n - 1)]);
  auto reply = [n = *ask.n](ResponseWriter& w, const PaidHint& hint) {
    std::string data;
    appendHint(data, n, hint, std::nullopt);
    jsend::Send(w, jsend::kSuccess, jsend::RawJSON{std::move(data)});
  };
  // The purchase is durable before the text leaves: that waits for fsync.
  // A hint the team holds already goes the same way, at no cost: it may be
  // one that another request queued and has not flushed yet.
  w.Defer([ask, hint = std::move(hint), reply](ResponseWriter& w) {
    if (auto st = ask.h.BuyHint(*ask.cat, ask.points, *ask.n, hint.Cost); !st) {
      jsend::Sendf(w, jsend::kFail, kRefused, st.error().Text());
      return;
    }
    reply(w, hint);
  });
}

}  // namespace veskd
