# Builds of this same source for other systems, and their suites: the native test programs
# drive the cross-built letterruns, model and kernel check under Wine (Windows) or qemu-user
# (ARM64, 32-bit x86). Where a suite's tools are missing, one test says which and is reported as
# skipped. The cross builds are not part of the default build: `ctest` makes them first (the
# cross_builds test), or `cmake --build build --target cross_builds` does.
include(ExternalProject)
set_property(GLOBAL PROPERTY letterruns_cross_targets "")

# Returns in `missing` the names of the listed programs that are not installed.
function(letterruns_find_tools missing)
  set(absent "")
  foreach(tool ${ARGN})
    string(MAKE_C_IDENTIFIER "letterruns_tool_${tool}" variable)
    find_program(${variable} ${tool} PATHS /usr/lib/wine)
    if(NOT ${variable})
      list(APPEND absent ${tool})
    endif()
  endforeach()
  list(JOIN absent " " absent)
  set(${missing} "${absent}" PARENT_SCOPE)
endfunction()

# After the toolchain: ENV and VARIABLE=VALUE pairs of the environment to build in, OPTIONS
# and more options for the build's configuration.
function(letterruns_cross_build name toolchain)
  cmake_parse_arguments(PARSE_ARGV 2 cross "" "" "ENV;OPTIONS")
  set(folder ${PROJECT_BINARY_DIR}/${name})
  ExternalProject_Add(
    ${name}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${folder}
    CONFIGURE_COMMAND
      ${CMAKE_COMMAND} -E env ${cross_ENV} ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR} -B ${folder}
      -G ${CMAKE_GENERATOR} -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/${toolchain}.cmake
      -DCMAKE_BUILD_TYPE=Release -DLETTERRUNS_WERROR=${LETTERRUNS_WERROR} ${cross_OPTIONS}
    BUILD_COMMAND ${CMAKE_COMMAND} -E env ${cross_ENV} ${CMAKE_COMMAND} --build ${folder}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    EXCLUDE_FROM_ALL ON)
  set_property(GLOBAL APPEND PROPERTY letterruns_cross_targets ${name})
endfunction()

# The program suites and the kernel check on one cross build, run through `runner`.
function(letterruns_cross_tests name runner_options extension)
  set(folder ${PROJECT_BINARY_DIR}/${name})
  add_test(NAME ${name}_program_tests
           COMMAND program_tests ${runner_options} --program=${folder}/letterruns${extension}
                   --model=${folder}/tests/letterruns_model${extension} ${ARGN})
  string(REPLACE "--runner=" "" runner_command "${runner_options}")
  add_test(NAME ${name}_kernel_check COMMAND ${runner_command}
                                             ${folder}/tests/kernel_check${extension})
  set_tests_properties(${name}_program_tests PROPERTIES TIMEOUT 1200)
  set_tests_properties(${name}_program_tests ${name}_kernel_check
                       PROPERTIES FIXTURES_REQUIRED cross_builds)
endfunction()

# Windows: 32-bit x86 and x64 on msvcrt.dll, with mingw-w64. These machines' kernel runs only
# 64-bit Windows programs under Wine: the x86 build is checked as a file, the x64 one is run.
letterruns_find_tools(missing i686-w64-mingw32-g++ x86_64-w64-mingw32-g++
                      i686-w64-mingw32-objdump x86_64-w64-mingw32-objdump
                      i686-w64-mingw32-windres x86_64-w64-mingw32-windres wine64 wineserver)
if(missing)
  letterruns_skipped_suite(
    windows_suites "not installed: ${missing} (Debian packages g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64)")
