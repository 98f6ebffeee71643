#include "memory/limits.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif
#if !defined(_WIN32) && !defined(__wasi__)
#include <sys/resource.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/instance_memory.h"
#ifdef _WIN32
#include "platform/job_memory.h"
#endif

namespace {

// v1 reports "no limit" as the largest page-aligned 63-bit count; nothing
// real comes near 2^62 bytes.
constexpr uint64_t kUnlimited = uint64_t{1} << 62;

// Parses the decimal number at `text`, stopping at the first non-digit.
bool parseCount(const char* text, uint64_t& value) {
  if (*text < '0' || *text > '9') return false;
  value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    const uint64_t digit = static_cast<uint64_t>(*text - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
      return false;
    }
    value = value * 10 + digit;
  }
  return true;
}

#ifndef __wasi__
// A measured ceiling's room: the limit less what the process uses.
void addRoom(std::vector<Room>& rooms, const char* limit, uint64_t ceiling,
             uint64_t used) {
  rooms.push_back(Room{limit, ceiling - std::min(ceiling, used), true});
}
#endif

}  // namespace

// Linux's /proc and cgroup files; Windows has neither (its ceilings are
// job objects'), WASI reads them but finds none.
#ifndef _WIN32

ssize_t readFile(const std::string& path, char* buffer, size_t N) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t length = 0;
  while (length < N - 1) {
    const ssize_t got = read(fd, buffer + length, N - 1 - length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) length = static_cast<size_t>(-1);
      break;
    }
    length += static_cast<size_t>(got);
  }
  close(fd);
  if (length == static_cast<size_t>(-1)) return -1;
  buffer[length] = '\0';
  return static_cast<ssize_t>(length);
}

namespace {

// Reads a file holding one number, or "max" (v2's word for no limit).
// None when the file is missing or holds anything else.
std::optional<uint64_t> readCount(const std::string& path) {
  char buffer[64];
  if (readFile(path, buffer, sizeof(buffer)) < 0) return std::nullopt;
  uint64_t value;
  if (!parseCount(buffer, value)) return std::nullopt;
  return value;
}

std::optional<uint64_t> readLimit(const std::string& path) {
  const std::optional<uint64_t> value = readCount(path);
  if (!value || *value >= kUnlimited) return std::nullopt;
  return value;
}

// The value of the line "`key` N" in a memory.stat file; 0 when absent.
uint64_t statValue(const std::string& path, const char* key) {
  char buffer[16384];
  if (readFile(path, buffer, sizeof(buffer)) < 0) return 0;
  const size_t key_length = std::strlen(key);
  for (const char* line = buffer; *line;) {
    const char* end = std::strchr(line, '\n');
    if (std::strncmp(line, key, key_length) == 0 && line[key_length] == ' ') {
      uint64_t value;
      return parseCount(line + key_length + 1, value) ? value : 0;
    }
    if (!end) break;
    line = end + 1;
  }
  return 0;
}

struct CgroupFiles {
  const char* limit;
  const char* usage;
  const char* inactive_file;  // The key in memory.stat.
};

const CgroupFiles& filesOf(int version) {
  static const CgroupFiles v1{"memory.limit_in_bytes", "memory.usage_in_bytes",
                              "total_inactive_file"};
  static const CgroupFiles v2{"memory.max", "memory.current", "inactive_file"};
  return version == 1 ? v1 : v2;
}

std::vector<std::string> lines(const std::string& path) {
  std::vector<char> buffer(65536);
  std::vector<std::string> result;
  if (readFile(path, buffer.data(), buffer.size()) < 0) return result;
  for (const char* line = buffer.data(); *line;) {
    const char* end = std::strchr(line, '\n');
    result.emplace_back(line, end ? end : line + std::strlen(line));
    if (!end) break;
    line = end + 1;
  }
  return result;
}

std::vector<std::string> fields(const std::string& line, char separator) {
  std::vector<std::string> result;
  size_t start = 0;
  for (size_t at; (at = line.find(separator, start)) != std::string::npos;
       start = at + 1) {
    result.push_back(line.substr(start, at - start));
  }
  result.push_back(line.substr(start));
  return result;
}

// mountinfo writes a space, tab, newline or backslash in a path as \ooo.
std::string unescape(const std::string& text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string octal = text.substr(i + 1, 3);
      if (octal.find_first_not_of("01234567") == std::string::npos) {
        result.push_back(static_cast<char>(std::stoi(octal, nullptr, 8)));
        i += 3;
        continue;
      }
    }
    result.push_back(text[i]);
  }
  return result;
}

bool hasWord(const std::string& list, const char* word) {
  for (const std::string& item : fields(list, ',')) {
    if (item == word) return true;
  }
  return false;
}

struct Mount {
  std::string root;   // The directory of the hierarchy mounted here.
  std::string point;  // Where it is mounted.
};

