# The programs a team ships (the updater, update-check, update-pack): how they are linked and
# installed.
#
# Self-contained Linux programs (HELPER_STATIC_PROGRAMS, on in the release preset): they are
# linked as static-pie executables, with glibc, libstdc++ and the static libraries that
# `scripts/static-deps.sh linux` builds from Debian's sources: ICU's common library with ICU's
# stub data, ISA-L, libsodium, bzip2, xz and libdeflate. They then start on any x86_64 Linux from
# kernel 3.2 on, whatever its libraries, and keep address space layout randomisation.
# Everything else the build makes links the same static libraries, with the system's C and C++
# runtimes as usual; the installed helper package carries the static ICU (cmake/BundledIcu.cmake),
# so a game needs no ICU of its own.
#
# glibc is linked statically rather than named as a baseline: nothing here resolves users or
# hosts or loads code (no NSS, no dlopen: ICU is built without plug-ins), which is what a static
# glibc cannot do, and a baseline would still leave libstdc++ to bundle and to prove.
option(HELPER_STATIC_PROGRAMS
  "Link the shipped Linux programs self-contained (static-pie), with static-deps.sh's libraries"
  OFF)

if(HELPER_STATIC_PROGRAMS AND NOT WIN32)
  if(HELPER_SANITIZE)
    message(FATAL_ERROR "HELPER_STATIC_PROGRAMS and HELPER_SANITIZE exclude each other: "
                        "the sanitizers' runtimes are shared libraries")
  endif()
  if(NOT HELPER_LINUX_DEPS_PREFIX)
    include(${CMAKE_CURRENT_LIST_DIR}/StaticDepsPrefix.cmake)
    helper_static_deps_prefix(linux HELPER_LINUX_DEPS_PREFIX _helper_prefix)
    set(HELPER_LINUX_DEPS_PREFIX "${_helper_prefix}" CACHE PATH
        "Prefix of the static Linux libraries built by scripts/static-deps.sh linux")
  endif()
  if(NOT EXISTS "${HELPER_LINUX_DEPS_PREFIX}/lib/libisal.a")
    message(FATAL_ERROR "No static Linux libraries at ${HELPER_LINUX_DEPS_PREFIX}: "
                        "run scripts/static-deps.sh linux (or configure with "
                        "-DHELPER_STATIC_PROGRAMS=OFF)")
  endif()
  # A rebuilt prefix (another key) leaves the finds' cached paths pointing at the old one, which
  # the script deleted: they are forgotten, and found again below.
  file(REAL_PATH "${HELPER_LINUX_DEPS_PREFIX}" _helper_prefix_now)
  set(_helper_found_here
    "^(_?ICU_|BZIP2_|LIBLZMA_|pkgcfg_lib_|__pkg_config_checked_|ISAL_|SODIUM_|LIBDEFLATE_)")
  if(DEFINED HELPER_LINUX_DEPS_FOUND_IN
     AND NOT HELPER_LINUX_DEPS_FOUND_IN STREQUAL _helper_prefix_now)
    get_cmake_property(_helper_cached CACHE_VARIABLES)
    foreach(_var IN LISTS _helper_cached)
      if(_var MATCHES "${_helper_found_here}")
        unset(${_var} CACHE)
      endif()
    endforeach()
  endif()
  set(HELPER_LINUX_DEPS_FOUND_IN "${_helper_prefix_now}" CACHE INTERNAL "")
  # The prefix holds static archives only, so every find below that looks there first finds
  # them: ICU (FindICU's hint), bzip2 and xz (the prefix path), ISA-L, libsodium and libdeflate
  # (pkg-config).
  list(PREPEND CMAKE_PREFIX_PATH "${HELPER_LINUX_DEPS_PREFIX}")
  set(ICU_ROOT "${HELPER_LINUX_DEPS_PREFIX}")
  set(ENV{PKG_CONFIG_PATH} "${HELPER_LINUX_DEPS_PREFIX}/lib/pkgconfig:$ENV{PKG_CONFIG_PATH}")
endif()

# Makes `target` a program a team ships: self-contained where HELPER_STATIC_PROGRAMS asks for it
# (Windows programs always are: the MinGW toolchain file links them statically), and installed
# stripped (component "programs"), with its debug information apart in
# <bindir>/.debug/<name>.debug (component "debug"), which the stripped program names in its
# .gnu_debuglink: debuggers and symbolizers find it there, so a crash report from a player's
# machine can still be read. Both files are made beside the program at each link.
function(project_ship_program target)
  if(HELPER_STATIC_PROGRAMS AND NOT WIN32)
    target_link_options(${target} PRIVATE -static-pie)
  endif()
  if(NOT CMAKE_OBJCOPY)
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
    return()
  endif()
  set(_dir $<TARGET_FILE_DIR:${target}>/stripped)
  set(_program ${_dir}/$<TARGET_FILE_NAME:${target}>)
  set(_debug ${_dir}/.debug/$<TARGET_FILE_NAME:${target}>.debug)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}/.debug
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${_debug}
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${_debug}
            $<TARGET_FILE:${target}> ${_program}
    VERBATIM)
  install(PROGRAMS ${_program} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
  install(FILES ${_debug} DESTINATION ${CMAKE_INSTALL_BINDIR}/.debug COMPONENT debug)
endfunction()
