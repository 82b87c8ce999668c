/*
 * Hashes and judges answers, turns a source record into a compiled one, and moves the compiled
 * record to and from JSON. Both JSON directions walk ForEachMember: the writer emits members as
 * they are visited, while the reader first turns a group's members into a table of names and
 * targets. In the reader a key event picks the pending target and the value event after it is
 * checked against that target. A stack holds the record's own open objects and lists, and a
 * counter stands in for everything under an unknown key. The reason for stopping is kept as text
 * and ends up in the returned Status.
 */
#include "transpile/puzzle.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <exception>
#include <nlohmann/json.hpp>
#include <span>
#include <utility>

#include "platform/casefold.h"
#include "platform/strings.h"
#include "transpile/members.h"

namespace transpile {

std::string Sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // EVP_Digest only fails when the library cannot allocate its context; the
  // digest buffer then stays unused and the hash reads as all zeros, which
  // matches no answer rather than taking the process down.
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1) {
    len = 32;
    std::fill(md, md + len, 0);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(2 * static_cast<size_t>(len), '\0');
  // Two digits per byte, high half first: the byte 0xba at i = 0 puts 'b' at out[0] and 'a' at
  // out[1].
  for (unsigned int i = 0; i < len; ++i) {
    out[2 * i] = kHex[md[i] >> 4];
    out[2 * i + 1] = kHex[md[i] & 0x0f];
  }
  return out;
}

void Puzzle::computeAnswerHashes() {
  // Tested before the answers, so a per-team puzzle loses hashes set earlier even when it has no
  // answers.
  if (AnswerPerTeam) {
    Pre.AnswerHashes.reset();
    return;
  }
  if (!Answers || Answers->empty()) return;
  std::vector<std::string> hashes;
  hashes.reserve(Answers->size());
  for (const std::string& a : *Answers) hashes.push_back(Sha256Hex(a));
  Pre.AnswerHashes = std::move(hashes);
}

bool AcceptsAnswer(const TextList& answers, bool ignoreCase, std::string_view answer) {
  // An absent list accepts nothing, not even an empty answer.
  if (!answers) return false;
  if (!ignoreCase) return std::find(answers->begin(), answers->end(), answer) != answers->end();
  // The given answer is folded once, outside the loop; the stored answers are folded anew on each
  // call, so callers pass them as written.
  const std::string folded = platform::FoldCase(answer);
  return std::any_of(answers->begin(), answers->end(),
                     [&](const std::string& a) { return platform::FoldCase(a) == folded; });
}

Puzzle CompileStaticPuzzle(const StaticPuzzle& sp, std::string body) {
  Puzzle p;
  p.AnswersIgnoreCase = sp.AnswersIgnoreCase;
  p.AnswerPerTeam = sp.AnswerPerTeam;
  p.Post = sp.Post;
  p.Debug = sp.Debug;
  p.Answers = sp.Answers;
  p.PaidHints = sp.PaidHints;
  p.Pre.Authors = sp.Pre.Authors;
  p.Pre.AnswerPattern = sp.Pre.AnswerPattern;
  p.Pre.Body = std::move(body);
  // Keeps the order of the files but drops FilesystemPath and Listed, which the compiled record
  // has no place for. It yields a list even for no files, so the JSON shows [] and not null.
  auto names = [](const std::vector<StaticAttachment>& files) {
    std::vector<std::string> out;
    out.reserve(files.size());
    for (const StaticAttachment& f : files) out.push_back(f.Filename);
    return out;
  };
  p.Pre.Attachments = names(sp.Pre.Attachments);
  p.Pre.Scripts = names(sp.Pre.Scripts);
  // Must come after Answers and AnswerPerTeam are set, since it reads both.
  p.computeAnswerHashes();
  return p;
}

namespace {

using Group = MemberGroup;

// The visitor that writes JSON. object() and group() call each other through ForEachMember, so
// nested records come out depth first in the order of the member list. It holds only references,
// so the writer and the puzzle must outlive it.
class PuzzleWriter {
 public:
  PuzzleWriter(platform::JsonWriter& w, const Puzzle& p) : w_(w), p_(p) {}

  void group(std::string_view key, Group g) {
    w_.Key(key);
    object(g);
  }
  void text(std::string_view key, const std::string& s) { w_.Key(key).String(s); }
  void list(std::string_view key, const TextList& l) {
    w_.Key(key);
    if (l) {
      w_.StringList(*l);
    } else {
      w_.Null();
    }
  }
  void object(Group g) {
    w_.BeginObject();
    ForEachMember(p_, g, *this);
    w_.EndObject();
  }

 private:
  platform::JsonWriter& w_;
  const Puzzle& p_;
};

}  // namespace

void WritePuzzleJson(platform::JsonWriter& w, const Puzzle& p) {
  PuzzleWriter(w, p).object(Group::kTop);
}

