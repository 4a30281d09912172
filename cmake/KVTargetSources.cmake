# kv_target_sources(<sources-variable> <includes-variable> <target>...)
#
# Every source of the targets, with its full path, and the include folders
# the targets set themselves (not those of the libraries they link). For a
# binary that compiles other targets' code itself because it needs a build of
# that code the targets cannot give it: the LV2 bundle without sanitizers in
# a sanitizer build, a fuzz target with the fuzzer's coverage instrumentation.
# Taken from the targets, so that it follows their files wherever they move.
function(kv_target_sources sources_variable includes_variable)
  set(all_sources "")
  set(all_includes "")
  foreach(target ${ARGN})
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    list(TRANSFORM sources PREPEND ${dir}/ REGEX "^[^/]")
    list(APPEND all_sources ${sources})
    get_target_property(includes ${target} INCLUDE_DIRECTORIES)
    if(includes)
      list(APPEND all_includes ${includes})
    endif()
  endforeach()
  set(${sources_variable} ${all_sources} PARENT_SCOPE)
  set(${includes_variable} ${all_includes} PARENT_SCOPE)
endfunction()
