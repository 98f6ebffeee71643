// Everything is read into stack buffers with single system calls, so the
// readers still work when the process is nearly out of memory.
#include "platform/job_memory.h"

#include <windows.h>
// Maps GetProcessMemoryInfo to kernel32's K32GetProcessMemoryInfo, so that
// nothing is imported from psapi.dll.
#define PSAPI_VERSION 2
#include <psapi.h>

namespace platform {

namespace {

bool extendedLimits(JOBOBJECT_EXTENDED_LIMIT_INFORMATION& info) {
  // A null handle asks about the job that holds the calling process.
  return QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation,
                                   &info, sizeof(info), nullptr) != 0;
}

// The private bytes of `process`, or none when it cannot be asked.
std::optional<uint64_t> committed(HANDLE process) {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof(counters);
  if (!GetProcessMemoryInfo(
          process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
          sizeof(counters))) {
    return std::nullopt;
  }
  return counters.PrivateUsage;
}

}  // namespace

JobMemoryLimits jobMemoryLimits() {
  JobMemoryLimits limits;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  if (!extendedLimits(info)) return limits;
  const DWORD flags = info.BasicLimitInformation.LimitFlags;
  if (flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) {
    limits.process = info.ProcessMemoryLimit;
  }
  if (flags & JOB_OBJECT_LIMIT_JOB_MEMORY) limits.job = info.JobMemoryLimit;
  return limits;
}

uint64_t processCommitted() {
  // Its own counters can always be read; none would leave no room.
  return committed(GetCurrentProcess()).value_or(UINT64_MAX);
}

uint64_t jobCommitted() {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  const uint64_t peak =
      extendedLimits(info) ? info.PeakJobMemoryUsed : UINT64_MAX;
  // Room for 256 processes; a larger job gets its peak.
  alignas(JOBOBJECT_BASIC_PROCESS_ID_LIST) unsigned char
      buffer[sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + 255 * sizeof(ULONG_PTR)];
  const auto* list =
      reinterpret_cast<const JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer);
  if (!QueryInformationJobObject(nullptr, JobObjectBasicProcessIdList, buffer,
                                 sizeof(buffer), nullptr) ||
      list->NumberOfProcessIdsInList < list->NumberOfAssignedProcesses) {
    return peak;
  }
  const ULONG_PTR* id_of = list->ProcessIdList;
  uint64_t sum = 0;
  for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
    const DWORD id = static_cast<DWORD>(id_of[i]);
    HANDLE process =
        id == GetCurrentProcessId()
            ? GetCurrentProcess()
            : OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (process == nullptr) return peak;
    const std::optional<uint64_t> bytes = committed(process);
    if (process != GetCurrentProcess()) CloseHandle(process);
    if (!bytes) return peak;
    sum += *bytes;
  }
  return sum;
}

}  // namespace platform