std::string PuzzleJson(const Puzzle& p) {
  platform::JsonWriter w;
  // An estimate, not a limit: 512 bytes for everything but the body, and an eighth of the body for
  // escapes. A body of 8000 bytes asks for 512 + 8000 + 1000 = 9512.
  w.Reserve(512 + p.Pre.Body.size() + p.Pre.Body.size() / 8);
  WritePuzzleJson(w, p);
  return w.Take();
}

namespace {

// What a key of the current object leads to.
enum class Kind { kGroup, kText, kList, kSkip };

// The pointers lead into the Puzzle being filled, so it must stay in place for the whole parse. A
// default Target means "skip", which is what an unknown key gets in lenient mode.
struct Target {
  Kind kind = Kind::kSkip;
  Group group = Group::kTop;   // kGroup
  std::string* text = nullptr;  // kText
  TextList* list = nullptr;     // kList
  std::string path;             // for messages: "Pre.Body"
};

struct Member {
  std::string_view name;
  Target target;
};

// Builds a Puzzle straight from the parser's events, checking each value
// against the member its key names. Returning false stops the parser; the
// reason is kept in err_.
class PuzzleSax {
 public:
  using json = nlohmann::json;

  // The document itself is treated as the value of an unnamed group, so the first event goes
  // through the same checks as any member: an object opens the puzzle, null leaves it as it is,
  // and anything else is a type error.
  PuzzleSax(Puzzle& p, bool strict) : p_(p), strict_(strict) {
    pending_.kind = Kind::kGroup;
    pending_.group = Group::kTop;
  }

  const std::string& Err() const { return err_; }

  bool null() {
    if (skipping()) return true;
    if (inList()) {
      // value() cannot throw here: start_array filled the optional before pushing the list's
      // frame.
      stack_.back().list->value().emplace_back();
      return true;
    }
    switch (pending_.kind) {
      case Kind::kText:
        pending_.text->clear();
        return true;
      case Kind::kList:
        pending_.list->reset();
        return true;
      // null for a group changes none of its members.
      case Kind::kGroup:
      case Kind::kSkip:
        return true;
    }
    return true;
  }
  bool boolean(bool) { return scalar("boolean"); }
  bool number_integer(json::number_integer_t) { return scalar("number"); }
  bool number_unsigned(json::number_unsigned_t) { return scalar("number"); }
  bool number_float(json::number_float_t, const json::string_t&) { return scalar("number"); }
  bool binary(json::binary_t&) { return scalar("binary value"); }

  bool string(json::string_t& s) {
    if (skipping()) return true;
    if (inList()) {
      stack_.back().list->value().push_back(std::move(s));
      return true;
    }
    if (pending_.kind == Kind::kText) {
      *pending_.text = std::move(s);
      return true;
    }
    if (pending_.kind == Kind::kSkip) return true;
    return wrongType("string");
  }

  bool start_object(std::size_t) {
    // Inside a list pending_ still describes the list, so inList() has to be asked before pending_
    // is trusted. The same order holds in the other value handlers.
    if (skipping() || (!inList() && pending_.kind == Kind::kSkip)) {
      ++skipDepth_;
      return true;
    }
    if (inList() || pending_.kind != Kind::kGroup) return wrongType("object");
    Frame f(Frame::kObject);
    f.group = pending_.group;
    f.path = pending_.path;
    stack_.push_back(std::move(f));
    return true;
  }

  bool key(json::string_t& k) {
    if (skipping()) return true;
    const Frame& f = stack_.back();
    std::span<const Member> members = membersOf(f.group);
    const Member* found = nullptr;
    // Two passes, so that an exact match wins over an earlier member that differs only in case.
    for (const Member& m : members) {
      if (m.name == k) {
        found = &m;
        break;
      }
    }
    if (!found) {
      for (const Member& m : members) {
        if (platform::AsciiEqualFold(m.name, k)) {
          found = &m;
          break;
        }
      }
    }
    if (!found) {
      if (strict_) {
        err_ = "unknown field \"" + (f.path.empty() ? k : f.path + "." + k) + "\"";
        return false;
      }
      pending_ = Target{};
      return true;
    }
    // The stored target has an empty path, so the path is set after the copy. It uses the member's
    // own spelling: the key "body" inside "Pre" is reported as "Pre.Body".
    pending_ = found->target;
    pending_.path = f.path.empty() ? std::string(found->name)
                                   : f.path + "." + std::string(found->name);
    return true;
  }

  bool end_object() { return leave(); }

