#include "parallel/task_set.h"

#include "parallel/thread_budget.h"
#include "platform/system.h"

namespace {
// Tasks that may hold this much are followed by returning freed memory, when
// theirs is the only call.
constexpr size_t kTrimAfter = 16 << 20;
}  // namespace

size_t TaskSet::addTaskLocked(size_t priority, size_t bound) {
  tasks_.push_back(Task{Status::kPending, priority, bound, HelperCharge()});
  news_ = true;
  recountLocked();
  return tasks_.size() - 1;
}

void TaskSet::recountLocked() {
  size_t count = 0;
  if (!closed_ && !memory_short_) {
    for (const Task& task : tasks_) count += task.status == Status::kPending;
  }
  for_helpers_.store(count);
}

bool TaskSet::startAheadLocked(size_t& id) {
  if (closed_ || memory_short_) return false;
  // Pending tasks from the highest priority down (the earliest first among
  // equals), until one fits.
  bool any = false;
  size_t below = tasks_.size();  // index of the last one tried
  for (;;) {
    size_t best = tasks_.size();
    for (size_t i = 0; i < tasks_.size(); ++i) {
      const Task& t = tasks_[i];
      if (t.status != Status::kPending) continue;
      const bool untried = below == tasks_.size() ||
                           t.priority < tasks_[below].priority ||
                           (t.priority == tasks_[below].priority && i > below);
      if (untried &&
          (best == tasks_.size() || t.priority > tasks_[best].priority)) {
        best = i;
      }
    }
    if (best == tasks_.size()) break;
    any = true;
    Task& t = tasks_[best];
    if (t.charge.charge(t.bound)) {
      t.status = Status::kRunning;
      recountLocked();
      id = best;
      return true;
    }
    below = best;
  }
  // Nothing more fits until memory is given back.
  memory_short_ = any;
  recountLocked();
  return false;
}

void TaskSet::runLocked(std::unique_lock<std::mutex>& lock, size_t id) {
  lock.unlock();
  execute(id);
  lock.lock();
  Task& task = tasks_[id];
  task.status = Status::kDone;
  dischargeLocked(task, keptBytes(id));
  finished_.notify_all();
}

void TaskSet::dischargeLocked(Task& task, size_t keep) {
  if (task.charge.bytes() <= keep) return;
  task.charge.shrinkTo(keep);
  if (memory_short_) {
    memory_short_ = false;
    news_ = true;
    recountLocked();
  }
}

void TaskSet::tellHelpers(std::unique_lock<std::mutex>& lock) {
  if (!news_) return;
  news_ = false;
  lock.unlock();
  workAdded();
  lock.lock();
}

bool TaskSet::runOne() {
  std::unique_lock<std::mutex> lock(mutex_);
  size_t id;
  if (!startAheadLocked(id)) return false;
  runLocked(lock, id);
  tellHelpers(lock);
  const bool large = tasks_[id].bound >= kTrimAfter;
  lock.unlock();
  // Freed memory stays in this thread's malloc arena, where no other thread
  // reuses it; given back, it does not add to the peak of the next task. With
  // other calls running, the trim would stall their allocations, and their
  // own memory is as large.
  if (large && callsAtWork() == 1) platform::returnFreedMemory();
  return true;
}

bool TaskSet::takeLocked(std::unique_lock<std::mutex>& lock, size_t id) {
  return takeLocked(lock, id, true);
}

bool TaskSet::takeStartedLocked(std::unique_lock<std::mutex>& lock, size_t id) {
  return takeLocked(lock, id, false);
}

bool TaskSet::takeLocked(std::unique_lock<std::mutex>& lock, size_t id,
                         bool run_pending) {
  if (tasks_[id].status == Status::kTaken) return false;
  if (tasks_[id].status == Status::kPending) {
    if (!run_pending) {
      tasks_[id].status = Status::kTaken;
      recountLocked();
      return false;
    }
    tasks_[id].status = Status::kRunning;
    recountLocked();
    runLocked(lock, id);
  }
  while (tasks_[id].status == Status::kRunning) {
    size_t other;
    if (startAheadLocked(other)) {
      runLocked(lock, other);
      tellHelpers(lock);
    } else {
      finished_.wait(lock);
    }
  }
  tasks_[id].status = Status::kTaken;
  dischargeLocked(tasks_[id], 0);
  tellHelpers(lock);
  return true;
}

void TaskSet::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  recountLocked();
}
