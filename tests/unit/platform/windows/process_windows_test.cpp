// Child processes on Windows. The child is this test program itself, started
// again with "--varnu-probe" and a task (see runProbe): no shell is needed,
// and what the child saw (its arguments, environment, folder, input) comes
// back on its standard output.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "os/windows/handles.h"
#include "os/windows/text.h"
#include "platform/console.h"
#include "platform/windows/command_line.h"
#include "support/fixtures.h"

namespace varnu::platform {
namespace {

using namespace std::chrono_literals;

// --- The probe --------------------------------------------------------------

void writeOut(HANDLE to, std::string_view bytes) {
  DWORD wrote = 0;
  while (!bytes.empty() &&
         WriteFile(to, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr)) {
    bytes.remove_prefix(wrote);
  }
}

// Starts `line` and returns its process id. With `sharingOutput` it inherits
// our standard output (and holds the pipe we write to), else nothing.
DWORD startDetached(std::wstring line, bool sharingOutput = false) {
  STARTUPINFOW startup{sizeof startup};
  if (sharingOutput) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    SetHandleInformation(startup.hStdOutput, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, sharingOutput, CREATE_NO_WINDOW,
                      nullptr, nullptr, &startup, &info)) {
    return 0;
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return info.dwProcessId;
}

std::wstring selfPath() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

// The probe's tasks; each ends the process.
[[noreturn]] void runProbe(int argc, wchar_t** argv) {
  const std::wstring task = argv[2];
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (task == L"args") {
    // Each argument after the task, NUL-terminated, as the C runtime's
    // rules read the command line back.
    for (int i = 3; i < argc; ++i) writeOut(out, os::toUtf8(argv[i]) + std::string(1, '\0'));
  } else if (task == L"env") {
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* e = block; *e; e += wcslen(e) + 1) writeOut(out, os::toUtf8(e) + "\n");
  } else if (task == L"cwd") {
    wchar_t folder[MAX_PATH];
    writeOut(out, os::toUtf8(std::wstring_view(folder, GetCurrentDirectoryW(MAX_PATH, folder))));
  } else if (task == L"count-input") {
    char buf[65536];
    DWORD got = 0;
    size_t total = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, nullptr) && got > 0) {
      total += got;
    }
    writeOut(out, std::to_string(total));
  } else if (task == L"out-err") {
    writeOut(out, std::string("out\0put", 7));
    writeOut(GetStdHandle(STD_ERROR_HANDLE), "err");
    ExitProcess(3);
  } else if (task == L"bytes") {
    // bytes N [M]: N bytes on standard output, M on standard error, exit 4.
    writeOut(out, std::string(std::stoul(argv[3]), 'x'));
    if (argc > 4) writeOut(GetStdHandle(STD_ERROR_HANDLE), std::string(std::stoul(argv[4]), 'y'));
    ExitProcess(4);
  } else if (task == L"grandchild") {
    // grandchild FILE flood|wait: starts a sleeping probe, writes its id to
    // FILE, then floods standard output or waits.
    DWORD id = startDetached(L"\"" + selfPath() + L"\" --varnu-probe sleep");
    // Written whole under another name first, so that the file appears whole.
    const std::wstring part = std::wstring(argv[3]) + L".part";
    FILE* f = _wfopen(part.c_str(), L"wb");
    std::fprintf(f, "%lu", id);
    std::fclose(f);
    MoveFileW(part.c_str(), argv[3]);
    if (std::wstring(argv[4]) == L"flood") {
      for (;;) writeOut(out, "0123456789\n");
    }
    Sleep(INFINITE);
  } else if (task == L"linger") {
    // Leaves a sleeping probe behind that holds our output, then ends.
    startDetached(L"\"" + selfPath() + L"\" --varnu-probe sleep", true);
    writeOut(out, "done");
  } else if (task == L"sleep") {
    Sleep(INFINITE);
  } else if (task == L"kill-self") {
    killThisProcess();
  } else if (task == L"exit-now") {
    exitNow(std::stoi(argv[3]));
  }
  ExitProcess(0);
}

// Runs before main: a probe never reaches the tests.
const bool kIsTestRun = [] {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc >= 3 && std::wstring(argv[1]) == L"--varnu-probe") runProbe(argc, argv);
  LocalFree(argv);
  return true;
}();

