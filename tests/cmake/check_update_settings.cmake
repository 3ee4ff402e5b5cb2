# Runs the build's update-setting checks alone:
#   cmake [-DVELNO_UPDATE_ENDPOINT=..] [-DVELNO_UPDATE_PUBKEY=..] [-DVELNO_RELEASE_PAGE=..] -DWORK_DIR=.. -P this
# Unset settings take the build's defaults. Prints "update settings accepted" when they pass.
if(NOT DEFINED VELNO_UPDATE_ENDPOINT)
  set(VELNO_UPDATE_ENDPOINT "https://releases.velno.app/latest.json")
endif()
if(NOT DEFINED VELNO_RELEASE_PAGE)
  set(VELNO_RELEASE_PAGE "https://releases.velno.app/latest")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/update_settings.cmake)
file(MAKE_DIRECTORY ${WORK_DIR})
velno_check_update_settings(${WORK_DIR})
message(STATUS "update settings accepted")
