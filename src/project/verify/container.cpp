/*
 * Runs one verification command in a Docker container and turns the outcome into a Verification. A
 * caller gets a name from newContainerName and arguments from verificationArgs, then passes both
 * to runVerificationContainer, which adds an owner token as a label. Creation, attached start and
 * inspection of the exit status follow in that order. Removal comes after them whether they
 * succeeded or not, and the created flag decides whether the label must be checked first.
 */
#include "project/verify/container.h"

#include <chrono>
#include <charconv>
#include <sstream>

#include "base/random.h"
#include "base/unicode.h"

namespace varnu::project {

namespace {

using std::chrono::seconds;

constexpr std::string_view kOwnerLabel = "io.varnu.verification-owner";
constexpr seconds kCreateLimit{8};

// Docker's own words on a failed create; when it printed nothing, why it
// failed instead, so that the message never ends at its colon: the run's end
// (cancelled or out of time, kept as the cause), the create's own time limit,
// or docker's exit status.
base::Error createFailure(const base::Context& run, const dockerOutput& create) {
  const std::string prefix = "could not create the verification container: ";
  if (std::string_view said = base::trimSpace(create.text); !said.empty()) {
    return base::Error(prefix + std::string(said));
  }
  // The run's own end is tested before the create limit, because the create's context derives from
  // the run's and would fail with it.
  if (auto ended = run.err()) return base::Error::withCause(prefix + ended->message(), *ended);
  const base::Error& cause = create.status.error();
  if (base::errorIs(cause, base::ErrorKind::kDeadlineExceeded)) {
    return base::Error(prefix + "docker create did not finish within " +
                       std::to_string(kCreateLimit.count()) + " seconds");
  }
  return base::Error(prefix + cause.message());
}

// Lower-case base32 of 16 secure random bytes: at least 128 bits.
base::Result<std::string> randomToken() {
  std::string id = VARNU_TRY(base::randomBase32ID());
  // The cast to unsigned char is needed because std::tolower is undefined for negative char
  // values.
  for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return id;
}

std::vector<std::string> fieldsOf(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::vector<std::string> fields;
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

// Removes the container unless it may belong to someone else: before a
// successful create only a container carrying our token is ours.
base::Status removeContainer(const dockerEngine& engine, const std::string& name,
                             const std::string& token, bool created) {
  // A background context lets removal work after the run was cancelled. Its 8 seconds are shared
  // by the inspect and the rm.
  base::Context cleanup = base::Context::background().withTimeout(seconds(8));
  if (!created) {
    dockerOutput owner = engine.command(
        cleanup, {"inspect", "--format",
                  "{{index .Config.Labels \"" + std::string(kOwnerLabel) + "\"}}", name});
    // A failed create may still have left a container, for instance when the client timed out
    // after the engine had acted. If the name belongs to another container or to none, the text
    // differs from the token and nothing is removed.
    if (base::trimSpace(owner.text) != token) return {};
  }
  dockerOutput removed = engine.command(cleanup, {"rm", "-f", name});
  // A container that is already gone counts as removed.
  if (!removed.status && removed.text.find("No such container") == std::string::npos) {
    return base::fail("could not remove verification container " + name);
  }
  return {};
}

base::Result<Verification> runCreated(const dockerEngine& engine, const base::Context& ctx,
                                      const std::string& name,
                                      const std::vector<std::string>& createArgs,
                                      bool& created) {
  dockerOutput create = engine.command(ctx.withTimeout(kCreateLimit), createArgs);
  if (!create.status) {
    return base::fail(createFailure(ctx, create));
  }
  // Set before the start, so that from here on removal no longer depends on reading the label.
  created = true;
  // A failed status is not an error yet: an attached start exits with the container's own exit
  // code, so a failing test suite shows up here too.
  dockerOutput run = engine.command(ctx, {"start", "--attach", name});
  if (auto e = ctx.err()) {
    return base::fail(base::Error::withCause("verification stopped: " + e->message(), *e));
  }
  dockerOutput state = engine.command(
      ctx.withTimeout(seconds(6)), {"inspect", "--format", "{{.State.Status}} {{.State.ExitCode}}", name});
  // A finished container prints, for example, "exited 1", which gives two fields. Another state
  // such as "running 0", or an error text, is refused.
  std::vector<std::string> fields = fieldsOf(state.text);
  if (!state.status || fields.size() != 2 || fields[0] != "exited") {
    return base::fail("the verification container could not finish");
  }
  int64_t status = 0;
  const std::string& code = fields[1];
  auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), status);
  // The whole field must be a number. If docker start failed but the container reports 0, the two
  // disagree and no success is reported; a failed start with code 1 is returned as status 1.
  if (ec != std::errc() || end != code.data() + code.size() || (!run.status && status == 0)) {
    return base::fail("could not read the verification exit status");
  }
  return Verification{std::move(run.text), status, nullptr};
}

}  // namespace

