# Golden test of a generated page module (ui/src/bindings.ts, or ui/src/ipcCommands.gen.ts with
# -DGENERATOR_ARGS=--ipc-commands): runs the generator into the build folder and compares its
# output byte for byte with the committed file.
# cmake -DGENERATOR=... [-DGENERATOR_ARGS=...] -DGENERATED=... -DCOMMITTED=... -DBUILD_DIR=... -P check_bindings.cmake
foreach(var GENERATOR GENERATED COMMITTED BUILD_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_bindings.cmake: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND "${GENERATOR}" ${GENERATOR_ARGS} "${GENERATED}" RESULT_VARIABLE generated_rc)
if(NOT generated_rc EQUAL 0)
  message(FATAL_ERROR "velno-gen-bindings failed (${generated_rc})")
endif()

set(regenerate "cmake --build ${BUILD_DIR} --target regenerate-bindings")
if(NOT EXISTS "${COMMITTED}")
  message(NOTICE "${COMMITTED} is missing: run `${regenerate}` to regenerate it")
  message(FATAL_ERROR "bindings missing")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${GENERATED}" "${COMMITTED}"
                RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  # Show what changed when diff is at hand; the verdict does not depend on it.
  find_program(DIFF diff)
  if(DIFF)
    execute_process(COMMAND "${DIFF}" -u "${COMMITTED}" "${GENERATED}")
  endif()
  # NOTICE keeps the line whole (FATAL_ERROR would wrap it), so the command can be copied.
  message(NOTICE "${COMMITTED} differs from what the command table generates (${GENERATED}): "
                 "run `${regenerate}` to regenerate it")
  message(FATAL_ERROR "bindings out of date")
endif()
