# The files every executable embeds (cmake/embed.cmake turns them into byte arrays). One
# list for the main build and the fuzz tree, so both link the same embedded data.
# Each executable embeds one settings folder: the product its own, the end-to-end build a
# folder that points the release server at loopback.
function(pelvar_embed_settings target settings_dir)
  get_filename_component(root "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/.." ABSOLUTE)
  # A folder without its own access table uses the product's.
  set(access "${settings_dir}/access.json")
  if(NOT EXISTS "${access}")
    set(access "${root}/settings/access.json")
  endif()
  set(items
    "settings_app_json=${settings_dir}/app.json"
    "settings_access_json=${access}"
    "bridge_script=${root}/assets/bridge.js"
    "page_shims_script=${root}/assets/page_shims.js"
    "offline_page=${root}/assets/offline.html"
    "default_icon_rgba=${root}/assets/icons/32x32.rgba")
  # Every rendered size, for window icons sharp on any scale.
  foreach(size 16 24 32 48 64 128 256)
    list(APPEND items "icon_${size}_png=${root}/assets/icons/${size}x${size}.png")
  endforeach()
  set(depends)
  foreach(item IN LISTS items)
    string(REGEX REPLACE "^[^=]*=" "" path "${item}")
    list(APPEND depends "${path}")
  endforeach()
  list(JOIN items "|" items_arg)
  set(out "${PROJECT_BINARY_DIR}/generated/${target}_embedded_data.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${PROJECT_BINARY_DIR}/generated"
    COMMAND ${CMAKE_COMMAND} "-DOUT=${out}" "-DEMBED=${items_arg}"
            -P "${root}/cmake/embed.cmake"
    DEPENDS ${depends} "${root}/cmake/embed.cmake"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")

  # The executable's version block (assets/windows/pelvar.rc) carries the version of the
  # settings it embeds: a release's program must report the release's version.
  file(READ "${settings_dir}/app.json" app_json)
  string(JSON version GET "${app_json}" version)
  if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)([-+][0-9A-Za-z.+-]*)?$")
    message(FATAL_ERROR "${settings_dir}/app.json: version '${version}' is not a semantic version")
  endif()
  target_compile_definitions(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:RC>:PELVAR_VERSION_MAJOR=${CMAKE_MATCH_1}>
    $<$<COMPILE_LANGUAGE:RC>:PELVAR_VERSION_MINOR=${CMAKE_MATCH_2}>
    $<$<COMPILE_LANGUAGE:RC>:PELVAR_VERSION_PATCH=${CMAKE_MATCH_3}>
    $<$<COMPILE_LANGUAGE:RC>:PELVAR_VERSION_TEXT=${version}>)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${settings_dir}/app.json")
endfunction()
