# The hosted instrument and MIDI input, included by this folder's CMakeLists.txt.
target_sources(tavrel_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/InstrumentHost.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InstrumentLoading.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MIDIInput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitInstruments.cpp
)
target_link_libraries(tavrel_engine PUBLIC tavrel_platform_midi tavrel_platform_units)
