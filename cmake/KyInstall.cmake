# `cmake --install` rules: the shared libraries, their headers and the CMake package `Ky`
# (find_package(Ky) gives Ky::KyCore, Ky::KyPlatform, Ky::KyMath and Ky::KyFoundation), and the
# launcher. The exported targets carry the same include folders and link dependencies as in the
# build tree, with paths inside the prefix.
include(CMakePackageConfigHelpers)

set(KY_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Ky)
set(KY_LIBRARIES KyPlatform KyMath KyFoundation KyCore)

# The libraries find each other next to themselves, the launcher finds them beside bin/.
set_target_properties(${KY_LIBRARIES} PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(lomarinSimLauncher PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")

install(TARGETS ${KY_LIBRARIES} EXPORT KyTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS lomarinSimLauncher RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Public headers keep their library folder; the inner libraries' exported headers, which the
# public ones include by bare name, go to KyCore/.
install(DIRECTORY platform/include/KyPlatform platform/include/KyPluginSystem math/include/KyMath outside/foundation/include/KyFoundation
                  ky/include/Ky
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
install(DIRECTORY Zands/include/ Zand/include/ Zanc/include/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/KyCore FILES_MATCHING PATTERN "*.h")

install(EXPORT KyTargets NAMESPACE Ky:: FILE KyTargets.cmake DESTINATION ${KY_INSTALL_CMAKEDIR})
configure_package_config_file(cmake/KyConfig.cmake.in ${PROJECT_BINARY_DIR}/KyConfig.cmake
                              INSTALL_DESTINATION ${KY_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KyConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KyConfig.cmake ${PROJECT_BINARY_DIR}/KyConfigVersion.cmake
        DESTINATION ${KY_INSTALL_CMAKEDIR})
