# The format library kzxpak: every rule of both formats, seeing bytes and
# their bounds only. Its version is the VERSION file's.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../VERSION TESSEL_KZXPAK_VERSION LIMIT_COUNT 1)
set(TESSEL_KZXPAK_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/core/file_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/kzx_picture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/pak_format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/pak_pack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/reasons.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image/bitstream_decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image/chunk_decoder.cpp)
set(TESSEL_KZXPAK_DEFINITIONS KZXPAK_VERSION_TEXT="${TESSEL_KZXPAK_VERSION}")
set(TESSEL_KZXPAK_INCLUDE_DIR ${CMAKE_CURRENT_LIST_DIR}/../include)

# The frames of each plug-in over the library, less its exports: the sources
# of image_core and archive_core, which the web page's module compiles too.
set(TESSEL_IMAGE_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/image/kzx_format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image/picture_frame.cpp)
set(TESSEL_ARCHIVE_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/archive/entry_listing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archive/extraction.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archive/pack_catalogue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archive/pack_operations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archive/path_operations.cpp)
