#include "transpile/fspuzzle.h"

#include <string_view>

#include <fmt/format.h>
#include <vector>

#include "platform/log.h"
#include "platform/path.h"
#include "platform/strings.h"
#include "transpile/basepath.h"
#include "transpile/source.h"

namespace transpile {

using platform::Result;

namespace {

ReadSeekCloserPtr emptyStream() { return std::make_unique<platform::MemoryFile>(std::string()); }

// The directory part of a path, "." when it has none.
std::string dirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A name of the directory that differs from the puzzle's own names only in
// letter case ("Puzzle.md", "MKPUZZLE"), said so; "" when there is none.
std::string otherCase(const platform::View& dir) {
  auto entries = platform::ReadDir(dir, ".");
  if (!entries) return "";
  for (const auto& e : *entries) {
    for (std::string_view own : {"puzzle.md", "puzzle.vesk", "mkpuzzle"}) {
      if (e.name != own && platform::AsciiLower(e.name) == own) {
        return fmt::format("; {} differs from {} only in letter case: rename it {}", e.name, own,
                           own);
      }
    }
  }
  return "";
}

// The source of a puzzle directory, read. A directory whose "mkpuzzle"
// lacks the execute bit is read as a source file, and then most likely has
// none: the author is told about the execute bit rather than about a
// missing "puzzle.md".
Result<StaticSource> readSource(const platform::View& dir) {
  auto source = ReadStaticPuzzle(dir);
  if (source || !source.error().IsNotExist()) return source;
  auto exe = dir.Stat("mkpuzzle");
  if (!exe || (exe->mode & S_IXUSR) != 0) {
    if (std::string hint = otherCase(dir); !hint.empty()) {
      return platform::Fail(
          platform::Error(source.error().Text() + hint, platform::Error::Kind::kNotExist));
    }
    return source;
  }
  return platform::Fail(platform::Error(
      "mkpuzzle is not executable (chmod +x mkpuzzle), and there is no puzzle.md to read "
      "instead: " + source.error().Text(),
      platform::Error::Kind::kNotExist));
}

}  // namespace

platform::Partial<std::string> Executable::Run(std::vector<std::string> args,
                                               std::string dir) const {
  args.insert(args.begin(), path);
  platform::RunOptions options;
  options.dir = std::move(dir);
  options.timeout = timeout;
  return env->Run(args, options);
}

Result<Puzzle> PuzzleFromOutput(const platform::Partial<std::string>& run, JsonMode mode) {
  if (!run.status) return platform::Fail(run.status.error());
  transpile::Puzzle p;
  if (auto read = ReadPuzzleJson(run.value, mode, p); !read) return platform::Fail(read.error());
  p.computeAnswerHashes();
  return p;
}

Result<Puzzle> FsPuzzle::Puzzle() const {
  auto source = readSource(*fs_);
  if (!source) return platform::Fail(source.error());
  return CompileStaticPuzzle(source->Static, std::move(source->Body));
}

platform::Partial<ReadSeekCloserPtr> FsPuzzle::Open(const std::string& filename) const {
  auto source = readSource(*fs_);
  if (!source) return {emptyStream(), platform::Fail(source.error())};
  std::string path;
  auto match = [&](const std::vector<StaticAttachment>& files) {
    for (const auto& f : files) {
      if (f.Filename == filename) path = f.FilesystemPath.empty() ? f.Filename : f.FilesystemPath;
    }
  };
  // Scripts come after attachments, so a script offered under the same name wins.
  match(source->Static.Pre.Attachments);
  match(source->Static.Pre.Scripts);
  if (path.empty()) {
    return {emptyStream(), platform::Fail("Not listed in attachments or scripts: " + filename)};
  }
  // The puzzle view confines the path to the puzzle directory.
  auto file = fs_->Open(path);
  if (!file) return {nullptr, platform::Fail(file.error())};
  return {std::move(*file), {}};
}

bool FsPuzzle::Answer(const std::string& answer) const {
  auto source = ReadStaticPuzzle(*fs_);
  if (!source) return false;
  return AcceptsAnswer(source->Static.Answers, source->Static.AnswersIgnoreCase, answer);
}

bool FsPuzzle::PerTeam() const {
  auto source = ReadStaticPuzzle(*fs_);
  return source && source->Static.AnswerPerTeam;
}

platform::Partial<std::string> FsCommandPuzzle::run(std::vector<std::string> args) const {
  return exe_.Run(std::move(args), dirOf(exe_.path));
}

Result<Puzzle> FsCommandPuzzle::Puzzle() const {
  return PuzzleFromOutput(run({}), JsonMode::kStrict);
}

platform::Partial<ReadSeekCloserPtr> FsCommandPuzzle::Open(const std::string& filename) const {
  auto out = run({"-file", filename});
  return {std::make_unique<platform::MemoryFile>(std::move(out.value)), std::move(out.status)};
}

bool FsCommandPuzzle::Answer(const std::string& answer) const {
  auto out = run({"-answer", answer});
  if (!out.status) {
    platform::Log("ERROR: checking answer: " + out.status.error().Text());
    return false;
  }
  return platform::TrimSpace(out.value) == "correct";
}

PuzzleProviderPtr NewFsPuzzle(platform::ViewPtr fs, platform::Env* env) {
  const std::string name = "mkpuzzle";
  auto info = fs->Stat(name);
  if (info && (info->mode & S_IXUSR) != 0) {
    auto real = fs->RealPath(name);
    if (real && !real->empty()) {
      return std::make_unique<FsCommandPuzzle>(fs, std::move(*real), kCommandTimeout, env);
    }
    if (!real && !real.error().IsUnsupported()) {
      // A path that could not be resolved is not run: it would name
      // something other than the file found in this puzzle directory.
      platform::Log("Unable to resolve full path to " + name + " " + fs->Name());
    }
  }
  return std::make_unique<FsPuzzle>(std::move(fs));
}

PuzzleProviderPtr NewFsPuzzlePoints(platform::ViewPtr fs, int64_t points, platform::Env* env) {
  return NewFsPuzzle(NewRecursiveBasePathFs(std::move(fs), std::to_string(points)), env);
}

}  // namespace transpile