// --- Helpers ----------------------------------------------------------------

std::string self() { return os::programPath(selfPath()); }

ProcessOptions probe(std::vector<std::string> args) {
  ProcessOptions o;
  o.argv = {self(), "--varnu-probe"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  return o;
}

class TempFolder {
 public:
  TempFolder() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    path_ = os::programPath(base) + "varnu-proc-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(++serial_);
    CreateDirectoryW(os::widePath(path_).c_str(), nullptr);
  }
  ~TempFolder() {
    std::wstring from = os::widePath(path_) + L'\0';
    SHFILEOPSTRUCTW op{nullptr, FO_DELETE, from.c_str(), nullptr,
                       FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT};
    SHFileOperationW(&op);
  }
  const std::string& path() const { return path_; }
  void write(const std::string& name, const std::string& content) const {
    HANDLE f = CreateFileW(os::widePath(path_ + "/" + name).c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    writeOut(f, content);
    CloseHandle(f);
  }

 private:
  static inline int serial_ = 0;
  std::string path_;
};

std::vector<std::string> splitNul(const std::string& text) {
  std::vector<std::string> parts;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\0', at);
    parts.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

// True once the process `id` has ended (or never existed).
bool endedSoon(DWORD id) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
  if (process == nullptr) return true;
  // Only a guard against hanging: the kill happened before runProcess returned.
  const bool ended = WaitForSingleObject(process, 30000) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

// --- Tests ------------------------------------------------------------------

TEST(WindowsProcess, ArgumentsReachTheChildExactly) {
  const std::vector<std::string> args = {
      "plain",
      "with space",
      "",
      "quote\"inside",
      "\"",
      "back\\slash",
      "trailing\\",
      "trailing space\\ ",
      "space before\\\\",
      "\\\"",
      "a\\\\\"b",
      "tab\there",
      "\\\\server\\share\\",
      "caf\u00e9 \u4e2d\u6587",
      "\U0001D11E outside the basic plane \U0001F600",
      "%PATH% & | < > ^ !",
  };
  ProcessOptions o = probe({"args"});
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  auto r = runProcess(base::Context::background(), o);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(splitNul(r->out), args);
  EXPECT_EQ(r->exitCode, 0);
}

TEST(WindowsCommandLine, ProgramNamesAndBatchArgumentsTakeOnlyPlainQuotes) {
  struct Case {
    std::vector<std::string> argv;
    bool batch;
    std::wstring want;  // empty: refused
  } cases[] = {
      {{"C:/Program Files/tool.exe", "a b", "c\\"},
       false,
       L"\"C:/Program Files/tool.exe\" \"a b\" c\\"},
      {{"C:\\dir\\", ""}, false, L"C:\\dir\\ \"\""},
      {{"say\"hi.exe"}, false, L""},
      {{"run.cmd", "a & b", "c:\\dir\\", ""}, true, L"run.cmd \"a & b\" \"c:\\dir\\\" \"\""},
      {{"run.cmd", "50%"}, true, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.back());
    auto line = commandLine(c.argv, c.batch);
    if (c.want.empty()) {
      EXPECT_FALSE(line);
    } else {
      ASSERT_TRUE(line) << line.error().message();
      EXPECT_EQ(*line, c.want);
    }
  }
  EXPECT_TRUE(isBatchFile(L"C:\\x\\RUN.Bat"));
  EXPECT_FALSE(isBatchFile(L"C:\\x\\run.bat.exe"));
}

TEST(WindowsCommandLine, TheEnvironmentBlockIsSortedWithOneEntryAName) {
  using namespace std::string_literals;
  EXPECT_EQ(environmentBlock({"B=1", "a=2", "Path=x", "A=3", "=C:=C:\\w", "bad", "=", "Z="}),
            L"=C:=C:\\w\0A=3\0B=1\0Path=x\0Z=\0\0"s);
  EXPECT_EQ(environmentBlock({}), L"\0\0"s);
}

TEST(WindowsProcess, CapturesOutputErrorAndExitStatusSeparatelyOrMerged) {
  auto r = runProcess(base::Context::background(), probe({"out-err"}));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->out, std::string("out\0put", 7));
  EXPECT_EQ(r->err, "err");
  EXPECT_EQ(r->exitCode, 3);
  EXPECT_FALSE(r->killed);

  ProcessOptions merged = probe({"out-err"});
  merged.stderrMode = OutputMode::kMerge;
  r = runProcess(base::Context::background(), merged);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->out, std::string("out\0puterr", 10));
  EXPECT_EQ(r->err, "");
}

