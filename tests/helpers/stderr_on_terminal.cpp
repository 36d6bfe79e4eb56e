// Runs a program with its standard error on a pseudo-terminal, standard
// input and output left as they are, and copies all that the program
// writes to the terminal into a file: the progress line's tests watch
// what a person at a terminal would see, while standard output stays a
// pipe they can read apart.
//
//   stderr_on_terminal <capture file> <columns> <program> [arguments...]
//
// Ends with the program's exit status (128 + signal when one ended it).
// POSIX only; on Windows it says so and ends with 77.
#ifdef _WIN32

#include <cstdio>

int main() {
  std::fputs("stderr_on_terminal: no pseudo-terminals here\n", stderr);
  return 77;
}

#else

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: stderr_on_terminal <capture file> <columns> <program> [args...]\n", stderr);
    return 2;
  }
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return 3;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = static_cast<unsigned short>(std::atoi(argv[2]));
  ::ioctl(master, TIOCSWINSZ, &size);
  const char* slave_name = ::ptsname(master);
  const int capture = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (slave_name == nullptr || capture < 0) return 3;

  // Opened before the fork, so the terminal has a holder from the start
  // (reading it before then would end at once).
  const int slave = ::open(slave_name, O_RDWR | O_NOCTTY);
  if (slave < 0) return 3;
  // The bytes as the program writes them: no "\n" -> "\r\n".
  termios mode{};
  ::tcgetattr(slave, &mode);
  ::cfmakeraw(&mode);
  ::tcsetattr(slave, TCSANOW, &mode);

  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(slave, STDERR_FILENO);
    ::close(slave);
    ::close(master);
    ::close(capture);
    ::execv(argv[3], argv + 3);
    _exit(127);
  }
  ::close(slave);

  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) {
      if (::write(capture, buffer, static_cast<size_t>(n)) != n) return 3;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // EIO: every holder of the terminal's other side has closed it.
    break;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ::close(capture);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

#endif
