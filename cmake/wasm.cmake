# WebAssembly with Debian's Emscripten: `cmake --preset wasm`, or this file as the toolchain.
# Emscripten's own toolchain file calls the processor x86 unless told otherwise.
set(EMSCRIPTEN_SYSTEM_PROCESSOR wasm32)
find_file(letterruns_emscripten_toolchain cmake/Modules/Platform/Emscripten.cmake
          PATHS $ENV{EMSCRIPTEN_ROOT} /usr/share/emscripten /usr/lib/emscripten NO_DEFAULT_PATH)
if(NOT letterruns_emscripten_toolchain)
  message(FATAL_ERROR "Emscripten's CMake toolchain not found (Debian package emscripten)")
endif()
include(${letterruns_emscripten_toolchain})