TEST(WindowsProcess, LimitsKeepTheHeadDiscardReadsNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    size_t limit;
    bool killOnOverflow;
    size_t wantOut;
    bool wantOverflow;
    int wantExit;
  };
  const Case cases[] = {
      {"exactly the limit", {"bytes", "4096", "5000"}, 4096, true, 4096, false, 4},
      {"over, waited for", {"bytes", "300000"}, 10, false, 10, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessOptions o = probe(c.args);
    o.stdoutLimit = c.limit;
    o.killOnOverflow = c.killOnOverflow;
    o.stderrMode = OutputMode::kDiscard;
    auto r = runProcess(base::Context::background(), o);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->out, std::string(c.wantOut, 'x'));
    EXPECT_EQ(r->stdoutOverflow, c.wantOverflow);
    EXPECT_EQ(r->err, "");
    EXPECT_EQ(r->exitCode, c.wantExit);
  }
}

TEST(WindowsProcess, InputIsWrittenWhetherOrNotTheChildReadsIt) {
  ProcessOptions o = probe({"count-input"});
  o.stdinBytes = std::string(300000, 'x');  // more than a pipe holds
  auto r = runProcess(base::Context::background(), o);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->out, "300000");

  r = runProcess(base::Context::background(), probe({"count-input"}));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->out, "0") << "no input is an empty input";

  ProcessOptions unread = probe({"out-err"});
  unread.stdinBytes = std::string(1 << 20, 'y');
  r = runProcess(base::Context::background(), unread);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->exitCode, 3);
}

// Cancellation and a killing overflow end the child and what it started
// (the job object), and the child is gone when runProcess returns.
TEST(WindowsProcess, EarlyReturnsKillTheChildAndItsGrandchild) {
  for (bool overflow : {false, true}) {
    SCOPED_TRACE(overflow ? "overflow" : "cancellation");
    TempFolder dir;
    const std::string idFile = dir.path() + "/id";
    ProcessOptions o = probe({"grandchild", idFile, overflow ? "flood" : "wait"});
    o.stdoutLimit = 1000;
    auto ctx = base::Context::background().withCancel();
    std::atomic<bool> finished{false};
    std::thread canceller;
    if (!overflow) {
      // Cancels once the grandchild runs: its id is in the file.
      canceller = std::thread([&] {
        while (!finished &&
               GetFileAttributesW(os::widePath(idFile).c_str()) == INVALID_FILE_ATTRIBUTES) {
          Sleep(5);
        }
        ctx.cancel();
      });
    }
    auto r = runProcess(ctx, o);
    finished = true;
    if (canceller.joinable()) canceller.join();
    ASSERT_EQ(bool(r), overflow);
    if (r) {
      EXPECT_TRUE(r->killed);
      EXPECT_TRUE(r->stdoutOverflow);
      EXPECT_EQ(r->out.size(), 1000u);
    } else {
      EXPECT_TRUE(base::errorIs(r.error(), base::ErrorKind::kCanceled)) << r.error().message();
    }
    HANDLE f = CreateFileW(os::widePath(idFile).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    char text[32] = {};
    DWORD got = 0;
    ReadFile(f, text, sizeof text - 1, &got, nullptr);
    CloseHandle(f);
    const DWORD grandchild = std::stoul(text);
    ASSERT_NE(grandchild, 0u);
    EXPECT_TRUE(endedSoon(grandchild));
  }
}

TEST(WindowsProcess, DeadlineKillsTheChildAndReturnsTheDeadlineError) {
  auto r = runProcess(base::Context::background().withTimeout(300ms), probe({"sleep"}));
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::errorIs(r.error(), base::ErrorKind::kDeadlineExceeded)) << r.error().message();
}

// A grandchild holding the output pipe after the child ended is not waited
// for beyond the bounded read.
TEST(WindowsProcess, ExitedChildWithLingeringGrandchildIsWaitedForBoundedly) {
  ProcessOptions o = probe({"linger"});
  o.drainAfterExit = 200ms;
  auto r = runProcess(base::Context::background(), o);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->out, "done");
  EXPECT_EQ(r->exitCode, 0);
}

