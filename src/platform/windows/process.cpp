// Child processes on Windows: CreateProcessW with a quoted command line, an
// explicit UTF-16 environment block and only the three standard handles
// handed over (an attribute list names them, so that a child started at the
// same time by another thread inherits none of them), started suspended and
// placed in a job object before its first instruction, so that a kill ends
// everything it started. Input and output go through overlapped named pipes:
// one thread waits for output, input, exit, cancellation and the deadline at
// once.
#include "platform/process.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/quote.h"
#include "os/windows/handles.h"
#include "os/windows/text.h"
#include "platform/process_rules.h"
#include "platform/windows/command_line.h"

namespace varnu::platform {

namespace {

using Clock = std::chrono::steady_clock;

// The owner of one kernel handle.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle)
      : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr; }
  void reset(HANDLE handle = nullptr) {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = handle == INVALID_HANDLE_VALUE ? nullptr : handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

base::Error systemError(std::string_view what) {
  return base::errnoError(what, os::lastErrorNumber());
}

// Our environment as "NAME=value" entries.
std::vector<std::string> ourEnvironment() {
  std::vector<std::string> env;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return env;
  for (const wchar_t* entry = block; *entry != L'\0';) {
    const std::wstring_view text(entry);
    env.push_back(os::toUtf8(text));
    entry += text.size() + 1;
  }
  FreeEnvironmentStringsW(block);
  return env;
}

// --- Files by handle --------------------------------------------------------

// The path of an open file or folder, without the "\\?\" prefix the system
// puts before it.
base::Result<std::wstring> finalPathOf(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return base::fail(systemError("path of an open file"));
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(n);
  }
  if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
  if (path.starts_with(L"\\\\?\\")) return path.substr(4);
  return path;
}

// What makes a file itself whatever its name: its volume and its index there.
struct FileIdentity {
  DWORD volume = 0, high = 0, low = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identityOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

std::optional<FileIdentity> identityOfPath(const std::wstring& path) {
  OwnedHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return std::nullopt;
  return identityOf(file.get());
}

// --- Pipes ------------------------------------------------------------------

std::atomic<unsigned> gPipeSerial{0};

// A pipe whose end of ours is overlapped (waited on through an event) and
// whose child's end is an ordinary inheritable handle. Named, since
// anonymous pipes cannot be overlapped; the name is new (the first instance
// is ours or the call fails) and takes no remote clients.
base::Status makePipe(bool childReads, OwnedHandle& ours, OwnedHandle& childs) {
  const std::wstring name = L"\\\\.\\pipe\\varnu-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(gPipeSerial.fetch_add(1)) + L"-" +
                            std::to_wstring(GetTickCount64());
  const DWORD access = (childReads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) |
                       FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;
  ours.reset(
      CreateNamedPipeW(name.c_str(), access,
                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                       1, 65536, 65536, 0, nullptr));
  if (!ours.valid()) return base::fail(systemError("pipe"));
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  childs.reset(CreateFileW(
      name.c_str(),
      childReads ? GENERIC_READ | FILE_WRITE_ATTRIBUTES : GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0,
      &inherit, OPEN_EXISTING, 0, nullptr));
  if (!childs.valid()) return base::fail(systemError("pipe"));
  return {};
}

base::Result<OwnedHandle> openNul(bool forWriting) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  OwnedHandle nul(CreateFileW(L"NUL", forWriting ? GENERIC_WRITE : GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                              nullptr));
  if (!nul.valid()) return base::fail(systemError("open NUL"));
  return nul;
}

// Our end of one pipe with its one overlapped transfer. It stays where it was
// made: the system writes into `overlapped` and `buffer` while a transfer is
// pending, and the destructor cancels and waits for one before freeing them.
class PipeEnd {
 public:
  PipeEnd() = default;
  PipeEnd(const PipeEnd&) = delete;
  PipeEnd& operator=(const PipeEnd&) = delete;
  ~PipeEnd() { close(); }

