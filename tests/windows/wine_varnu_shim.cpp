// Started under Wine by the Linux end-to-end tests in place of varnu.exe:
// points the user's folders where the test says, then runs varnu.exe with the
// same arguments and standard handles and exits with its status.
//
// Wine sets APPDATA and LOCALAPPDATA from its prefix whatever the Unix
// environment holds, so the test passes them as VARNU_TEST_APPDATA and
// VARNU_TEST_LOCALAPPDATA, and the program as VARNU_TEST_VARNU_EXE: Unix
// paths, which Wine shows on drive Z: (the Unix root).
//
// Wine reads the end of a Unix pipe as a read of nothing, where Windows
// reports a broken pipe, which is how the program knows its input ended: so
// standard input that is a pipe reaches the program through a Windows pipe,
// closed when the Unix one ends.
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>

namespace {

std::wstring variable(const wchar_t* name) {
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return L"";
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

// "/tmp/x" as Wine names it: "Z:\tmp\x". Other paths are taken as they are.
std::wstring windowsPath(std::wstring path) {
  if (path.empty() || path[0] != L'/') return path;
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return L"Z:" + path;
}

// The command line after the program's own name, as Windows reads that name:
// up to the closing quote when it starts with one, else up to the first
// space or tab. The arguments are passed on unparsed, so they arrive as sent.
const wchar_t* argumentsOf(const wchar_t* commandLine) {
  const wchar_t* at = commandLine;
  if (*at == L'"') {
    ++at;
    while (*at != L'\0' && *at != L'"') ++at;
    if (*at == L'"') ++at;
  } else {
    while (*at != L'\0' && *at != L' ' && *at != L'\t') ++at;
  }
  return at;
}

HANDLE inheritable(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  return handle;
}

// Standard input for the program, relayed by a thread of its own when it is
// a pipe; the thread ends with the shim.
HANDLE programInput() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (GetFileType(input) != FILE_TYPE_PIPE) return inheritable(STD_INPUT_HANDLE);
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherited, 0)) return inheritable(STD_INPUT_HANDLE);
  SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);
  std::thread([input, writeEnd] {
    char buffer[65536];
    DWORD got = 0, put = 0;
    while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0 &&
           WriteFile(writeEnd, buffer, got, &put, nullptr)) {
    }
    CloseHandle(writeEnd);
  }).detach();
  return readEnd;
}

}  // namespace

int main() {
  const std::wstring program = windowsPath(variable(L"VARNU_TEST_VARNU_EXE"));
  if (program.empty()) {
    std::fputs("wine_varnu_shim: VARNU_TEST_VARNU_EXE names no program\n", stderr);
    return 127;
  }
  for (auto [name, from] : {std::pair{L"APPDATA", L"VARNU_TEST_APPDATA"},
                            std::pair{L"LOCALAPPDATA", L"VARNU_TEST_LOCALAPPDATA"}}) {
    const std::wstring value = variable(from);
    if (!value.empty()) SetEnvironmentVariableW(name, windowsPath(value).c_str());
    SetEnvironmentVariableW(from, nullptr);
  }
  SetEnvironmentVariableW(L"VARNU_TEST_VARNU_EXE", nullptr);

  std::wstring commandLine = L"\"" + program + L"\"" + argumentsOf(GetCommandLineW());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = programInput();
  startup.hStdOutput = inheritable(STD_OUTPUT_HANDLE);
  startup.hStdError = inheritable(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child{};
  // Wine now and then fails to start a process with an internal error
  // (ERROR_INTERNAL_ERROR, seen once in about a thousand starts) before any of
  // the program runs; that start is tried again, any other failure is final.
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       nullptr, &startup, &child)) {
      error = ERROR_SUCCESS;
      break;
    }
    error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR) break;
  }
  if (error != ERROR_SUCCESS) {
    std::fprintf(stderr, "wine_varnu_shim: cannot start the program (error %lu)\n", error);
    return 127;
  }
  CloseHandle(child.hThread);
  // The program holds the only reading end of a relayed input: once it has
  // ended, the relay's next write fails.
  if (startup.hStdInput != GetStdHandle(STD_INPUT_HANDLE)) CloseHandle(startup.hStdInput);
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = 127;
  GetExitCodeProcess(child.hProcess, &status);
  CloseHandle(child.hProcess);
  return static_cast<int>(status);
}
