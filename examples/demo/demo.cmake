# Builds the demo game folder (build/demo) from examples/demo with the engine's own tools.
set(KR_DEMO_DIR ${CMAKE_BINARY_DIR}/demo)
file(GLOB KR_DEMO_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/examples/demo/*)
add_custom_command(
  OUTPUT ${KR_DEMO_DIR}/krbin/krcfg.kbn
  COMMAND krcom -o ${KR_DEMO_DIR} ${CMAKE_SOURCE_DIR}/examples/demo/demo.krproj
  DEPENDS krcom ${KR_DEMO_SOURCES}
  COMMENT "Compiling the demo game")
add_custom_target(demo_game ALL DEPENDS ${KR_DEMO_DIR}/krbin/krcfg.kbn)
