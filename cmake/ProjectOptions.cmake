# Compiler settings shared by every target of the project.

function(project_set_warnings target)
  # C++ only: a Windows program also compiles its resource script.
  if(MSVC)
    # /utf-8: the sources are UTF-8, which MSVC would otherwise read in the system's code page.
    set(_warnings /W4 /permissive- /utf-8)
    if(HELPER_WARNINGS_AS_ERRORS)
      list(APPEND _warnings /WX)
    endif()
  else()
    set(_warnings
      -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
      -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
      -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
    if(HELPER_WARNINGS_AS_ERRORS)
      list(APPEND _warnings -Werror)
    endif()
  endif()
  target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${_warnings}>")
endfunction()

# Gives a program its Windows manifest (src/platform/windows_program.manifest): it runs with
# the rights of whoever starts it, and takes paths past MAX_PATH where the system allows them.
function(project_add_windows_manifest target)
  if(MINGW)
    set(_script ${PROJECT_SOURCE_DIR}/src/platform/windows_program.rc)
    target_sources(${target} PRIVATE ${_script})
    # The script names the manifest, which the build's scan of it does not follow.
    set_source_files_properties(${_script} TARGET_DIRECTORY ${target} PROPERTIES
      OBJECT_DEPENDS ${PROJECT_SOURCE_DIR}/src/platform/windows_program.manifest)
  elseif(MSVC)
    # The linker embeds a .manifest source itself (with the resource script it would add a second).
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/platform/windows_program.manifest)
  endif()
endfunction()

if(HELPER_SANITIZE)
  list(JOIN HELPER_SANITIZE "," _sanitizers)
  add_compile_options(-fsanitize=${_sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_sanitizers})
endif()
