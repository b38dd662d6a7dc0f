// The Docker layer of verification: finding the local engine, running one
// docker command against exactly that engine, and pinning an image.
//
//   dockerEngine engine = VARNU_TRY(resolveDocker(ctx));
//   std::string image = VARNU_TRY(verificationImage(engine, ctx, "python:3.13-slim"));
//   dockerOutput out = engine.command(ctx, {"rm", "-f", name});
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace varnu::project {

// Captured output of one docker command is cut after 48 KiB, so a noisy test
// suite cannot grow memory; the cut is marked.
inline constexpr size_t kVerificationOutputLimit = 49152;
inline constexpr std::string_view kVerificationTruncated = "\n[Verification output truncated]\n";

// What a docker command printed (standard output and error in the order
// written, possibly cut and marked) and how it ended: a failure to start, the
// context's end or a non-zero exit is an error, and the text is kept anyway.
struct dockerOutput {
  std::string text;
  base::Status status;
};

struct dockerEngine {
  std::string docker;    // the docker executable
  std::string endpoint;  // "unix:///..." or "npipe:////./pipe/..."

  // Runs docker with --host ENDPOINT and `args`, with DOCKER_HOST and
  // DOCKER_CONTEXT taken out of its environment, killed when `ctx` ends.
  dockerOutput command(const base::Context& ctx, const std::vector<std::string>& args) const;
};

// The docker CLI on PATH and the local endpoint of DOCKER_HOST, or of the
// active context when DOCKER_HOST is empty or DOCKER_CONTEXT is set.
base::Result<dockerEngine> resolveDocker(const base::Context& ctx);

// The identifier ("sha256:" and 64 hex digits) of the local image `reference`.
// Containers are created from it, so the image checked is the image that runs.
base::Result<std::string> verificationImage(const dockerEngine& engine, const base::Context& ctx,
                                            const std::string& reference);

}  // namespace varnu::project
