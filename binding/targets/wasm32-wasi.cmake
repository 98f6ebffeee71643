# WebAssembly for WASI, with Debian's clang-16 and its WASI C and C++
# libraries (wasi-libc, libc++-16-dev-wasm32, libc++abi-16-dev-wasm32,
# libclang-rt-16-dev-wasm32), and Node-API through emnapi (npm), whose
# headers and libemnapi-basic.a come from EMNAPI.
#
#   -DEMNAPI=<node_modules/emnapi>
# Generic: CMake knows no WASI platform, and the flags below say it all.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(CMAKE_C_COMPILER clang-16)
set(CMAKE_CXX_COMPILER clang++-16)
set(triple wasm32-wasi)
set(CMAKE_C_COMPILER_TARGET ${triple})
set(CMAKE_CXX_COMPILER_TARGET ${triple})
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Debian's WASI headers and libraries sit beside the machine's own; only
# they may be seen, never the host's /usr/include.
set(wasi_flags "-Wno-unused-command-line-argument -nostdinc -isystem /usr/lib/llvm-16/lib/clang/16/include -isystem /usr/include/${triple}")
set(CMAKE_C_FLAGS_INIT "${wasi_flags}")
set(CMAKE_CXX_FLAGS_INIT "-nostdinc++ -isystem /usr/include/${triple}/c++/v1 ${wasi_flags}")
# Lean: -O3, no debug information, no exceptions but where our code
# catches (core, arguments), which the target turns into traps.
set(CMAKE_C_FLAGS_RELEASE_INIT "-O3 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-O3 -DNDEBUG -fno-exceptions")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -L/usr/lib/${triple}")
# What bench/wasm.js showed to pay, at the same bytes: link-time
# optimization across the library's files and ours (about 9% less time on
# one thread), and the WebAssembly features that every current engine has
# (SIMD, bulk memory, float-to-int without traps), a few percent more.
set(PNGSHRINK_CODE_FLAGS -flto -msimd128 -mbulk-memory -mnontrapping-fptoint)

set(PNGSHRINK_TARGET_SOURCES
  addon/split_call.cc core/call_record.cc parallel/instance_deflate.cc
  parallel/instance_pieces.cc parallel/instance_trials.cc
  parallel/single_thread.cc
  platform/instance_memory.cc platform/wasi_runtime.cc platform/wasi_sort.cc)
set(PNGSHRINK_OUTPUT pngshrink.wasm)
set(PNGSHRINK_LINK_LIBRARIES "${EMNAPI}/lib/wasm32-wasi/libemnapi-basic.a")
set(PNGSHRINK_LINK_OPTIONS
  -mexec-model=reactor
  # The Node-API functions come from the host (emnapi's JS side), which
  # calls back into the table and allocates in the memory.
  -Wl,--import-undefined -Wl,--export-table
  -Wl,--export=free
  -Wl,--export=napi_register_wasm_v1
  -Wl,--export-if-defined=node_api_module_get_api_version_v1
  # A null from malloc traps (src/platform/wasi_runtime.cc).
  -Wl,--wrap=malloc,--wrap=calloc,--wrap=realloc
  # A merge sort in place of the C library's smoothsort (wasi_sort.cc).
  -Wl,--wrap=qsort
  # The library's calls whose pieces run in helper instances, or that a
  # thorough call changes (parallel/instance_*.cc).
  -Wl,--wrap=ZopfliDeflate,--wrap=ZopfliBlockSplit,--wrap=ZopfliBlockSplitLZ77,--wrap=ZopfliLZ77Optimal
  -Wl,--wrap=_ZN7lodepng6encodeERNSt3__26vectorIhNS0_9allocatorIhEEEERKS4_jjRNS_5StateE
  # The whole 4 GiB that a memory may have; the stack first, so that an
  # overflow traps instead of running into the data.
  -Wl,--initial-memory=16777216 -Wl,--max-memory=4294967296
  -Wl,--stack-first -Wl,-z,stack-size=2097152
  -Wl,--strip-all)
