// The read floor for the context benchmark: in FOLDER, runs
//   git ls-files -z --cached --others --exclude-standard
// and, as the names arrive through the pipe, reads every listed file into one
// reused buffer; prints the byte total. Nothing is parsed or checked: it is
// the least work any scan of Git's list must do (listing included).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_floor FOLDER\n");
    return 2;
  }
  if (::chdir(argv[1]) != 0) {
    std::perror("chdir");
    return 1;
  }
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    std::perror("pipe");
    return 1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  const char* args[] = {"git", "ls-files", "-z", "--cached", "--others", "--exclude-standard",
                        nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "git", &actions, nullptr, const_cast<char**>(args), environ) != 0) {
    std::perror("spawn git");
    return 1;
  }
  ::close(pipeFds[1]);

  std::vector<char> buf(1 << 20);
  std::string pending;
  char chunk[65536];
  unsigned long long total = 0;
  ssize_t n;
  while ((n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0) {
    pending.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t end; (end = pending.find('\0', start)) != std::string::npos; start = end + 1) {
      pending[end] = '\0';
      int fd = ::open(pending.c_str() + start, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0) continue;
      ssize_t r;
      while ((r = ::read(fd, buf.data(), buf.size())) > 0) total += static_cast<size_t>(r);
      ::close(fd);
    }
    pending.erase(0, start);
  }
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::printf("%llu\n", total);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
