# kv_add_version_resource(<target> <description>)
#
# Windows only: gives a module library or program a version resource, so the
# file's properties in Windows show the product, its version, what the file
# is and the copyright. The resource script is generated per target from
# version.rc.in.
set(KV_VERSION_RC_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/version.rc.in)

function(kv_add_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  get_target_property(suffix ${target} SUFFIX)
  if(NOT suffix)
    set(suffix ${CMAKE_EXECUTABLE_SUFFIX})
  endif()
  if(type STREQUAL "EXECUTABLE")
    set(KV_RC_FILETYPE VFT_APP)
  else()
    set(KV_RC_FILETYPE VFT_DLL)
  endif()
  set(KV_RC_NAME ${target})
  set(KV_RC_FILENAME ${target}${suffix})
  set(KV_RC_DESCRIPTION "${description}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${KV_VERSION_RC_TEMPLATE} ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
