# The Windows build (CMakePresets.json: windows, cross-compiled with mingw-w64): the core
# library with the Windows adapters, velno-harness.exe and the unit tests that apply to
# Windows. There is no desktop application here: its window host (WebView2) can be neither
# compiled nor run on these machines. The compiled dependencies come from
# scripts/windows-deps (VELNO_WINDOWS_DEPS).
if(NOT VELNO_WINDOWS_DEPS OR NOT EXISTS "${VELNO_WINDOWS_DEPS}/include/curl/curl.h")
  message(FATAL_ERROR "VELNO_WINDOWS_DEPS '${VELNO_WINDOWS_DEPS}' holds no Windows build of the dependencies: "
                      "run scripts/windows-deps first")
endif()

set(velno_src ${PROJECT_SOURCE_DIR}/src)
file(GLOB_RECURSE velno_core_sources CONFIGURE_DEPENDS ${velno_src}/*.cpp)
# The Linux adapters, the Linux composition root and the POSIX/OpenSSL forms of the platform
# seams stay out; src/platform/windows has their Windows forms.
list(FILTER velno_core_sources EXCLUDE REGEX "/src/(main|run)\\.cpp$")
list(FILTER velno_core_sources EXCLUDE REGEX "/src/platform/linux/")
# The updater (libsodium) and its host commands serve the desktop application, which the
# Windows build does not have.
list(FILTER velno_core_sources EXCLUDE REGEX "/src/(updater/|host/update_process_commands\\.cpp$)")
list(FILTER velno_core_sources EXCLUDE REGEX "/src/common/(file_ops_posix|own_link_posix|random_openssl|regular_file_posix|sha256|system_posix)\\.cpp$")
list(FILTER velno_core_sources EXCLUDE REGEX "/src/api/tls_trust_openssl\\.cpp$")

# The header-only libraries of Debian (Asio, nlohmann-json, tl::expected) serve as they are,
# seen through a folder of their own: /usr/include itself must not precede mingw's headers.
set(velno_host_headers ${CMAKE_BINARY_DIR}/host-headers)
foreach(entry asio asio.hpp nlohmann tl)
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} is missing (libasio-dev, nlohmann-json3-dev, libexpected-dev)")
  endif()
  file(MAKE_DIRECTORY ${velno_host_headers})
  file(CREATE_LINK /usr/include/${entry} ${velno_host_headers}/${entry} SYMBOLIC)
endforeach()
set(ASIO_INCLUDE_DIR ${velno_host_headers})
add_library(velno_header_libraries INTERFACE)
target_include_directories(velno_header_libraries SYSTEM INTERFACE ${velno_host_headers})
add_library(tl::expected ALIAS velno_header_libraries)
add_library(nlohmann_json::nlohmann_json ALIAS velno_header_libraries)
find_package(Threads REQUIRED)
find_package(kissfft CONFIG REQUIRED COMPONENTS STATIC float)
find_library(VELNO_BROTLIDEC brotlidec-static REQUIRED)
find_library(VELNO_BROTLICOMMON brotlicommon-static REQUIRED)
find_package(CURL CONFIG REQUIRED)

add_library(velno_core STATIC ${velno_core_sources})
target_include_directories(velno_core PUBLIC ${velno_src})
target_include_directories(velno_core SYSTEM PUBLIC ${ASIO_INCLUDE_DIR})
target_compile_definitions(velno_core PUBLIC ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_SEPARATE_COMPILATION
  ASIO_DISABLE_STD_ALIGNED_ALLOC VELNO_VERSION="${PROJECT_VERSION}"
  # Windows 10 APIs; the wide-character forms of every Win32 call.
  _WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX CURL_STATICLIB)
set_source_files_properties(${velno_src}/runtime/asio_impl.cpp PROPERTIES COMPILE_OPTIONS -Wno-null-dereference)
target_link_libraries(velno_core
  PUBLIC tl::expected Threads::Threads
  PRIVATE nlohmann_json::nlohmann_json kissfft::kissfft ${VELNO_BROTLIDEC} ${VELNO_BROTLICOMMON} CURL::libcurl velno_warnings)
target_link_libraries(velno_core PUBLIC ws2_32 mswsock bcrypt crypt32 advapi32 shell32 ole32 user32 gdi32 shcore
  windowscodecs uuid secur32)
target_compile_options(velno_core PRIVATE -fopenmp-simd)
# mingw-w64's g++ 12 sees Asio's awaitable frames freed by their own operator delete as a
# mismatch (a false positive the Linux g++ does not report); the frames pair new and delete.
target_compile_options(velno_core PRIVATE -Wno-mismatched-new-delete)

set(velno_roots_cpp ${CMAKE_BINARY_DIR}/generated/public_web_roots.cpp)
add_custom_command(OUTPUT ${velno_roots_cpp}
  COMMAND ${CMAKE_COMMAND} "-DINPUTS=${velno_service_roots}" -DOUTPUT=${velno_roots_cpp} -DHEADER=api/client.hpp
          -DNAMESPACE=velno::api -DFUNCTION=public_web_roots -P ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake
  DEPENDS ${velno_service_roots} ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake
  VERBATIM)
target_sources(velno_core PRIVATE ${velno_roots_cpp})
set_property(SOURCE ${velno_src}/api/client.cpp ${velno_src}/app_context.cpp APPEND PROPERTY COMPILE_DEFINITIONS
             VELNO_API_BASE="${velno_service_base}")
set_property(SOURCE ${velno_src}/app_context.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "VELNO_UPDATE_ENDPOINT=\"${VELNO_UPDATE_ENDPOINT}\";VELNO_UPDATE_PUBKEY=\"${VELNO_UPDATE_PUBKEY}\";VELNO_RELEASE_PAGE=\"${VELNO_RELEASE_PAGE}\"")

if(VELNO_BUILD_TESTS)
  enable_testing()
  include(${PROJECT_SOURCE_DIR}/tests/windows.cmake)
endif()
