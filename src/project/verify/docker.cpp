/*
 * Finds a local Docker engine and runs docker commands against it. resolveDocker settles the CLI
 * path and the endpoint once, and the dockerEngine it returns passes that endpoint to each
 * command. verificationImage uses such a command to turn an image reference into a fixed image id.
 */
#include "project/verify/docker.h"

#include <chrono>
#include <cstdlib>

#include "base/random.h"
#include "base/unicode.h"
#include "platform/process.h"

namespace varnu::project {

namespace {

// An unset variable and an empty one both give an empty string, and resolveDocker treats them
// alike.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

dockerOutput dockerEngine::command(const base::Context& ctx,
                                   const std::vector<std::string>& args) const {
  platform::ProcessOptions options;
  options.argv = {docker, "--host", endpoint};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  // These variables could select another engine than the endpoint given with --host, so the child
  // does not inherit them.
  options.dropEnv = {"DOCKER_CONTEXT", "DOCKER_HOST"};
  // Error output is merged into the text because callers look there for docker's messages, such as
  // the reason for a failed create.
  options.stderrMode = platform::OutputMode::kMerge;
  options.stdoutLimit = kVerificationOutputLimit;
  // Docker runs on after the output limit is reached, so the exit status is still its own. The
  // text is cut and gets a marker.
  options.killOnOverflow = false;
  auto run = platform::runProcess(ctx, options);
  if (!run) return {"", base::fail(std::move(run).error())};
  dockerOutput result{std::move(run->out), {}};
  if (run->stdoutOverflow) result.text += kVerificationTruncated;
  if (run->exitCode != 0) {
    result.status = run->signal != 0
                        ? base::fail("docker was ended by signal " + std::to_string(run->signal))
                        : base::fail("docker exited with status " + std::to_string(run->exitCode));
  }
  return result;
}

base::Result<dockerEngine> resolveDocker(const base::Context& ctx) {
  auto docker = platform::lookPath("docker");
  if (!docker) {
    return base::fail("verification requires a local Docker engine and the docker CLI on PATH");
  }
  std::string endpoint = std::string(base::trimSpace(environment("DOCKER_HOST")));
  // DOCKER_HOST is used directly only when DOCKER_CONTEXT is empty. Otherwise docker itself is
  // asked, which follows the selected context. Its error output is discarded so that a warning
  // cannot become part of the endpoint.
  if (endpoint.empty() || !environment("DOCKER_CONTEXT").empty()) {
    platform::ProcessOptions options;
    options.argv = {*docker, "context", "inspect", "--format", "{{.Endpoints.docker.Host}}"};
    options.stderrMode = platform::OutputMode::kDiscard;
    options.stdoutLimit = kVerificationOutputLimit;
    auto run = platform::runProcess(ctx.withTimeout(std::chrono::seconds(5)), options);
    if (!run || !run->success()) {
      return base::fail(base::contextErrorOr(ctx, "could not read the active Docker context"));
    }
    endpoint = std::string(base::trimSpace(run->out));
  }
  if (!endpoint.starts_with("unix:///") && !endpoint.starts_with("npipe:////./pipe/")) {
    return base::fail("verification needs a local Docker socket or Windows named pipe");
  }
  return dockerEngine{std::move(*docker), std::move(endpoint)};
}

base::Result<std::string> verificationImage(const dockerEngine& engine, const base::Context& ctx,
                                            const std::string& reference) {
  constexpr std::string_view kDigestPrefix = "sha256:";
  // The id is returned in place of the reference, so a tag that moves later does not change which
  // image runs. Merged error text fails the check for 64 lower-case hex digits.
  dockerOutput out = engine.command(ctx, {"image", "inspect", "--format", "{{.Id}}", reference});
  std::string id(base::trimSpace(out.text));
  if (!out.status || !id.starts_with(kDigestPrefix) ||
      !base::isHexDigits(std::string_view(id).substr(kDigestPrefix.size()), 64,
                         base::HexCase::kLower)) {
    // A docker killed because the run was cancelled says nothing of the image.
    return base::fail(base::contextErrorOr(
        ctx, "prepare the local Docker image " + reference + " before verifying"));
  }
  return id;
}

}  // namespace varnu::project
