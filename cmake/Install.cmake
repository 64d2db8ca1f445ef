# What `cmake --install` lays out: the updater program, the helper library with its one public
# header, a relocatable CMake package (find_package(helper CONFIG) -> helper::helper) and
# pkg-config files. When the SDL2 adapter is built it is installed and exported as well
# (component "sdl" -> helper::helper_sdl, pkg-config helper_sdl).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(HELPER_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/helper)
set(HELPER_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The programs a team ships install themselves (project_ship_program, ShippedPrograms.cmake).

# Only the public header: the library's internal headers stay in src/.
# The platform layer is a static library of its own that the helper library links.
install(TARGETS helper tarnwick_platform EXPORT helperTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/helper.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(HELPER_BUNDLES_ICU)
  install(FILES ${ICU_UC_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RENAME ${HELPER_BUNDLED_ICU_NAME})
endif()
# The licences of the static libraries built into the programs and the package.
foreach(_prefix IN ITEMS "${HELPER_LINUX_DEPS_PREFIX}" "${HELPER_WINDOWS_DEPS_PREFIX}")
  if((HELPER_STATIC_PROGRAMS OR WIN32) AND NOT _prefix STREQUAL ""
     AND IS_DIRECTORY "${_prefix}/share/licenses")
    install(DIRECTORY "${_prefix}/share/licenses/"
      DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/helper/third-party)
  endif()
endforeach()
install(EXPORT helperTargets NAMESPACE helper:: DESTINATION ${HELPER_INSTALL_CMAKEDIR})

if(TARGET helper_sdl)
  install(TARGETS helper_sdl EXPORT helperSdlTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/include/helper_sdl.hpp
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(EXPORT helperSdlTargets NAMESPACE helper:: DESTINATION ${HELPER_INSTALL_CMAKEDIR})
endif()

# What the package's files say about ICU (cmake/BundledIcu.cmake).
if(HELPER_BUNDLES_ICU)
  set(HELPER_CONFIG_ICU
    "# ICU's common library comes with the package (lib/${HELPER_BUNDLED_ICU_NAME}).")
  set(HELPER_PC_ICU_REQUIRES "")
  set(HELPER_PC_ICU_LIBS " -lhelper_icuuc")
else()
  set(HELPER_CONFIG_ICU
    "# The library is static and uses ICU's Unicode data, so the consumer's link needs ICU too.\n"
    "find_dependency(ICU COMPONENTS uc)")
  string(CONCAT HELPER_CONFIG_ICU ${HELPER_CONFIG_ICU})
  set(HELPER_PC_ICU_REQUIRES "Requires.private: icu-uc\n")
  set(HELPER_PC_ICU_LIBS "")
endif()

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/install/helperConfig.cmake.in
  ${PROJECT_BINARY_DIR}/install/helperConfig.cmake
  INSTALL_DESTINATION ${HELPER_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/install/helperConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/install/helperConfig.cmake
    ${PROJECT_BINARY_DIR}/install/helperConfigVersion.cmake
  DESTINATION ${HELPER_INSTALL_CMAKEDIR})

# The .pc files find the prefix from their own place, so an installed tree can be moved.
file(RELATIVE_PATH HELPER_PC_PREFIX_FROM_PCDIR
  /prefix/${HELPER_INSTALL_PKGCONFIGDIR} /prefix)
string(REGEX REPLACE "/$" "" HELPER_PC_PREFIX_FROM_PCDIR "${HELPER_PC_PREFIX_FROM_PCDIR}")
set(HELPER_PC_FILES helper)
if(TARGET helper_sdl)
  list(APPEND HELPER_PC_FILES helper_sdl)
endif()
foreach(pc IN LISTS HELPER_PC_FILES)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/install/${pc}.pc.in
    ${PROJECT_BINARY_DIR}/install/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/install/${pc}.pc DESTINATION ${HELPER_INSTALL_PKGCONFIGDIR})
endforeach()
