// The read floor for the context benchmark: reads every file named in a
// NUL-separated list, each into one reused buffer, and prints the byte total.
// Nothing is parsed; it is the least work any scan of those files must do.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: read_floor FOLDER LIST\n");
    return 2;
  }
  if (::chdir(argv[1]) != 0) {
    std::perror("chdir");
    return 1;
  }
  std::FILE* list = std::fopen(argv[2], "rb");
  if (!list) {
    std::perror("open list");
    return 1;
  }
  std::string names;
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, list)) > 0) names.append(chunk, n);
  std::fclose(list);

  std::vector<char> buf(1 << 20);
  unsigned long long total = 0;
  size_t start = 0;
  while (start < names.size()) {
    size_t end = names.find('\0', start);
    if (end == std::string::npos) end = names.size();
    std::string name = names.substr(start, end - start);
    start = end + 1;
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    ssize_t r;
    while ((r = ::read(fd, buf.data(), buf.size())) > 0) total += static_cast<size_t>(r);
    ::close(fd);
  }
  std::printf("%llu\n", total);
  return 0;
}
