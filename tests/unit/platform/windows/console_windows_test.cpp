// The console on Windows: interrupts through the control handler, lines read
// from the console (keys are typed by writing key events into the console's
// input), echo off and back, typed-ahead input dropped. These need a console
// on standard input; under Wine, run the tests with standard input on a
// pseudo-terminal (script -qc "wine unit_tests.exe >out.txt" /dev/null), which
// Wine turns into a console.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/writer.h"
#include "os/windows/handles.h"
#include "platform/console.h"
#include "platform/line_editor.h"
#include "platform/terminal_input.h"

namespace varnu::platform {
namespace {

HANDLE consoleInput() { return GetStdHandle(STD_INPUT_HANDLE); }

#define REQUIRE_CONSOLE()                                                                      \
  if (!isConsole(kStandardInput)) {                                                            \
    GTEST_SKIP() << "standard input is not a console (under Wine: run with standard input on " \
                    "a pseudo-terminal)";                                                      \
  }

// Types `text` at the console: a key press and release for each UTF-16 unit
// (a character outside the basic plane comes as its two halves, as an input
// method sends it), Enter for "\r".
void type(std::wstring_view text) {
  std::vector<INPUT_RECORD> keys;
  for (wchar_t c : text) {
    for (BOOL down : {TRUE, FALSE}) {
      INPUT_RECORD key{};
      key.EventType = KEY_EVENT;
      key.Event.KeyEvent.bKeyDown = down;
      key.Event.KeyEvent.wRepeatCount = 1;
      key.Event.KeyEvent.uChar.UnicodeChar = c;
      key.Event.KeyEvent.wVirtualKeyCode = c == L'\r' ? VK_RETURN : 0;
      keys.push_back(key);
    }
  }
  DWORD wrote = 0;
  ASSERT_TRUE(
      WriteConsoleInputW(consoleInput(), keys.data(), static_cast<DWORD>(keys.size()), &wrote));
}

DWORD consoleMode() {
  DWORD mode = 0;
  GetConsoleMode(consoleInput(), &mode);
  return mode;
}

// Waits until the console's input has been taken: a read is under way.
void waitForConsoleRead() {
  DWORD events = 1;
  while (GetNumberOfConsoleInputEvents(consoleInput(), &events) && events > 0) Sleep(2);
}

bool waitDone(const base::Context& ctx) {
  for (int i = 0; i < 5000 && !ctx.done(); ++i) Sleep(2);
  return ctx.done();
}

// The newest console control handler while it lives: it sees every event
// first and keeps the thread that the system runs the event's handlers on, so
// that a test can wait until all of them ran (events arrive on threads of
// their own, and one still under way when a handler is removed would meet
// the system's handling, which ends the process).
class EventWitness {
 public:
  EventWitness() { SetConsoleCtrlHandler(see, TRUE); }
  ~EventWitness() {
    SetConsoleCtrlHandler(see, FALSE);
    std::lock_guard lock(mutex_);
    for (HANDLE thread : threads_) CloseHandle(thread);
    threads_.clear();
  }
  EventWitness(const EventWitness&) = delete;
  EventWitness& operator=(const EventWitness&) = delete;

  // Waits until `count` events have come and every handler of each has run.
  void waitFor(size_t count) {
    for (;;) {
      std::vector<HANDLE> threads;
      {
        std::lock_guard lock(mutex_);
        threads = threads_;
      }
      if (threads.size() >= count) {
        for (HANDLE thread : threads) WaitForSingleObject(thread, INFINITE);
        return;
      }
      Sleep(2);
    }
  }

 private:
  static BOOL WINAPI see(DWORD) {
    HANDLE thread = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread,
                    SYNCHRONIZE, FALSE, 0);
    std::lock_guard lock(mutex_);
    threads_.push_back(thread);
    return FALSE;
  }
  static inline std::mutex mutex_;
  static inline std::vector<HANDLE> threads_;
};

// Types its text at the console when the prompt is written.
class TypingPrompt : public base::Writer {
 public:
  explicit TypingPrompt(std::wstring answer) : answer_(std::move(answer)) {}
  base::Status write(std::string_view bytes) override {
    shown += bytes;
    type(answer_);
    return {};
  }
  std::string shown;

