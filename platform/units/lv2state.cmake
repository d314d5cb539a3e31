# Checks of LV2 state documents before they are restored; adds to tavrel_platform_units.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TAVREL_SERD REQUIRED IMPORTED_TARGET serd-0)
target_sources(tavrel_platform_units PRIVATE ${CMAKE_CURRENT_LIST_DIR}/LV2StatePaths.cpp)
target_link_libraries(tavrel_platform_units PRIVATE PkgConfig::TAVREL_SERD)
