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

# The demo's sounds are synthesised at build time by make_sounds (libvorbisenc for the music)
# and packed into their own pack, sound.kpf.
pkg_check_modules(VORBISENC REQUIRED IMPORTED_TARGET vorbisenc vorbis ogg)
add_executable(make_sounds ${CMAKE_SOURCE_DIR}/examples/demo/make_sounds.cpp)
target_link_libraries(make_sounds PRIVATE PkgConfig::VORBISENC)
set(KR_DEMO_SOUNDS ${CMAKE_BINARY_DIR}/demo_sounds)
add_custom_command(
  OUTPUT ${KR_DEMO_SOUNDS}/music.ogg ${KR_DEMO_SOUNDS}/click.wav ${KR_DEMO_SOUNDS}/voice.wav
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KR_DEMO_SOUNDS}
  COMMAND make_sounds ${KR_DEMO_SOUNDS}
  DEPENDS make_sounds
  COMMENT "Making the demo game's sounds")
add_custom_command(
  OUTPUT ${KR_DEMO_DIR}/sound.kpf
  COMMAND krpack create ${KR_DEMO_DIR}/sound.kpf ${KR_DEMO_SOUNDS}
  DEPENDS krpack ${KR_DEMO_SOUNDS}/music.ogg ${KR_DEMO_SOUNDS}/click.wav ${KR_DEMO_SOUNDS}/voice.wav
  COMMENT "Packing the demo game's sounds")
add_custom_target(demo_sounds ALL DEPENDS ${KR_DEMO_DIR}/sound.kpf)
add_dependencies(demo_game demo_sounds)

# The opening movie is made at build time by Debian's ffmpeg tool (make_movie.sh). Movies are
# played from plain files, so it stays beside the packs: build/demo/movie/opening.mpg.
find_program(KR_FFMPEG ffmpeg REQUIRED)
add_custom_command(
  OUTPUT ${KR_DEMO_DIR}/movie/opening.mpg
  COMMAND bash ${CMAKE_SOURCE_DIR}/examples/demo/make_movie.sh ${KR_FFMPEG} ${KR_DEMO_DIR}/movie/opening.mpg
  DEPENDS ${CMAKE_SOURCE_DIR}/examples/demo/make_movie.sh
  COMMENT "Making the demo game's opening movie")
add_custom_target(demo_movie ALL DEPENDS ${KR_DEMO_DIR}/movie/opening.mpg)
add_dependencies(demo_game demo_movie)
