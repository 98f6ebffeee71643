# What the native tests and the fuzz targets build of ours: everything below
# the Node-API layer (src/addon/), with the Linux platform code it calls;
# the glibc shims only matter to the shipped binary. Include with SRC set to
# the src/ folder. Sets CORE_SOURCES and CORE_WRAPS.
file(GLOB CORE_SOURCES CONFIGURE_DEPENDS ${SRC}/core/*.cc ${SRC}/png/*.cc
     ${SRC}/animation/*.cc
     ${SRC}/memory/*.cc ${SRC}/parallel/*.cc ${SRC}/thorough/*.cc
     ${SRC}/platform/worker_pool.cc ${SRC}/platform/system_linux.cc)
# The WebAssembly build's counterparts (no threads in an instance, helpers
# in other instances) replace the thread budget, the filter trials and the
# deflate there, never beside them.
list(FILTER CORE_SOURCES EXCLUDE REGEX "/parallel/(single_thread|instance_[a-z]+)\\.cc$")
# As in binding/binding.gyp: the library's calls that the core spreads over
# helper threads, or changes in a thorough call.
set(CORE_WRAPS
  -Wl,--wrap=ZopfliDeflate,--wrap=ZopfliBlockSplit,--wrap=ZopfliBlockSplitLZ77,--wrap=ZopfliLZ77Optimal
  -Wl,--wrap=_ZN7lodepng6encodeERSt6vectorIhSaIhEERKS2_jjRNS_5StateE)
