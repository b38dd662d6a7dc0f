#include "platform/line_editor.h"

#include <histedit.h>
#include <locale.h>
#include <stdlib.h>
#include <termcap.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/terminal_text.h"
#include "base/unicode.h"
#include "base/writer.h"
#include "platform/console.h"
#include "platform/posix/terminal.h"
#include "platform/wait.h"

namespace varnu::platform {

namespace {

// At most this many candidates are listed below the line; the rest are
// counted.
constexpr size_t kListedCandidates = 100;

std::wstring wide(std::string_view text) {
  std::wstring out;
  for (std::string_view rest = text; !rest.empty();) {
    base::DecodedRune d = base::decodeRune(rest);
    out.push_back(static_cast<wchar_t>(d.rune));
    rest.remove_prefix(static_cast<size_t>(d.width));
  }
  return out;
}

std::string narrow(const wchar_t* begin, const wchar_t* end) {
  std::string out;
  for (; begin != end; ++begin) base::appendUtf8(out, static_cast<char32_t>(*begin));
  return out;
}

// libedit measures, shows and converts characters by the locale of the
// calling thread. Ours is UTF-8 whatever the environment says, like all the
// text the program writes; the process's own locale stays untouched.
class ThreadLocale {
 public:
  explicit ThreadLocale(locale_t locale) : old_(::uselocale(locale)) {}
  ~ThreadLocale() { ::uselocale(old_); }
  ThreadLocale(const ThreadLocale&) = delete;
  ThreadLocale& operator=(const ThreadLocale&) = delete;

 private:
  locale_t old_;
};

}  // namespace

struct LineEditor::State {
  ~State() {
    if (el) el_end(el);
    if (history) history_wend(history);
    if (utf8) ::freelocale(utf8);
  }