// The mount of the v1 memory hierarchy (version 1) or of the v2 one.
std::optional<Mount> findMount(const std::vector<std::string>& mountinfo,
                               int version) {
  for (const std::string& line : mountinfo) {
    const std::vector<std::string> parts = fields(line, ' ');
    const auto dash = std::find(parts.begin(), parts.end(), "-");
    if (parts.size() < 5 || dash == parts.end() || parts.end() - dash < 4) {
      continue;
    }
    const std::string& type = dash[1];
    const bool match = version == 2
                           ? type == "cgroup2"
                           : type == "cgroup" && hasWord(dash[3], "memory");
    if (match) return Mount{unescape(parts[3]), unescape(parts[4])};
  }
  return std::nullopt;
}

// The path of the process's group in the hierarchy of `version`, from
// /proc/self/cgroup ("ID:CONTROLLERS:PATH"; v2's line is "0::PATH").
std::optional<std::string> groupPath(const std::vector<std::string>& cgroup,
                                     int version) {
  for (const std::string& line : cgroup) {
    const size_t first = line.find(':');
    const size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const bool match =
        version == 2 ? line.compare(0, first, "0") == 0 && controllers.empty()
                     : hasWord(controllers, "memory");
    if (match) return line.substr(second + 1);
  }
  return std::nullopt;
}

std::optional<CgroupMemory> findVersion(
    const std::string& root, const std::vector<std::string>& cgroup,
    const std::vector<std::string>& mountinfo, int version) {
  const std::optional<std::string> path = groupPath(cgroup, version);
  const std::optional<Mount> mount = findMount(mountinfo, version);
  if (!path || !mount) return std::nullopt;
  // The group's path is relative to the hierarchy's root, which may itself
  // be mounted from a subdirectory (a container's own group, say).
  std::string relative = *path;
  if (mount->root != "/") {
    if (relative.compare(0, mount->root.size(), mount->root) != 0) {
      relative = "/";  // Outside the mounted part: only its top is visible.
    } else {
      relative = relative.substr(mount->root.size());
    }
  }
  CgroupMemory found;
  found.version = version;
  const std::string top = root + (mount->point == "/" ? "" : mount->point);
  std::string directory = top + (relative == "/" ? "" : relative);
  for (;;) {
    found.directories.push_back(directory);
    if (directory.size() <= top.size()) break;
    directory.erase(std::max(directory.rfind('/'), top.size()));
  }
  return found;
}

}  // namespace

#endif  // _WIN32

std::string parseMemorySize(const std::string& text, uint64_t& bytes) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    ++digits;
  }
  const std::string suffix = text.substr(digits);
  unsigned shift = 0;
  if (suffix == "K" || suffix == "k") {
    shift = 10;
  } else if (suffix == "M" || suffix == "m") {
    shift = 20;
  } else if (suffix == "G" || suffix == "g") {
    shift = 30;
  }
  if (digits == 0 || (shift == 0 && !suffix.empty())) {
    return "a whole number of bytes is needed, optionally followed by K, M "
           "or G";
  }
  uint64_t count;
  if (!parseCount(text.c_str(), count) || count >= (kUnlimited >> shift)) {
    return "the size is too large";
  }
  if (count == 0) return "the size must be greater than 0";
  bytes = count << shift;
  return "";
}

std::string readMemoryBudget(const char* value,
                             std::optional<uint64_t>& budget) {
  budget.reset();
  if (value == nullptr || *value == '\0') return "";
  uint64_t bytes;
  const std::string error = parseMemorySize(value, bytes);
  if (!error.empty()) {
    return std::string("PNGSHRINK_MEMORY_LIMIT=\"") + value +
           "\" is not a memory size: " + error + " (for example 512M or 2G)";
  }
  budget = bytes;
  return "";
}

uint64_t saturatingAdd(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a
             ? std::numeric_limits<uint64_t>::max()
             : a + b;
}

#ifndef _WIN32

CgroupMemory findCgroupMemory(const std::string& root) {
  const std::vector<std::string> cgroup = lines(root + "/proc/self/cgroup");
  const std::vector<std::string> mountinfo =
      lines(root + "/proc/self/mountinfo");
  for (const int version : {1, 2}) {
    if (std::optional<CgroupMemory> found =
            findVersion(root, cgroup, mountinfo, version)) {
      return *found;
    }
  }
  return CgroupMemory{};
}

std::optional<uint64_t> cgroupRoom(const CgroupMemory& cgroup) {
  const CgroupFiles& files = filesOf(cgroup.version);
  std::optional<uint64_t> room;
  for (const std::string& directory : cgroup.directories) {
    const std::optional<uint64_t> limit =
        readLimit(directory + "/" + files.limit);
    if (!limit) continue;
    // A missing usage file counts as all of the limit in use.
    const uint64_t usage =
        readCount(directory + "/" + files.usage).value_or(*limit);
    const uint64_t reclaimable =
        statValue(directory + "/memory.stat", files.inactive_file);
    const uint64_t used = usage - std::min(usage, reclaimable);
    const uint64_t left = *limit - std::min(*limit, used);
    room = std::min(room.value_or(left), left);
  }
  return room;
}

