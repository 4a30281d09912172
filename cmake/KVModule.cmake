# kv_add_module(<name> SOURCES <files>... [DESCRIPTION <one line>] [OUTPUT_DIR <dir>])
#
# Builds a module library from its sources and the framework: rv_Name.so on
# Linux and rv_Name.kvm on Windows, with no "lib" prefix, collected in
# <build>/modules. Only getModuleProperties and makeModule are exported. On
# Windows the library carries a version resource with DESCRIPTION.
#
# A module built into <build>/modules (no OUTPUT_DIR) is shipped: it joins
# the global property KV_SHIPPED_MODULES, in the order modules are added, and
# keeps its description in its target property KV_DESCRIPTION. Libraries
# built for tests or benchmarks name an OUTPUT_DIR of their own.
#
# The web build links every module into one binary of its own and builds no
# module library: there a module is a library never built, which only names
# the module and keeps its description.
# Release module libraries are linked with link-time optimisation where the
# compiler supports it: the host-call path crosses from the module's source
# into the framework's on every message, and inlining it there is most of
# the difference to a hand-written module.
include(CheckIPOSupported)
check_ipo_supported(RESULT KV_IPO_SUPPORTED OUTPUT kv_ipo_output LANGUAGES CXX)

function(kv_enable_ipo target)
  if(KV_IPO_SUPPORTED)
    set_target_properties(${target} PROPERTIES INTERPROCEDURAL_OPTIMIZATION_RELEASE ON)
  endif()
endfunction()

function(kv_add_module name)
  cmake_parse_arguments(ARG "" "OUTPUT_DIR;DESCRIPTION" "SOURCES" ${ARGN})
  if(NOT ARG_DESCRIPTION)
    set(ARG_DESCRIPTION "${name} module")
  endif()
  if(EMSCRIPTEN)
    add_library(${name} OBJECT EXCLUDE_FROM_ALL ${ARG_SOURCES})
    set_property(GLOBAL APPEND PROPERTY KV_SHIPPED_MODULES ${name})
    set_target_properties(${name} PROPERTIES KV_DESCRIPTION "${ARG_DESCRIPTION}")
    return()
  endif()
  add_library(${name} MODULE ${ARG_SOURCES})
  if(NOT ARG_OUTPUT_DIR)
    set(ARG_OUTPUT_DIR ${KV_MODULE_OUTPUT_DIR})
    set_property(GLOBAL APPEND PROPERTY KV_SHIPPED_MODULES ${name})
    set_target_properties(${name} PROPERTIES KV_DESCRIPTION "${ARG_DESCRIPTION}")
  endif()
  target_link_libraries(${name} PRIVATE kv_framework kv_framework_core kv_warnings)
  kv_enable_ipo(${name})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR})
  if(WIN32)
    set_target_properties(${name} PROPERTIES SUFFIX ".kvm")
    kv_add_version_resource(${name} "${ARG_DESCRIPTION}")
  else()
    set_target_properties(${name} PROPERTIES SUFFIX ".so")
    # Only the two entry points in the export table: not the static runtime
    # pieces, nor anything a compiler or sanitizer emits with default visibility.
    set(exports ${PROJECT_SOURCE_DIR}/framework/exports.map)
    target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL -Wl,--version-script=${exports})
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${exports})
    if(NOT KV_SANITIZE AND NOT KV_BUILD_FUZZ)
      target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()
  endif()
endfunction()