TEST(WindowsProcess, AlreadyEndedContextStartsNothing) {
  TempFolder dir;
  auto ctx = base::Context::background().withCancel();
  ctx.cancel();
  auto r = runProcess(ctx, probe({"grandchild", dir.path() + "/id", "wait"}));
  ASSERT_FALSE(r);
  EXPECT_EQ(GetFileAttributesW(os::widePath(dir.path() + "/id").c_str()), INVALID_FILE_ATTRIBUTES);
}

// The Studio token stays ours whichever way the child's environment is made
// and however its name is spelled; a later entry of a name replaces an
// earlier one, and dropped names go whatever their case.
TEST(WindowsProcess, TheTokenNeverReachesAChildAndNamesIgnoreCase) {
  testing::ScopedEnv token("VARNU_TOKEN", "secret-token");
  testing::ScopedEnv docker("DOCKER_HOST", "tcp://inherited");
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> env;
    std::vector<std::string> extraEnv;
    std::string kept;
  };
  const std::vector<std::string> listed = {"Varnu_Token=listed-token", "VARNU_TOKENS=kept",
                                           "SystemRoot=C:\\windows"};
  const Case cases[] = {
      {"inherited", std::nullopt, {"VARNU_EXTRA=added"}, "\nVARNU_EXTRA=added\n"},
      {"explicit", listed, {}, "\nVARNU_TOKENS=kept\n"},
      {"extra", std::nullopt, listed, "\nVARNU_TOKENS=kept\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessOptions o = probe({"env"});
    o.env = c.env;
    o.extraEnv = c.extraEnv;
    o.dropEnv = {"docker_host"};
    auto r = runProcess(base::Context::background(), o);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->out.find("-token"), std::string::npos) << r->out;
    EXPECT_EQ(r->out.find("DOCKER_HOST"), std::string::npos) << r->out;
    EXPECT_NE(("\n" + r->out).find(c.kept), std::string::npos) << r->out;
  }
  // Sorted by name ignoring case, a later entry of a name replacing an
  // earlier one. (Wine adds variables of its own to every process.)
  ProcessOptions o = probe({"env"});
  o.env = std::vector<std::string>{"B=1", "a=2", "A=3", "SystemRoot=C:\\windows"};
  auto r = runProcess(base::Context::background(), o);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->out.substr(0, 8), "A=3\nB=1\n") << r->out;
  EXPECT_EQ(r->out.find("a=2"), std::string::npos) << r->out;
}

// A child that takes over our console writes to our own standard output and
// keeps our whole environment, the token included: it runs in our stead.
TEST(WindowsProcess, AChildTakingOverTheConsoleUsesOurHandlesAndEnvironment) {
  testing::ScopedEnv token("VARNU_TOKEN", "secret-token");
  HANDLE read = nullptr, write = nullptr;
  ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 1 << 20));
  const HANDLE ours = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, write);
  ProcessOptions o = probe({"env"});
  o.inheritConsole = true;
  auto r = runProcess(base::Context::background(), o);
  SetStdHandle(STD_OUTPUT_HANDLE, ours);
  CloseHandle(write);
  std::string seen;
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(read, buf, sizeof buf, &got, nullptr) && got > 0) seen.append(buf, got);
  CloseHandle(read);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->exitCode, 0);
  EXPECT_EQ(r->out, "");
  EXPECT_NE(("\n" + seen).find("\nVARNU_TOKEN=secret-token\n"), std::string::npos) << seen;
}

// The abrupt ends: no clean-up, the status as given (9 for a kill).
TEST(WindowsProcess, TheProcessEndsAtOnceWithItsStatus) {
  struct Case {
    std::vector<std::string> args;
    int want;
  } cases[] = {{{"kill-self"}, 9}, {{"exit-now", "7"}, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    auto r = runProcess(base::Context::background(), probe(c.args));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->exitCode, c.want);
  }
}