else()
  letterruns_cross_build(windows-x86 mingw-i686)
  letterruns_cross_build(windows-x64 mingw-x86_64)
  foreach(arch x86 x64)
    if(arch STREQUAL "x86")
      set(objdump ${letterruns_tool_i686_w64_mingw32_objdump})
      set(windres ${letterruns_tool_i686_w64_mingw32_windres})
      set(format pei-i386)
    else()
      set(objdump ${letterruns_tool_x86_64_w64_mingw32_objdump})
      set(windres ${letterruns_tool_x86_64_w64_mingw32_windres})
      set(format pei-x86-64)
    endif()
    add_test(NAME windows_${arch}_binary
             COMMAND sh ${PROJECT_SOURCE_DIR}/tests/windows_binary_check.sh ${objdump}
                     ${PROJECT_BINARY_DIR}/windows-${arch}/letterruns.exe ${format})
    add_test(NAME windows_${arch}_version
             COMMAND sh ${PROJECT_SOURCE_DIR}/tests/windows_version_check.sh ${windres}
                     ${PROJECT_BINARY_DIR}/windows-${arch}/letterruns.exe ${PROJECT_VERSION})
    # The kernel check carries no version resource: the check must fail on it.
    add_test(NAME windows_${arch}_version_absent
             COMMAND sh ${PROJECT_SOURCE_DIR}/tests/windows_version_check.sh ${windres}
                     ${PROJECT_BINARY_DIR}/windows-${arch}/tests/kernel_check.exe ${PROJECT_VERSION})
    set_tests_properties(windows_${arch}_version_absent PROPERTIES WILL_FAIL ON)
    set_tests_properties(windows_${arch}_binary windows_${arch}_version
                         windows_${arch}_version_absent PROPERTIES FIXTURES_REQUIRED cross_builds)
  endforeach()

  set(wine ${letterruns_tool_wine64})
  set(wineserver ${letterruns_tool_wineserver})
  add_test(NAME wine_session_start COMMAND sh ${PROJECT_SOURCE_DIR}/tests/wine_session.sh start
                                           ${wine} ${wineserver})
  add_test(NAME wine_session_stop COMMAND sh ${PROJECT_SOURCE_DIR}/tests/wine_session.sh stop
                                          ${wine} ${wineserver})
  set(windows_tests ${PROJECT_BINARY_DIR}/windows-x64/tests)
  letterruns_cross_tests(windows-x64 "--runner=${wine}" .exe --text-mode-output
                         --set-workers-program=${windows_tests}/letterruns_set_workers.exe
                         --then-read-program=${windows_tests}/run_then_read.exe)
  set(wine_environment WINEPREFIX=${PROJECT_BINARY_DIR}/wineprefix WINEDEBUG=-all)
  set_tests_properties(wine_session_start PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
  set_tests_properties(wine_session_stop PROPERTIES FIXTURES_CLEANUP wine)
  set_tests_properties(windows-x64_program_tests windows-x64_kernel_check
                       PROPERTIES FIXTURES_REQUIRED "wine;cross_builds")
  set_tests_properties(wine_session_start wine_session_stop windows-x64_program_tests
                       windows-x64_kernel_check PROPERTIES ENVIRONMENT "${wine_environment}")
endif()

# A Linux cross build run by qemu-user: `compiler` builds it with cmake/`toolchain`.cmake,
# `qemu` and the options after it run it, `packages` bring the two.
function(letterruns_qemu_suite name toolchain compiler qemu packages)
  letterruns_find_tools(missing ${compiler} ${qemu})
  if(missing)
    letterruns_skipped_suite(${name}_suites "not installed: ${missing} (Debian packages ${packages})")
    return()
  endif()
  string(MAKE_C_IDENTIFIER "letterruns_tool_${qemu}" qemu_variable)
  set(runner_options "--runner=${${qemu_variable}}")
  foreach(option ${ARGN})
    list(APPEND runner_options "--runner=${option}")
  endforeach()
  # qemu-user applies no seccomp filter (it refuses them), so these builds are made without
  # confinement, which needs no libseccomp for the target; the native build's tests cover it.
  message(STATUS "${name} build: confinement off (qemu-user applies no seccomp filter)")
  letterruns_cross_build(${name} ${toolchain} OPTIONS -DLETTERRUNS_CONFINE=OFF)
  letterruns_cross_tests(${name} "${runner_options}" "")
endfunction()

# ARM64 Linux with the NEON kernel.
letterruns_qemu_suite(arm64 aarch64-linux aarch64-linux-gnu-g++ qemu-aarch64
                      "g++-aarch64-linux-gnu qemu-user" -L /usr/aarch64-linux-gnu)
# 32-bit x86 Linux with every x86 feature qemu emulates (SSE2 and AVX2, no AVX-512): the x86
# kernels that the 32-bit Windows build carries, run in 32-bit mode.
letterruns_qemu_suite(i686 i686-linux i686-linux-gnu-g++ qemu-i386
                      "g++-i686-linux-gnu qemu-user" -cpu max)

# WebAssembly with the SIMD128 kernel, run by Node. Debian's Emscripten finds its JavaScript
# packages through NODE_PATH.
letterruns_find_tools(missing emcc node)
if(missing)
  letterruns_skipped_suite(wasm_suites "not installed: ${missing} (Debian packages emscripten nodejs)")
else()
  set(node_path NODE_PATH=/usr/share/nodejs)
  letterruns_cross_build(wasm wasm ENV ${node_path})
  # Fewer seeds: each run starts a Node process.
  letterruns_cross_tests(wasm "--runner=${letterruns_tool_node}" .js --seeds=120)
  set_tests_properties(wasm_program_tests wasm_kernel_check PROPERTIES ENVIRONMENT "${node_path}")
  # The page in Debian's Chromium, driven by playwright-core from web/test (npm ci there); its
  # Windows text is checked on the Windows build's program where there is one.
  set(windows_program "")
  if(TARGET windows-x64)
    set(windows_program ${PROJECT_BINARY_DIR}/windows-x64/letterruns.exe)
  endif()
  add_test(NAME web_browser_test
           COMMAND ${letterruns_tool_node} ${PROJECT_SOURCE_DIR}/web/test/browser_test.mjs
                   ${PROJECT_BINARY_DIR}/wasm/web/letterruns.html $<TARGET_FILE:letterruns>
                   $<TARGET_FILE:corpus_gen> ${PROJECT_BINARY_DIR}/web-test
                   $<TARGET_FILE:letterruns_wide_model> ${windows_program})
  set_tests_properties(web_browser_test PROPERTIES FIXTURES_REQUIRED cross_builds
                       SKIP_RETURN_CODE 77 TIMEOUT 1800)
endif()

get_property(cross_targets GLOBAL PROPERTY letterruns_cross_targets)
if(cross_targets)
  add_custom_target(cross_builds DEPENDS ${cross_targets})
  add_test(NAME cross_builds COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --target
                                     cross_builds)
  set_tests_properties(cross_builds PROPERTIES FIXTURES_SETUP cross_builds TIMEOUT 1800)
endif()