  bool start_array(std::size_t) {
    if (skipping() || (!inList() && pending_.kind == Kind::kSkip)) {
      ++skipDepth_;
      return true;
    }
    if (inList() || pending_.kind != Kind::kList) return wrongType("array");
    // Starts the list afresh, so a repeated key replaces rather than appends:
    // {"Answers":["a"],"Answers":["b"]} ends as ["b"]. A repeated group, by contrast, merges,
    // since its members are written one by one.
    pending_.list->emplace();
    Frame f(Frame::kList);
    f.list = pending_.list;
    f.path = pending_.path;
    stack_.push_back(std::move(f));
    return true;
  }

  bool end_array() { return leave(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string_view what = ex.what();
    if (!what.empty() && what.front() == '[') {
      size_t close = what.find("] ");
      if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    err_ = std::string(what);
    return false;
  }

 private:
  struct Frame {
    enum Type { kObject, kList };
    explicit Frame(Type t) : type(t) {}
    Type type;
    Group group = Group::kTop;
    TextList* list = nullptr;
    std::string path;
  };

  bool skipping() const { return skipDepth_ > 0; }
  // The end of an object or a list: of one being skipped, or of a frame.
  bool leave() {
    // Each accepted start event either raised the count or pushed one frame, so undoing one of the
    // two keeps them balanced.
    if (skipDepth_ > 0) {
      --skipDepth_;
    } else {
      stack_.pop_back();
    }
    return true;
  }
  bool inList() const { return !stack_.empty() && stack_.back().type == Frame::kList; }

  // No member takes a boolean or a number, so such a value passes only under a skipped key.
  bool scalar(const char* what) {
    if (skipping()) return true;
    if (!inList() && pending_.kind == Kind::kSkip) return true;
    return wrongType(what);
  }

  // Builds messages such as "cannot read number into Answers element: expected a string", here for
  // {"Answers":["a",1]}. An empty path means the document itself, named "puzzle".
  bool wrongType(const char* found) {
    std::string where;
    const char* expected = "";
    if (inList()) {
      where = stack_.back().path + " element";
      expected = "a string";
    } else {
      where = pending_.path.empty() ? "puzzle" : pending_.path;
      switch (pending_.kind) {
        case Kind::kText:
          expected = "a string";
          break;
        case Kind::kList:
          expected = "an array of strings";
          break;
        default:
          expected = "an object";
          break;
      }
    }
    err_ = std::string("cannot read ") + found + " into " + where + ": expected " + expected;
    return false;
  }

  std::span<const Member> membersOf(Group g) {
    struct Collect {
      std::vector<Member>& out;
      // The returned reference is good only until the next add, which may move the vector's
      // elements; the callers below use it at once.
      Target& add(std::string_view name, Kind kind) {
        out.push_back({name, Target{}});
        out.back().target.kind = kind;
        return out.back().target;
      }
      // Records the group without walking into it; its members are collected when a key inside it
      // first asks for them.
      void group(std::string_view name, Group gr) { add(name, Kind::kGroup).group = gr; }
      void text(std::string_view name, std::string& s) { add(name, Kind::kText).text = &s; }
      void list(std::string_view name, TextList& l) { add(name, Kind::kList).list = &l; }
    };
    // Each group's list is made on its first key and kept for the parse.
    std::vector<Member>& members = members_[static_cast<size_t>(g)];
    if (members.empty()) {
      Collect collect{members};
      ForEachMember(p_, g, collect);
    }
    return members;
  }

  Puzzle& p_;
  bool strict_;
  // What the next value is for. It goes stale once a nested object closes, which does no harm
  // because a key event replaces it before the next value in an object.
  Target pending_;
  // Frames only for the puzzle's own objects and lists, which nest a few
  // levels at most; a value under an unknown key is passed over with a count,
  // so however deep it nests it costs no memory.
  std::vector<Frame> stack_;
  size_t skipDepth_ = 0;
  // kDebug is the last enumerator, so this gives one slot per group; a group added after it needs
  // this size changed too.
  std::array<std::vector<Member>, static_cast<size_t>(Group::kDebug) + 1> members_;  // by Group
  std::string err_;
};

}  // namespace

platform::Status ReadPuzzleJson(std::string_view text, JsonMode mode, Puzzle& out) {
  const bool strict = mode == JsonMode::kStrict;
  // Members that the JSON form leaves out, such as PaidHints and the two answer flags, keep
  // whatever values `out` came with.
  PuzzleSax sax(out, strict);
  bool ok = false;
  try {
    // The parser's own strictness is about trailing input: the strict reader
    // takes the first value and leaves the rest, the lenient one demands that
    // nothing but white space follows.
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &sax,
                                   nlohmann::json::input_format_t::json,
                                   /*strict=*/!strict);
  } catch (const std::exception& e) {
    return platform::Fail(std::string("puzzle JSON: ") + e.what());
  }
  if (!ok) return platform::Fail("puzzle JSON: " + sax.Err());
  return {};
}

}  // namespace transpile
