# The button-prompt icons, drawn by tools/prompt_icons/draw-icons, become part of the program at build
# time: `out` names the generated source in the calling folder's build tree.
function(lumo_prompt_icons_source out)
  set(icons ${CMAKE_SOURCE_DIR}/launch/prompt_icons)
  file(GLOB prompt_icon_files CONFIGURE_DEPENDS ${icons}/*/*.png)
  add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/prompt_icons.cpp
    COMMAND ${CMAKE_COMMAND} -DSRC=${icons} -DOUT=${CMAKE_CURRENT_BINARY_DIR}/prompt_icons.cpp
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_prompt_icons.cmake
    DEPENDS ${prompt_icon_files} ${CMAKE_SOURCE_DIR}/cmake/embed_prompt_icons.cmake
    VERBATIM)
  set(${out} ${CMAKE_CURRENT_BINARY_DIR}/prompt_icons.cpp PARENT_SCOPE)
endfunction()
