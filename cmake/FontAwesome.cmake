# Generates the icon-font table class from the Font Awesome npm package's icon list.
set(KV_FA_VARIABLES "${KV_FONTAWESOME_DIR}/scss/_variables.scss")
if(NOT EXISTS "${KV_FA_VARIABLES}")
  message(FATAL_ERROR "Font Awesome package not found in ${KV_FONTAWESOME_DIR}: run ./test.sh or ./run.sh, which install it")
endif()

# The header is made in the calling folder; a custom target of that folder orders it before
# the given target, which may have been created in another folder.
function(kv_fontawesome_generate target)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/generated/fontawesome.h")
  set(table "${CMAKE_CURRENT_BINARY_DIR}/generated/fontawesome_icons.inc")
  add_custom_command(
    OUTPUT "${out}" "${table}"
    COMMAND ${CMAKE_COMMAND} -DIN=${KV_FA_VARIABLES} -DTEMPLATE=${CMAKE_SOURCE_DIR}/workdb/fontawesome.h.in
            -DOUT=${out} -DTABLE=${table} -P ${CMAKE_SOURCE_DIR}/cmake/GenFontAwesome.cmake
    DEPENDS "${KV_FA_VARIABLES}" ${CMAKE_SOURCE_DIR}/workdb/fontawesome.h.in ${CMAKE_SOURCE_DIR}/cmake/GenFontAwesome.cmake
    COMMENT "Generating the Font Awesome icon table")
  add_custom_target(${target}_fontawesome DEPENDS "${out}" "${table}")
  add_dependencies(${target} ${target}_fontawesome)
  target_sources(${target} PRIVATE "${out}")  # for moc
  target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_BINARY_DIR}/generated")
endfunction()
