# Two builds of one commit give the same bytes wherever they are made, so anyone can check a
# release against its sources: no folder of the building machine goes into the objects (file
# names in messages and debug information are written relative to the tree). The build
# folder is named after the source folder, as it often lies inside it and its map must win.
function(pelvar_map_folder folder name)
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${folder}=${name}>")
endfunction()
pelvar_map_folder("${PROJECT_SOURCE_DIR}" ".")
pelvar_map_folder("${PROJECT_BINARY_DIR}" "build")
