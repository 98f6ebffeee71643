// The memory ceilings' readers: sizes from the environment, and the cgroup
// found and measured through stand-in /proc and /sys trees.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "memory/limits.h"
#include "memory/pool_mappings.h"

namespace {

// The 64-bit type matters below: 2048 * kMiB is 2^31, one more than a 32-bit int can hold.
constexpr uint64_t kMiB = uint64_t{1} << 20;

// Suffixes count in powers of 1024 and may be in either case: "512k" is 512 << 10, or 524288.
// Leading zeros do not make a number octal, so "0000012" is twelve, not ten.
TEST(MemorySize, ReadsBytesAndSuffixes) {
  const struct {
    const char* text;
    uint64_t bytes;
  } cases[] = {
      {"1", 1},
      {"1048576", kMiB},
      {"512K", 512 << 10},
      {"512k", 512 << 10},
      {"300M", 300 * kMiB},
      {"2G", 2048 * kMiB},
      {"2g", 2048 * kMiB},
      {"0000012", 12},
  };
  for (const auto& c : cases) {
    // No case expects 0, so a parser that reported success without storing a size would fail here.
    uint64_t bytes = 0;
    EXPECT_EQ(parseMemorySize(c.text, bytes), "") << c.text;
    EXPECT_EQ(bytes, c.bytes) << c.text;
  }
}

// The wording tells three faults apart: text that is no number with at most one suffix letter, a
// size of zero, and a size out of range. The twenty nines overflow 64 bits by their digits alone.
// 4294967296G has digits that fit, but 2^32 times 2^30 is 2^62 bytes, so the accepted range has to
// end below that.
TEST(MemorySize, RefusesWhatIsNoSize) {
  const std::string no_number =
      "a whole number of bytes is needed, optionally followed by K, M or G";
  const struct {
    const char* text;
    std::string error;
  } cases[] = {
      {"G", no_number},
      {"12X", no_number},
      {"12MB", no_number},
      {"1.5G", no_number},
      {"-1", no_number},
      {" 12", no_number},
      {"12 ", no_number},
      {"0x10", no_number},
      {"max", no_number},
      {"0", "the size must be greater than 0"},
      {"0G", "the size must be greater than 0"},
      {"99999999999999999999", "the size is too large"},
      {"4294967296G", "the size is too large"},
  };
  for (const auto& c : cases) {
    // A marker no parse here could produce: if it is still 7 afterwards, the failed call did not
    // write to its output.
    uint64_t bytes = 7;
    EXPECT_EQ(parseMemorySize(c.text, bytes), c.error) << c.text;
    EXPECT_EQ(bytes, 7u) << c.text << ": left alone";
  }
}

// Null is what getenv gives for an unset variable. Both null and the empty string succeed without
// an error, and the 5 put in first shows that an old budget is cleared rather than kept.
TEST(MemoryBudget, UnsetOrEmptyMeansNone) {
  std::optional<uint64_t> budget = 5;
  EXPECT_EQ(readMemoryBudget(nullptr, budget), "");
  EXPECT_FALSE(budget);
  EXPECT_EQ(readMemoryBudget("", budget), "");
  EXPECT_FALSE(budget);
  EXPECT_EQ(readMemoryBudget("64M", budget), "");
  EXPECT_EQ(budget, 64 * kMiB);
}

// The message is built around the parser's own reason: the variable and the quoted value come
// before it, the examples after it. A change to the wording in parseMemorySize therefore shows up
// here too.
TEST(MemoryBudget, ABadValueIsNamedInTheError) {
  std::optional<uint64_t> budget;
  EXPECT_EQ(readMemoryBudget("lots", budget),
            "PNGSHRINK_MEMORY_LIMIT=\"lots\" is not a memory size: a whole "
            "number of bytes is needed, optionally followed by K, M or G (for "
            "example 512M or 2G)");
  EXPECT_FALSE(budget);
}

// A stand-in root with /proc/self/{cgroup,mountinfo} and cgroup files.
class FakeRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/pngshrink-cgroup-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    // The tests leave trees of different shapes, so the whole root is removed recursively. The
    // quotes keep the path a single shell word.
    ASSERT_EQ(system(("rm -rf '" + root_ + "'").c_str()), 0);
  }

  // Writes `text` to `path` below the root, making its directories.
  void write(const std::string& path, const std::string& text) {
    // Starting at 1 skips the leading slash; each later slash ends one directory to make. For
    // "/proc/self/cgroup" that is /proc, then /proc/self. The result of mkdir is ignored because a
    // later write often finds the directory there already.
    for (size_t at = 1; (at = path.find('/', at)) != std::string::npos; ++at) {
      mkdir((root_ + path.substr(0, at)).c_str(), 0755);
    }
    // Opening truncates, so writing a path again replaces its text, which several tests rely on.
    // The temporary stream closes at the end of the statement, so the text is on disk before any
    // reader looks.
    std::ofstream(root_ + path) << text;
  }

  // Describes a process in `group` with the cgroup2 file system mounted at /sys/fs/cgroup;
  // `mount_root` is the part of the hierarchy that mount shows. The /proc row must be passed over,
  // and the optional "shared:4" field means the file system type has to be found after the lone
  // dash, not at a fixed column. Memory files are left to each test.
  void v2(const std::string& group, const std::string& mount_root = "/") {
    write("/proc/self/cgroup", "0::" + group + "\n");
    write("/proc/self/mountinfo",
          "24 30 0:22 / /proc rw,nosuid - proc proc rw\n"
          "29 23 0:26 " +
              mount_root +
              " /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - "
              "cgroup2 cgroup2 rw,nsdelegate\n");
  }

  std::string root_;
};

