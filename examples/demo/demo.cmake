# Builds the demo game folder (build/demo) from examples/demo with the engine's own tools:
# krcom compiles the scripts into krbin, krpack packs the pictures into data.kpf.
set(KR_DEMO_DIR ${CMAKE_BINARY_DIR}/demo)
file(GLOB KR_DEMO_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/examples/demo/*.krs
     ${CMAKE_SOURCE_DIR}/examples/demo/*.krproj)
file(GLOB KR_DEMO_ASSETS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/examples/demo/assets/*)
add_custom_command(
  OUTPUT ${KR_DEMO_DIR}/krbin/krcfg.kbn
  COMMAND krcom -o ${KR_DEMO_DIR} ${CMAKE_SOURCE_DIR}/examples/demo/demo.krproj
  DEPENDS krcom ${KR_DEMO_SOURCES}
  COMMENT "Compiling the demo game")
add_custom_command(
  OUTPUT ${KR_DEMO_DIR}/data.kpf
  COMMAND krpack create ${KR_DEMO_DIR}/data.kpf ${CMAKE_SOURCE_DIR}/examples/demo/assets
  DEPENDS krpack ${KR_DEMO_ASSETS}
  COMMENT "Packing the demo game's pictures")
add_custom_target(demo_game ALL DEPENDS ${KR_DEMO_DIR}/krbin/krcfg.kbn ${KR_DEMO_DIR}/data.kpf)
