# Compiles a target's sources in batches: one translation unit per batch of up to eight files, which
# includes them. Most of a file's compile time goes to the Qt, GoogleTest and standard headers and to
# the inline code they bring, which a batch parses and instruments once.
#
# A batch includes its files by paths relative to itself, so a clone in another folder makes the
# same batches, byte for byte, and the compiler cache serves it (CMake's own unity build writes
# absolute paths, which no other clone shares).
#
# A file stays on its own when it has SKIP_UNITY_BUILD_INCLUSION (its file-local names meet
# another file's), compile definitions or options of its own, or includes its own moc output; a
# target with QUELTO_BATCH set to OFF compiles every file on its own.
set(QUELTO_BATCH_SIZE 8)

function(quelto_batch_target target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  if(NOT sources)
    return()
  endif()
  set(batch_dir ${binary_dir}/batches/${target})
  set(members)
  set(all_members)
  set(content "")
  set(index 0)
  set(batch_files)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$" OR source MATCHES "^\\$<")
      continue()
    endif()
    if(NOT IS_ABSOLUTE "${source}")
      set(source "${source_dir}/${source}")
    endif()
    get_source_file_property(skip "${source}" TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(definitions "${source}" TARGET_DIRECTORY ${target} COMPILE_DEFINITIONS)
    get_source_file_property(options "${source}" TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
    get_source_file_property(generated "${source}" TARGET_DIRECTORY ${target} GENERATED)
    if(skip OR definitions OR options OR generated OR NOT EXISTS "${source}")
      continue()
    endif()
    file(STRINGS "${source}" own_moc REGEX "#include \".*\\.moc\"")
    if(own_moc)
      continue()
    endif()
    file(RELATIVE_PATH relative "${batch_dir}" "${source}")
    string(APPEND content "#include \"${relative}\"\n")
    list(APPEND members "${source}")
    list(LENGTH members count)
    if(count EQUAL QUELTO_BATCH_SIZE)
      _quelto_write_batch()
    endif()
  endforeach()
  # Even a lone last file goes into a batch: source properties belong to the folder, not the
  # target, so a file that another target of the folder batched is a header there too.
  list(LENGTH members count)
  if(count GREATER 0)
    _quelto_write_batch()
  endif()
  if(batch_files)
    target_sources(${target} PRIVATE ${batch_files})
    set_source_files_properties(${all_members} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  endif()
endfunction()

# Writes the batch gathered so far (only when its text changed, so nothing rebuilds for nothing).
macro(_quelto_write_batch)
  set(batch_file ${batch_dir}/batch_${index}.cpp)
  file(WRITE ${batch_file}.new "// generated: one translation unit for the files below\n${content}")
  configure_file(${batch_file}.new ${batch_file} COPYONLY)
  file(REMOVE ${batch_file}.new)
  list(APPEND batch_files ${batch_file})
  list(APPEND all_members ${members})
  set(members)
  set(content "")
  math(EXPR index "${index} + 1")
endmacro()

# Batches every C++ target defined under `dir` (called once, after all targets exist).
function(quelto_batch_all dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(batch ${target} QUELTO_BATCH)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" AND NOT batch STREQUAL "OFF")
      quelto_batch_target(${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    quelto_batch_all(${subdir})
  endforeach()
endfunction()
