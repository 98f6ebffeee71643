# Windows x64, cross-built with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix:
# GCC with winpthreads, for std::thread and std::mutex), as a DLL named
# pngshrink.node that needs nothing beyond Windows' own DLLs and the running
# Node. Node-API, and the few libuv functions that held async calls use,
# come from node.exe through the delay-load import library that
# NODE_IMPORT_LIBRARY names (made by scripts/build-windows.js from
# node-api-headers' .def file and win32-x64-libuv.def beside this file),
# with src/platform/node_delay_load.cc as its hook; LIBUV_HEADERS is the
# folder of the running Node's uv.h and uv/.
#
#   -DNODE_IMPORT_LIBRARY=<node's delay-load import library>
#   -DLIBUV_HEADERS=<uv.h's folder>
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
# Only the cross toolchain's own headers and libraries, never the host's.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# As the Linux addon: -O3 for the library's hot loops; Windows 10 is the
# oldest system that Node 20 runs on.
set(CMAKE_C_FLAGS_RELEASE_INIT "-O3 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-O3 -DNDEBUG")
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00")

set(PNGSHRINK_MODULE_KIND shared)
set(PNGSHRINK_OUTPUT pngshrink.node)
# With threads, as the Linux addon: the async worker on libuv's pool and
# the calls held until queueing them fits, the thread budget, the helper
# threads and the wrapped library calls they share out; and Windows'
# counterparts of the system calls.
set(PNGSHRINK_TARGET_SOURCES
  addon/held_calls.cc addon/worker.cc memory/helper_charge.cc
  parallel/deflate.cc parallel/filter_trials.cc parallel/helper_pool.cc
  parallel/jobs.cc parallel/task_set.cc parallel/thread_budget.cc
  platform/job_memory.cc platform/node_delay_load.cc platform/system_windows.cc)
set(PNGSHRINK_INCLUDE_DIRECTORIES "${LIBUV_HEADERS}")
set(PNGSHRINK_LINK_LIBRARIES "${NODE_IMPORT_LIBRARY}")
set(PNGSHRINK_LINK_OPTIONS
  # The C and C++ runtimes' GCC parts and winpthreads inside the DLL, so
  # that it needs no DLL of the toolchain's.
  -static-libgcc -static-libstdc++ -static
  # As binding.gyp: the library's calls that the helper threads share out.
  -Wl,--wrap=ZopfliDeflate,--wrap=ZopfliBlockSplit,--wrap=ZopfliBlockSplitLZ77,--wrap=ZopfliLZ77Optimal
  -Wl,--wrap=_ZN7lodepng6encodeERSt6vectorIhSaIhEERKS2_jjRNS_5StateE
  -Wl,--no-insert-timestamp -s)
