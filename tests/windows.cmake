# Tests of the Windows build: the unit tests that apply to Windows (the same sources as on
# Linux), the Windows adapters' own tests and velno-harness.exe, run under wine through the
# toolchain's emulator line (scripts/test prepares the wine prefix and its server).
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

set(velno_tests ${PROJECT_SOURCE_DIR}/tests)
file(GLOB velno_unit_test_sources CONFIGURE_DEPENDS ${velno_tests}/unit/*_test.cpp)
# Tests of Linux adapters and of POSIX file modes, and the embedded pages (built by the Linux
# build alone), do not apply here.
list(FILTER velno_unit_test_sources EXCLUDE REGEX
  "/(assets|platform_bmp_v5|platform_gio_opener|platform_loop_call|platform_unix_single_instance|platform_xdg_autostart)_test\\.cpp$")
file(GLOB velno_fake_sources CONFIGURE_DEPENDS ${velno_tests}/fakes/*.cpp)

add_executable(velno_unit_tests ${velno_unit_test_sources} ${velno_fake_sources})
target_include_directories(velno_unit_tests PRIVATE ${velno_tests})
target_link_libraries(velno_unit_tests PRIVATE velno_core velno_warnings gtest gmock gtest_main)
target_compile_definitions(velno_unit_tests PRIVATE VELNO_API_BASE="${VELNO_API_BASE}")
gtest_discover_tests(velno_unit_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES LABELS "windows;unit")

# The Windows adapters against the real services of the wine prefix.
file(GLOB velno_windows_test_sources CONFIGURE_DEPENDS ${velno_tests}/windows/*_test.cpp)
list(FILTER velno_windows_test_sources EXCLUDE REGEX "/win_[a-z_]+_test\\.cpp$")
add_executable(velno_windows_tests ${velno_windows_test_sources} ${velno_tests}/fakes/fake_main_loop.cpp)
target_include_directories(velno_windows_tests PRIVATE ${velno_tests})
target_link_libraries(velno_windows_tests PRIVATE velno_core velno_warnings gtest gmock gtest_main)
gtest_discover_tests(velno_windows_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES LABELS "windows;adapters")

# The desktop services (clipboard, keyboard, hot keys, popup window, tray) against the wine
# desktop, with a second process (peer_process.cpp: an edit control to paste into, a key sender,
# a hot key holder) built beside them. They share the one clipboard, keyboard and screen, so
# they run one at a time; those that need windows skip without a display (scripts/windows-test
# gives them a private X server).
file(GLOB velno_windows_desktop_test_sources CONFIGURE_DEPENDS ${velno_tests}/windows/win_*_test.cpp)
add_executable(velno_windows_desktop_tests ${velno_windows_desktop_test_sources})
target_include_directories(velno_windows_desktop_tests PRIVATE ${velno_tests})
target_link_libraries(velno_windows_desktop_tests PRIVATE velno_core velno_warnings gtest gmock gtest_main)
# One label only: this CMake writes discovered properties unquoted, so a list of labels
# would spill into the next property. The prefix selects them: ctest -R '^desktop\.'.
gtest_discover_tests(velno_windows_desktop_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 TEST_PREFIX "desktop."
  PROPERTIES LABELS windows RUN_SERIAL TRUE)

add_executable(velno_win_peer ${velno_tests}/windows/peer_process.cpp)
target_link_options(velno_win_peer PRIVATE -municode)
target_link_libraries(velno_win_peer PRIVATE user32 velno_warnings)
add_dependencies(velno_windows_desktop_tests velno_win_peer)
