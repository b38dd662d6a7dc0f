// Line editing at the main prompt on Windows: the console's own, which a line
// read (ReadConsoleW in line mode) gives without any library: cursor keys,
// Home and End, Ctrl-arrows by word, Esc to clear the line, and a history of
// the lines read in this console (Up and Down, F7 to list it, F8 to search
// it by its beginning). The console keeps that history itself: addHistory has
// nothing to do, and the console cannot leave a line out of it. Tab
// completion from the caller's candidates is absent: a line read shows what
// is typed, Tab included, and hands it over only at Enter.
#include "platform/line_editor.h"

#include "base/writer.h"
#include "os/windows/handles.h"
#include "platform/console.h"

namespace varnu::platform {

struct LineEditor::State {
  LineReader reader{kStandardInput};
};

namespace {

// The console's line editing is in force while a line is read (echo, line
// input, Ctrl-C ending the read), whatever mode the console was left in; the
// mode comes back after.
class LineMode {
 public:
  LineMode() : console_(os::handleOf(kStandardInput)) {
    if (!GetConsoleMode(console_, &saved_)) return;
    ok_ = true;
    SetConsoleMode(console_,
                   saved_ | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
  }
  ~LineMode() {
    if (ok_) SetConsoleMode(console_, saved_);
  }
  LineMode(const LineMode&) = delete;
  LineMode& operator=(const LineMode&) = delete;

 private:
  HANDLE console_;
  DWORD saved_ = 0;
  bool ok_ = false;
};

}  // namespace

std::unique_ptr<LineEditor> LineEditor::open(Completer) {
  if (!isConsole(kStandardInput) || !isConsole(1) || !isConsole(2)) return nullptr;
  return std::unique_ptr<LineEditor>(new LineEditor(std::make_unique<State>()));
}

LineEditor::LineEditor(std::unique_ptr<State> state) : state_(std::move(state)) {}

LineEditor::~LineEditor() = default;

TerminalLine LineEditor::readLine(const base::Context& ctx, std::string_view prompt) {
  if (auto err = ctx.err()) return TerminalLine{"", *err};
  (void)base::writeAll(2, prompt);
  LineMode mode;
  // The plain reader's results: Ctrl-Z and Enter on an empty line is the
  // end of input, a line past the buffer gives its first 65,536 bytes.
  return terminalLine(ctx, state_->reader);
}

void LineEditor::addHistory(std::string_view) {}

}  // namespace varnu::platform
