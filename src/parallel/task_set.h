// Work that a call lays out ahead of the library: tasks whose results the
// library will ask for, one after another, on the call's thread. Helpers run
// them meanwhile, the most urgent first; the library's request then takes a
// result, waits for a helper to finish it, or runs a task that nobody has
// started right there, as the library alone would have. The memory that
// tasks hold while ahead of the library is charged with helper_memory.
#ifndef PNGSHRINK_SRC_PARALLEL_TASK_SET_H_
#define PNGSHRINK_SRC_PARALLEL_TASK_SET_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "memory/helper_charge.h"
#include "parallel/helper_pool.h"

class TaskSet : public SharedWork {
 public:
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;

  size_t tasksForHelpers() const final { return for_helpers_.load(); }
  bool runOne() final;

 protected:
  TaskSet() = default;
  // Gives back all memory still charged (each task's charge does); close()
  // and withdrawWork() must have been called first when the set was
  // offered.
  ~TaskSet() = default;

  // Runs task `id` without the lock held. Must not throw.
  virtual void execute(size_t id) = 0;
  // The bytes that task `id`, done, holds until it is taken.
  virtual size_t keptBytes(size_t id) const = 0;

  // Adds a task. Among pending tasks, helpers start the one of highest
  // `priority` whose `bound` (the bytes it holds at most while it runs)
  // memory allows. Call with the lock held; throws std::bad_alloc.
  size_t addTaskLocked(size_t priority, size_t bound);

  // For the library's request of task `id`: returns false when it was taken
  // already; otherwise runs it here if nobody has started it, or waits until
  // it is done, running other tasks meanwhile, then marks it taken.
  bool takeLocked(std::unique_lock<std::mutex>& lock, size_t id);
  // The same, except that a task nobody has started is only marked taken,
  // and false returned: the library's own call does that work cheaper.
  bool takeStartedLocked(std::unique_lock<std::mutex>& lock, size_t id);

  // Helpers take no more tasks once this returns.
  void close();

  std::mutex mutex_;

 private:
  enum class Status { kPending, kRunning, kDone, kTaken };
  struct Task {
    Status status;
    size_t priority;
    size_t bound;
    HelperCharge charge;  // held while ahead of the library
  };

  // Picks, reserves and marks running the next task to run ahead.
  bool startAheadLocked(size_t& id);
  // Runs a started task `id`, then records it done; the lock is released
  // meanwhile.
  void runLocked(std::unique_lock<std::mutex>& lock, size_t id);
  void dischargeLocked(Task& task, size_t keep);
  bool takeLocked(std::unique_lock<std::mutex>& lock, size_t id,
                  bool run_pending);
  void recountLocked();
  // Tells the helpers, with the lock released, when tasks have become
  // available since the last time.
  void tellHelpers(std::unique_lock<std::mutex>& lock);

  std::vector<Task> tasks_;
  bool closed_ = false;
  // A task was left for want of memory: none is offered to helpers until
  // some is given back.
  bool memory_short_ = false;
  bool news_ = false;  // tasks became available since the helpers were told
  std::atomic<size_t> for_helpers_{0};
  std::condition_variable finished_;
};

#endif  // PNGSHRINK_SRC_PARALLEL_TASK_SET_H_