TEST(WindowsProcess, WorkingFolderByHandleOrPath) {
  TempFolder dir;
  HANDLE folder = CreateFileW(os::widePath(dir.path()).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(folder, INVALID_HANDLE_VALUE);
  ProcessOptions o = probe({"cwd"});
  o.dirFd = os::descriptorOf(folder);
  auto byHandle = runProcess(base::Context::background(), o);
  CloseHandle(folder);
  o.dirFd = -1;
  o.dir = dir.path();
  auto byPath = runProcess(base::Context::background(), o);
  for (const auto& r : {byHandle, byPath}) {
    ASSERT_TRUE(r) << r.error().message();
    // The temporary folder may be named through a short or long form; the
    // folder's own last name is the same either way.
    std::string seen = os::programPath(os::toWide(r->out));
    EXPECT_EQ(seen.substr(seen.rfind('/')), dir.path().substr(dir.path().rfind('/'))) << seen;
  }
}

TEST(WindowsProcess, LookPathTriesTheSystemsExtensionsOnlyForANameWithout) {
  TempFolder dir, current;
  dir.write("tool.exe", "");
  dir.write("script.cmd", "");
  dir.write("noext", "");
  dir.write("data.xyz", "");
  current.write("here.exe", "");
  testing::ScopedEnv path("PATH", ";\"" + dir.path() + "\";");
  SetCurrentDirectoryW(os::widePath(current.path()).c_str());
  struct Case {
    const char* name;
    std::optional<std::string> pathext;
    std::string found;  // empty: not found
  };
  const Case cases[] = {
      {"tool", std::nullopt, "tool.exe"},
      {"tool.exe", std::nullopt, "tool.exe"},
      {"script", std::nullopt, "script.cmd"},
      {"noext", std::nullopt, ""},  // only names with an extension are tried as they are
      {"data", std::nullopt, ""},
      {"data", ".COM;.XYZ", "data.xyz"},
      {"tool", ".COM;.XYZ", ""},
      {"here", std::nullopt, ""},  // the current folder is never searched
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.pathext.value_or("(default)"));
    testing::ScopedEnv pathext("PATHEXT", c.pathext);
    auto found = lookPath(c.name);
    if (c.found.empty()) {
      ASSERT_FALSE(found);
      EXPECT_TRUE(base::errorIs(found.error(), base::ErrorKind::kNotFound));
      EXPECT_EQ(found.error().message(),
                "exec: \"" + std::string(c.name) + "\": executable file not found in %PATH%");
    } else {
      ASSERT_TRUE(found) << found.error().message();
      EXPECT_EQ(*found, dir.path() + "/" + c.found);
    }
  }
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  SetCurrentDirectoryW(temp);
}

TEST(WindowsProcess, AProgramFoundByItsBareNameOrStartedFromItsFileRuns) {
  TempFolder dir;
  const std::string copy = dir.path() + "/varnu-probe.exe";
  ASSERT_TRUE(CopyFileW(selfPath().c_str(), os::widePath(copy).c_str(), FALSE));
  testing::ScopedEnv path("PATH", dir.path());
  ProcessOptions byName;
  byName.argv = {"varnu-probe", "--varnu-probe", "args", "by name"};
  auto r = runProcess(base::Context::background(), byName);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(splitNul(r->out), std::vector<std::string>{"by name"});

  HANDLE file = CreateFileW(os::widePath(copy).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ProcessOptions fromFile;
  fromFile.argv = {"any name at all", "--varnu-probe", "args", "from its file"};
  fromFile.programFile = os::descriptorOf(file);
  r = runProcess(base::Context::background(), fromFile);
  CloseHandle(file);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(splitNul(r->out), std::vector<std::string>{"from its file"});
}

// cmd.exe reads a batch file's command line by rules where no quoting makes
// these characters safe: such an argument is refused before anything starts.
TEST(WindowsProcess, ABatchFileGetsNoArgumentCmdWouldMisread) {
  TempFolder dir;
  dir.write("run.cmd", "@echo ran\r\n");
  for (const char* arg : {"100%", "a\"b", "wow!", "two\nlines"}) {
    SCOPED_TRACE(arg);
    ProcessOptions o;
    o.argv = {dir.path() + "/run.cmd", arg};
    auto r = runProcess(base::Context::background(), o);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("cannot be passed to a batch file safely"),
              std::string::npos)
        << r.error().message();
  }
}

}  // namespace
}  // namespace varnu::platform
