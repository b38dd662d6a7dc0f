/*
 * Decides whether the files of an edit plan still parse, stopping at the first one that doesn't.
 * CheckSyntax picks a checker by file extension: Go texts go to the in-process parser, while the
 * Python and Node programs run as child processes that get the change as JSON on standard input
 * and answer on standard output. Both routes give an optional SyntaxError, where an empty one
 * means either no problem or no verdict. The path is filled in last, just before the problem
 * becomes the returned error.
 */
#include "project/proposal/syntax_check.h"

#include <cstdlib>
#include <filesystem>

#include "base/clean_path.h"
#include "base/json_codec.h"
#include "base/unicode.h"
#include "platform/process.h"
#include "project/search/go/go_parser.h"

namespace varnu::project {

namespace {

// What a checker program reads on standard input.
struct checkerInput {
  std::string path;
  std::string before;
  std::string after;
  bool create = false;
  static const base::RecordCodec<checkerInput>& jsonCodec() {
    static const auto codec = base::RecordCodec<checkerInput>("checkerInput")
                                  .field("path", &checkerInput::path)
                                  .field("before", &checkerInput::before)
                                  .field("after", &checkerInput::after)
                                  .field("create", &checkerInput::create);
    return codec;
  }
};

bool isOneOf(std::string_view s, std::initializer_list<std::string_view> options) {
  for (std::string_view o : options) {
    if (s == o) return true;
  }
  return false;
}

// Steps over whole code points, so the cut never falls inside a multi-byte character. With limit
// 2, "aéb" advances by 1 and then 2 bytes and keeps "aé"; a text shorter than the limit comes back
// whole.
std::string cutCodePoints(std::string_view text, size_t limit) {
  size_t i = 0;
  for (size_t count = 0; count < limit && i < text.size(); ++count) {
    i += static_cast<size_t>(base::decodeRune(text.substr(i)).width);
  }
  return std::string(text.substr(0, i));
}

std::string temporaryFolder() {
  // The error_code overload reports failure through ec instead of throwing, which lets the
  // fallback below apply.
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  return ec ? "/tmp" : dir.string();
}

// Only these survive into the checker's environment (the ones a Windows
// interpreter needs to start); everything else of ours stays out.
std::vector<std::string> checkerEnvironment() {
  std::vector<std::string> env;
  for (const char* name : {"SystemRoot", "WINDIR", "TEMP", "TMP"}) {
    // A variable that isn't set is left out rather than passed on as empty.
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

}  // namespace

std::optional<SyntaxError> goSyntax(std::string_view text) {
  auto file = parseGoFile(text);
  if (file) return std::nullopt;
  SyntaxError problem;
  if (const auto* e = base::errorAs<GoSyntaxError>(file.error())) {
    problem.Line = e->line;
    problem.Text = e->message;
  } else {
    // Any other error carries no position, so Line stays 0 and the message later leaves out the
    // line number.
    problem.Text = file.error().message();
  }
  return problem;
}

std::string findSyntaxTool(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    auto path = platform::lookPath(name);
    // A relative result is passed over, since the tool is started in the temporary folder and not
    // in our own.
    if (!path || path->empty() || path->front() != '/') continue;
    // The folded copy serves only the folder comparison; the path returned keeps its own spelling.
    std::string folded = *path;
    for (char& c : folded) {
      if (c == '\\') c = '/';
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (folded.find("/microsoft/windowsapps/") != std::string::npos) continue;
    return *path;
  }
  return {};
}

std::optional<SyntaxError> externalSyntax(const base::Context& ctx, const std::string& tool,
                                          const std::vector<std::string>& arguments,
                                          const Change& change) {
  // findSyntaxTool returns an empty string when nothing suits, which ends here as no verdict.
  if (tool.empty()) return std::nullopt;
  platform::ProcessOptions o;
  o.argv.push_back(tool);
  o.argv.insert(o.argv.end(), arguments.begin(), arguments.end());
  o.dir = temporaryFolder();
  o.env = checkerEnvironment();
  o.stdinBytes = base::encodeJson(
      checkerInput{change.Path(), change.Before.Content, change.After, change.Create});
  o.stderrMode = platform::OutputMode::kDiscard;
  o.stdoutLimit = 65536;
  o.drainAfterExit = kSyntaxCheckDrain;
  auto run = platform::runProcess(ctx.withTimeout(kSyntaxCheckDeadline), o);
  // Output beyond the limit counts as no verdict, just like a failed run, because a cut-off answer
  // can't be relied on as JSON.
  if (!run || !run->success() || run->stdoutOverflow) return std::nullopt;
  auto value = base::parseJson(run->out);
  // A checker prints null when it has nothing to report; that isn't an object, so it leaves here
  // as no problem.
  if (!value || !value->isObject()) return std::nullopt;
  SyntaxError problem;
  if (!base::decodeJsonValue(*value, problem)) return std::nullopt;
  problem.Text = cutCodePoints(problem.Text, kSyntaxMessageLimit);
  return problem;
}

base::Status CheckSyntax(const base::Context& ctx, const EditPlan& plan) {
  for (const Change& change : plan.Changes) {
    VARNU_CHECK(ctx.check());
    const std::string ext = base::lowerExtension(change.Path());
    // Stays empty for an extension that no branch below handles, so such a file passes.
    std::optional<SyntaxError> problem;
    if (ext == ".go") {
      problem = goSyntax(change.After);
      // A file that did not parse before the edit is not blamed.
      if (problem && !change.Create && goSyntax(change.Before.Content)) problem.reset();
    } else if (isOneOf(ext, {".py", ".pyi"})) {
      problem = externalSyntax(ctx, findSyntaxTool({"python3", "python"}),
                               {"-I", "-S", "-B", "-c", std::string(kPythonSyntaxChecker)},
                               change);
    } else if (isOneOf(ext, {".js", ".mjs", ".cjs", ".ts", ".mts", ".cts"})) {
      problem = externalSyntax(
          ctx, findSyntaxTool({"node"}),
          {"--experimental-vm-modules", "--no-warnings", "-e", std::string(kNodeSyntaxChecker)},
          change);
    }
    // A check cut short by cancellation proves nothing either way.
    VARNU_CHECK(ctx.check());
    if (problem) {
      problem->Path = change.Path();
      return base::fail(syntaxError(*problem));
    }
  }
  return {};
}

}  // namespace varnu::project