  base::Status open(OwnedHandle pipe) {
    pipe_ = std::move(pipe);
    event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event_.valid()) return base::fail(systemError("create event"));
    overlapped_.hEvent = event_.get();
    return {};
  }
  bool valid() const { return pipe_.valid(); }
  bool pending() const { return pending_; }
  HANDLE event() const { return event_.get(); }

  // Starts reading; false when the pipe has ended (all its writers gone).
  bool startRead() {
    buffer_.resize(65536);
    return start(ReadFile(pipe_.get(), buffer_.data(), static_cast<DWORD>(buffer_.size()), nullptr,
                          &overlapped_));
  }
  // Starts writing the head of `bytes`; false when the reader is gone.
  bool startWrite(std::string_view bytes) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1 << 20));
    return start(WriteFile(pipe_.get(), bytes.data(), chunk, nullptr, &overlapped_));
  }
  // The count the finished transfer moved; nothing when it failed (the other
  // end is gone).
  std::optional<DWORD> finish() {
    pending_ = false;
    DWORD n = 0;
    if (!GetOverlappedResult(pipe_.get(), &overlapped_, &n, FALSE)) return std::nullopt;
    return n;
  }
  std::string_view received(DWORD n) const { return std::string_view(buffer_.data(), n); }

  void close() {
    if (pending_) {
      CancelIoEx(pipe_.get(), &overlapped_);
      DWORD n = 0;
      GetOverlappedResult(pipe_.get(), &overlapped_, &n, TRUE);
      pending_ = false;
    }
    pipe_.reset();
  }

 private:
  bool start(BOOL done) {
    // A transfer finished at once signals the event all the same.
    if (done || GetLastError() == ERROR_IO_PENDING) {
      pending_ = true;
      return true;
    }
    return false;
  }

  OwnedHandle pipe_;
  OwnedHandle event_;
  OVERLAPPED overlapped_{};
  std::vector<char> buffer_;
  bool pending_ = false;
};

// --- The child --------------------------------------------------------------

// A started child and the job that holds it and everything it starts. Until
// the child has been seen to exit, the destructor ends the job (or, for a
// child that took over our console and has no job, the child) and waits for
// the child, so that no way out of runProcess leaves it running. Closing a
// job that kills on close ends what the child left behind as well.
class ChildProcess {
 public:
  ChildProcess(OwnedHandle job, OwnedHandle process)
      : job_(std::move(job)), process_(std::move(process)) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (exited_) return;
    kill();
    WaitForSingleObject(process_.get(), INFINITE);
  }

  HANDLE process() const { return process_.get(); }
  HANDLE job() const { return job_.get(); }
  void markExited() { exited_ = true; }
  void kill() const {
    if (job_.valid()) TerminateJobObject(job_.get(), 1);
    if (!exited_) TerminateProcess(process_.get(), 1);
  }

 private:
  OwnedHandle job_;
  OwnedHandle process_;
  bool exited_ = false;
};

base::Result<OwnedHandle> killingJob() {
  OwnedHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return base::fail(systemError("create job object"));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof limits)) {
    return base::fail(systemError("set up job object"));
  }
  return job;
}

// The attribute list that names the only handles a child inherits.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    std::sort(handles_.begin(), handles_.end());
    handles_.erase(std::unique(handles_.begin(), handles_.end()), handles_.end());
    std::erase(handles_, nullptr);
  }
  ~InheritedHandles() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;

  base::Result<LPPROC_THREAD_ATTRIBUTE_LIST> list() {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      return base::fail(systemError("attribute list"));
    }
    list_ = list;
    if (!handles_.empty() &&
        !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return base::fail(systemError("attribute list"));
    }
    return list;
  }
  bool any() const { return !handles_.empty(); }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// An inheritable copy of one of our standard handles, for a child that takes
