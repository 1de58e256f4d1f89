# The Windows programs, cross-built with mingw-w64 from this same source, and their suites:
# the native test programs drive letterruns.exe and the model's .exe under Wine. Where the
# tools are missing, one test says so and is reported as skipped.
find_program(LETTERRUNS_MINGW_X86 i686-w64-mingw32-g++)
find_program(LETTERRUNS_MINGW_X64 x86_64-w64-mingw32-g++)
find_program(LETTERRUNS_OBJDUMP_X86 i686-w64-mingw32-objdump)
find_program(LETTERRUNS_OBJDUMP_X64 x86_64-w64-mingw32-objdump)
find_program(LETTERRUNS_WINE64 wine64 PATHS /usr/lib/wine)
find_program(LETTERRUNS_WINESERVER NAMES wineserver wineserver64 PATHS /usr/lib/wine)

set(missing "")
foreach(tool MINGW_X86 MINGW_X64 OBJDUMP_X86 OBJDUMP_X64 WINE64 WINESERVER)
  if(NOT LETTERRUNS_${tool})
    list(APPEND missing ${tool})
  endif()
endforeach()
if(missing)
  set(reason "Windows suites SKIPPED: not installed: ${missing} (Debian packages g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64)")
  message(STATUS "${reason}")
  add_test(NAME windows_suites COMMAND sh -c "echo '${reason}'; exit 77")
  set_tests_properties(windows_suites PROPERTIES SKIP_RETURN_CODE 77)
  return()
endif()

include(ExternalProject)
foreach(arch x86 x64)
  if(arch STREQUAL "x86")
    set(toolchain mingw-i686)
  else()
    set(toolchain mingw-x86_64)
  endif()
  ExternalProject_Add(
    windows_${arch}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${PROJECT_BINARY_DIR}/windows-${arch}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/${toolchain}.cmake
               -DCMAKE_BUILD_TYPE=Release -DLETTERRUNS_WERROR=${LETTERRUNS_WERROR}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
endforeach()

set(windows_x86_exe ${PROJECT_BINARY_DIR}/windows-x86/letterruns.exe)
set(windows_x64_exe ${PROJECT_BINARY_DIR}/windows-x64/letterruns.exe)
set(windows_x64_model ${PROJECT_BINARY_DIR}/windows-x64/tests/letterruns_model.exe)

add_test(NAME windows_x86_binary
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/windows_binary_check.sh ${LETTERRUNS_OBJDUMP_X86}
                 ${windows_x86_exe} pei-i386)
add_test(NAME windows_x64_binary
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/windows_binary_check.sh ${LETTERRUNS_OBJDUMP_X64}
                 ${windows_x64_exe} pei-x86-64)

# These machines run only 64-bit Windows programs under Wine: the suites run on the x64 build.
set(wine_environment WINEPREFIX=${PROJECT_BINARY_DIR}/wineprefix WINEDEBUG=-all)
add_test(NAME wine_session_start
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/wine_session.sh start ${LETTERRUNS_WINE64}
                 ${LETTERRUNS_WINESERVER})
add_test(NAME wine_session_stop
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/wine_session.sh stop ${LETTERRUNS_WINE64}
                 ${LETTERRUNS_WINESERVER})
add_test(NAME windows_x64_program_tests
         COMMAND program_tests --runner=${LETTERRUNS_WINE64} --program=${windows_x64_exe}
                 --model=${windows_x64_model} --text-mode-output)
set_tests_properties(wine_session_start PROPERTIES FIXTURES_SETUP wine ENVIRONMENT
                                                   "${wine_environment}" TIMEOUT 300)
set_tests_properties(wine_session_stop PROPERTIES FIXTURES_CLEANUP wine ENVIRONMENT
                                                  "${wine_environment}")
set_tests_properties(windows_x64_program_tests PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT
                                                          "${wine_environment}" TIMEOUT 1200)
