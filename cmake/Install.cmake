# What `cmake --install` lays out: the updater program, the helper library with its one public
# header, a relocatable CMake package (find_package(helper CONFIG) -> helper::helper) and
# pkg-config files. When the SDL2 adapter is built it is installed and exported as well
# (component "sdl" -> helper::helper_sdl, pkg-config helper_sdl).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(HELPER_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/helper)
set(HELPER_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(TARGET updater)
  install(TARGETS updater RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET update-check)
  install(TARGETS update-check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET update-pack)
  install(TARGETS update-pack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Only the public header: the library's internal headers stay in src/.
# The platform layer is a static library of its own that the helper library links.
install(TARGETS helper tarnwick_platform EXPORT helperTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/helper.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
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