// over our console; nothing when we have none.
OwnedHandle inheritableCopy(DWORD which) {
  HANDLE ours = GetStdHandle(which);
  if (ours == nullptr || ours == INVALID_HANDLE_VALUE) return OwnedHandle();
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), ours, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return OwnedHandle();
  }
  return OwnedHandle(copy);
}

// The folder the child starts in: the path of the folder open as dirFd, the
// given path, or ours (nothing).
base::Result<std::optional<std::wstring>> workingFolder(const ProcessOptions& options) {
  if (options.dirFd >= 0) return std::optional(VARNU_TRY(finalPathOf(os::handleOf(options.dirFd))));
  if (!options.dir.empty()) return std::optional(os::widePath(options.dir));
  return std::optional<std::wstring>();
}

// What is started when the caller checked an open file. Windows starts a
// program only by its path, so the file's path is started and its identity
// (volume and file index) compared with the open file's twice: before the
// start, through a handle that lets nobody write, rename or remove the file
// until the child has been created, and after it, through the image path of
// the suspended child, which is ended unrun when it differs. What remains is
// the moment between those checks in which a folder above the file could be
// renamed and another made in its place for the system to open; this needs
// the rights to change those folders, which an attacker of the launcher's
// installation folder does not have without also having its files.
struct ProgramFromFile {
  std::wstring path;
  FileIdentity identity;
  OwnedHandle held;
};

base::Result<ProgramFromFile> holdProgramFile(int programFile, const std::string& name) {
  const HANDLE file = os::handleOf(programFile);
  const std::string start = "start " + base::quote(name);
  ProgramFromFile program;
  base::Result<std::wstring> path = finalPathOf(file);
  if (!path) return base::fail(base::Error::wrap(path.error(), start));
  program.path = std::move(*path);
  std::optional<FileIdentity> identity = identityOf(file);
  if (!identity) return base::fail(systemError(start));
  program.identity = *identity;
  program.held.reset(CreateFileW(program.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
  if (!program.held.valid()) return base::fail(systemError(start));
  if (identityOf(program.held.get()) != program.identity) {
    return base::fail(start + ": the program file was replaced");
  }
  return program;
}

bool startedImageIs(HANDLE process, const FileIdentity& identity) {
  std::wstring image(32768, L'\0');
  DWORD size = static_cast<DWORD>(image.size());
  if (!QueryFullProcessImageNameW(process, 0, image.data(), &size)) return false;
  image.resize(size);
  return identityOfPath(image) == identity;
}

}  // namespace

void killThisProcess() {
  TerminateProcess(GetCurrentProcess(), 9);
  // TerminateProcess of our own process does not return; this is never reached.
  std::abort();
}

namespace {

// The extensions a bare program name is tried with: PATHEXT's, lower-cased,
// or the system's default list.
std::vector<std::string> programExtensions() {
  const wchar_t* pathext = _wgetenv(L"PATHEXT");
  const std::string list = pathext && *pathext ? os::toUtf8(pathext) : ".COM;.EXE;.BAT;.CMD";
  std::vector<std::string> extensions;
  std::string ext;
  for (char c : list + ";") {
    if (c != ';') {
      ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      continue;
    }
    if (ext.starts_with('.')) extensions.push_back(ext);
    ext.clear();
  }
  return extensions;
}

// The first of `name` with one of `extensions` that is a file in `folder` (a
// PATH entry, which may be in quotes).
std::optional<std::string> programIn(std::string folder, const std::string& name,
                                     const std::vector<std::string>& extensions) {
  if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"') {
    folder = folder.substr(1, folder.size() - 2);
  }
  if (folder.empty()) return std::nullopt;
  for (const std::string& ext : extensions) {
    const std::wstring candidate = os::widePath(folder + "/" + name + ext);
    const DWORD attributes = GetFileAttributesW(candidate.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return os::programPath(candidate);
    }
  }
  return std::nullopt;
}

}  // namespace

