// The setting of the workbench end-to-end tests: the built varnu's
// interactive session on a real pseudo-terminal against the fake Studio
// server, driven line by line.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json.h"
#include "support/fake_studio.h"
#include "support/runner.h"
#include "support/studio_project.h"

namespace varnu::testing {

inline const std::string kPrompt = "You \u203a ";

inline size_t occurrences(const std::string& text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// One running workbench: each line typed waits for the next prompt, each
// typed word for its own prompt.
class Session {
 public:
  explicit Session(const RunOptions& o) : p(VarnuProcess::start(o)) {}

  // Waits until `text` has shown on standard error `n` times in all.
  bool waitFor(std::string_view text, size_t n) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (occurrences(p.err(), text) < n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  bool started() { return waitFor(kPrompt, 1); }
  // Types `line` and waits for the next prompt of the loop.
  bool line(const std::string& text) {
    size_t before = occurrences(p.err(), kPrompt);
    p.type(text + "\n");
    return waitFor(kPrompt, before + 1);
  }
  // Types `text` once `prompt` has shown once more than before.
  bool answer(const std::string& prompt, const std::string& text, size_t before) {
    if (!waitFor(prompt, before + 1)) return false;
    p.type(text + "\n");
    return true;
  }
  // The standard output and error written since the last call.
  std::string newOut() {
    std::string all = p.out();
    std::string fresh = all.substr(outSeen_);
    outSeen_ = all.size();
    return fresh;
  }
  std::string newErr() {
    std::string all = p.err();
    std::string fresh = all.substr(errSeen_);
    errSeen_ = all.size();
    return fresh;
  }

  VarnuProcess p;

 private:
  size_t outSeen_ = 0, errSeen_ = 0;
};

class Workbench : public StudioProjectTest {
 protected:
  explicit Workbench(bool git = false) : StudioProjectTest(git) {}

  RunOptions workbench(std::vector<std::string> args) const {
    args.insert(args.begin(), "workbench");
    return options(std::move(args), StdinMode::kPty);
  }

  std::vector<base::JsonValue> completions() const {
    std::vector<base::JsonValue> out;
    for (const RecordedRequest& r : studio.requests()) {
      if (r.path == "/api/complete") out.push_back(*base::parseJson(r.body));
    }
    return out;
  }
  static std::string text(const base::JsonValue& v, std::string_view key) {
    const base::JsonValue* f = v.find(key);
    return f && f->isString() ? f->text() : "";
  }
  // The history of a request as role:content lines.
  static std::string history(const base::JsonValue& v) {
    std::string out;
    if (const base::JsonValue* h = v.find("history"); h && h->isArray()) {
      for (const base::JsonValue& m : h->items()) {
        out += text(m, "role") + ":" + text(m, "content") + "\n";
      }
    }
    return out;
  }
};

}  // namespace varnu::testing
