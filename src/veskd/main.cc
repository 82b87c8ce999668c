// veskd: serves a puzzle contest over HTTP from a theme directory, a state
// directory and a veskball directory, or in development mode from a puzzle
// source tree.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "http/listen_address.h"
#include "platform/env.h"
#include "platform/flags.h"
#include "platform/fs.h"
#include "platform/log.h"
#include "platform/mime.h"
#include "veskd/console/console.h"
#include "platform/strings.h"
#include "veskd/board/rule_events.h"
#include "veskd/front/answer_limit.h"
#include "veskd/front/httpd.h"
#include "veskd/front/metrics.h"
#include "veskd/server.h"
#include "veskd/check.h"
#include "veskd/state/answer_secret.h"
#include "veskd/state/state.h"
#include "veskd/content/theme.h"
#include "veskd/content/transpiler.h"
#include "veskd/content/veskballs.h"

namespace {

// The checked result of the command line. parseCommandLine fills it once and main keeps it const;
// flags that need parsing of their own arrive as text in locals there and are stored here only
// once converted.
struct Options {
  std::string theme, state, veskballs, puzzles, bind, base, metricsBind, consoleBind, consoleProxy,
      check;
  platform::Duration refresh{};
  platform::Duration eventsKeepAlive{};
  size_t eventsPerAddress = 0;
  // Stays unset when -answer-limit is empty, and main then creates no limiter at all.
  std::optional<veskd::AnswerLimit> answerLimit;
  int ioThreads = 0, poolThreads = 0;  // 0: from the CPUs veskd may use
};

// Prints to standard error and exits with status 2. Since it never returns, callers may use a
// parsed value right after the check that leads here. An empty reason prints the usage text alone,
// as for a request for help.
[[noreturn]] void usageExit(const platform::FlagSet& flags, const std::string& reason) {
  std::string text;
  if (!reason.empty()) text = reason + "\n";
  text += flags.Usage();
  fputs(text.c_str(), stderr);
  exit(2);
}

// Refuses an address the listener could not read, so a typo ends the
// command line before the state directory is laid out.
void checkListenAddress(const platform::FlagSet& flags, const std::string& flag,
                        const std::string& address) {
  auto parsed = http::ParseListenAddress(address);
  if (parsed) return;
  std::string reason = fmt::format("-{} {}: {}", flag, address.empty() ? "\"\"" : address,
                                   parsed.error().Text());
  // The hint depends on what was typed. A refused "-bind 8080" is all digits, so ":8080" is
  // suggested; "-bind localhost" has no colon and gets "localhost:PORT"; an empty address gets
  // "HOST:PORT". An address that has a colon gets the parser's error alone.
  const bool number = !address.empty() && address.find_first_not_of("0123456789") == std::string::npos;
  if (number) {
    reason += fmt::format("; for port {} on every interface write -{} :{}", address, flag, address);
  } else if (address.find(':') == std::string::npos) {
    reason += fmt::format("; write -{} {}:PORT", flag, address.empty() ? "HOST" : address);
  }
  usageExit(flags, reason);
}

// A thread count from the command line: empty for the server's own figure
// (0), else a number from 1 to 4096.
int threadCount(const platform::FlagSet& flags, const std::string& name, const std::string& text) {
  if (text.empty()) return 0;
  auto n = platform::ParseInt64(text);
  // The range is checked on the 64-bit value, so the cast to int below cannot lose anything. An
  // explicit "0" is refused: only an empty flag selects the server's own figure.
  if (!n || *n < 1 || *n > 4096) {
    usageExit(flags,
              "-" + name + ": want a number of threads from 1 to 4096, not \"" + text + "\"");
  }
  return static_cast<int>(*n);
}

// Registers every flag with its default, parses, then validates in turn. A failed check ends the
// process through usageExit, so a returned Options has passed them all and main need not check
// these values again.
Options parseCommandLine(int argc, char** argv) {
  Options o;
  platform::FlagSet flags(argc > 0 ? argv[0] : "veskd");
  flags.String(&o.theme, "theme", "theme", "Path to theme files");
  flags.String(&o.state, "state", "state", "Path to state files");
  flags.String(&o.veskballs, "veskballs", "veskballs", "Path to veskball files");
  flags.String(&o.puzzles, "puzzles", "", "Path to puzzles tree (enables development mode)");
  flags.DurationFlag(&o.refresh, "refresh", std::chrono::seconds(2),
                     "Duration between maintenance tasks");
  flags.String(&o.bind, "bind", ":8080", "Bind [host]:port for HTTP service");
  flags.DurationFlag(&o.eventsKeepAlive, "events-keepalive", std::chrono::seconds(30),
                     "Longest quiet time on an /events stream before a keep-alive comment");
  std::string eventsPerAddress;
  flags.String(&eventsPerAddress, "events-per-address", "256",
               "Most /events streams open from one client address; 0: no limit");
  flags.String(&o.base, "base", "/", "Base URL of this instance");
  std::string answerLimit;
  flags.String(&answerLimit, "answer-limit", "",
               "Wrong answers a team may give per duration, as N/DURATION such as 10/1m; empty: no limit");
  flags.String(&o.metricsBind, "metrics-bind", "",
               "Bind [host]:port for Prometheus metrics at /metrics; empty: none");
  flags.String(&o.consoleBind, "console-bind", "",
               "Bind [host]:port for the organiser's console; empty: none");
  flags.String(&o.consoleProxy, "console-proxy", "",
               "Address of a TLS proxy in front of the console whose X-Forwarded-Proto is trusted");
  flags.String(&o.check, "check", "",
               "Check the operator files (hours, freeze, teamids.txt, the rule files) of the "
               "state directory DIR, print every problem and exit: status 1 when there is one");
  std::string ioThreads, poolThreads;
  flags.String(&ioThreads, "io-threads", "",
               "Threads serving connections; empty: one per CPU veskd may use");
  flags.String(&poolThreads, "pool-threads", "",
               "Threads for requests that wait (fsync, a full queue, a puzzle program); "
               "empty: 32 per CPU veskd may use");
  bool version = false;
  flags.Bool(&version, "version", false, "Print the version and exit");

  // Skips the program name, and gives an empty list when argc is 0 instead of stepping past the
  // end of argv.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto parsed = flags.Parse(args);
  if (!parsed) {
    // A request for help comes back from Parse as an error; it prints the usage without a reason
    // line, but still ends with status 2.
    const bool help = parsed.error().kind() == platform::Error::Kind::kHelpRequested;
    usageExit(flags, help ? "" : parsed.error().Text());
  }
  // Answered before the value checks below, so "-version" works even beside a value they would
  // refuse, such as a refresh of zero.
  if (version) {
    printf("veskd %s\n", VESKD_VERSION);
    exit(0);
  }
  // The one check of the interval: every maintenance loop below takes it as
  // positive.
  if (o.refresh.count() <= 0) usageExit(flags, "refresh must be positive");
  if (o.eventsKeepAlive.count() <= 0) usageExit(flags, "events-keepalive must be positive");
  // The streams wait in whole milliseconds; less would be no wait at all.
  if (o.eventsKeepAlive < std::chrono::milliseconds(1)) {
    usageExit(flags, "events-keepalive must be at least 1ms");
  }
  // Text that is no number and a negative number are both refused here, so the cast to size_t
  // cannot wrap -1 into a huge limit.
  if (auto n = platform::ParseInt64(eventsPerAddress); n && *n >= 0) {
    o.eventsPerAddress = static_cast<size_t>(*n);
  } else {
    usageExit(flags, "-events-per-address: want a number of streams, 0 for no limit, not \"" +
                         eventsPerAddress + "\"");
  }
  if (!answerLimit.empty()) {
    auto limit = veskd::ParseAnswerLimit(answerLimit);
    if (!limit) usageExit(flags, "-answer-limit: " + limit.error().Text());
    o.answerLimit = *limit;
  }
  checkListenAddress(flags, "bind", o.bind);
  // The metrics and console addresses are optional: empty means that listener is not started, so
  // only a given address is checked. The contest's own address is always checked, and an empty
  // -bind goes to the parser like any other.
  if (!o.metricsBind.empty()) checkListenAddress(flags, "metrics-bind", o.metricsBind);
  if (!o.consoleBind.empty()) checkListenAddress(flags, "console-bind", o.consoleBind);
  o.ioThreads = threadCount(flags, "io-threads", ioThreads);
  o.poolThreads = threadCount(flags, "pool-threads", poolThreads);
  return o;
}

// A contest keeps one connection per browser tab open; let the process use
// every descriptor the hard limit allows.
void raiseOpenFileLimit() {
  struct rlimit lim;
  // Only the soft limit is raised, up to the hard one, which needs no privilege: 1024 with a hard
  // limit of 4096 becomes 4096. The result of setrlimit is not looked at, so on failure the
  // process carries on with the limit it had.
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

// "veskd -check DIR": the problems on standard output, one a line; nothing
// in DIR is written.
int checkStateFiles(const std::string& dir) {
  // The view is rooted at dir, so the empty path names dir itself.
  auto view = platform::NewBasePathFs(platform::NewOsFs(), dir);
  auto info = view->Stat("");
  // Two cases share this exit: Stat failed, and its error is printed, or it found something other
  // than a directory. info.error() is read only in the first.
  if (!info || !info->IsDir()) {
    fprintf(stderr, "%s: not a state directory (%s)\n", dir.c_str(),
            info ? "not a directory" : info.error().Text().c_str());
    return 1;
  }
  std::string out;
  // Collected before printing, because an empty result is what selects the success message and
  // status 0.
  for (const std::string& problem : veskd::CheckOperatorFiles(*view)) out += problem + "\n";
  if (out.empty()) {
    printf("%s: no problems in its operator files\n", dir.c_str());
    return 0;
  }
  fputs(out.c_str(), stdout);
  return 1;
}

}  // namespace

// Wires the server together in dependency order: views of the directories, state and secret,
// puzzle provider, front-end options, then the optional metrics and console servers. Observers and
// hooks are installed before the maintenance threads start, and the contest's own server comes
// last. Objects are shared through shared_ptr, so callbacks and detached threads hold their own
// references. A failure in setup ends the process through platform::Fatal.
int main(int argc, char** argv) {
  const Options opt = parseCommandLine(argc, argv);
  // Leaves before the open-file limit is touched or any state object is made, so a check needs
  // none of the server's setup.
  if (!opt.check.empty()) return checkStateFiles(opt.check);
  raiseOpenFileLimit();

  platform::Env* env = platform::Env::Default();
  auto os = env->FileSystem();
  auto themeView = platform::NewBasePathFs(os, opt.theme);
  auto stateView = platform::NewBasePathFs(os, opt.state);
  auto veskballView = platform::NewBasePathFs(os, opt.veskballs);

  auto theme = veskd::NewTheme(themeView);
  // Has to pass before NewState is given the directory; a failure stops the process here.
  if (auto st = veskd::CheckStateDirectory(*stateView, opt.state); !st) {
    platform::Fatal(st.error().Text());
  }
  auto state = veskd::NewState(stateView, env);

  auto answerSecret = veskd::LoadAnswerSecret(*stateView, *env);
  if (!answerSecret) platform::Fatal(answerSecret.error().Text());

  veskd::Configuration config;
  std::shared_ptr<veskd::PuzzleProvider> provider;
  // A puzzles path selects development mode. config.Devel, set here, later keeps the provider away
  // from the category watch and from the metrics.
  if (!opt.puzzles.empty()) {
    provider =
        veskd::NewTranspilerProvider(platform::NewBasePathFs(os, opt.puzzles), opt.puzzles, env);
    config.Devel = true;
  } else {
    provider = veskd::NewVeskballs(veskballView, env);
  }

  platform::mime::AddExtensionType(".json", "application/json");
  platform::mime::AddExtensionType(".zip", "application/zip");

  veskd::FrontEndOptions frontEnd;
  // This one limiter is also handed to the metrics and the console below, so all three see the
  // same counts. Without -answer-limit the pointer stays null.
  if (opt.answerLimit) frontEnd.answerLimit = std::make_shared<veskd::AnswerLimiter>(*opt.answerLimit);
  frontEnd.submissions = [state](veskd::Submission s) { state->LogSubmission(std::move(s)); };
  auto rules = std::make_shared<veskd::RulesSource>();
  // The state pushes changed rule files into the RulesSource, and the schedule callback below
  // reads its current rules from the same object. Both lambdas hold the shared_ptr by value, which
  // keeps it alive as long as they are.
  state->SetRuleFilesObserver([rules](const veskd::RuleFiles& files) { rules->Update(files); });
  frontEnd.schedule = [state, rules] {
    veskd::ContestSchedule s = state->Schedule();
    veskd::AddNextRelease(rules->Current().get(), s);
    return s;
  };
  state->Events().SetShowing(veskd::ShowingOf(rules));
  // In development mode the inventory is compiled from the tree at every
  // call, which may run the authors' programs: no category events there.
  std::vector<std::shared_ptr<veskd::PuzzleProvider>> watched;
  if (!config.Devel) watched.push_back(provider);
  state->Events().Feed().SetRefreshHook(
      veskd::ContestWatch(rules, std::move(watched), state->Events().Feed()));
  frontEnd.events = std::make_shared<veskd::EventStreams>(
      state->Events().Feed(),
      std::chrono::duration_cast<std::chrono::milliseconds>(opt.eventsKeepAlive),
      opt.eventsPerAddress);
  frontEnd.ioThreads = opt.ioThreads;
  frontEnd.poolThreads = opt.poolThreads;
  // Built from the secret before the next line moves it out; swapping the two would pass on a
  // moved-from value.
  frontEnd.teamAnswers = std::make_shared<veskd::TeamAnswers>(*answerSecret, stateView);
  frontEnd.answerSecret = std::move(*answerSecret);
  // Declared outside the block because destroying the server ends its serving; it has to live
  // until main returns.
  std::unique_ptr<http::Server> metricsServer;
  if (!opt.metricsBind.empty()) {
    frontEnd.metrics = std::make_shared<veskd::Metrics>();
    // Watch has to come before ServeMetrics, as a scrape may arrive once that succeeds. In
    // development mode the provider is passed as null, so a scrape never asks it for the
    // inventory.
    frontEnd.metrics->Watch(state, config.Devel ? nullptr : provider, frontEnd.answerLimit);
    state->SetRefreshObserver(
        [metrics = frontEnd.metrics](platform::Duration d) { metrics->ObserveRefresh(d); });
    auto served = veskd::ServeMetrics(frontEnd.metrics, opt.metricsBind);
    if (!served) platform::Fatal("Metrics on " + opt.metricsBind + ": " + served.error().Text());
    platform::Logf("Metrics on {}", opt.metricsBind);
    metricsServer = std::move(*served);
  }

  std::unique_ptr<http::Server> consoleServer;
  if (!opt.consoleBind.empty()) {
    veskd::ConsoleOptions c;
    c.state = state;
    c.stateDir = stateView;
    c.providers = {provider};
    c.devel = config.Devel;
    c.limiter = frontEnd.answerLimit;
    c.rules = rules;
    c.trustedProxy = opt.consoleProxy;
    c.env = env;
    auto console = std::make_shared<veskd::Console>(std::move(c));
    if (auto st = console->Prepare(); !st) platform::Fatal(st.error().Text());
    // The lambda's copy of the pointer keeps the console alive after this block ends. It is
    // installed after Prepare has succeeded and before the console is served.
    platform::SetLogObserver([console](std::string_view lines) { console->ObserveLog(lines); });
    auto served = veskd::ServeConsole(console, opt.consoleBind);
    if (!served) platform::Fatal("Console on " + opt.consoleBind + ": " + served.error().Text());
    platform::Logf("Console on {}", opt.consoleBind);
    consoleServer = std::move(*served);
  }

  const platform::Duration interval = opt.refresh;
  // Each thread is detached and is never joined, so it captures its object by shared_ptr and the
  // interval by value rather than referring to locals of main. The interval is known to be
  // positive from parseCommandLine.
  env->StartThread([theme, interval] { theme->Maintain(interval); }).detach();
  env->StartThread([state, interval] { state->Maintain(interval); }).detach();
  env->StartThread([provider, interval] { provider->Maintain(interval); }).detach();

  auto server = veskd::NewVeskServer(config, theme, state, {provider}, rules);
  // frontEnd is moved away here, so every option must be set above this line and none read after
  // it.
  auto http = veskd::NewHTTPServer(opt.base, server, std::move(frontEnd));
  // The metrics and console servers are locals of main, so they are destroyed once Run returns and
  // main ends.
  http->Run(opt.bind);
}
