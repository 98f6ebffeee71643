// The Windows addon imports Node-API from "node.exe", but Node may run as
// another file name (renamed, or a program that embeds it), and a stray
// node.exe beside the addon would be loaded as a second copy of Node. So
// the import is delay-loaded (the link uses an import library made with
// dlltool -y), and this hook, which the delay-load helper calls before it
// loads a library, hands it the running executable for "node.exe".
#include <windows.h>
// windows.h first: delayimp.h uses its types.
#include <delayimp.h>

namespace {

FARPROC WINAPI runningNode(unsigned event, PDelayLoadInfo info) {
  if (event == dliNotePreLoadLibrary &&
      lstrcmpiA(info->szDll, "node.exe") == 0) {
    return reinterpret_cast<FARPROC>(GetModuleHandleW(nullptr));
  }
  return nullptr;
}

}  // namespace

extern "C" {
PfnDliHook __pfnDliNotifyHook2 = runningNode;
}
