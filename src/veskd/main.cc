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

#include "platform/env.h"
#include "platform/flags.h"
#include "platform/fs.h"
#include "platform/log.h"
#include "platform/mime.h"
#include "veskd/console/console.h"
#include "veskd/front/answer_limit.h"
#include "veskd/front/httpd.h"
#include "veskd/front/metrics.h"
#include "veskd/server.h"
#include "veskd/state/state.h"
#include "veskd/content/theme.h"
#include "veskd/content/transpiler.h"
#include "veskd/content/veskballs.h"

namespace {

struct Options {
  std::string theme, state, veskballs, puzzles, bind, base, metricsBind, consoleBind, consoleProxy;
  platform::Duration refresh{};
  std::optional<veskd::AnswerLimit> answerLimit;
};

[[noreturn]] void usageExit(const platform::FlagSet& flags, const std::string& reason) {
  std::string text;
  if (!reason.empty()) text = reason + "\n";
  text += flags.Usage();
  fputs(text.c_str(), stderr);
  exit(2);
}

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
  bool version = false;
  flags.Bool(&version, "version", false, "Print the version and exit");

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto parsed = flags.Parse(args);
  if (!parsed) {
    const bool help = parsed.error().kind() == platform::Error::Kind::kHelpRequested;
    usageExit(flags, help ? "" : parsed.error().Text());
  }
  if (version) {
    printf("veskd %s\n", VESKD_VERSION);
    exit(0);
  }
  // The one check of the interval: every maintenance loop below takes it as
  // positive.
  if (o.refresh.count() <= 0) usageExit(flags, "refresh must be positive");
  if (!answerLimit.empty()) {
    auto limit = veskd::ParseAnswerLimit(answerLimit);
    if (!limit) usageExit(flags, "-answer-limit: " + limit.error().Text());
    o.answerLimit = *limit;
  }
  return o;
}

// A contest keeps one connection per browser tab open; let the process use
// every descriptor the hard limit allows.
void raiseOpenFileLimit() {
  struct rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options opt = parseCommandLine(argc, argv);
  raiseOpenFileLimit();

  platform::Env* env = platform::Env::Default();
  auto os = env->FileSystem();
  auto themeView = platform::NewBasePathFs(os, opt.theme);
  auto stateView = platform::NewBasePathFs(os, opt.state);
  auto veskballView = platform::NewBasePathFs(os, opt.veskballs);

  auto theme = veskd::NewTheme(themeView);
  if (auto st = veskd::CheckStateDirectory(*stateView, opt.state); !st) {
    platform::Fatal(st.error().Text());
  }
  auto state = veskd::NewState(stateView, env);

  veskd::Configuration config;
  std::shared_ptr<veskd::PuzzleProvider> provider;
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
  if (opt.answerLimit) frontEnd.answerLimit = std::make_shared<veskd::AnswerLimiter>(*opt.answerLimit);
  frontEnd.submissions = [state](veskd::Submission s) { state->LogSubmission(std::move(s)); };
  auto rules = std::make_shared<veskd::RulesSource>();
  state->SetRuleFilesObserver([rules](const veskd::RuleFiles& files) { rules->Update(files); });
  frontEnd.schedule = [state, rules] {
    veskd::ContestSchedule s = state->Schedule();
    veskd::AddNextRelease(rules->Current().get(), s);
    return s;
  };
  std::unique_ptr<http::Server> metricsServer;
  if (!opt.metricsBind.empty()) {
    frontEnd.metrics = std::make_shared<veskd::Metrics>();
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
    c.trustedProxy = opt.consoleProxy;
    c.env = env;
    auto console = std::make_shared<veskd::Console>(std::move(c));
    if (auto st = console->Prepare(); !st) platform::Fatal(st.error().Text());
    platform::SetLogObserver([console](std::string_view lines) { console->ObserveLog(lines); });
    auto served = veskd::ServeConsole(console, opt.consoleBind);
    if (!served) platform::Fatal("Console on " + opt.consoleBind + ": " + served.error().Text());
    platform::Logf("Console on {}", opt.consoleBind);
    consoleServer = std::move(*served);
  }

  const platform::Duration interval = opt.refresh;
  std::thread([theme, interval] { theme->Maintain(interval); }).detach();
  std::thread([state, interval] { state->Maintain(interval); }).detach();
  std::thread([provider, interval] { provider->Maintain(interval); }).detach();

  auto server = veskd::NewVeskServer(config, theme, state, {provider}, rules);
  auto http = veskd::NewHTTPServer(opt.base, server, std::move(frontEnd));
  http->Run(opt.bind);
}