base::Result<std::string> lookPath(const std::string& name) {
  if (name.empty()) return base::fail("empty program name", base::ErrorKind::kNotFound);
  if (name.find_first_of("/\\") != std::string::npos) return name;
  // A name with an extension is taken as it is; one without, with each of
  // the extensions the system runs.
  const size_t dot = name.rfind('.');
  const std::vector<std::string> extensions =
      dot != std::string::npos && dot > 0 ? std::vector<std::string>{""} : programExtensions();
  const wchar_t* path = _wgetenv(L"PATH");
  // An empty entry is skipped: the current folder (a project's, say) is
  // never searched for a program.
  auto found =
      searchPath(path ? os::toUtf8(path) : "", ';', std::nullopt,
                 [&](const std::string& folder) { return programIn(folder, name, extensions); });
  if (!found) return base::fail(notOnSearchPath(name, "%PATH%"));
  return std::move(*found);
}

base::Result<ProcessResult> runProcess(const base::Context& ctx, const ProcessOptions& options) {
  VARNU_CHECK(checkProcessOptions(ctx, options));
  std::optional<ProgramFromFile> fromFile;
  std::wstring program;
  std::string programName = options.argv[0];
  if (options.programFile >= 0) {
    fromFile = VARNU_TRY(holdProgramFile(options.programFile, programName));
    program = fromFile->path;
  } else {
    programName = VARNU_TRY(lookPath(options.argv[0]));
    program = os::widePath(programName);
  }
  std::wstring line = VARNU_TRY(commandLine(options.argv, isBatchFile(program)));
  std::wstring environment = environmentBlock(childEnvironment(
      options, options.env ? std::vector<std::string>() : ourEnvironment(), EnvNames::kWindows));
  const std::optional<std::wstring> folder = VARNU_TRY(workingFolder(options));

  ProcessResult result;
  PipeEnd in, out, err;
  OwnedHandle childIn, childOut, childErr;
  if (options.inheritConsole) {
    childIn = inheritableCopy(STD_INPUT_HANDLE);
    childOut = inheritableCopy(STD_OUTPUT_HANDLE);
    childErr = inheritableCopy(STD_ERROR_HANDLE);
  } else {
    if (options.stdinBytes.empty()) {
      childIn = VARNU_TRY(openNul(false));
    } else {
      OwnedHandle ours;
      VARNU_CHECK(makePipe(true, ours, childIn));
      VARNU_CHECK(in.open(std::move(ours)));
    }
    auto prepare = [](OutputMode mode, PipeEnd& end, OwnedHandle& childEnd) -> base::Status {
      if (mode == OutputMode::kDiscard) {
        childEnd = VARNU_TRY(openNul(true));
        return {};
      }
      OwnedHandle ours;
      VARNU_CHECK(makePipe(false, ours, childEnd));
      return end.open(std::move(ours));
    };
    VARNU_CHECK(prepare(options.stdoutMode, out, childOut));
    if (options.stderrMode != OutputMode::kMerge || !out.valid()) {
      VARNU_CHECK(prepare(options.stderrMode, err, childErr));
    }
  }
  const HANDLE errorHandle = childErr.valid() ? childErr.get() : childOut.get();

  InheritedHandles inherited({childIn.get(), childOut.get(), errorHandle});
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = childIn.get();
  startup.StartupInfo.hStdOutput = childOut.get();
  startup.StartupInfo.hStdError = errorHandle;
  startup.lpAttributeList = VARNU_TRY(inherited.list());
  // A child of ours gets a console of its own without a window (our console
  // interrupts do not reach it, as a process group of its own on POSIX); one
  // that takes over our console shares it.
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT;
  if (!options.inheritConsole) flags |= CREATE_NO_WINDOW;
  OwnedHandle job;
  if (!options.inheritConsole) job = VARNU_TRY(killingJob());

  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr,
                      inherited.any() ? TRUE : FALSE, flags, environment.data(),
                      folder ? folder->c_str() : nullptr, &startup.StartupInfo, &info)) {
    return base::fail(systemError("start " + base::quote(programName)));
  }
  OwnedHandle thread(info.hThread);
  ChildProcess child(std::move(job), OwnedHandle(info.hProcess));
  childIn.reset();
  childOut.reset();
  childErr.reset();
  const std::string start = "start " + base::quote(programName);
  if (child.job() != nullptr && !AssignProcessToJobObject(child.job(), child.process())) {
    return base::fail(systemError(start));
  }
  if (fromFile) {
    fromFile->held.reset();
    if (!startedImageIs(child.process(), fromFile->identity)) {
      return base::fail(start + ": the program file was replaced");
    }
  }
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) return base::fail(systemError(start));
  thread.reset();

  std::string_view pendingIn = options.stdinBytes;
  if (in.valid() && !in.startWrite(pendingIn)) in.close();
  for (PipeEnd* end : {&out, &err}) {
    if (end->valid() && !end->startRead()) end->close();
  }
  struct Captured {
    PipeEnd* end;
    std::string* into;
    size_t limit;
    bool* overflow;
  };
  const Captured captures[] = {
      {&out, &result.out, options.stdoutLimit, &result.stdoutOverflow},
      {&err, &result.err, options.stderrLimit, &result.stderrOverflow},
  };
  const int doneFd = ctx.doneFd();
  bool exited = false;
  std::optional<Clock::time_point> drainUntil;

  for (;;) {
    if (auto e = ctx.err()) {
      child.kill();
      return base::fail(*e);
    }
    HANDLE waits[5];
    DWORD count = 0;
    if (doneFd >= 0) waits[count++] = os::handleOf(doneFd);
    const DWORD processAt = count;
    if (!exited) waits[count++] = child.process();
    const DWORD inAt = count;
    if (in.pending()) waits[count++] = in.event();
    const DWORD outputsAt = count;
    const Captured* waiting[2];
    DWORD outputs = 0;
    for (const Captured& c : captures) {
      if (c.end->pending()) {
        waits[count++] = c.end->event();
        waiting[outputs++] = &c;
      }
    }
    if (exited && !in.pending() && outputs == 0) break;
    const std::optional<int> timeout = childWaitMillis(ctx, drainUntil);
    if (!timeout) break;  // stop reading; the exit status is known
    const DWORD got = WaitForMultipleObjects(
        count, waits, FALSE, *timeout < 0 ? INFINITE : static_cast<DWORD>(*timeout));
    if (got == WAIT_FAILED) return base::fail(systemError("wait for child process"));
    if (got == WAIT_TIMEOUT) continue;
    const DWORD at = got - WAIT_OBJECT_0;
    if (!exited && at == processAt) {
      DWORD code = 0;
      if (!GetExitCodeProcess(child.process(), &code)) {
        return base::fail(systemError("wait for child process"));
      }
      child.markExited();
      exited = true;
      result.exitCode = static_cast<int>(code);
      drainUntil = Clock::now() + options.drainAfterExit;
      // Input nobody reads any more is dropped.
      in.close();
    } else if (in.pending() && at == inAt) {
      std::optional<DWORD> wrote = in.finish();
      if (wrote) pendingIn.remove_prefix(*wrote);
      // A broken pipe (the child closed its input) and a full write both end
      // the input.
      if (!wrote || pendingIn.empty() || !in.startWrite(pendingIn)) in.close();
    } else if (at >= outputsAt && at < outputsAt + outputs) {
      const Captured& c = *waiting[at - outputsAt];
      std::optional<DWORD> read = c.end->finish();
      if (!read) {
        c.end->close();
        continue;
      }
      if (keepWithinLimit(*c.into, c.limit, c.end->received(*read))) {
        *c.overflow = true;
        if (options.killOnOverflow) {
          result.killed = !exited;
          child.kill();
          return result;
        }
      }
      if (!c.end->startRead()) c.end->close();
    }
  }
  return result;
}

}  // namespace varnu::platform
