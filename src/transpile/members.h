// The one list of the puzzle records' members (puzzle.h). The JSON form is
// written and read by walking it, and so are a source's YAML header and the
// size of a source kept in memory, so that a member added to the records is
// added here once and all of them follow.
//
// A template over the records; it touches only the record it is given.
#pragma once

#include <type_traits>

#include "transpile/puzzle.h"

namespace transpile {

// The objects of a record: the puzzle itself and its member records.
enum class MemberGroup { kTop, kPre, kPost, kSuccess, kDebug };

// Calls v.group(name, MemberGroup), v.text(name, text) or v.list(name, list)
// for each member of group `g` of `p`, in declaration order, under its name
// in the JSON form; a YAML header's keys are these names in small letters.
// P is Puzzle or StaticPuzzle, const or not. A StaticPuzzle's Attachments
// and Scripts are lists of StaticAttachment, and only a Puzzle has
// AnswerHashes and Body. AnswersIgnoreCase and AnswerPerTeam are left out:
// the JSON form does not carry them, and the header spells them
// "answer-case" and "answer-per-team". PaidHints, a list of PaidHint, is a
// member of a StaticPuzzle only: a Puzzle holds them too, but its JSON form,
// which teams read, must not. A visitor walks a group further by calling
// this again from v.group.
template <class P, class V>
void ForEachMember(P& p, MemberGroup g, V& v) {
  using Record = std::remove_const_t<P>;
  static_assert(std::is_same_v<Record, Puzzle> || std::is_same_v<Record, StaticPuzzle>);
  constexpr bool compiled = std::is_same_v<Record, Puzzle>;
  switch (g) {
    case MemberGroup::kTop:
      v.group("Pre", MemberGroup::kPre);
      v.group("Post", MemberGroup::kPost);
      v.group("Debug", MemberGroup::kDebug);
      v.list("Answers", p.Answers);
      if constexpr (!compiled) v.list("PaidHints", p.PaidHints);
      return;
    case MemberGroup::kPre:
      v.list("Authors", p.Pre.Authors);
      v.list("Attachments", p.Pre.Attachments);
      v.list("Scripts", p.Pre.Scripts);
      if constexpr (compiled) v.list("AnswerHashes", p.Pre.AnswerHashes);
      v.text("AnswerPattern", p.Pre.AnswerPattern);
      if constexpr (compiled) v.text("Body", p.Pre.Body);
      return;
    case MemberGroup::kPost:
      v.text("Objective", p.Post.Objective);
      v.group("Success", MemberGroup::kSuccess);
      v.list("KSAs", p.Post.KSAs);
      return;
    case MemberGroup::kSuccess:
      v.text("Acceptable", p.Post.Success.Acceptable);
      v.text("Mastery", p.Post.Success.Mastery);
      return;
    case MemberGroup::kDebug:
      v.list("Log", p.Debug.Log);
      v.list("Errors", p.Debug.Errors);
      v.list("Hints", p.Debug.Hints);
      v.text("Summary", p.Debug.Summary);
      return;
  }
}

}  // namespace transpile