TEST_F(FakeRoot, FindsTheV2GroupAndItsAncestors) {
  v2("/system.slice/app.service");
  const CgroupMemory found = findCgroupMemory(root_);
  EXPECT_EQ(found.version, 2);
  const std::string top = root_ + "/sys/fs/cgroup";
  EXPECT_EQ(found.directories,
            (std::vector<std::string>{top + "/system.slice/app.service",
                                      top + "/system.slice", top}));
}

TEST_F(FakeRoot, AContainersOwnGroupIsTheMountsRoot) {
  // With a cgroup namespace the process sees "/" in its own mounted group.
  v2("/");
  EXPECT_EQ(findCgroupMemory(root_).directories,
            std::vector<std::string>{root_ + "/sys/fs/cgroup"});
  // Without one, the mount's root is the group's path, to be cut off.
  v2("/docker/abc", "/docker/abc");
  EXPECT_EQ(findCgroupMemory(root_).directories,
            std::vector<std::string>{root_ + "/sys/fs/cgroup"});
}

// A mixed setup: the v2 row "0::/" and a cgroup2 mount are both present, yet the v1 memory
// controller decides. Its mount is told from the cpu one by "memory" in the last field. The group
// "/process_api/job 7" contains a space, so its path must be read to the end of the line.
TEST_F(FakeRoot, AV1MemoryHierarchyWins) {
  write("/proc/self/cgroup",
        "12:cpu,cpuacct:/x\n4:memory:/process_api/job 7\n0::/\n");
  write("/proc/self/mountinfo",
        "32 23 0:29 / /sys/fs/cgroup rw - tmpfs tmpfs rw,mode=755\n"
        "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup "
        "rw,cpu,cpuacct\n"
        "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup "
        "rw,memory\n"
        "42 32 0:39 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n");
  const CgroupMemory found = findCgroupMemory(root_);
  EXPECT_EQ(found.version, 1);
  const std::string top = root_ + "/sys/fs/cgroup/memory";
  EXPECT_EQ(found.directories,
            (std::vector<std::string>{top + "/process_api/job 7",
                                      top + "/process_api", top}));
}

// Fields in mountinfo are separated by spaces, so the kernel writes a space inside a path as the
// octal escape \040. It has to be decoded before the path can be opened.
TEST_F(FakeRoot, EscapedMountPoints) {
  write("/proc/self/cgroup", "0::/a\n");
  write("/proc/self/mountinfo",
        "29 23 0:26 / /sys/fs/my\\040cgroup rw - cgroup2 cgroup2 rw\n");
  EXPECT_EQ(findCgroupMemory(root_).directories.front(),
            root_ + "/sys/fs/my cgroup/a");
}

// Version 0 stands for no cgroup. The lookup is stopped at three points in turn: no files at all,
// a group but no mount table, and a mount table without a cgroup mount.
TEST_F(FakeRoot, NoCgroupFilesMeansNoCgroup) {
  EXPECT_EQ(findCgroupMemory(root_).version, 0);
  write("/proc/self/cgroup", "0::/a\n");  // No mountinfo.
  EXPECT_EQ(findCgroupMemory(root_).version, 0);
  write("/proc/self/mountinfo", "24 30 0:22 / /proc rw - proc proc rw\n");
  EXPECT_EQ(findCgroupMemory(root_).version, 0);
}

