# The built-in instrument and MIDI into LV2 plug-ins, included by this folder's CMakeLists.txt.
target_sources(tavrel_platform_units PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/BuiltinSynth.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Lv2UnitMIDI.cpp
)
