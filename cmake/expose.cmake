# Each library offers its own folder's headers (included as "folder/x.hpp") to itself and to what
# links it, and nothing else of the source tree: an include of a layer a library does not link fails
# to compile. The folder is reached through a link in the build tree, so the source root itself is
# never on a library's include path.
function(lumo_expose target folder)
  if(NOT TARGET ${target})
    return()
  endif()
  set(scope PUBLIC)
  if(ARGN)
    set(scope ${ARGN})
  endif()
  set(root ${CMAKE_BINARY_DIR}/include/${folder})
  if(NOT EXISTS ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "MODULE_LIBRARY")
    set(scope PRIVATE)
  endif()
  target_include_directories(${target} ${scope} ${root})
endfunction()

function(lumo_expose_libraries)
  foreach(pair platform:lumo_platform platform:lumo_https platform:lumo_shell platform:lumo-window
               controls:lumo_controls core:lumo_core formats:lumo_formats disc:lumo_disc game:lumo_game
               builder:lumo_builder launch:lumo_launch gamepad:lumo_gamepad content:lumo_content
               content:lumo_sound_files ui:lumo_ui app:lumo_app testkit:lumo_testkit)
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 folder)
    list(GET pair 1 target)
    lumo_expose(${target} ${folder})
  endforeach()
  # The fuzz build has no game library; the save states read only the game folder's names from it.
  if(NOT TARGET lumo_game)
    lumo_expose(lumo_content game)
  endif()
endfunction()
