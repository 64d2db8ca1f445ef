# Include roots, one per layer of src/ (cmake/LayerTable.cmake): a directory of the build tree
# holding one link, <layer> -> src/<layer>. A target exports its own root, so that a source sees
# the headers of its layer and of the layers its target links, each spelt "<layer>/<name>.hpp",
# while the files stay where they are.

# Sets `out` to the include root of `layer`, making it on first use. Where the build tree can
# hold no link (a Windows account without the right to make them, a FAT drive), every layer
# falls back to src/ itself: the build then no longer keeps the layers apart, and the
# layer_includes test alone does.
function(project_layer_root layer out)
  set(root "${PROJECT_BINARY_DIR}/layers/${layer}")
  set(link "${root}/${layer}")
  set(target "${PROJECT_SOURCE_DIR}/src/${layer}")
  if(IS_SYMLINK "${link}")
    file(READ_SYMLINK "${link}" current)
    if(current STREQUAL target)
      set(${out} "${root}" PARENT_SCOPE)
      return()
    endif()
    file(REMOVE "${link}")
  endif()
  file(MAKE_DIRECTORY "${root}")
  file(CREATE_LINK "${target}" "${link}" RESULT result SYMBOLIC)
  if(NOT result EQUAL 0)
    message(STATUS "No link ${link} (${result}): the layers share the include root src/")
    set(root "${PROJECT_SOURCE_DIR}/src")
  endif()
  set(${out} "${root}" PARENT_SCOPE)
endfunction()

# Gives `target` the include root of `layer` as its own, passed on to what links it.
function(project_layer_includes target layer)
  project_layer_root(${layer} root)
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)
endfunction()
