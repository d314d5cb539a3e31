# Effect-chain state, the effect patch shared with sibling apps, and the knob skins.
# Included from this folder's CMakeLists.txt; adds to tavrel_engine.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TAVREL_PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
find_package(nlohmann_json 3 REQUIRED)

target_sources(tavrel_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/FXChainState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FXMacro.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QuorvaneWrap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QuorvaneWrapSectionModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SharedFXPatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StatePropertyList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StrictJSON.cpp
)
target_link_libraries(tavrel_engine PUBLIC tavrel_platform_defaults nlohmann_json::nlohmann_json PRIVATE PkgConfig::TAVREL_PLIST)

# Capture and restore bind to the input effect chain once it is part of this folder.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/InputFXChain.h)
  target_sources(tavrel_engine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/InputFXChainState.cpp)
endif()