base::Result<std::string> newContainerName() {
  return "varnu-verify-" + VARNU_TRY(randomToken());
}

std::string csvRecord(const std::vector<std::string>& fields) {
  std::string record;
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string& field = fields[i];
    if (i > 0) record += ',';
    // A field with a comma, quote or line break, or with a leading blank, is quoted and its inner
    // quotes are doubled: a"b becomes "a""b", while target=/workspace stays as it is. Unquoted, a
    // comma in the snapshot path would split the mount into extra options.
    bool quote = field.find_first_of(",\"\r\n") != std::string::npos ||
                 (!field.empty() && (field[0] == ' ' || field[0] == '\t'));
    if (!quote) {
      record += field;
      continue;
    }
    record += '"';
    for (char c : field) {
      if (c == '"') record += '"';
      record += c;
    }
    record += '"';
  }
  return record;
}

std::vector<std::string> verificationArgs(const std::string& name, const std::string& snapshotDir,
                                          const std::string& imageID,
                                          const verificationProfile& profile) {
  // Root and workspace are read-only, so /tmp takes the command's writes, and HOME points there.
  // Equal values for memory and memory-swap leave no swap. With log driver none, the output is
  // available only through the attached start.
  std::vector<std::string> args = {
      "create",
      "--name", name,
      "--label", "io.varnu.verification=true",
      "--pull", "never",
      "--network", "none",
      "--read-only",
      "--user", profile.user.empty() ? "65532:65532" : profile.user,
      "--cap-drop", "ALL",
      "--security-opt", "no-new-privileges=true",
      "--cpus", "1",
      "--memory", "512m",
      "--memory-swap", "512m",
      "--pids-limit", "64",
      "--ulimit", "nofile=256:256",
      "--shm-size", "16m",
      "--log-driver", "none",
      "--mount", csvRecord({"type=bind", "source=" + snapshotDir, "target=/workspace", "readonly"}),
      "--workdir", "/workspace",
      "--tmpfs", profile.executableTmp ? "/tmp:rw,nosuid,nodev,exec,size=384m"
                                       : "/tmp:rw,nosuid,nodev,noexec,size=384m",
      "--env", "HOME=/tmp",
      "--entrypoint", "/usr/bin/timeout",
  };
  // The mount is passed on unquoted, so the profile must supply it already in the CSV form that
  // --mount reads.
  if (!profile.volumeMount.empty()) {
    args.insert(args.end(), {"--mount", profile.volumeMount});
  }
  for (const std::string& entry : profile.env) args.insert(args.end(), {"--env", entry});
  // Docker options must stand before the image; what follows it goes to the timeout entrypoint.
  // The command gets a termination signal after 75 seconds and is killed 3 seconds later if it
  // still runs. This limit holds even if the docker client has ended.
  args.insert(args.end(), {imageID, "--kill-after=3s", "75s"});
  args.insert(args.end(), profile.command.begin(), profile.command.end());
  return args;
}

base::Result<Verification> runVerificationContainer(const dockerEngine& engine,
                                                    const base::Context& ctx,
                                                    const std::string& name,
                                                    std::vector<std::string> createArgs) {
  std::string token = VARNU_TRY(randomToken());
  // The label goes right after "create", so createArgs must begin with that word. Appended at the
  // end, it would become an argument of the command.
  createArgs.insert(createArgs.begin() + 1,
                    {"--label", std::string(kOwnerLabel) + "=" + token});
  bool created = false;
  auto result = runCreated(engine, ctx, name, createArgs, created);
  if (auto removed = removeContainer(engine, name, token, created); !removed) {
    // A failed removal turns even a finished verification into an error. If both failed, the
    // caller sees both errors.
    if (!result) return base::fail(base::Error::join(std::move(result).error(),
                                                      std::move(removed).error()));
    return base::fail(std::move(removed).error());
  }
  return result;
}

}  // namespace varnu::project