 private:
  std::wstring answer_;
};

class ConsoleInput : public ::testing::Test {
 protected:
  void SetUp() override {
    if (isConsole(kStandardInput)) FlushConsoleInputBuffer(consoleInput());
  }
  void TearDown() override {
    if (isConsole(kStandardInput)) FlushConsoleInputBuffer(consoleInput());
  }
};

TEST_F(ConsoleInput, InterruptsCancelTheRootOnceAndLaterOnesAreHarmless) {
  REQUIRE_CONSOLE();
  for (DWORD event : {CTRL_C_EVENT, CTRL_BREAK_EVENT}) {
    SCOPED_TRACE(event);
    base::Context root = base::Context::background().withCancel();
    base::Context child = root.withTimeout(std::chrono::hours(1));
    InterruptGuard guard(root);
    EventWitness witness;
    if (!GenerateConsoleCtrlEvent(event, 0) && event == CTRL_BREAK_EVENT) {
      // Ctrl-C was checked; Wine raises no Ctrl-Break for a whole console.
      GTEST_SKIP() << "this system could not raise Ctrl-Break";
    }
    ASSERT_TRUE(waitDone(child));
    EXPECT_TRUE(base::errorIs(*child.err(), base::ErrorKind::kCanceled));
    EXPECT_FALSE(guard.terminated());
    // A second interrupt must not end the process.
    ASSERT_TRUE(GenerateConsoleCtrlEvent(event, 0));
    witness.waitFor(2);
  }
}

// The handlers of an event are called newest first until one answers TRUE:
// this one sees only the interrupts that nothing newer took.
std::atomic<int> gSeenByOlder{0};
BOOL WINAPI olderHandler(DWORD) {
  ++gSeenByOlder;
  return TRUE;
}

TEST_F(ConsoleInput, InterruptsAreIgnoredWhileAChildHasTheConsole) {
  REQUIRE_CONSOLE();
  gSeenByOlder = 0;
  ASSERT_TRUE(SetConsoleCtrlHandler(olderHandler, TRUE));
  {
    InterruptsIgnored ignored;
    EventWitness witness;
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    witness.waitFor(1);
    EXPECT_EQ(gSeenByOlder, 0) << "the ignored interrupt went past the ignoring";
  }
  // Once the ignoring is released, the same interrupt goes on to the older one.
  EventWitness witness;
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  witness.waitFor(1);
  SetConsoleCtrlHandler(olderHandler, FALSE);
  EXPECT_EQ(gSeenByOlder, 1);
}

TEST_F(ConsoleInput, NoEchoLinesAreReadWholeAndTheModeComesBack) {
  REQUIRE_CONSOLE();
  struct Case {
    const char* name;
    std::wstring typed;
    std::optional<std::string> want;  // nothing: the end of input
  };
  const Case cases[] = {
      {"line", L"s3cr\u00e9t \U0001F600 \u4e2d\r", "s3cr\u00e9t \U0001F600 \u4e2d"},
      {"empty", L"\r", ""},
      {"ended after text", L"partial\x1a\r", "partial"},
      {"ended", L"\x1a\r", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DWORD before = consoleMode();
    ASSERT_NE(before & ENABLE_ECHO_INPUT, 0u);
    type(L"typed ahead\r");  // before the prompt: dropped
    DWORD during = 0;
    auto line = readLineNoEcho(base::Context::background(), kStandardInput, [&] {
      during = consoleMode();
      type(c.typed);
    });
    EXPECT_EQ(during & ENABLE_ECHO_INPUT, 0u);
    EXPECT_EQ(consoleMode(), before);
    if (c.want) {
      ASSERT_TRUE(line) << line.error().message();
      EXPECT_EQ(*line, *c.want);
    } else {
      ASSERT_FALSE(line);
      EXPECT_TRUE(base::errorIs(line.error(), base::ErrorKind::kEndOfInput));
    }
  }
}

// Ctrl-C at the token prompt: the read ends with the cancellation at once and
// the echo is back.
TEST_F(ConsoleInput, AnInterruptEndsANoEchoReadAndRestoresTheEcho) {
  REQUIRE_CONSOLE();
  base::Context root = base::Context::background().withCancel();
  InterruptGuard guard(root);
  EventWitness witness;
  const DWORD before = consoleMode();
  std::thread interrupter;
  auto line = readLineNoEcho(root, kStandardInput, [&] {
    type(L"half a tok");  // no Enter: the read waits for the rest
    interrupter = std::thread([] {
      waitForConsoleRead();
      GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    });
  });
  interrupter.join();
  witness.waitFor(1);
  ASSERT_FALSE(line);
  EXPECT_TRUE(base::errorIs(line.error(), base::ErrorKind::kCanceled)) << line.error().message();
  EXPECT_EQ(consoleMode(), before);
}

// A console line read returns only at Enter: the end of the context breaks
// it off all the same.
TEST_F(ConsoleInput, CancellationBreaksOffALineReadUnderWay) {
  REQUIRE_CONSOLE();
  LineReader reader(kStandardInput);
  auto ctx = base::Context::background().withCancel();
  type(L"no Enter");
  std::thread canceller([&] {
    waitForConsoleRead();
    ctx.cancel();
  });
  TerminalLine line = terminalLine(ctx, reader);
  canceller.join();
  ASSERT_TRUE(line.error);
  EXPECT_TRUE(base::errorIs(*line.error, base::ErrorKind::kCanceled)) << line.error->message();
}

TEST_F(ConsoleInput, ConfirmationsCountOnlyWhatIsTypedAfterThePrompt) {
  REQUIRE_CONSOLE();
  std::unique_ptr<LineReader> reader = terminalReader();
  ASSERT_TRUE(reader);
  struct Case {
    std::wstring ahead, answer;
    bool want;
  } cases[] = {
      {L"APPLY\r", L"nope\r", false},
      {L"", L"  APPLY \r", true},
      {L"", L"\u00c4PPLY\r", false},
      {L"", L"\x1a\r", false},
  };
  for (const Case& c : cases) {
    type(c.ahead);
    TypingPrompt prompt(c.answer);
    EXPECT_EQ(
        confirmWord(base::Context::background(), reader.get(), "Type APPLY: ", "APPLY", prompt),
        c.want);
    EXPECT_EQ(prompt.shown, "Type APPLY: ");
  }
}

// The editor needs standard output and error on the console too; with them
// there, it reads the console's edited lines as the plain reader does.
TEST_F(ConsoleInput, TheLineEditorReadsEditedConsoleLines) {
  REQUIRE_CONSOLE();
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
  if (!isConsole(1) || !isConsole(2)) {
    EXPECT_FALSE(LineEditor::open(nullptr));
  }
  HANDLE screen =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(screen, INVALID_HANDLE_VALUE);
  SetStdHandle(STD_OUTPUT_HANDLE, screen);
  SetStdHandle(STD_ERROR_HANDLE, screen);
  std::unique_ptr<LineEditor> editor = LineEditor::open(nullptr);
  std::vector<TerminalLine> lines;
  if (editor) {
    type(L"  hello world \r\x1a\r");
    lines.push_back(editor->readLine(base::Context::background(), "You \u203a "));
    lines.push_back(editor->readLine(base::Context::background(), "You \u203a "));
  }
  SetStdHandle(STD_OUTPUT_HANDLE, out);
  SetStdHandle(STD_ERROR_HANDLE, err);
  CloseHandle(screen);
  ASSERT_TRUE(editor);
  EXPECT_EQ(lines[0].text, "hello world");
  EXPECT_FALSE(lines[0].error);
  ASSERT_TRUE(lines[1].error);
  EXPECT_TRUE(base::errorIs(*lines[1].error, base::ErrorKind::kEndOfInput));
}

}  // namespace
}  // namespace varnu::platform
