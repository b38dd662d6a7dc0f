// The setting of the editor protocol's end-to-end tests: the built varnu
// run as `varnu editor --stdio` in a Git project against the fake Studio
// server, one request line in, events out, decision lines while it waits.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/fake_studio.h"
#include "support/runner.h"
#include "support/studio_project.h"

namespace varnu::testing {

// Review identifiers are random: each becomes "ID" so transcripts compare exactly.
inline std::string withoutIDs(const std::string& out) {
  static const std::regex id(R"("review":"[A-Z2-7]{26}")");
  return std::regex_replace(out, id, R"("review":"ID")");
}

// The events after the first one.
inline std::string afterFirstEvent(const std::string& out) {
  return out.substr(out.find('\n') + 1);
}

class EditorTest : public StudioProjectTest {
 protected:
  EditorTest() : StudioProjectTest(/*git=*/true) {}

  // A request line: the connection, then `members` (a JSON object's inside).
  std::string request(const std::string& members) const {
    return R"({"server":")" + studio.origin() + R"(","token":")" + kToken + R"(",)" + members +
           "}\n";
  }

  RunOptions editorOptions(std::string input) const {
    RunOptions o = options({"editor", "--stdio"}, StdinMode::kPipe);
    // The protocol takes its connection from the request only.
    o.env = home.env();
    o.stdinText = std::move(input);
    return o;
  }

  RunResult run(std::string input) { return runVarnu(editorOptions(std::move(input))); }

  // Starts a request and waits for the event of `kind`; returns its review
  // identifier (empty when it never came).
  std::string startUntil(std::optional<VarnuProcess>& p, const std::string& line,
                         const std::string& kind) {
    p.emplace(VarnuProcess::start(editorOptions(line)));
    return nextReview(*p, kind, 0);
  }

  // The review identifier of the `skip`+1-th event of `kind`.
  static std::string nextReview(VarnuProcess& p, const std::string& kind, size_t skip) {
    const std::string marker = R"({"kind":")" + kind + R"(","review":")";
    size_t at = std::string::npos;
    for (int i = 0; i < 200; ++i) {
      std::string out = p.out();
      at = 0;
      for (size_t n = 0; n <= skip; ++n) {
        at = out.find(marker, at == 0 ? 0 : at + 1);
        if (at == std::string::npos) break;
      }
      if (at != std::string::npos && out.size() >= at + marker.size() + 26) {
        return out.substr(at + marker.size(), 26);
      }
      p.waitForStdout("\n", 50);
    }
    return "";
  }

  // A request line and the one error line that refuses it before any event.
  struct Refusal {
    std::string line;
    std::string err;
  };
  void expectRefused(const std::vector<Refusal>& refusals) {
    for (const Refusal& c : refusals) {
      SCOPED_TRACE(c.line);
      RunResult r = run(c.line);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.err);
    }
  }

  static std::string decision(const std::string& action, const std::string& review,
                              const std::string& more = "") {
    return R"({"action":")" + action + R"(","review":")" + review + "\"" + more + "}\n";
  }
};

}  // namespace varnu::testing
