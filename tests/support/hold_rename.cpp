// A preloaded library (LD_PRELOAD) that holds a program at the last step of a
// durable write, so that a test can land a signal exactly there: the first
// rename() or link() whose source file name begins with VARNU_TEST_HOLD_PREFIX
// creates VARNU_TEST_HOLD_DIR/held, then waits until VARNU_TEST_HOLD_DIR/go
// exists before it goes on. Signals meanwhile find the program inside the
// wait, with the temporary file in place.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

std::atomic<bool> gHeld{false};

void holdIfMatching(const char* from) {
  const char* prefix = std::getenv("VARNU_TEST_HOLD_PREFIX");
  const char* dir = std::getenv("VARNU_TEST_HOLD_DIR");
  if (!prefix || !dir || !from) return;
  const char* slash = std::strrchr(from, '/');
  const char* name = slash ? slash + 1 : from;
  if (std::strncmp(name, prefix, std::strlen(prefix)) != 0 || gHeld.exchange(true)) return;
  const std::string held = std::string(dir) + "/held", go = std::string(dir) + "/go";
  int fd = ::open(held.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  // Bounded, so that a test that never says go cannot leave a process behind.
  struct stat st;
  for (int i = 0; i < 60000 && ::stat(go.c_str(), &st) != 0; ++i) {
    timespec ms{0, 1000000};
    ::nanosleep(&ms, nullptr);
  }
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  holdIfMatching(from);
  static auto real = next<int (*)(const char*, const char*)>("rename");
  return real(from, to);
}

extern "C" int link(const char* from, const char* to) {
  holdIfMatching(from);
  static auto real = next<int (*)(const char*, const char*)>("link");
  return real(from, to);
}
