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
add_executable(velno_windows_tests ${velno_windows_test_sources} ${velno_tests}/fakes/fake_main_loop.cpp)
target_include_directories(velno_windows_tests PRIVATE ${velno_tests})
target_link_libraries(velno_windows_tests PRIVATE velno_core velno_warnings gtest gmock gtest_main)
gtest_discover_tests(velno_windows_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES LABELS "windows;adapters")

# The WASAPI adapter under wine: against a private PulseAudio, and with no audio server at all.
add_executable(velno_wasapi_tests ${velno_tests}/windows/audio/wasapi_audio_input_test.cpp)
target_include_directories(velno_wasapi_tests PRIVATE ${velno_tests})
target_link_libraries(velno_wasapi_tests PRIVATE velno_core velno_warnings gtest gtest_main ws2_32)
add_test(NAME wasapi_audio_input_wine
         COMMAND ${velno_tests}/windows/wine-pulse-env.sh $<TARGET_FILE:velno_wasapi_tests>
                 --gtest_filter=WasapiAudioInput.*:WasapiCapture.*)
add_test(NAME wasapi_no_device_wine
         COMMAND ${velno_tests}/windows/wine-pulse-env.sh --no-audio $<TARGET_FILE:velno_wasapi_tests>
                 --gtest_filter=WasapiWithoutDevices.*)
set_tests_properties(wasapi_audio_input_wine wasapi_no_device_wine PROPERTIES
                     LABELS "windows;adapters" TIMEOUT 180 SKIP_RETURN_CODE 77 RESOURCE_LOCK wine_audio)

# The service client's HTTPS (libcurl on Schannel) under wine: only the roots it is given count.
add_executable(velno_https_tests ${velno_tests}/windows/https/schannel_https_test.cpp)
target_include_directories(velno_https_tests PRIVATE ${velno_tests})
target_link_libraries(velno_https_tests PRIVATE velno_core velno_warnings gtest gtest_main crypt32)
add_test(NAME schannel_https_wine
         COMMAND ${velno_tests}/windows/wine-https-env.sh $<TARGET_FILE:velno_https_tests>)
set_tests_properties(schannel_https_wine PROPERTIES LABELS "windows;adapters" TIMEOUT 180 SKIP_RETURN_CODE 77)

# bench/capture-wine.sh: a capture's CPU and stop time on the WASAPI adapter under wine.
add_executable(velno_wasapi_capture_bench ${PROJECT_SOURCE_DIR}/bench/windows/wasapi_capture_bench.cpp)
target_link_libraries(velno_wasapi_capture_bench PRIVATE velno_core velno_warnings)
