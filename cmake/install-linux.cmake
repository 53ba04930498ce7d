# What `cmake --install` puts under the prefix on Linux: the program, its desktop entry, icons,
# AppStream metainfo and manual page. packaging/linux/build-deb.py stages a Debian package from
# exactly these rules, so anything installed here (a library the program loads, say) ships.
include(GNUInstallDirs)

file(READ "${PELVAR_SETTINGS_DIR}/app.json" pelvar_app_json)
string(JSON PELVAR_IDENTIFIER GET "${pelvar_app_json}" identifier)

set(pelvar_linux "${PROJECT_SOURCE_DIR}/packaging/linux")
install(FILES "${pelvar_linux}/${PELVAR_IDENTIFIER}.desktop"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${pelvar_linux}/${PELVAR_IDENTIFIER}.metainfo.xml"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${pelvar_linux}/pelvar.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

# Every size tools/render-icons.sh renders, named after the application identifier: the
# desktop entry, the window and the notifications all use that name.
set(pelvar_icons "${PROJECT_SOURCE_DIR}/assets/icons")
foreach(size 16 24 32 48 64 128 256)
  install(FILES "${pelvar_icons}/${size}x${size}.png"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps"
    RENAME "${PELVAR_IDENTIFIER}.png")
endforeach()
install(FILES "${pelvar_icons}/128x128@2x.png"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128@2/apps" RENAME "${PELVAR_IDENTIFIER}.png")
install(FILES "${pelvar_icons}/pelvar.svg"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps" RENAME "${PELVAR_IDENTIFIER}.svg")

# pelvar_install_program(target settings_dir): `target` installed as bin/pelvar. The product
# program belongs to every install; any other build of it (the end-to-end builds a test
# packages) only to an install of its own component, program-<target>, which the packaging
# script lays over the full install. A descriptor beside the build tells that script which
# component and which settings (version, identifier) make the package.
function(pelvar_install_program target settings_dir)
  if(target STREQUAL "pelvar")
    set(component program)
    set(exclude)
  else()
    set(component "program-${target}")
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  install(PROGRAMS "$<TARGET_FILE:${target}>" DESTINATION "${CMAKE_INSTALL_BINDIR}"
    RENAME pelvar COMPONENT "${component}" ${exclude})
  file(REAL_PATH "${settings_dir}" settings_dir)
  file(GENERATE OUTPUT "${PROJECT_BINARY_DIR}/packaging/${target}.json" CONTENT
"{\"component\": \"${component}\", \"program\": \"$<TARGET_FILE:${target}>\", \"settings\": \"${settings_dir}\"}
")
endfunction()
