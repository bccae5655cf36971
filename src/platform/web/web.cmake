# The browser host: the page is the monitor, its keys the keyboard, the
# microphone the card's input; the program is the same.
target_sources(pyrlan_platform PRIVATE
  src/platform/output/afterglow.cpp
  src/platform/web/page.cpp
  src/platform/web/sources.cpp)

# Snapshots and movies are written by the very zlib, libpng and giflib that
# Debian ships, built here from Debian's source packages
# (scripts/debian-source.sh), so the files are the same bytes as natively.
set(PYRLAN_DEBIAN_SOURCES "" CACHE PATH "Debian's zlib, libpng1.6 and giflib sources, unpacked")
if(NOT EXISTS "${PYRLAN_DEBIAN_SOURCES}/libpng1.6/png.h")
  message(FATAL_ERROR "PYRLAN_DEBIAN_SOURCES must name the folder scripts/debian-source.sh filled")
endif()
function(debian_library name folder)
  list(TRANSFORM ARGN PREPEND ${PYRLAN_DEBIAN_SOURCES}/${folder}/)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} SYSTEM PUBLIC ${PYRLAN_DEBIAN_SOURCES}/${folder})
  target_compile_options(${name} PRIVATE -w)  # their code, their warnings
endfunction()
debian_library(web_zlib zlib adler32.c crc32.c deflate.c inffast.c inflate.c inftrees.c trees.c zutil.c)
debian_library(web_png libpng1.6 png.c pngerror.c pngget.c pngmem.c pngset.c pngtrans.c pngwio.c pngwrite.c
               pngwtran.c pngwutil.c)
# The settings libpng's own build takes when none are chosen.
configure_file(${PYRLAN_DEBIAN_SOURCES}/libpng1.6/scripts/pnglibconf.h.prebuilt
               ${CMAKE_CURRENT_BINARY_DIR}/libpng/pnglibconf.h COPYONLY)
target_include_directories(web_png SYSTEM PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/libpng)
target_link_libraries(web_png PUBLIC web_zlib)
debian_library(web_gif giflib egif_lib.c gif_err.c gif_hash.c gifalloc.c openbsd-reallocarray.c)
target_link_libraries(pyrlan_platform PUBLIC web_png web_gif)
