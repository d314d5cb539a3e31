# The input effect chain and effect loading, built into tavrel_engine.
set(TAVREL_ENGINE_FX_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ComponentID.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EffectLoading.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EffectParameters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InputFXChain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ParamScale.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ParameterKey.cpp
)
target_sources(tavrel_engine PRIVATE ${TAVREL_ENGINE_FX_SOURCES})
target_link_libraries(tavrel_engine PUBLIC tavrel_platform_units)
