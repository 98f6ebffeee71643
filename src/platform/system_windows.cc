#include <malloc.h>
#include <windows.h>

#include <bitset>
#include <thread>

#include "platform/system.h"

namespace platform {

// The process's affinity covers one processor group (64 CPUs at most),
// which is where its threads start.
unsigned availableCpus() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) &&
      process != 0) {
    return static_cast<unsigned>(std::bitset<64>(process).count());
  }
  const unsigned reported = std::thread::hardware_concurrency();
  return reported > 0 ? reported : 1;
}

// SetThreadDescription came with Windows 10 1607; looked up rather than
// imported, so that the addon still loads where it is missing.
void nameCurrentThread(const char* name) {
  using Describe = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const Describe describe =
      reinterpret_cast<Describe>(reinterpret_cast<void*>(GetProcAddress(
          GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (describe == nullptr) return;
  wchar_t wide[64];
  if (MultiByteToWideChar(CP_UTF8, 0, name, -1, wide, 64) == 0) return;
  describe(GetCurrentThread(), wide);
}

bool startDetachedThread(void (*body)()) {
  try {
    std::thread(body).detach();
  } catch (...) {
    return false;
  }
  return true;
}

// The C runtime's heap gives whole free pages back (HeapCompact).
void returnFreedMemory() { _heapmin(); }

}  // namespace platform
