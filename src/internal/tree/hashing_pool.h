// The hashing pool: runs hashing tasks on P threads at once (P =
// processors the process may run on), within the limit L = 2 x P that the
// pool announces.
//
// Every thread takes its next task from the source itself, the moment it
// is done with its last one, and the caller's thread is one of them. No
// task is ever handed from one thread to another: handing a task to a
// sleeping thread costs a wake-up and a context switch, more than hashing
// a small file, and a thread that had to wait for another to walk on (the
// walk being busy hashing a large file) would sit idle. So the cores stay
// busy to the end of the work, whatever sizes the files have, and at most
// P files are open for hashing, as many as the source has handed out.
#pragma once

#include <functional>
#include <optional>

namespace tf {

class HashingPool {
 public:
  using Task = std::move_only_function<void()>;
  /// Gives the next task, or nothing once there is no more work. Called
  /// by one thread at a time; the task itself runs outside that turn.
  using TaskSource = std::function<std::optional<Task>()>;

  /// Logs Info "system check" with "cpu-cores" (P) and "spawning threads"
  /// (L = 2 x P). `processors` < 1 means the process's processor count.
  explicit HashingPool(int processors = 0);
  HashingPool(const HashingPool&) = delete;
  HashingPool& operator=(const HashingPool&) = delete;

  int limit() const { return limit_; }

  /// Runs every task `next` gives, on the calling thread and P - 1 more
  /// (started once there is a first task), and returns once
  /// the source is empty and every task has ended. A task that throws has
  /// failed like any other failed file; the others go on.
  void RunAll(const TaskSource& next);

 private:
  const int limit_;
};

}  // namespace tf
