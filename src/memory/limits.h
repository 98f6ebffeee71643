// The ceilings on this process's memory, and the room each leaves now: the
// address-space and data-size rlimits, the memory cgroup (v2 or v1) and its
// ancestors, a WebAssembly instance's own memory, a Windows job object's
// memory limits, and an explicit budget from PNGSHRINK_MEMORY_LIMIT.
// Readers use plain read(2) into stack buffers, so they still work when the
// process is nearly out of memory.
#ifndef PNGSHRINK_SRC_MEMORY_LIMITS_H_
#define PNGSHRINK_SRC_MEMORY_LIMITS_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
// Reads a whole small file into `buffer` of `N` bytes (NUL-terminated),
// with read(2) alone. Returns the length, or -1 when it cannot be opened or
// read.
ssize_t readFile(const std::string& path, char* buffer, size_t N);
#endif

// a + b, or the largest count when that overflows.
uint64_t saturatingAdd(uint64_t a, uint64_t b);

// Parses a byte count with an optional K, M or G suffix (either case; powers
// of 1024). Returns an empty string and sets `bytes`, or the reason the text
// is no such size.
std::string parseMemorySize(const std::string& text, uint64_t& bytes);

// The budget named by PNGSHRINK_MEMORY_LIMIT: unset or empty gives no
// budget; a bad value gives an error naming the variable.
std::string readMemoryBudget(const char* value,
                             std::optional<uint64_t>& budget);

// The directories of the memory cgroup that the process belongs to, its own
// first, then each ancestor up to the root of the mounted hierarchy.
struct CgroupMemory {
  int version = 0;  // 1 or 2; 0 when the process is in no memory cgroup.
  std::vector<std::string> directories;
};

// Finds the process's memory cgroup from `root`/proc/self/cgroup and
// `root`/proc/self/mountinfo, with every path taken below `root` ("" on a
// real system; a stand-in tree in tests). A v1 memory hierarchy wins over
// v2, since a controller is bound to one hierarchy only.
CgroupMemory findCgroupMemory(const std::string& root);

// The smallest room left by a limit in `cgroup`'s directories: limit less
// the memory in use, where memory in use is the charge less the inactive
// file cache (which the kernel reclaims before it kills anything). None
// when no directory sets a limit ("max", missing files, or v1's
// effectively unlimited value).
std::optional<uint64_t> cgroupRoom(const CgroupMemory& cgroup);

// Whether any directory of `cgroup` sets a limit.
bool cgroupLimited(const CgroupMemory& cgroup);

// One ceiling and the room it leaves for new work now. A measured ceiling
// (rlimit, cgroup) is the limit less what the whole process already uses;
// the budget counts only the memory that calls reserve.
struct Room {
  const char* limit;  // How the message names it, e.g. "RLIMIT_AS".
  uint64_t bytes;
  bool measured;
};

// The process's ceilings, looked up once; `measure` then reads only the
// usage that the ceilings found need.
class MemoryCeilings {
 public:
  // Reads the rlimits now, finds the cgroup under `root`, and takes
  // `budget` as the explicit one.
  MemoryCeilings(const std::string& root, std::optional<uint64_t> budget);

  bool limited() const {
    return address_space_ || data_ || instance_ || cgroup_limited_ || job_ ||
           budget_;
  }

  // Whether a ceiling is measured against the process's usage.
  bool measured() const {
    return address_space_ || data_ || instance_ || cgroup_limited_ || job_;
  }

  // Whether a ceiling counts mappings that are not (yet) memory: thread
  // stacks and malloc arenas count in full against RLIMIT_AS (and partly
  // against RLIMIT_DATA), but a cgroup only charges the pages touched, and a
  // job only the memory committed.
  bool countsMappings() const { return address_space_ || data_; }

  // Whether a ceiling counts what the worker pool maps outside any
  // reservation (memory/pool_mappings.h): everything it maps where mappings
  // count, and on Windows its threads' stacks, which libuv (since 1.45)
  // asks Windows to commit whole, 8 MiB each, as it starts them, so that a
  // job's limit charges them at once. Windows' C runtimes give a thread no
  // heap arena of its own, and our helpers' stacks commit a page or so.
  bool countsPoolMappings() const { return countsMappings() || job_; }

  // Fills `rooms` with the room of each ceiling, the address space's less
  // `mappings_to_come`: what other threads will map before long.
  void measure(std::vector<Room>& rooms, uint64_t mappings_to_come) const;

 private:
  bool address_space_;
  bool data_;
  bool instance_;  // a WebAssembly instance's memory
  CgroupMemory cgroup_;
  bool cgroup_limited_ = false;
  bool job_ = false;  // a Windows job object's memory limit
  std::optional<uint64_t> budget_;
};

#endif  // PNGSHRINK_SRC_MEMORY_LIMITS_H_
