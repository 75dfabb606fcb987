# One static library per folder of src/ (the binding aside), named
# quarvid_<last part of the folder> and linked to the folders it may use, as
# src/layers.txt lists them. A symbol a library needs from a folder above it
# therefore fails the link, as an include of one fails tests/python/test_layers.py.
# quarvid_core is all of them together: what the module, the tests and the
# benchmarks link.
file(STRINGS ${CMAKE_SOURCE_DIR}/src/layers.txt QUARVID_LAYER_LINES REGEX "^[^#]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/layers.txt)
set(QUARVID_LAYER_TARGETS "")
foreach(line IN LISTS QUARVID_LAYER_LINES)
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
  list(POP_FRONT fields folder)
  if(folder STREQUAL "binding")
    continue()  # the extension module, below
  endif()
  get_filename_component(layer_name ${folder} NAME)
  set(layer quarvid_${layer_name})
  file(GLOB layer_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp)
  if(layer_sources)
    add_library(${layer} STATIC ${layer_sources})
    target_compile_options(${layer} PRIVATE ${QUARVID_WARNINGS})
    set(scope PUBLIC)
  else()
    # A folder without sources yet; the first .cpp put there makes it a
    # static library at the next build (the glob above is re-checked).
    add_library(${layer} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${layer} ${scope} ${CMAKE_SOURCE_DIR}/src)
  foreach(used IN LISTS fields)
    get_filename_component(used_name ${used} NAME)
    target_link_libraries(${layer} ${scope} quarvid_${used_name})
  endforeach()
  list(APPEND QUARVID_LAYER_TARGETS ${layer})
endforeach()

# The system libraries, at the lowest layer that uses them.
target_link_libraries(quarvid_types PUBLIC ICU::uc ICU::i18n absl::flat_hash_map absl::flat_hash_set
                      absl::hash Threads::Threads)
target_link_libraries(quarvid_xml PUBLIC PkgConfig::LIBZIP PkgConfig::LIBDEFLATE ZLIB::ZLIB Threads::Threads)

# Highest layer first: each library's own dependencies follow it, so no
# library comes again after one below it and an upward symbol stays unresolved.
list(REVERSE QUARVID_LAYER_TARGETS)
add_library(quarvid_core INTERFACE)
target_link_libraries(quarvid_core INTERFACE ${QUARVID_LAYER_TARGETS})
