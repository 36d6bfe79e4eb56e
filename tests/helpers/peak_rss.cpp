// Runs a program and prints the peak resident memory it reached:
//
//   peak_rss <program> [args...]   prints "peak_rss_kib <n>" on standard
//                                  output, ends with the program's status
//
// Linux hands a child the high-water mark of the process it was forked
// from, so a test process of hundreds of MiB can't measure a child itself;
// this program is small, so what it reports is the child's own.
#include <cstdio>

#ifdef _WIN32

int main() {
  std::puts("peak_rss: not available on Windows");
  return 2;
}

#else

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const pid_t pid = fork();
  if (pid == 0) {
    execv(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 2;
  std::printf("peak_rss_kib %ld\n", usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

#endif
