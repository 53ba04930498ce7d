# Included from tests/CMakeLists.txt: the release files themselves.

# Two builds of the released files in two fresh folders, compared (packaging/compare_release.py).
# The slowest test of the suite: it builds the Linux and the Windows program twice.
find_program(PELVAR_MAKENSIS makensis)
find_program(PELVAR_WIXL wixl)
find_program(PELVAR_MINGW_CXX x86_64-w64-mingw32-g++-posix)
if(PELVAR_MAKENSIS AND PELVAR_WIXL AND PELVAR_MINGW_CXX)
  add_test(NAME release.reproducible
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/release/reproducible.py
            --source ${CMAKE_SOURCE_DIR} --work ${CMAKE_CURRENT_BINARY_DIR}/release-reproducible)
  set_tests_properties(release.reproducible PROPERTIES LABELS release TIMEOUT 3600 RUN_SERIAL TRUE)
endif()
