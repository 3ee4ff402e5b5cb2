# The Linux form of the application's bundle: `cmake --install` puts the executable, its web
# process extension, its desktop entry, the icons (hicolor theme), the manual page and the
# copyright file and changelog under the prefix, and CPack builds a Debian package from
# the same rules (`cpack -G DEB` in the build folder). README: "Installing Velno".
include(GNUInstallDirs)

install(TARGETS velno RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The executable finds its web process extension at ../LIBDIR/velno/web-extensions.
if(NOT CMAKE_INSTALL_BINDIR STREQUAL "bin")
  message(FATAL_ERROR "CMAKE_INSTALL_BINDIR must be bin: the executable finds its web extension relative to it")
endif()
install(TARGETS velno-web-texts LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/velno/web-extensions)

# The entry's Exec is the installed executable's absolute path, known only at install time
# (`cmake --install --prefix` and CPack choose the prefix then).
install(CODE "set(velno_desktop_template \"${PROJECT_SOURCE_DIR}/packaging/linux/com.velno.app.desktop.in\")
set(velno_desktop_staging \"${CMAKE_BINARY_DIR}/packaging\")
set(velno_bindir \"${CMAKE_INSTALL_BINDIR}\")
set(velno_datadir \"${CMAKE_INSTALL_DATADIR}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/install_desktop_entry.cmake\")")

# The brand mark in every size the hicolor theme has folders for, under the application's id
# (the small ones hand-tuned; icons/make-icons.sh draws them all).
foreach(size IN ITEMS 16 22 24 32 48 64 128 256 512)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/hicolor/${size}x${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME com.velno.app.png)
endforeach()

# The Debian package. Its dependencies: the shared libraries' packages (dpkg-shlibdeps), a
# Secret Service for the refresh token, and the colour emoji font the pages draw with.
set(VELNO_PACKAGE_MAINTAINER "Velno <soporte@velno.app>" CACHE STRING "Maintainer field of the Debian package")

# Its documentation: the machine-readable copyright file (what the executable holds and under
# which terms), the changelog and the manual page, the last two compressed as Debian wants them
# (gzip -9n: best compression, no name or time stamp, so the same sources give the same bytes).
set(velno_doc_staging ${CMAKE_BINARY_DIR}/packaging)
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/changelog.in ${velno_doc_staging}/changelog @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/velno.1.in ${velno_doc_staging}/velno.1 @ONLY)
foreach(pair IN ITEMS "changelog:changelog.gz" "velno.1:velno.1.gz")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 plain)
  list(GET pair 1 packed)
  execute_process(COMMAND gzip -9nc INPUT_FILE ${velno_doc_staging}/${plain} OUTPUT_FILE ${velno_doc_staging}/${packed}
                  RESULT_VARIABLE gzipped)
  if(NOT gzipped EQUAL 0)
    message(FATAL_ERROR "gzip of ${plain} failed: ${gzipped}")
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/copyright ${velno_doc_staging}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${velno_doc_staging}/velno.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velno)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Velno)
set(CPACK_PACKAGE_CONTACT "${VELNO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "voice dictation into any application of an X11 desktop")
# One line each, as a Debian description's lines must be short (CPack indents them).
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "Velno turns speech into text for Spanish-speaking professionals. Press a"
       "global shortcut anywhere, speak, press it again: the recording is"
       "transcribed by Velno's service and the text is pasted into the"
       "application that has the focus."
       ""
       "It keeps a history of the dictations, a dictionary and notes, and lives in"
       "the tray. It needs an X11 session, a PulseAudio or PipeWire sound server"
       "and a Secret Service (GNOME Keyring or KeePassXC) for the account.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gnome-keyring | keepassxc, fonts-noto-color-emoji")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pipewire-pulse | pulseaudio")
# A test or development build (test hooks, the test authority, the local stand-in's authority,
# pages from the development server) must not become a package by mistake: cpack refuses it
# unless VELNO_PACKAGE_ANY_BUILD=1 is set (the package test does).
set(velno_package_refusal "")
if(VELNO_BUILD_TESTS OR VELNO_TEST_HOOKS OR VELNO_DEV_SERVICE OR VELNO_DEV_PAGES)
  set(velno_package_refusal "this build has test hooks, a test or development authority or development pages; package a build configured with -DVELNO_BUILD_TESTS=OFF -DVELNO_DEV_SERVICE=OFF -DVELNO_DEV_PAGES=OFF")
endif()
set(velno_package_guard ${CMAKE_BINARY_DIR}/packaging/cpack-guard.cmake)
file(WRITE ${velno_package_guard}
  "if(NOT \"${velno_package_refusal}\" STREQUAL \"\" AND NOT \"\$ENV{VELNO_PACKAGE_ANY_BUILD}\" STREQUAL \"1\")\n"
  "  message(FATAL_ERROR \"cpack: ${velno_package_refusal}\")\n"
  "endif()\n")
set(CPACK_PROJECT_CONFIG_FILE ${velno_package_guard})
include(CPack)
