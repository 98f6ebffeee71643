#include "memory/pool_mappings.h"

#ifndef _WIN32
#include <fcntl.h>
#ifndef __wasi__
#include <sys/syscall.h>
#endif
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "memory/limits.h"

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kStackBytes = 8 * kMiB + 4096;  // and its guard page

#if !defined(__wasi__) && !defined(_WIN32)

// A record of getdents64, which fills a stack buffer where opendir would
// allocate.
struct LinuxDirent {
  uint64_t inode;
  int64_t offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

// The decimal number that `text` is, up to `end`; none for anything else.
std::optional<unsigned> parseWhole(const char* text, const char* end) {
  if (text == end || end - text > 9) return std::nullopt;
  unsigned value = 0;
  for (; text != end; ++text) {
    if (*text < '0' || *text > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(*text - '0');
  }
  return value;
}

// The value of `key` ("name=") in `entry`, if it begins so.
const char* valueOf(const char* entry, const char* key) {
  const size_t length = std::strlen(key);
  return std::strncmp(entry, key, length) == 0 ? entry + length : nullptr;
}

// The arena limit that one environment entry sets, if any.
std::optional<unsigned> entryLimit(const char* entry) {
  if (const char* value = valueOf(entry, "MALLOC_ARENA_MAX=")) {
    return parseWhole(value, value + std::strlen(value));
  }
  const char* tunables = valueOf(entry, "GLIBC_TUNABLES=");
  if (tunables == nullptr) return std::nullopt;
  std::optional<unsigned> limit;
  for (const char* item = tunables; *item != '\0';) {
    const char* end = std::strchr(item, ':');
    if (end == nullptr) end = item + std::strlen(item);
    if (const char* value = valueOf(item, "glibc.malloc.arena_max=")) {
      if (value <= end) limit = parseWhole(value, end);
    }
    item = *end == ':' ? end + 1 : end;
  }
  return limit;
}

#endif

}  // namespace

#if defined(_WIN32)

// Windows has no /proc. libuv names its pool's threads there only from 1.48
// on, in thread descriptions that this does not read, so whether the pool
// has started tells nothing, as with an older libuv on Linux: its stacks
// count until our first call is queued. Windows' C runtimes (Node's and
// ours) serve every thread from one process heap, so a pool thread's first
// work maps no arena: as if malloc could make none beyond the main one.
bool poolThreadsSeen(const std::string&) { return false; }
std::optional<unsigned> arenaLimit(const std::string&) { return 1; }

#elif defined(__wasi__)

// An instance has no threads, no /proc and no malloc arenas: its async calls
// run in other threads' instances, and its own pool never starts.
bool poolThreadsSeen(const std::string&) { return false; }
std::optional<unsigned> arenaLimit(const std::string&) { return std::nullopt; }

#else

bool poolThreadsSeen(const std::string& root) {
  const std::string tasks = root + "/proc/self/task";
  const int fd = open(tasks.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool seen = false;
  alignas(LinuxDirent) char buffer[4096];
  for (;;) {
    const long got = syscall(SYS_getdents64, fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || seen) break;
    for (long at = 0; at < got;) {
      const LinuxDirent* entry = reinterpret_cast<LinuxDirent*>(buffer + at);
      at += entry->length;
      if (entry->name[0] == '.') continue;
      char name[32];
      if (readFile(tasks + "/" + entry->name + "/comm", name, sizeof(name)) >
              0 &&
          std::strcmp(name, "libuv-worker\n") == 0) {
        seen = true;
        break;
      }
    }
  }
  close(fd);
  return seen;
}

std::optional<unsigned> arenaLimit(const std::string& root) {
  const std::string path = root + "/proc/self/environ";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Entries are NUL-terminated; one longer than the buffer is not ours
  // (a limit is a few bytes) and is skipped.
  char entry[4096];
  size_t length = 0;
  bool skipping = false;
  std::optional<unsigned> limit;
  char chunk[4096];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      if (chunk[i] != '\0') {
        if (length + 1 < sizeof(entry)) {
          entry[length++] = chunk[i];
        } else {
          skipping = true;
        }
        continue;
      }
      entry[length] = '\0';
      const std::optional<unsigned> set =
          skipping ? std::nullopt : entryLimit(entry);
      // Where both name one, the larger counts more arenas: never too few.
      if (set && *set > 0) limit = std::max(limit.value_or(0), *set);
      length = 0;
      skipping = false;
    }
  }
  close(fd);
  return limit;
}

#endif

PoolMappings::PoolMappings(unsigned (*pool_size)(),
                           std::optional<unsigned> arena_limit,
                           bool (*started)())
    : pool_size_(pool_size), arena_limit_(arena_limit), started_(started) {}

uint64_t PoolMappings::stacks() const {
  if (queued_once_ || started_()) return 0;
  return uint64_t{pool_size_()} * kStackBytes;
}

unsigned PoolMappings::arenas(unsigned more) const {
  const unsigned threads = pool_size_();
  const unsigned unseen = threads - std::min<unsigned>(threads, seen_.size());
  unsigned count = std::min(unseen, starting_ + more);
  if (arena_limit_) {
    // The main arena counts; once a pool thread has run, at least one more
    // exists (its own, or a shared one because no more could be made).
    const unsigned existing = seen_.empty() ? 1 : 2;
    const unsigned room =
        *arena_limit_ > existing ? *arena_limit_ - existing : 0;
    count = std::min(count, room);
  }
  return count;
}

uint64_t PoolMappings::arenasToCome(unsigned more) const {
  platform::LockGuard lock(mutex_);
  const unsigned count = arenas(more);
  return count == 0 ? 0 : (count + 1) * kArenaBytes;
}

uint64_t PoolMappings::nextArena() const {
  // Both counts under one lock: a call queued between them could make the
  // difference wrap.
  platform::LockGuard lock(mutex_);
  return (arenas(1) - arenas(0)) * kArenaBytes;
}

void PoolMappings::queued() {
  queued_once_ = true;
  platform::LockGuard lock(mutex_);
  ++starting_;
}

void PoolMappings::running() {
  const platform::ThreadId self = platform::currentThread();
  platform::LockGuard lock(mutex_);
  if (starting_ > 0) --starting_;
  if (std::find(seen_.begin(), seen_.end(), self) == seen_.end()) {
    seen_.push_back(self);
  }
}