TEST_F(FakeRoot, V2RoomIsTheSmallestLeftByAnyLevel) {
  v2("/a/b");
  const std::string top = "/sys/fs/cgroup";
  write(top + "/a/b/memory.max", "max\n");
  write(top + "/a/b/memory.current", "104857600\n");
  // The parent's limit binds: 1 GiB less 700 MiB in use, of which 100 MiB
  // is inactive file cache.
  write(top + "/a/memory.max", "1073741824\n");
  write(top + "/a/memory.current", "734003200\n");
  write(top + "/a/memory.stat",
        "anon 600000000\nfile 134217728\nactive_file 0\n"
        "inactive_file 104857600\n");
  // The root has no memory.max.
  const CgroupMemory cgroup = findCgroupMemory(root_);
  // The process's own group says "max" and so sets no ceiling; a limit on the parent is enough to
  // count as limited. The room is 424 MiB, because inactive file cache can be reclaimed and is
  // added back, while the rest of "file" is not.
  EXPECT_TRUE(cgroupLimited(cgroup));
  EXPECT_EQ(cgroupRoom(cgroup), (1024 - 700 + 100) * kMiB);
}

// No value means no ceiling, which callers must keep apart from 0, a ceiling with nothing left.
TEST_F(FakeRoot, V2WithoutLimitsHasNoRoom) {
  v2("/a");
  write("/sys/fs/cgroup/a/memory.max", "max\n");
  write("/sys/fs/cgroup/a/memory.current", "5000\n");
  const CgroupMemory cgroup = findCgroupMemory(root_);
  EXPECT_FALSE(cgroupLimited(cgroup));
  EXPECT_EQ(cgroupRoom(cgroup), std::nullopt);
}

// Usage can exceed the limit, and 1000 - 5000 in unsigned arithmetic would wrap to an enormous
// room. The result stops at 0 instead.
TEST_F(FakeRoot, OverTheLimitLeavesNothing) {
  v2("/a");
  write("/sys/fs/cgroup/a/memory.max", "1000\n");
  write("/sys/fs/cgroup/a/memory.current", "5000\n");
  EXPECT_EQ(cgroupRoom(findCgroupMemory(root_)), 0u);
}

TEST_F(FakeRoot, AMissingUsageFileCountsAsFull) {
  v2("/a");
  write("/sys/fs/cgroup/a/memory.max", "1000\n");
  EXPECT_EQ(cgroupRoom(findCgroupMemory(root_)), 0u);
}

// v1 has no word for unlimited. It reports 2^63 - 4096, the largest signed 64-bit value rounded
// down to a 4 KiB page, and that must not be taken for a real limit.
TEST_F(FakeRoot, V1UnlimitedIsAHugeNumber) {
  write("/proc/self/cgroup", "4:memory:/job\n");
  write("/proc/self/mountinfo",
        "36 32 0:33 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n");
  const std::string top = "/sys/fs/cgroup/memory";
  write(top + "/memory.limit_in_bytes", "9223372036854771712\n");
  write(top + "/job/memory.limit_in_bytes", "9223372036854771712\n");
  write(top + "/job/memory.usage_in_bytes", "13561856\n");
  const CgroupMemory cgroup = findCgroupMemory(root_);
  EXPECT_FALSE(cgroupLimited(cgroup));

  // The same `cgroup` object is used again after this write: it holds paths, and the limit is read
  // from the files on each call.
  write(top + "/job/memory.limit_in_bytes", "536870912\n");
  write(top + "/job/memory.stat",
        "cache 8507392\nrss 1789952\ninactive_file 1884160\n"
        "total_cache 8507392\ntotal_inactive_file 2097152\n");
  EXPECT_TRUE(cgroupLimited(cgroup));
  // v1 counts the hierarchy in usage_in_bytes and total_inactive_file.
  EXPECT_EQ(cgroupRoom(cgroup), 536870912u - (13561856u - 2097152u));
}

TEST(Ceilings, AnExplicitBudgetIsNotMeasured) {
  // The tests run without rlimits on address space or data, and the stand-in
  // root has no cgroup, so only the budget counts.
  const MemoryCeilings none("/nonexistent", std::nullopt);
  EXPECT_FALSE(none.limited());
  const MemoryCeilings budget("/nonexistent", 64 * kMiB);
  ASSERT_TRUE(budget.limited());
  std::vector<Room> rooms;
  budget.measure(rooms, 0);
  // Fatal on a mismatch, since the lines below index the first element.
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_STREQ(rooms[0].limit, "PNGSHRINK_MEMORY_LIMIT");
  EXPECT_EQ(rooms[0].bytes, 64 * kMiB);
  EXPECT_FALSE(rooms[0].measured);
}

}  // namespace

