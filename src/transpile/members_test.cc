#include "transpile/members.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace transpile {
namespace {

// The members a walk of the list reaches, in order, and their names.
template <class P>
struct Walk {
  P& p;
  std::vector<const void*> reached;
  std::vector<std::string> names;

  void group(std::string_view name, MemberGroup g) {
    names.emplace_back(name);
    ForEachMember(p, g, *this);
  }
  template <class T>
  void text(std::string_view name, T& member) {
    names.emplace_back(name);
    reached.push_back(&member);
  }
  template <class T>
  void list(std::string_view name, T& member) {
    names.emplace_back(name);
    reached.push_back(&member);
  }
};

// The list reaches every member of the records once, in declaration order
// (the order of the JSON form). The bindings below stop compiling when a
// record gains or loses a member, which is when the list must follow.
TEST(MembersTest, EveryMemberOnceInDeclarationOrder) {
  {
    Puzzle p;
    // AnswersIgnoreCase and AnswerPerTeam are no members of the JSON form,
    // and their header keys are no member names: the list leaves them out.
    // The paid hints of a compiled puzzle must stay out of the JSON form.
    auto& [pre, post, debug, answers, paidHints, ignoreCase, perTeam] = p;
    (void)paidHints, (void)ignoreCase, (void)perTeam;
    auto& [authors, attachments, scripts, hashes, pattern, body] = pre;
    auto& [objective, success, ksas] = post;
    auto& [acceptable, mastery] = success;
    auto& [log, errors, hints, summary] = debug;
    Walk<const Puzzle> w{p, {}, {}};
    ForEachMember(static_cast<const Puzzle&>(p), MemberGroup::kTop, w);
    const std::vector<const void*> want = {&authors, &attachments, &scripts, &hashes,
                                           &pattern, &body,        &objective, &acceptable,
                                           &mastery, &ksas,        &log,       &errors,
                                           &hints,   &summary,     &answers};
    EXPECT_EQ(w.reached, want);
    const std::vector<std::string> names = {
        "Pre",      "Authors",    "Attachments", "Scripts", "AnswerHashes", "AnswerPattern",
        "Body",     "Post",       "Objective",   "Success", "Acceptable",   "Mastery",
        "KSAs",     "Debug",      "Log",         "Errors",  "Hints",        "Summary",
        "Answers"};
    EXPECT_EQ(w.names, names);
  }
  {
    StaticPuzzle p;
    auto& [pre, post, debug, answers, paidHints, ignoreCase, perTeam] = p;
    (void)ignoreCase, (void)perTeam;
    auto& [authors, attachments, scripts, pattern] = pre;
    Walk<StaticPuzzle> w{p, {}, {}};
    ForEachMember(p, MemberGroup::kTop, w);
    const std::vector<const void*> want = {
        &authors, &attachments, &scripts, &pattern, &post.Objective, &post.Success.Acceptable,
        &post.Success.Mastery, &post.KSAs, &debug.Log, &debug.Errors, &debug.Hints,
        &debug.Summary, &answers, &paidHints};
    EXPECT_EQ(w.reached, want);
    EXPECT_EQ(w.names.back(), "PaidHints");
  }
}

}  // namespace
}  // namespace transpile