  EditLine* el = nullptr;
  HistoryW* history = nullptr;
  locale_t utf8 = nullptr;
  Completer complete;
  std::wstring prompt;
  const base::Context* ctx = nullptr;  // set while a line is read
  bool overflow = false;               // the line reached the buffer size
};

namespace {

LineEditor::State& stateOf(EditLine* el) {
  void* data = nullptr;
  el_wget(el, EL_CLIENTDATA, &data);
  return *static_cast<LineEditor::State*>(data);
}

// One byte of standard input: 1, 0 at the end of input, -1 on an error or
// when the context ends (the read is not started then).
int readByte(const base::Context& ctx, unsigned char& byte) {
  for (;;) {
    if (!waitReadable(ctx, kStandardInput)) {
      errno = ECANCELED;
      return -1;
    }
    ssize_t n = ::read(kStandardInput, &byte, 1);
    if (n == 1) return 1;
    if (n == 0) return 0;
    if (errno != EINTR && errno != EAGAIN) return -1;
  }
}

// libedit's reader blocks in read(2); ours also wakes when the command
// context ends, and reads byte by byte so that nothing typed after the line
// is taken from the console (a typed-word prompt may come next).
extern "C" int readChar(EditLine* el, wchar_t* out) {
  LineEditor::State& s = stateOf(el);
  const LineInfoW* line = el_wline(el);
  if (line->lastchar - line->buffer >= static_cast<ptrdiff_t>(LineReader::kBufferSize)) {
    // The plain reader gives up on a line that does not fit its buffer; so
    // does this one, by ending the line here.
    s.overflow = true;
    *out = L'\n';
    return 1;
  }
  unsigned char lead = 0;
  if (int got = readByte(*s.ctx, lead); got != 1) return got;
  const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  std::string bytes(1, static_cast<char>(lead));
  while (bytes.size() < length) {
    unsigned char next = 0;
    if (int got = readByte(*s.ctx, next); got != 1) return got;
    bytes.push_back(static_cast<char>(next));
  }
  base::DecodedRune d = base::decodeRune(bytes);
  *out = d.valid && static_cast<size_t>(d.width) == bytes.size()
             ? static_cast<wchar_t>(d.rune)
             : static_cast<wchar_t>(base::kReplacementChar);
  return 1;
}

extern "C" wchar_t* promptOf(EditLine* el) { return stateOf(el).prompt.data(); }

// Tab: the caller's candidates for the text before the cursor. Their common
// beginning goes into the line when it adds to what was typed; otherwise, when
// there is a choice, they are listed below the line, sanitised (they may be
// names from disk), and the line is shown again.
extern "C" unsigned char completeLine(EditLine* el, int) {
  LineEditor::State& s = stateOf(el);
  if (!s.complete) return CC_REFRESH_BEEP;
  const LineInfoW* line = el_wline(el);
  const std::string before = narrow(line->buffer, line->cursor);
  const Completion offered = s.complete(before);
  if (offered.candidates.empty() || offered.from > before.size()) return CC_REFRESH_BEEP;
  const std::string_view typed = std::string_view(before).substr(offered.from);
  const std::string common = commonPrefix(offered.candidates);
  // Only text that shows as it is goes into the line: a name with control
  // characters is listed, sanitised, for the user to deal with.
  if (common.size() >= typed.size() && common != typed && base::terminalText(common) == common) {
    el_wdeletestr(el, static_cast<int>(wide(typed).size()));
    if (el_winsertstr(el, wide(common).c_str()) != 0) return CC_REFRESH_BEEP;
    return CC_REFRESH;
  }
  if (offered.candidates.size() == 1) return CC_REFRESH_BEEP;
  std::string listing = "\n";
  for (size_t i = 0; i < offered.candidates.size() && i < kListedCandidates; ++i) {
    listing += base::terminalText(offered.candidates[i]) + "\n";
  }
  if (offered.candidates.size() > kListedCandidates) {
    listing += "(" + std::to_string(offered.candidates.size() - kListedCandidates) + " more)\n";
  }
  std::fflush(stderr);
  (void)base::writeAll(2, listing);
  return CC_REDISPLAY;
}

// Keys bound beyond libedit's emacs defaults: the usual escape sequences of
// Home, End, Delete and Ctrl-arrows, Ctrl-R for the incremental history
// search, Ctrl-W for the word before the cursor, and Tab for completion.
constexpr const wchar_t* kBindings[][2] = {
    {L"^I", L"varnu-complete"},
    {L"^R", L"em-inc-search-prev"},
    {L"^W", L"ed-delete-prev-word"},
    {L"^U", L"em-kill-line"},
    {L"\\e[A", L"ed-prev-history"},
    {L"\\e[B", L"ed-next-history"},
    {L"\\e[C", L"ed-next-char"},
    {L"\\e[D", L"ed-prev-char"},
    {L"\\eOA", L"ed-prev-history"},
    {L"\\eOB", L"ed-next-history"},
    {L"\\eOC", L"ed-next-char"},
    {L"\\eOD", L"ed-prev-char"},
    {L"\\e[H", L"ed-move-to-beg"},
    {L"\\eOH", L"ed-move-to-beg"},
    {L"\\e[1~", L"ed-move-to-beg"},
    {L"\\e[7~", L"ed-move-to-beg"},
    {L"\\e[F", L"ed-move-to-end"},
    {L"\\eOF", L"ed-move-to-end"},
    {L"\\e[4~", L"ed-move-to-end"},
    {L"\\e[8~", L"ed-move-to-end"},
    {L"\\e[3~", L"ed-delete-next-char"},
    {L"\\e[1;5D", L"ed-prev-word"},
    {L"\\e[1;5C", L"em-next-word"},
};

// The terminal type must be known: libedit would otherwise fall back to a
// "dumb" terminal and say so on standard error.
bool knownTerminal() {
  const char* term = ::getenv("TERM");
  if (!term || !*term || std::string_view(term) == "dumb") return false;
  return ::tgetent(nullptr, term) == 1;
}

}  // namespace

std::unique_ptr<LineEditor> LineEditor::open(Completer complete) {
  if (!isConsole(kStandardInput) || !isConsole(1) || !isConsole(2)) return nullptr;
  if (!knownTerminal()) return nullptr;
  auto s = std::make_unique<State>();
  s->complete = std::move(complete);
  s->utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (!s->utf8) return nullptr;
  ThreadLocale locale(s->utf8);
  // No el_source: nothing of ~/.editrc or $EDITRC changes the keys or the
  // history, and the history is never saved.
  s->el = el_init("varnu", stdin, stderr, stderr);
  s->history = history_winit();
  if (!s->el || !s->history) return nullptr;
  HistEventW event;
  history_w(s->history, &event, H_SETSIZE, 1000);
  history_w(s->history, &event, H_SETUNIQUE, 1);
  el_wset(s->el, EL_CLIENTDATA, s.get());
  el_wset(s->el, EL_EDITOR, L"emacs");
  el_wset(s->el, EL_SIGNAL, 0);
  el_wset(s->el, EL_GETCFN, readChar);
  el_wset(s->el, EL_PROMPT, promptOf);
  el_wset(s->el, EL_HIST, history_w, s->history);
  el_wset(s->el, EL_ADDFN, L"varnu-complete", L"complete the word before the cursor",
          completeLine);
  for (const auto& [key, function] : kBindings) el_wset(s->el, EL_BIND, key, function, nullptr);
  return std::unique_ptr<LineEditor>(new LineEditor(std::move(s)));
}

LineEditor::LineEditor(std::unique_ptr<State> state) : state_(std::move(state)) {}

LineEditor::~LineEditor() = default;

TerminalLine LineEditor::readLine(const base::Context& ctx, std::string_view prompt) {
  State& s = *state_;
  if (auto err = ctx.err()) return TerminalLine{"", *err};
  s.prompt = wide(prompt);
  s.ctx = &ctx;
  s.overflow = false;
  ThreadLocale locale(s.utf8);
  // libedit puts the terminal into its own mode while it reads and back after;
  // a signal that ends the process meanwhile must not leave it so.
  TerminalSettingsKept kept(kStandardInput);
  int count = 0;
  errno = 0;
  const wchar_t* got = el_wgets(s.el, &count);
  const int readErrno = errno;
  s.ctx = nullptr;
  if (auto err = ctx.err()) return TerminalLine{"", *err};
  if (!got) {
    if (count < 0) return TerminalLine{"", base::errnoError("read", readErrno)};
    return TerminalLine{"", base::endOfInputError()};
  }
  std::string text = narrow(got, got + count);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (s.overflow || text.size() >= LineReader::kBufferSize) {
    if (text.size() > LineReader::kBufferSize) text.resize(LineReader::kBufferSize);
    return TerminalLine{std::string(base::trimSpace(text)), bufferFullError()};
  }
  return TerminalLine{std::string(base::trimSpace(text)), std::nullopt};
}

void LineEditor::addHistory(std::string_view line) {
  HistEventW event;
  const std::wstring text = wide(line);
  history_w(state_->history, &event, H_ENTER, text.c_str());
}

}  // namespace varnu::platform