namespace {

// One thread with the libuv name is enough, whatever the others are called. A root without a task
// directory counts as no pool seen, not as an error.
TEST_F(FakeRoot, SeesThePoolByTheNameLibuvGivesItsThreads) {
  write("/proc/self/task/100/comm", "node\n");
  write("/proc/self/task/101/comm", "V8 WorkerThread\n");
  EXPECT_FALSE(poolThreadsSeen(root_));
  write("/proc/self/task/102/comm", "libuv-worker\n");
  EXPECT_TRUE(poolThreadsSeen(root_));
  EXPECT_FALSE(poolThreadsSeen(root_ + "/nowhere"));
}

TEST_F(FakeRoot, ReadsTheArenaLimitFromTheEnvironmentAtStart) {
  using namespace std::string_literals;
  // Entries in /proc/self/environ end in NUL bytes. The s suffix on the literals keeps those
  // bytes; a plain C string would be cut at the first one.
  const auto environ = [&](const std::string& entries) {
    write("/proc/self/environ", entries);
    return arenaLimit(root_);
  };
  EXPECT_EQ(environ("HOME=/root\0PATH=/bin\0"s), std::nullopt);
  EXPECT_EQ(environ("A=1\0MALLOC_ARENA_MAX=3\0B=2\0"s), 3u);
  EXPECT_EQ(environ("GLIBC_TUNABLES=glibc.malloc.tcache_count=0:"
                    "glibc.malloc.arena_max=2\0"s),
            2u);
  // Both: the larger, which never counts too few arenas.
  EXPECT_EQ(environ("MALLOC_ARENA_MAX=1\0"
                    "GLIBC_TUNABLES=glibc.malloc.arena_max=4\0"s),
            4u);
  // 0 and what is no number leave glibc's default.
  EXPECT_EQ(environ("MALLOC_ARENA_MAX=0\0"s), std::nullopt);
  EXPECT_EQ(environ("MALLOC_ARENA_MAX=two\0"s), std::nullopt);
  // The name must match from the start of an entry, not somewhere inside it.
  EXPECT_EQ(environ("NOT_MALLOC_ARENA_MAX=1\0"s), std::nullopt);
  // An entry longer than the reader's buffer is skipped, and the next read.
  EXPECT_EQ(environ("X=" + std::string(10000, 'x') + "\0MALLOC_ARENA_MAX=1\0"s),
            1u);
}

// Fixed answers for the pool's size and for whether it has started, so the counts below do not
// depend on the real libuv pool of the process.
unsigned fourThreads() { return 4; }
bool notStarted() { return false; }
bool started() { return true; }

// Follows one pool of four threads as calls are queued and then run. The number to come is the
// arenas that waiting calls may still map, plus one for the moment of double size whenever there
// is at least one.
TEST(PoolMappings, CountsWhatTheCallsQueuedWillMap) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  constexpr uint64_t kArena = 64 * kMiB;
  PoolMappings pool(fourThreads, std::nullopt, notStarted);
  EXPECT_EQ(pool.stacks(), 4 * (8 * kMiB + 4096));
  EXPECT_EQ(pool.arenasToCome(0), 0u);
  EXPECT_EQ(pool.nextArena(), kArena);
  pool.queued();
  EXPECT_EQ(pool.stacks(), 0u) << "the first call queued starts the pool";
  // One arena to come, and its moment of double size.
  EXPECT_EQ(pool.arenasToCome(0), 2 * kArena);
  pool.queued();
  EXPECT_EQ(pool.arenasToCome(0), 3 * kArena);
  pool.running();  // on this thread, whose arena now exists
  EXPECT_EQ(pool.arenasToCome(0), 2 * kArena);
  pool.running();  // the second call on the same thread
  // With no call waiting, the extra one for double size goes too, so the result is 0 and not one
  // arena.
  EXPECT_EQ(pool.arenasToCome(0), 0u);
  // Three threads are left that may map one.
  EXPECT_EQ(pool.nextArena(), kArena);
  // The argument adds calls that are not queued yet. Three of them may map three arenas, plus the
  // extra one, making four. Nine give the same, because a thread maps at most one and three
  // threads are left.
  EXPECT_EQ(pool.arenasToCome(3), 4 * kArena);
  EXPECT_EQ(pool.arenasToCome(9), 4 * kArena);

  // A pool that has already started has no stacks still to map.
  EXPECT_EQ(PoolMappings(fourThreads, std::nullopt, started).stacks(), 0u);
  PoolMappings one_arena(fourThreads, 1u, notStarted);
  // A limit of one leaves just the main arena, so pool threads map none and the extra for double
  // size does not apply either, even with a call queued.
  EXPECT_EQ(one_arena.nextArena(), 0u);
  one_arena.queued();
  EXPECT_EQ(one_arena.arenasToCome(3), 0u);
  PoolMappings two_arenas(fourThreads, 2u, notStarted);
  // A limit of two leaves one arena beside main. Three calls can therefore add just that one, plus
  // the extra, although four threads are free.
  EXPECT_EQ(two_arenas.arenasToCome(3), 2 * kArena);
  two_arenas.queued();
  two_arenas.running();
  EXPECT_EQ(two_arenas.nextArena(), 0u) << "the one arena beside main exists";
}

}  // namespace
