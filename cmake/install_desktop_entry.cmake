# Runs at install time (cmake/packaging.cmake): installs the desktop entry with the installed
# executable's absolute path, which only the prefix chosen then (`cmake --install --prefix`,
# CPack) gives. In: velno_desktop_template, velno_desktop_staging, velno_bindir, velno_datadir.
foreach(name bindir datadir)
  if(IS_ABSOLUTE "${velno_${name}}")
    set(${name} "${velno_${name}}")
  else()
    set(${name} "${CMAKE_INSTALL_PREFIX}/${velno_${name}}")
  endif()
endforeach()
set(exec "${bindir}/velno")
# One Exec argument in the desktop-entry form: quoted when it holds a reserved character, with
# " ` $ \ escaped inside the quotes; then each backslash doubled (the string escape of the
# value) and each % doubled (so it is no field code).
if(exec MATCHES "[^-A-Za-z0-9/._+,:@=]")
  string(REGEX REPLACE "([\"`$\\])" "\\\\\\1" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "%" "%%" exec "${exec}")
set(VELNO_DESKTOP_EXEC "${exec}")
# Written under a name of this destination's own, so that two installs never share the file.
string(MD5 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(staged "${velno_desktop_staging}/${destination}/com.velno.app.desktop")
configure_file("${velno_desktop_template}" "${staged}" @ONLY)
file(INSTALL "${staged}" DESTINATION "${datadir}/applications")
