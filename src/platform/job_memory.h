// Windows' memory ceilings: the limits of the job object that the process
// runs in (a service manager's, a container's, a CI runner's), and the
// committed memory they are measured against. Windows builds only.
#ifndef PNGSHRINK_SRC_PLATFORM_JOB_MEMORY_H_
#define PNGSHRINK_SRC_PLATFORM_JOB_MEMORY_H_

#include <cstdint>
#include <optional>

namespace platform {

struct JobMemoryLimits {
  std::optional<uint64_t> process;  // JOB_OBJECT_LIMIT_PROCESS_MEMORY
  std::optional<uint64_t> job;      // JOB_OBJECT_LIMIT_JOB_MEMORY
};

// The limits now of the job that holds the process (with nested jobs, the
// innermost); none when it is in no job, or the job sets no memory limit.
JobMemoryLimits jobMemoryLimits();

// The memory committed by this process (its private bytes), which the
// process limit counts.
uint64_t processCommitted();

// The memory committed by every process of the job, which the job limit
// counts. When a process of the job cannot be asked, the job's peak, which
// errs towards less room.
uint64_t jobCommitted();

}  // namespace platform

#endif  // PNGSHRINK_SRC_PLATFORM_JOB_MEMORY_H_
