/*
 * Runs Git as a child process in the project root and maps its failures to two fixed messages.
 */
#include "project/git_runner/git_output.h"

#include "platform/process.h"

namespace varnu::project {

base::Result<std::string> gitOutput(const base::Context& ctx, const platform::RootDir& root,
                                    const std::vector<std::string>& args) {
  base::Context gitCtx = ctx.withTimeout(kGitDeadline);
  platform::ProcessOptions o;
  o.argv = {"git", "--no-optional-locks", "-c", "core.fsmonitor=false", "-C", "."};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.dirFd = root.fd();
  o.extraEnv = {"GIT_NO_LAZY_FETCH=1"};
  o.stderrMode = platform::OutputMode::kDiscard;
  o.stdoutLimit = kGitOutputLimit;
  o.killOnOverflow = true;
  auto result = platform::runProcess(gitCtx, o);
  if (!result) return base::fail(std::string(kGitFailed));
  // Tested before the exit status, because a run killed for overflow is not successful either and
  // would be reported with the less helpful kGitFailed.
  if (result->stdoutOverflow) return base::fail(std::string(kGitTooMuchOutput));
  if (!result->success()) return base::fail(std::string(kGitFailed));
  return std::move(result->out);
}

}  // namespace varnu::project
