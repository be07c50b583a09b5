# The version each function of a deferred client library had in the library the program was built
# against, for the libraries that version their symbols (libcurl, libssh, libidn2, ...). The loader
# asks for exactly that version (dlvsym), as the dynamic linker would have for a linked program, so a
# newer library of the same name gives the function the headers describe. Libraries without
# versions add no entries. Written at configure time into generated/deferred_symbol_versions.inc.
set(qm_deferred_sonames libpq.so.5 libcurl.so.4 libssh.so.4 libarchive.so.13 libmongoc-1.0.so.0
  libbson-1.0.so.0 libidn2.so.0)
set(qm_deferred_versions "")
foreach(soname IN LISTS qm_deferred_sonames)
  string(MAKE_C_IDENTIFIER "${soname}" soname_id)
  find_library(qm_deferred_${soname_id} NAMES ${soname})
  set(path "${qm_deferred_${soname_id}}")
  if(NOT path OR NOT CMAKE_READELF)
    continue()
  endif()
  execute_process(COMMAND ${CMAKE_READELF} --dyn-syms -W "${path}" OUTPUT_VARIABLE symbols
    ERROR_QUIET RESULT_VARIABLE readelf_status)
  if(NOT readelf_status EQUAL 0)
    continue()
  endif()
  # A defined symbol's section index is a number ("UND" for one the library imports); "@@" marks
  # the version a new link binds to.
  string(REGEX MATCHALL "[0-9]+ [A-Za-z_][A-Za-z0-9_]*@@[A-Za-z0-9_.]+" defined "${symbols}")
  foreach(entry IN LISTS defined)
    string(REGEX REPLACE "^[0-9]+ ([A-Za-z0-9_]+)@@(.+)$" "    {\"${soname}\", \"\\1\", \"\\2\"},\n" line "${entry}")
    string(APPEND qm_deferred_versions "${line}")
  endforeach()
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/deferred_symbol_versions.inc
  CONTENT "// Generated at configure time from the client libraries' symbol tables.\n@qm_deferred_versions@" @ONLY)
