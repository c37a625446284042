# The format code of each plug-in, less its exports: the sources of
# image_core and archive_core, which the web page's module compiles too.
set(TESSEL_IMAGE_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/image/bitstream_decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image/chunk_decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image/kzx_format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image/picture_frame.cpp)
set(TESSEL_ARCHIVE_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/archive/entry_listing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archive/extraction.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archive/pack_catalogue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archive/pack_operations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archive/path_operations.cpp)
