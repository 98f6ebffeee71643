// Admission of each call against the process's memory: the one account
// that the synchronous call and every asynchronous call in flight reserve
// their estimated peak from, before anything is decoded. The zopflipng
// library does not survive running out of memory (it writes through
// unchecked allocations and exits on others), so work that cannot fit must
// never start.
#ifndef PNGSHRINK_SRC_MEMORY_ADMISSION_H_
#define PNGSHRINK_SRC_MEMORY_ADMISSION_H_

#include <string>
#include <vector>

#include "library/zopflipng.h"
#include "memory/account.h"
#include "png/limits.h"

// Why PNGSHRINK_MEMORY_LIMIT, as the process started, names no size; empty
// when it is unset or valid.
const std::string& memoryConfigurationError();

// The account of the whole process, or null when no ceiling is set (no
// rlimit on address space or data, no cgroup limit, no budget). Ceilings
// are looked up once, on first use.
MemoryAccount* processMemoryAccount();

// Whether a ceiling counts address space that is mapped but not used, as
// RLIMIT_AS and RLIMIT_DATA do: then every thread's stack and malloc arena
// count in full, for as long as the thread lives.
bool mappingsCounted();

// The memory a call holds while it runs. When it ends, what the call freed
// goes back to the system, so that the next measurement sees it free.
class Admission {
 public:
  Admission() = default;
  Admission(const Admission&) = delete;
  Admission& operator=(const Admission&) = delete;
  ~Admission();

  // Reserves `bytes` into an empty admission, waiting while other calls
  // hold too much. Returns an empty string, or the out-of-memory message
  // when they can never fit. Reserves nothing when no ceiling is set.
  std::string reserve(uint64_t bytes);

 private:
  MemoryAccount::Reservation reservation_;
};

// Reserves the estimated peak of optimizing `png` (whose `facts`
// limitError read) into `admission`, waiting while other calls hold too
// much. Returns an empty string, or the out-of-memory message when the call
// can never fit. Measures nothing when no ceiling is set.
std::string admit(const std::vector<unsigned char>& png, const PngFacts& facts,
                  const ZopfliPNGOptions& options, Admission& admission,
                  bool thorough = false);

// The same for a second try on a copy of the file, of `copy_size` bytes at
// most, with its image data compressed anew (png/recompress.h).
std::string admitCopy(const PngFacts& facts, uint64_t copy_size,
                      const ZopfliPNGOptions& options, Admission& admission,
                      bool thorough = false);

// The out-of-memory message when an asynchronous call on `png` could not
// fit even with every other reservation given back, judged from its header
// alone; otherwise empty. Checked before queueing: libuv aborts the process
// when it cannot start its pool's threads, so until the pool has started
// their stacks count too, and so does the malloc arena that the call may
// bring to a pool thread that has none (memory/pool_mappings.h). Empty for
// a header over the pixel limit, whose call ends in that limit's error, and
// always empty in a WebAssembly build, whose async calls run in other
// instances.
std::string refusal(const std::vector<unsigned char>& png,
                    const ZopfliPNGOptions& options, bool thorough = false);

// Whether an asynchronous call may be queued on the pool now. Queueing it
// may map memory outside any reservation at once (the pool's stacks, a
// pool thread's arena and its moment of double size); that must fit beside
// every reservation in force and what the calls queued before will map, or
// a running call could find its room gone. It may also when nothing could
// ever free more: nothing reserved and no queued call still to start. When
// it may, the call is taken as queued. Always true where no ceiling counts
// the pool's mappings (MemoryCeilings::countsPoolMappings).
bool mayQueueNow();

// `listener` runs on the thread that gives memory back (or starts a queued
// call), with no lock of ours held, so that calls waiting to be queued can
// be looked at again.
void setMemoryFreedListener(void (*listener)());

// Records that a call runs on this pool thread, whose malloc arena
// therefore exists.
void notePoolRunning();

#endif  // PNGSHRINK_SRC_MEMORY_ADMISSION_H_
