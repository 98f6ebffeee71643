{
  "variables": {
    # 1 on glibc systems, where the binary is made to load on glibc 2.28.
    "glibc": "<!(node -p \"process.report.getReport().header.glibcVersionRuntime ? 1 : 0\")"
  },
  "targets": [
    {
      "target_name": "pngshrink",
      "sources": [
        "../src/addon/arguments.cc",
        "../src/addon/async_arguments.cc",
        "../src/addon/held_calls.cc",
        "../src/addon/module.cc",
        "../src/addon/options.cc",
        "../src/addon/sync.cc",
        "../src/addon/worker.cc",
        "../src/animation/apng.cc",
        "../src/animation/compose.cc",
        "../src/animation/encode.cc",
        "../src/animation/frame_piece.cc",
        "../src/animation/frames.cc",
        "../src/animation/trials.cc",
        "../src/core/optimize.cc",
        "../src/memory/account.cc",
        "../src/memory/admission.cc",
        "../src/memory/estimate.cc",
        "../src/memory/helper_charge.cc",
        "../src/memory/limits.cc",
        "../src/memory/pool_mappings.cc",
        "../src/parallel/deflate.cc",
        "../src/parallel/deflate_hook.cc",
        "../src/parallel/deflate_boundaries.cc",
        "../src/parallel/deflate_mode.cc",
        "../src/parallel/deflate_reparse.cc",
        "../src/parallel/filter_trials.cc",
        "../src/parallel/helper_pool.cc",
        "../src/parallel/jobs.cc",
        "../src/parallel/task_set.cc",
        "../src/parallel/thread_budget.cc",
        "../src/parallel/trial_hook.cc",
        "../src/parallel/trial_state.cc",
        "../src/platform/system_linux.cc",
        "../src/platform/worker_pool.cc",
        "../src/png/chunks.cc",
        "../src/png/ignored_chunks.cc",
        "../src/png/limits.cc",
        "../src/png/recompress.cc",
        "../src/png/scanlines.cc",
        "../src/thorough/palette.cc",
        "../src/thorough/trials.cc"
      ],
      "include_dirs": [
        "../src",
        "<!(node -p \"require('node-addon-api').include_dir\")"
      ],
      "defines": [
        "NAPI_VERSION=3",
        "NODE_ADDON_API_DISABLE_CPP_EXCEPTIONS",
        # While a worker thread is being terminated no throw can succeed; the
        # wrapper must then drop the error instead of aborting the process.
        "NODE_API_SWALLOW_UNTHROWABLE_EXCEPTIONS"
      ],
      # node-addon-api never throws (its exception support is off), but the
      # compiler's stays on so the core can turn std::bad_alloc from zopflipng
      # into an error instead of terminating the process.
      "cflags!": ["-fno-exceptions"],
      "cflags_cc!": ["-fno-exceptions", "-std=gnu++17"],
      "cflags_cc": ["-std=c++17", "-fexceptions", "-Wall", "-Wextra"],
      # zopflipng, zopfli and the LodePNG inside zopflipng are linked in from
      # their static archives, so the declarations in
      # src/library/zopflipng.h always describe the code that runs and no
      # other copy can be picked up at run time. So is Debian's zlib, which
      # measures compressed metadata, checks CRCs and makes thorough mode's
      # deflate estimates: linked from libz.so.1, its symbols would bind to
      # the copy that Node, Bun or Deno exports, whose deflate gives other
      # bytes than the zlib compiled into the WebAssembly and Windows builds.
      "libraries": ["-l:libzopflipng.a", "-l:libzopfli.a", "-l:libz.a"],
      # The C++ runtime comes along too, kept private to the addon, so the
      # binary needs nothing beyond the C library.
      "ldflags": [
        "-static-libstdc++", "-static-libgcc", "-Wl,--exclude-libs,ALL",
        "-Wl,--version-script=<(module_root_dir)/exports.map",
        # The library's calls between its own object files that
        # src/parallel/deflate.cc and src/parallel/filter_trials.cc spread
        # over helper threads: Zopfli's deflate, and LodePNG's encoding in
        # zopflipng's filter trials.
        "-Wl,--wrap=ZopfliDeflate,--wrap=ZopfliBlockSplit,--wrap=ZopfliBlockSplitLZ77,--wrap=ZopfliLZ77Optimal",
        "-Wl,--wrap=_ZN7lodepng6encodeERSt6vectorIhSaIhEERKS2_jjRNS_5StateE"
      ],
      "conditions": [
        # The calls that would need a glibc newer than 2.28 go through
        # src/platform/glibc_compat.cc, which knows the old symbol versions
        # of the architectures with a prebuilt binary; a source build
        # elsewhere needs no floor below the glibc it is built on.
        ["glibc==1 and target_arch in ('x64', 'arm64')", {
          "sources": ["../src/platform/glibc_compat.cc"],
          "ldflags": [
            "-Wl,--wrap=log,--wrap=pthread_once,--wrap=__pthread_key_create",
            "-Wl,--wrap=pthread_key_create,--wrap=pthread_key_delete",
            "-Wl,--wrap=pthread_getspecific,--wrap=pthread_setspecific",
            "-Wl,--wrap=pthread_create,--wrap=pthread_detach,--wrap=pthread_join",
            "-Wl,--wrap=pthread_setname_np,--wrap=pthread_sigmask",
            "-Wl,--wrap=fstat64,--wrap=__libc_single_threaded",
            "-Wl,--wrap=getentropy,--wrap=arc4random,--wrap=_dl_find_object"
          ]
        }]
      ],
      "configurations": {
        # The Debug build is instrumented with AddressSanitizer and
        # UndefinedBehaviorSanitizer for the tests (npm run build:sanitize);
        # it loads only with the ASan runtime preloaded. The package itself
        # loads the Release build.
        "Debug": {
          "cflags": ["-fsanitize=address,undefined", "-fno-sanitize-recover=all",
                     "-fno-omit-frame-pointer"],
          "ldflags": ["-fsanitize=address,undefined"]
        }
      }
    }
  ]
}
