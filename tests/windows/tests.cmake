# Included from tests/CMakeLists.txt. Needs the mingw-w64 tools; without them the tests
# are not defined (install-deps.sh installs them).
find_program(PELVAR_WINDRES x86_64-w64-mingw32-windres)
find_program(PELVAR_MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(PELVAR_WINE wine)
find_program(PELVAR_XVFB_RUN xvfb-run)

# The resource script must compile: version block, icon group and manifest.
if(PELVAR_WINDRES)
  add_test(NAME windows.resources
    COMMAND ${PELVAR_WINDRES} --include-dir ${CMAKE_SOURCE_DIR}/assets/windows
            --input ${CMAKE_SOURCE_DIR}/assets/windows/pelvar.rc
            --output-format coff --output ${CMAKE_CURRENT_BINARY_DIR}/pelvar_resources.o)
  set_tests_properties(windows.resources PROPERTIES LABELS windows)
endif()

# The Windows platform layer: cross-built by its own CMake project, then run as real
# processes under Wine with a private prefix kept in the build tree.
if(PELVAR_WINDRES AND PELVAR_MINGW_CXX AND PELVAR_WINE AND PELVAR_XVFB_RUN
   AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/windows/run_under_wine.py)
  add_test(NAME windows.wine
    COMMAND ${PELVAR_XVFB_RUN} -a /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/windows/run_under_wine.py
            --source ${CMAKE_SOURCE_DIR} --build ${CMAKE_CURRENT_BINARY_DIR}/windows)
  set_tests_properties(windows.wine PROPERTIES LABELS windows TIMEOUT 600 RUN_SERIAL TRUE)
endif()

# The real pelvar.exe under Wine: the missing-runtime dialog with the real loader, and the
# window, menus, page channel and second launch with the engine stand-in. A screen larger
# than the window, so nothing limits its size.
if(PELVAR_MINGW_CXX AND PELVAR_WINE AND PELVAR_XVFB_RUN
   AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/windows/run_app_under_wine.py)
  add_test(NAME windows.app
    COMMAND ${PELVAR_XVFB_RUN} -a -s "-screen 0 1920x1200x24"
            /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/windows/run_app_under_wine.py
            --source ${CMAKE_SOURCE_DIR} --build ${CMAKE_CURRENT_BINARY_DIR}/windows)
  set_tests_properties(windows.app PROPERTIES LABELS windows TIMEOUT 1800 RUN_SERIAL TRUE)
endif()

# The shared page scenarios (tests/e2e/scenarios.py) against pelvar.exe under Wine, with its page
# in a real headless Chromium behind the engine stand-in: the Windows page scripts run in a real
# JavaScript engine and the program parses the messages they really send.
find_program(PELVAR_CHROMIUM chromium)
if(PELVAR_MINGW_CXX AND PELVAR_WINE AND PELVAR_XVFB_RUN AND PELVAR_CHROMIUM
   AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/windows/engine_under_wine.py)
  add_test(NAME windows.engine
    COMMAND ${PELVAR_XVFB_RUN} -a -s "-screen 0 1920x1200x24"
            /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/windows/engine_under_wine.py
            --source ${CMAKE_SOURCE_DIR} --build ${CMAKE_CURRENT_BINARY_DIR}/windows)
  set_tests_properties(windows.engine PROPERTIES LABELS windows TIMEOUT 2400 RUN_SERIAL TRUE
    ENVIRONMENT "DEVSERVER_BIN=$<TARGET_FILE:devserver>;PELVAR_BUILD_DIR=${CMAKE_BINARY_DIR}")
endif()

# The installer: built from packaging/windows with stand-ins for the program, signed with the
# end-to-end test key and a throwaway Authenticode certificate, read back with the program's
# own manifest and signature code and with osslsigncode, and run under Wine (install, update
# over a running program, uninstall) in its own prefix.
find_program(PELVAR_MAKENSIS makensis)
find_program(PELVAR_MINISIGN minisign)
find_program(PELVAR_WIXL wixl)
find_program(PELVAR_OSSLSIGNCODE osslsigncode)
find_program(PELVAR_OPENSSL openssl)
add_executable(release_check windows/release_check.cpp)
target_compile_options(release_check PRIVATE ${PELVAR_WARNINGS})
target_link_libraries(release_check PRIVATE pelvar_core)
add_executable(installer_command_line windows/installer_command_line.cpp)
target_compile_options(installer_command_line PRIVATE ${PELVAR_WARNINGS})
target_link_libraries(installer_command_line PRIVATE pelvar_core)
if(PELVAR_MINGW_CXX AND PELVAR_WINE AND PELVAR_XVFB_RUN AND PELVAR_MAKENSIS AND PELVAR_MINISIGN
   AND PELVAR_WIXL AND PELVAR_OSSLSIGNCODE AND PELVAR_OPENSSL)
  add_test(NAME windows.installer
    COMMAND ${PELVAR_XVFB_RUN} -a /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/windows/installer_under_wine.py
            --source ${CMAKE_SOURCE_DIR} --build ${CMAKE_CURRENT_BINARY_DIR}/windows-installer
            --release-check $<TARGET_FILE:release_check>
            --installer-command-line $<TARGET_FILE:installer_command_line>)
  set_tests_properties(windows.installer PROPERTIES LABELS windows TIMEOUT 600 RUN_SERIAL TRUE)
endif()

# The whole update under Wine: the installed 0.3.1 program (the end-to-end settings, another
# release port) finds, downloads, verifies and installs 0.3.2 from a loopback release server,
# from the page command and from the restart item; a tampered package is refused. Both
# releases are Authenticode-signed, as real ones are.
if(PELVAR_MINGW_CXX AND PELVAR_WINE AND PELVAR_XVFB_RUN AND PELVAR_MAKENSIS AND PELVAR_MINISIGN
   AND PELVAR_OSSLSIGNCODE AND PELVAR_OPENSSL AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/windows/update_under_wine.py)
  add_test(NAME windows.update
    COMMAND ${PELVAR_XVFB_RUN} -a -s "-screen 0 1920x1200x24"
            /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/windows/update_under_wine.py
            --source ${CMAKE_SOURCE_DIR} --build ${CMAKE_CURRENT_BINARY_DIR}/windows)
  set_tests_properties(windows.update PROPERTIES LABELS windows TIMEOUT 2400 RUN_SERIAL TRUE)
endif()
