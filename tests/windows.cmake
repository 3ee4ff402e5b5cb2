# Tests of the Windows build: the unit tests that apply to Windows (the same sources as on
# Linux), the Windows adapters' own tests and velno-harness.exe, run under wine through the
# toolchain's emulator line (scripts/test prepares the wine prefix and its server).
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(velno_tests ${PROJECT_SOURCE_DIR}/tests)
file(GLOB velno_unit_test_sources CONFIGURE_DEPENDS ${velno_tests}/unit/*_test.cpp)
# Tests of Linux adapters and of POSIX file modes, and the embedded pages (built by the Linux
# build alone), do not apply here.
# The updater and its host commands are not part of the Windows build.
list(FILTER velno_unit_test_sources EXCLUDE REGEX
  "/(assets|platform_bmp_v5|platform_exec_relauncher|platform_gio_opener|platform_launch_environment|platform_loop_call|platform_unix_single_instance|platform_web_painting|platform_xdg_autostart|updater_[a-z_]+|host_update_process_commands)_test\.cpp$")
file(GLOB velno_fake_sources CONFIGURE_DEPENDS ${velno_tests}/fakes/*.cpp)

# The tests place their folders through the XDG rules (environment only, no Linux service).
add_executable(velno_unit_tests ${velno_unit_test_sources} ${velno_fake_sources}
  ${PROJECT_SOURCE_DIR}/src/platform/linux/xdg_known_folders.cpp)
target_include_directories(velno_unit_tests PRIVATE ${velno_tests})
target_link_libraries(velno_unit_tests PRIVATE velno_core velno_warnings gtest gmock gtest_main)
target_compile_definitions(velno_unit_tests PRIVATE VELNO_API_BASE="${VELNO_API_BASE}")
# The POSIX spellings come first in every file, ahead of the precompiled headers.
include(${velno_tests}/cmake/test_headers.cmake)
target_precompile_headers(velno_unit_tests PRIVATE ${velno_tests}/windows/posix_test_compat.hpp
  ${velno_test_precompiled_headers})
# The suites in a few shards, each one process (one wine start instead of one per test) that
# can be re-run and timed alone: `ctest -R windows_unit_tests_2`. A case that cannot apply to
# Windows (POSIX modes, FIFOs, symbolic links, POSIX TZ rules, XDG folders) skips there with
# its reason.
set(velno_windows_unit_shards 4)
math(EXPR velno_last_shard "${velno_windows_unit_shards} - 1")
foreach(shard RANGE ${velno_last_shard})
  add_test(NAME windows_unit_tests_${shard} COMMAND velno_unit_tests)
  set_tests_properties(windows_unit_tests_${shard} PROPERTIES LABELS "windows;unit" TIMEOUT 300
    ENVIRONMENT "GTEST_TOTAL_SHARDS=${velno_windows_unit_shards};GTEST_SHARD_INDEX=${shard}")
endforeach()

# The Windows adapters against the real services of the wine prefix.
file(GLOB velno_windows_test_sources CONFIGURE_DEPENDS ${velno_tests}/windows/*_test.cpp)
list(FILTER velno_windows_test_sources EXCLUDE REGEX "/win_[a-z_]+_test\\.cpp$")
add_executable(velno_windows_tests ${velno_windows_test_sources} ${velno_tests}/fakes/fake_main_loop.cpp)
target_include_directories(velno_windows_tests PRIVATE ${velno_tests})
target_link_libraries(velno_windows_tests PRIVATE velno_core velno_warnings gtest gmock gtest_main)
add_test(NAME windows_adapter_tests COMMAND velno_windows_tests)
set_tests_properties(windows_adapter_tests PROPERTIES LABELS "windows;adapters" TIMEOUT 120)

# The test certificate authority, made on the build machine as in the Linux build (the harness
# may reach a local stand-in of the service through it).
set(velno_test_ca_dir ${CMAKE_BINARY_DIR}/test-ca)
set(velno_make_certs ${PROJECT_SOURCE_DIR}/tools/fake-service/make-certs.sh)
add_custom_command(OUTPUT ${velno_test_ca_dir}/ca.pem ${velno_test_ca_dir}/ca.key
  COMMAND bash ${velno_make_certs} ca ${velno_test_ca_dir}
  DEPENDS ${velno_make_certs})
set(velno_test_ca_cpp ${CMAKE_BINARY_DIR}/generated/test_ca.cpp)
add_custom_command(OUTPUT ${velno_test_ca_cpp}
  COMMAND ${CMAKE_COMMAND} -DINPUTS=${velno_test_ca_dir}/ca.pem -DOUTPUT=${velno_test_ca_cpp}
          -DNAMESPACE=velno::testing -DFUNCTION=test_ca_pem -P ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake
  DEPENDS ${velno_test_ca_dir}/ca.pem ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake)
add_library(velno_test_ca STATIC ${velno_test_ca_cpp})
target_compile_definitions(velno_test_ca PUBLIC
  VELNO_TEST_CA_DIR="${velno_test_ca_dir}" VELNO_MAKE_CERTS="${velno_make_certs}")

# velno-harness.exe: the same harness with the Windows adapters, driven under wine.
add_executable(velno-harness ${velno_tests}/harness/velno_harness.cpp ${velno_tests}/harness/harness_platform_windows.cpp
  ${velno_tests}/fakes/fake_main_loop.cpp)
target_include_directories(velno-harness PRIVATE ${velno_tests})
target_link_libraries(velno-harness PRIVATE velno_core velno_test_ca velno_warnings)
find_program(VELNO_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
add_test(NAME windows_harness_e2e
  COMMAND ${VELNO_SYSTEM_PYTHON} ${velno_tests}/windows/test_harness_wine.py $<TARGET_FILE:velno-harness>)
# One at a time: the tests share the prefix's roaming folder and Run key.
set_tests_properties(windows_harness_e2e PROPERTIES LABELS "windows;e2e" TIMEOUT 240 SKIP_RETURN_CODE 77
  RESOURCE_LOCK wine_prefix_user)

add_executable(velno-single-instance-probe ${velno_tests}/windows/single_instance_probe.cpp)
target_link_libraries(velno-single-instance-probe PRIVATE velno_core velno_warnings)
add_test(NAME windows_single_instance_e2e
  COMMAND ${VELNO_SYSTEM_PYTHON} ${velno_tests}/windows/test_single_instance_wine.py
          $<TARGET_FILE:velno-single-instance-probe>)
set_tests_properties(windows_single_instance_e2e PROPERTIES LABELS "windows;e2e" TIMEOUT 180 SKIP_RETURN_CODE 77)

add_executable(velno-credential-probe ${velno_tests}/windows/credential_probe.cpp)
target_link_libraries(velno-credential-probe PRIVATE velno_core velno_warnings)
add_test(NAME windows_credentials_e2e
  COMMAND ${VELNO_SYSTEM_PYTHON} ${velno_tests}/windows/test_credentials_wine.py $<TARGET_FILE:velno-credential-probe>)
# The real entry name: one at a time with the harness, which may touch it too.
set_tests_properties(windows_credentials_e2e PROPERTIES LABELS "windows;e2e" TIMEOUT 180 SKIP_RETURN_CODE 77
  RESOURCE_LOCK wine_prefix_user)

add_executable(velno-durable-write-probe ${velno_tests}/windows/durable_write_probe.cpp)
target_link_libraries(velno-durable-write-probe PRIVATE velno_core velno_warnings)
add_test(NAME windows_durable_writes_e2e
  COMMAND ${VELNO_SYSTEM_PYTHON} ${velno_tests}/windows/test_durable_writes_wine.py
          $<TARGET_FILE:velno-durable-write-probe>)
# The account's folder in the prefix's roaming folder, which the harness's tests clear.
set_tests_properties(windows_durable_writes_e2e PROPERTIES LABELS "windows;e2e" TIMEOUT 180 SKIP_RETURN_CODE 77
  RESOURCE_LOCK wine_prefix_user)

# The desktop services (clipboard, keyboard, hot keys, popup window, tray) against the wine
# desktop, with a second process (peer_process.cpp: an edit control to paste into, a key sender,
# a hot key holder) built beside them. They share the one clipboard, keyboard and screen, so
# they run alone; those that need windows skip without a display (scripts/windows-test gives
# them a private X server).
file(GLOB velno_windows_desktop_test_sources CONFIGURE_DEPENDS ${velno_tests}/windows/win_*_test.cpp)
add_executable(velno_windows_desktop_tests ${velno_windows_desktop_test_sources})
target_include_directories(velno_windows_desktop_tests PRIVATE ${velno_tests})
target_link_libraries(velno_windows_desktop_tests PRIVATE velno_core velno_warnings gtest gmock gtest_main)
add_test(NAME windows_desktop_tests COMMAND velno_windows_desktop_tests)
set_tests_properties(windows_desktop_tests PROPERTIES LABELS "windows;desktop" TIMEOUT 180 RUN_SERIAL TRUE)

add_executable(velno_win_peer ${velno_tests}/windows/peer_process.cpp)
target_link_options(velno_win_peer PRIVATE -municode)
target_link_libraries(velno_win_peer PRIVATE user32 velno_warnings)
add_dependencies(velno_windows_desktop_tests velno_win_peer)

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

# The road of one dictation under wine: velno-harness.exe signed in against the Linux build's
# stand-in service on https://localhost, capturing Spanish speech from the private PulseAudio
# through WASAPI and pasting into the peer's edit control (clipboard, keyboard, focus: alone).
# scripts/windows-test passes the stand-in's path; without a Linux build there is none.
set(VELNO_FAKE_SERVICE "" CACHE FILEPATH "velno-fake-service of a Linux build, for the dictation road under wine")
if(VELNO_FAKE_SERVICE)
  add_test(NAME windows_dictation_road_e2e
    COMMAND ${velno_tests}/e2e/pulse-env.sh run ${VELNO_SYSTEM_PYTHON} ${velno_tests}/windows/test_dictation_road_wine.py
            --harness $<TARGET_FILE:velno-harness> --peer $<TARGET_FILE:velno_win_peer>
            --credential-probe $<TARGET_FILE:velno-credential-probe> --fake-service ${VELNO_FAKE_SERVICE}
            --make-certs ${velno_make_certs} --test-ca-dir ${velno_test_ca_dir})
  set_tests_properties(windows_dictation_road_e2e PROPERTIES LABELS "windows;e2e" TIMEOUT 180 SKIP_RETURN_CODE 77
                       RUN_SERIAL TRUE)
endif()