bool cgroupLimited(const CgroupMemory& cgroup) {
  const CgroupFiles& files = filesOf(cgroup.version);
  for (const std::string& directory : cgroup.directories) {
    if (readLimit(directory + "/" + files.limit)) return true;
  }
  return false;
}

#endif  // _WIN32

#if defined(_WIN32)

// Windows caps a process's memory with the job object it runs in: the
// committed memory of the process, of the whole job, or both. The limits
// are looked for once, like the rlimits; their values and the usage are
// read at each measure.
MemoryCeilings::MemoryCeilings(const std::string&,
                               std::optional<uint64_t> budget)
    : address_space_(false), data_(false), instance_(false), budget_(budget) {
  const platform::JobMemoryLimits limits = platform::jobMemoryLimits();
  job_ = limits.process || limits.job;
}

void MemoryCeilings::measure(std::vector<Room>& rooms, uint64_t) const {
  rooms.clear();
  if (job_) {
    const platform::JobMemoryLimits limits = platform::jobMemoryLimits();
    if (limits.process) {
      addRoom(rooms, "JOB_OBJECT_LIMIT_PROCESS_MEMORY", *limits.process,
              platform::processCommitted());
    }
    if (limits.job) {
      addRoom(rooms, "JOB_OBJECT_LIMIT_JOB_MEMORY", *limits.job,
              platform::jobCommitted());
    }
  }
  if (budget_) rooms.push_back(Room{"PNGSHRINK_MEMORY_LIMIT", *budget_, false});
}

#elif !defined(__wasi__)

namespace {

bool rlimited(int resource) {
  rlimit limit;
  return getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

uint64_t rlimitNow(int resource) {
  rlimit limit;
  if (getrlimit(resource, &limit) != 0) return 0;
  return limit.rlim_cur;
}

// The process's address space and data segment (private writable memory,
// which is what RLIMIT_DATA counts; statm adds the stack, a little more) in
// bytes, from /proc/self/statm ("size resident shared text lib data dt", in
// pages). Zero when unreadable, which leaves no room at all.
void processMemory(uint64_t& address_space, uint64_t& data) {
  address_space = data = std::numeric_limits<uint64_t>::max();
  char buffer[256];
  if (readFile("/proc/self/statm", buffer, sizeof(buffer)) < 0) return;
  uint64_t pages[6];
  const char* at = buffer;
  for (uint64_t& value : pages) {
    if (!parseCount(at, value)) return;
    while (*at >= '0' && *at <= '9') ++at;
    while (*at == ' ') ++at;
  }
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  address_space = pages[0] * page;
  data = pages[5] * page;
}

}  // namespace

MemoryCeilings::MemoryCeilings(const std::string& root,
                               std::optional<uint64_t> budget)
    : address_space_(rlimited(RLIMIT_AS)),
      data_(rlimited(RLIMIT_DATA)),
      instance_(false),
      cgroup_(findCgroupMemory(root)),
      budget_(budget) {
  cgroup_limited_ = cgroupLimited(cgroup_);
}

void MemoryCeilings::measure(std::vector<Room>& rooms,
                             uint64_t mappings_to_come) const {
  rooms.clear();
  if (address_space_ || data_) {
    uint64_t address_space, data;
    processMemory(address_space, data);
    if (address_space_) {
      addRoom(rooms, "RLIMIT_AS", rlimitNow(RLIMIT_AS),
              saturatingAdd(address_space, mappings_to_come));
    }
    if (data_) addRoom(rooms, "RLIMIT_DATA", rlimitNow(RLIMIT_DATA), data);
  }
  if (cgroup_limited_) {
    rooms.push_back(Room{filesOf(cgroup_.version).limit,
                         cgroupRoom(cgroup_).value_or(UINT64_MAX), true});
  }
  if (budget_) rooms.push_back(Room{"PNGSHRINK_MEMORY_LIMIT", *budget_, false});
}

#else

// WASI has neither rlimits nor a /proc: what binds is the instance's own
// memory, which can grow only so far.
MemoryCeilings::MemoryCeilings(const std::string&,
                               std::optional<uint64_t> budget)
    : address_space_(false), data_(false), instance_(true), budget_(budget) {}

void MemoryCeilings::measure(std::vector<Room>& rooms, uint64_t) const {
  rooms.clear();
  rooms.push_back(Room{"WebAssembly memory", instanceMemoryRoom(), true});
  if (budget_) rooms.push_back(Room{"PNGSHRINK_MEMORY_LIMIT", *budget_, false});
}

#endif
