/*
 * Serves one team's requests by joining the store, the puzzle providers and the contest rules.
 * Puzzle files pass the unlock check and answers the rules' refusals before a provider is asked,
 * and a right answer then goes to the store as an event and an award. The state document is made
 * in two ways: plainly from the store, or from cached pieces that pass first through the
 * revocations, then through the freeze, and last get the team's own members and validator.
 * Handlers only borrow the server, and the caches inside it are shared by all of them.
 */
#include "veskd/server.h"

#include <fmt/format.h>

#include <random>
#include <unordered_map>

#include "platform/json.h"
#include "veskd/board/unlock.h"

namespace veskd {

// random_device yields 32 bits at a time, so two draws fill the nonce. The first is widened before
// the shift, because shifting a 32-bit value by 32 is undefined.
VeskServer::VeskServer(Configuration config, std::shared_ptr<ThemeProvider> theme,
                       std::shared_ptr<StateProvider> state,
                       std::vector<std::shared_ptr<PuzzleProvider>> puzzleProviders,
                       std::shared_ptr<const RulesSource> rules)
    : PuzzleProviders(std::move(puzzleProviders)),
      Theme(std::move(theme)),
      State(std::move(state)),
      Config(config),
      Rules(std::move(rules)),
      etagNonce_((uint64_t{std::random_device{}()} << 32) | std::random_device{}()) {}

std::shared_ptr<VeskServer> NewVeskServer(
    Configuration config, std::shared_ptr<ThemeProvider> theme,
    std::shared_ptr<StateProvider> state,
    std::vector<std::shared_ptr<PuzzleProvider>> puzzleProviders,
    std::shared_ptr<const RulesSource> rules) {
  return std::make_shared<VeskServer>(config, std::move(theme), std::move(state),
                                      std::move(puzzleProviders), std::move(rules));
}

Offer VeskServer::OfferNow() const {
  Offer offer;
  // The rules are fetched once and travel in the offer, so a caller that keeps one offer works
  // with one set of rules throughout. A null Rules leaves offer.rules null.
  if (Rules) offer.rules = Rules->Current();
  // Without rules nothing depends on the clock.
  if (offer.rules) offer.now = platform::ToUnixTime(State->Now());
  return offer;
}

std::string NoSuchCategory(std::string_view cat) {
  return fmt::format("No such category: {}", cat);
}

// The handler keeps a bare pointer to this server, so the server must outlive it.
VeskRequestHandler VeskServer::NewHandler(std::string participantID, std::string teamID) const {
  return VeskRequestHandler(*this, std::move(participantID), std::move(teamID));
}

void VeskRequestHandler::LookUpTeam() {
  // Cleared first because Registered() answers from this field when it is set; a second call would
  // otherwise only repeat the first finding.
  registered_.reset();
  registered_ = Registered();
}

// Until LookUpTeam has run, every call asks the store anew, so two calls within one request may
// differ.
bool VeskRequestHandler::Registered() const {
  if (registered_) return *registered_;
  return !teamID_.empty() && server_->State->TeamName(teamID_).has_value();
}

Result<OpenFile> VeskRequestHandler::ThemeOpen(const std::string& path) const {
  return server_->Theme->Open(path);
}

Result<OpenFile> VeskRequestHandler::PuzzlesOpen(const std::string& cat, int64_t points,
                                                 const std::string& filename) const {
  return PuzzlesOpen(cat, points, filename, *server_->State->Snapshot());
}

// An unregistered team, a locked puzzle and an empty provider list all get the same text, so the
// reply does not tell them apart. Registration is tested first, which spares an unregistered
// team's request the inventory work.
Result<OpenFile> VeskRequestHandler::PuzzlesOpen(const std::string& cat, int64_t points,
                                                 const std::string& filename,
                                                 const StateSnapshot& snap) const {
  // The export lists puzzles only to registered teams.
  if (!Registered() || !PuzzleOpen(cat, points, snap)) return platform::Fail("Category not found");
  // With several providers, the first that holds the file answers; the last
  // error is reported otherwise. Start-up installs exactly one.
  Result<OpenFile> result = platform::Fail("Category not found");
  for (const auto& provider : server_->PuzzleProviders) {
    result = provider->Open(cat, points, filename);
    if (result) return result;
  }
  return result;
}

bool VeskRequestHandler::PuzzleOpen(const std::string& cat, int64_t points,
                                    const StateSnapshot& snap) const {
  Inventories inventories;
  inventories.reserve(server_->PuzzleProviders.size());
  for (const auto& provider : server_->PuzzleProviders) inventories.push_back(provider->Inventory());
  // The rules go over the inventories before the category is looked up, so the decision rests on
  // what they leave.
  server_->OfferNow().Apply(inventories);
  const Category* listed = FindCategory(inventories, cat);
  // The maximum is the highest award any team has in the category, not this team's own, so one
  // team's solve counts for all. A category that is not listed is closed.
  return listed && IsUnlocked(listed->Puzzles, snap.Log->Maximum(cat), server_->Config.Devel,
                              points, listed->Held);
}

// A yes from any provider wins at once, even after an earlier failure. Otherwise the first real
// failure is reported, then kNotExist if no provider gave an answer, and else false. For example,
// "no" and kNotExist together give false, while kNotExist and a read error give the read error.
// With no providers the result is false.
Result<bool> VeskRequestHandler::PerTeam(const std::string& cat, int64_t points) const {
  std::optional<platform::Error> failed, unknown;
  bool told = false;
  for (const auto& provider : server_->PuzzleProviders) {
    auto own = provider->PerTeam(cat, points);
    if (own && *own) return true;
    if (own) {
      told = true;
    } else if (own.error().kind() != platform::Error::Kind::kNotExist) {
      if (!failed) failed = own.error();
    } else {
      unknown = own.error();
    }
  }
  if (failed) return platform::Fail(*failed);
  if (!told && unknown) return platform::Fail(*unknown);
  return false;
}

std::optional<std::string> VeskRequestHandler::AnswerRefusal(const std::string& cat,
                                                             int64_t points) const {
  return server_->OfferNow().AnswerRefusal(teamID_, cat, points);
}

Result<bool> VeskRequestHandler::JudgeAnswer(const std::string& cat, int64_t points,
                                             const std::string& answer) const {
  // Asked before the loop, so an answer the rules refuse never reaches a provider.
  if (auto refused = AnswerRefusal(cat, points)) return platform::Fail(*refused);
  bool correct = false;
  for (const auto& provider : server_->PuzzleProviders) {
    auto ok = provider->CheckAnswer(cat, points, answer);
    // The loop does not stop at the first acceptance, so an error from a later provider fails the
    // judgement even when an earlier one accepted.
    if (!ok) return platform::Fail(ok.error());
    correct = correct || *ok;
  }
  return correct;
}

Status VeskRequestHandler::CheckAnswer(const std::string& cat, int64_t points,
                                       const std::string& answer) const {
  auto correct = JudgeAnswer(cat, points, answer);
  // Two levels are tested here: an empty result means the answer could not be judged, while a
  // false value inside it means it was judged wrong. Only the second carries kIncorrect, by which
  // a caller can tell them apart.
  if (!correct) return platform::Fail(correct.error());
  if (!*correct) {
    return platform::Fail(
        platform::Error(std::string(kIncorrectAnswer), platform::Error::Kind::kIncorrect));
  }
  return AwardAnswer(cat, points);
}

Status VeskRequestHandler::AwardAnswer(const std::string& cat, int64_t points) const {
  // Logged before the award is tried, so a GOOD event does not prove that the points were stored:
  // AwardPoints may still fail below.
  server_->State->LogEvent(fmt::format("GOOD {} {} {} {}", participantID_, teamID_, cat, points));
  if (auto st = server_->State->AwardPoints(teamID_, cat, points); !st) {
    return platform::Fail(fmt::format("Error awarding points: {}", st.error().Text()));
  }
  return {};
}

Status VeskRequestHandler::Register(const std::string& teamName) const {
  // The rules come before the check of the name, so a team they refuse gets their reason even for
  // an empty name.
  if (auto refused = server_->OfferNow().RegisterRefusal(teamID_)) return platform::Fail(*refused);
  if (teamName.empty()) return platform::Fail("Empty team name");
  return server_->State->SetTeamName(teamID_, teamName);
}

Result<std::vector<PaidHint>> VeskRequestHandler::PaidHints(const std::string& cat,
                                                            int64_t points) const {
  // Starts as kNotExist, so that an empty provider list gives the same kind of error as providers
  // that do not hold the puzzle.
  Result<std::vector<PaidHint>> offers =
      platform::Fail(platform::Error::NotExist("open", cat));
  for (const auto& provider : server_->PuzzleProviders) {
    offers = provider->PaidHints(cat, points);
    // Only kNotExist moves on to the next provider; any other error is returned at once rather
    // than hidden by a later provider's offers.
    if (offers || !offers.error().IsNotExist()) return offers;
  }
  return offers;
}

bool VeskRequestHandler::HintBought(const std::string& cat, int64_t points, int64_t n) const {
  return server_->State->HintBought(teamID_, cat, points, n);
}

Status VeskRequestHandler::BuyHint(const std::string& cat, int64_t points, int64_t n,
                                   int64_t cost) const {
  // Stamped with the store's time, the same clock that the rules and the freeze are compared with
  // here.
  const HintPurchase p{platform::UnixSeconds(server_->State->Now()), teamID_, cat, points, n, cost};
  if (auto st = server_->State->BuyHint(p); !st) {
    return platform::Fail(fmt::format("Error buying hint: {}", st.error().Text()));
  }
  return {};
}

StateExport VeskRequestHandler::ExportState() const {
  StateExport exp;
  exp.Config = server_->Config;
  auto selfName = server_->State->TeamName(teamID_);
  exp.Messages = server_->State->Messages();
  // "self" is present only for a registered team; the test before the puzzles relies on that.
  if (selfName) exp.TeamNames.emplace("self", std::move(*selfName));

  award::List log = server_->State->PointsLog();
  std::unordered_map<std::string, std::string> keys;
  keys.reserve(64);
  // Entered before the loop, so the team's own awards never get a number. Any other team's key is
  // the index of its first award: a log of teams b, own, b, c gives the keys "0", "self", "0",
  // "3".
  keys.emplace(teamID_, "self");
  std::unordered_map<std::string, int64_t> maxima;

  exp.PointsLog.reserve(log.size());
  for (size_t i = 0; i < log.size(); ++i) {
    award::T& a = log[i];
    // Inserts an empty key for a team not met before; `fresh` then tells that the key and the name
    // must still be filled in.
    auto [it, fresh] = keys.try_emplace(a.TeamID);
    if (fresh) {
      it->second = fmt::format("{}", i);
      auto name = server_->State->TeamName(a.TeamID);
      // A team with awards but no registered name still gets an entry, with an empty name, so each
      // numbered key in the log can be looked up.
      exp.TeamNames[it->second] = name ? std::move(*name) : std::string();
    }
    auto [m, added] = maxima.try_emplace(a.Category, 0);
    // Taken over all teams' awards, since this maximum decides below what is unlocked for
    // everybody.
    if (a.Points > m->second) m->second = a.Points;
    // Replaced only now, because the key and name lookups above need the real ID.
    a.TeamID = it->second;
    exp.PointsLog.push_back(std::move(a));
  }

  // A team that is not registered gets the messages, names and log but no puzzles.
  if (!exp.TeamNames.contains("self")) return exp;

  for (const auto& provider : server_->PuzzleProviders) {
    const SharedInventory inventory = provider->Inventory();
    for (const Category& cat : *inventory) {
      auto m = maxima.find(cat.Name);
      // A category nobody has scored in counts as 0.
      const int64_t max = m == maxima.end() ? 0 : m->second;
      // An assignment, so if two providers list the same category, the later one's list stands.
      exp.Puzzles[cat.Name] = UnlockedList(cat.Puzzles, max, server_->Config.Devel);
    }
  }
  return exp;
}

TeamExport VeskRequestHandler::SharedExport() const {
  // One offer serves both the cache and the join, so the pieces and the rules' members agree even
  // if the rules change meanwhile.
  const Offer offer = server_->OfferNow();
  // The dereference relies on mayBuild being true: teamExport returns nothing only for a part that
  // it was not allowed to build.
  return *teamExport(server_->exports_.Current(*server_->State, server_->PuzzleProviders,
                                               server_->Config, offer),
                     offer, true);
}

std::optional<TeamExport> VeskRequestHandler::SharedExportIfBuilt() const {
  const Offer offer = server_->OfferNow();
  auto pieces = server_->exports_.IfCurrent(*server_->State, server_->PuzzleProviders, offer);
  if (!pieces) return std::nullopt;
  return teamExport(std::move(pieces), offer, false);
}

std::shared_ptr<const ExportPieces> VeskServer::ruledPieces(std::shared_ptr<const ExportPieces> full,
                                                            const Offer& offer,
                                                            const std::string* teamID,
                                                            bool& revoked, bool mayBuild) const {
  revoked = false;
  if (!offer.rules || !offer.rules->revoked || offer.rules->revoked->Empty()) return full;
  // The feed passes a null teamID and so always gets the board that everybody sees.
  revoked = teamID && offer.rules->revoked->Revoked(*teamID);
  // After a change of the rules or of a large log the board takes a while to
  // build, as does a revoked team's own view at its first request.
  auto board = mayBuild ? ruled_.Current(std::move(full), offer.rules->revoked, Config)
                        : ruled_.IfCurrent(*full, offer.rules->revoked.get());
  // Null passes up through teamExport as "not built yet", and SharedExportIfBuilt then returns
  // nothing.
  if (!board) return nullptr;
  if (!revoked) return board->Shown();
  return mayBuild ? board->ForRevoked(*teamID) : board->ForRevokedIfBuilt(*teamID);
}

std::optional<TeamExport> VeskRequestHandler::teamExport(std::shared_ptr<const ExportPieces> pieces,
                                                         const Offer& offer, bool mayBuild) const {
  TeamExport out;
  out.TeamID = teamID_;
  bool revoked = false;
  out.Pieces = server_->ruledPieces(std::move(pieces), offer, &teamID_, revoked, mayBuild);
  // Tested before anything reads the pieces, since without mayBuild they may be null.
  if (!out.Pieces) return std::nullopt;
  if (auto name = server_->State->TeamName(teamID_)) out.SelfName = std::move(*name);
  // A revoked team's own pieces are its alone: its frozen board is not the
  // one everybody shares, and is built on the pool.
  if (revoked && !mayBuild && server_->frozenNow()) return std::nullopt;
  // Both calls return null while the board is not frozen. From here on out.Frozen, not the clock,
  // decides which path is taken, so a freeze that begins midway cannot mix the two.
  out.Frozen = revoked ? server_->ownFrozenBoard(out.Pieces) : server_->frozenBoard(out.Pieces);
  if (offer.rules && offer.rules->divisions) {
    // The member names the teams by the keys of the document they are in.
    auto keyed = out.Frozen ? out.Frozen->KeysOf(teamID_) : out.Pieces;
    out.Tail = server_->divisions_.Current(*keyed, offer.rules->divisions)
                   ->MemberFor(teamID_, out.SelfName.has_value());
  }
  // Every member in the tail starts with its own comma, since the tail goes in just before the
  // document's closing brace. The order in which members are appended is part of the bytes that
  // the validator stands for.
  if (revoked) out.Tail.append(R"(,"Revoked":true)");
  if (offer.rules && offer.rules->scoring) {
    // Worth what the awards this document shows make it: a frozen board's
    // values never tell of the solves it hides.
    const auto& rules = offer.rules->scoring;
    std::shared_ptr<const ScoredLog> scored;
    if (!out.Frozen) {
      scored = server_->scores_.Shared(*out.Pieces, rules);
    } else if (revoked) {
      // A revoked team's own frozen board is made for each request, and so
      // is its score, which leaves the table everybody else shares alone.
      const std::vector<bool> shown = FrozenShown(*out.Frozen, teamID_);
      scored = ScoredLog::Make(*rules, *out.Frozen->Full().Snapshot().Log, &shown);
    } else {
      scored = server_->scores_.Frozen(out.Frozen, teamID_, rules);
    }
    out.Tail += scored->Tail(teamID_);
  }
  // Unfrozen, the validator names the log of purchases rather than hashing
  // the member's bytes, which it, the pieces and the team ID determine.
  const size_t hashedTail = out.Tail.size();
  // Stays 0 when nothing has been bought, and the hash input below then has no hints part.
  uint64_t hintsId = 0;
  if (auto hints = server_->State->Hints(); !hints->Purchases().empty()) {
    // Read before `hints` is moved into the cache call below.
    hintsId = hints->Serial();
    // Keyed as the document keys its teams: a frozen board's own keys.
    auto keyed = out.Frozen ? out.Frozen->KeysOf(teamID_) : out.Pieces;
    const auto freeze = out.Frozen ? std::optional(out.Frozen->FreezeTime()) : std::nullopt;
    server_->hints_.Current(std::move(hints), *keyed, freeze)->AppendMember(out.Tail, teamID_);
  }
  if (out.Frozen) {
    // The validator follows the document's bytes alone, so awards that the
    // board does not show leave both unchanged.
    uint64_t digest = out.Frozen->Digest(teamID_, out.SelfName ? &*out.SelfName : nullptr);
    // Here the whole tail is hashed, with the hints member, unlike the unfrozen path, which stops
    // at hashedTail and adds the log's serial instead.
    if (!out.Tail.empty()) digest ^= std::hash<std::string>{}(out.Tail);
    out.ETag = fmt::format("\"{:016x}-f-{:016x}\"", server_->etagNonce_, digest);
    return out;
  }
  // The pieces' number tells the shared bytes apart within this process, the
  // start-up nonce across restarts, and the hash the team's own splices.
  std::string own = teamID_;
  // A zero byte separates the parts, so that the end of one cannot run into the start of the next.
  own.push_back('\0');
  // The "+" tells an empty name from none: team "t" gives "t", zero byte when unregistered, and
  // "t", zero byte, "+" when registered with an empty name.
  if (out.SelfName) own.append("+").append(*out.SelfName);
  if (hashedTail > 0) own.append(1, '\0').append(out.Tail, 0, hashedTail);
  if (hintsId != 0) {
    own.push_back('\0');
    fmt::format_to(std::back_inserter(own), "hints {}", hintsId);
  }
  // The quotes belong to the tag itself; GzipETag counts on the last character being one.
  out.ETag = fmt::format("\"{:016x}-{:x}-{:016x}\"", server_->etagNonce_, out.Pieces->Id(),
                         std::hash<std::string>{}(own));
  return out;
}

std::shared_ptr<const std::string> VeskRequestHandler::CtftimeFeed(
    const std::string& division) const {
  const Offer offer = server_->OfferNow();
  bool revoked = false;
  // With no team given, the same board comes back for every caller. mayBuild is left at its
  // default of true, so this may have to build the pieces first.
  auto pieces = server_->ruledPieces(
      server_->exports_.Current(*server_->State, server_->PuzzleProviders, server_->Config, offer),
      offer, nullptr, revoked);
  // `pieces` is copied rather than moved, because the next line still needs it when there is no
  // frozen board. Both locals stay alive to the end, which keeps `shown` valid.
  auto board = server_->frozenBoard(pieces);
  const ExportPieces& shown = board ? board->Shown() : *pieces;
  const auto scoring = offer.rules ? offer.rules->scoring : nullptr;
  FeedHints hints;
  if (auto bought = server_->State->Hints(); !bought->Purchases().empty()) {
    // The freeze time goes along with the purchases only while a frozen board is shown; otherwise
    // no limit is passed.
    hints = {std::move(bought), board ? std::optional(board->FreezeTime()) : std::nullopt};
  }
  // Without "divisions" the parameter means nothing, as it did before.
  if (!division.empty() && offer.rules && offer.rules->divisions) {
    return server_->divisionFeeds_.Current(shown, offer.rules->divisions, division,
                                           server_->Config.Devel, scoring, hints);
  }
  return server_->feeds_.Current(shown, server_->Config.Devel, scoring, hints);
}

std::shared_ptr<const FrozenBoard> VeskServer::frozenBoard(
    std::shared_ptr<const ExportPieces> pieces) const {
  const auto freeze = State->Freeze();
  // The freeze time itself already counts as frozen: with a freeze at 1000, a clock at 999 gives
  // null and one at 1000 gives a board.
  if (!freeze || platform::ToUnixTime(State->Now()) < *freeze) return nullptr;
  return freezes_.Current(std::move(pieces), *freeze, Config);
}

std::shared_ptr<const FrozenBoard> VeskServer::ownFrozenBoard(
    std::shared_ptr<const ExportPieces> pieces) const {
  const auto freeze = State->Freeze();
  if (!freeze || platform::ToUnixTime(State->Now()) < *freeze) return nullptr;
  // Uses a cache apart from freezes_, so that a revoked team's request does not displace the
  // frozen board shared by the others.
  return ownFreezes_.Current(std::move(pieces), *freeze, Config);
}

bool VeskServer::frozenNow() const {
  const auto freeze = State->Freeze();
  // Must remain the exact opposite of the test in frozenBoard and ownFrozenBoard, or teamExport
  // would expect a board where they return none, or the reverse.
  return freeze && platform::ToUnixTime(State->Now()) >= *freeze;
}

std::string TeamExport::JSON() const {
  if (Frozen) {
    std::string doc = Frozen->ForTeam(TeamID, SelfName ? &*SelfName : nullptr);
    // Goes in before the final brace: a document ending in "[]}" with the tail ,"Revoked":true
    // ends in "[],"Revoked":true}". An empty tail changes nothing.
    doc.insert(doc.size() - 1, Tail);
    return doc;
  }
  return Pieces->ForTeam(TeamID, SelfName ? &*SelfName : nullptr, Tail);
}

ExportPieces::Views TeamExport::Views() const {
  if (!Frozen) {
    return ExportPieces::ForTeamViews(Pieces, TeamID, SelfName ? &*SelfName : nullptr, Tail);
  }
  // A frozen document is written out in full first. The shared string is handed over along with
  // the view, so the bytes live as long as the views are held.
  auto json = std::make_shared<const std::string>(JSON());
  return {{*json}, json->size(), json};
}

ExportPieces::Views TeamExport::Gzip() const {
  if (Frozen) return Frozen->Gzip(TeamID, SelfName ? &*SelfName : nullptr, Tail);
  return ExportPieces::GzipForTeam(Pieces, TeamID, SelfName ? &*SelfName : nullptr, Tail);
}

std::string TeamExport::GzipETag() const {
  // A tag of its own for the other bytes, the same pieces' tag marked.
  std::string tag = ETag;
  // Inserted before the closing quote, so "ab-1-cd" becomes "ab-1-cd-gz" within the same quotes.
  // The tag must not be empty, since the position is its size less one.
  tag.insert(tag.size() - 1, "-gz");
  return tag;
}

std::string StateExport::ToJSON() const {
  std::string out;
  // Only an estimate to save reallocations; longer content still fits, as the string grows.
  out.reserve(256 + PointsLog.size() * 40 + Messages.size());
  out.append(R"({"Config":{"Devel":)");
  out.append(Config.Devel ? "true" : "false");
  out.append(R"(},"Messages":)");
  platform::AppendJsonString(out, Messages);
  out.append(R"(,"TeamNames":{)");
  bool first = true;
  // The map yields keys in byte order, so "10" comes before "2", and "self" after all the numbers.
  for (const auto& [key, name] : TeamNames) {
    if (!first) out.push_back(',');
    first = false;
    platform::AppendJsonString(out, key);
    out.push_back(':');
    platform::AppendJsonString(out, name);
  }
  out.append(R"(},"PointsLog":[)");
  for (size_t i = 0; i < PointsLog.size(); ++i) {
    if (i > 0) out.push_back(',');
    PointsLog[i].AppendJSON(out);
  }
  out.append(R"(],"Puzzles":)");
  AppendPuzzlesJSON(out, Puzzles);
  out.push_back('}');
  return out;
}

}  // namespace veskd
