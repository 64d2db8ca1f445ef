# The helper library uses ICU's common library. Where that is a static archive (the one
# scripts/static-deps.sh builds, for Windows or for the self-contained Linux programs), the
# installed package carries it as lib/libhelper_icuuc.a and the exported helper target links
# that copy: a game linking the package then needs no ICU of its own, shared or static. Where it
# is the system's shared ICU, the package asks the consumer's build to find ICU as before.
set(HELPER_BUNDLED_ICU_NAME
  ${CMAKE_STATIC_LIBRARY_PREFIX}helper_icuuc${CMAKE_STATIC_LIBRARY_SUFFIX})
set(HELPER_BUNDLES_ICU OFF)
if(ICU_UC_LIBRARY MATCHES "\\${CMAKE_STATIC_LIBRARY_SUFFIX}$")
  set(HELPER_BUNDLES_ICU ON)
endif()

# What `target` links for ICU: ICU::uc in this build; in the installed package the bundled copy,
# or ICU::uc from the consumer's find_dependency(ICU).
function(project_link_icu target)
  if(HELPER_BUNDLES_ICU)
    target_link_libraries(${target} PRIVATE
      $<BUILD_INTERFACE:ICU::uc>
      $<INSTALL_INTERFACE:$<INSTALL_PREFIX>/${CMAKE_INSTALL_LIBDIR}/${HELPER_BUNDLED_ICU_NAME}>)
  else()
    target_link_libraries(${target} PRIVATE ICU::uc)
  endif()
endfunction()
