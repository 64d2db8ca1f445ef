# Where scripts/static-deps.sh keeps the static libraries it built for `platform` (windows or
# linux): the prefix named by the environment variable `env_name`, else the newest prefix of
# the platform in the script's cache, found as the script finds it. Sets `out_var` in the caller.
function(helper_static_deps_prefix platform env_name out_var)
  get_filename_component(_source_dir "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/.." ABSOLUTE)
  if(DEFINED ENV{${env_name}} AND NOT "$ENV{${env_name}}" STREQUAL "")
    set(_prefix "$ENV{${env_name}}")
  elseif(DEFINED ENV{HELPER_STATIC_DEPS_DIR} AND NOT "$ENV{HELPER_STATIC_DEPS_DIR}" STREQUAL "")
    set(_prefix "$ENV{HELPER_STATIC_DEPS_DIR}/current-${platform}")
  elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(_prefix "$ENV{XDG_CACHE_HOME}/tarnwick-static-deps/current-${platform}")
  elseif(DEFINED ENV{HOME} AND NOT "$ENV{HOME}" STREQUAL "")
    set(_prefix "$ENV{HOME}/.cache/tarnwick-static-deps/current-${platform}")
  else()
    set(_prefix "${_source_dir}/build/static-deps/current-${platform}")
  endif()
  set(${out_var} "${_prefix}" PARENT_SCOPE)
endfunction()
