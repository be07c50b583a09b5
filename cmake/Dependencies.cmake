# Third-party libraries, all from Debian packages (scripts/install-deps).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
# gzip input of the MySQL restore, inflated while it streams to the client.
find_package(ZLIB REQUIRED)
find_package(Boost 1.81 REQUIRED CONFIG)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
# Character-set converters behind the import's encoding labels.
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
# BSON and its Extended JSON reader for the MongoDB shell-command language.
find_package(bson-1.0 1.23 REQUIRED)

add_library(qm_deps INTERFACE)
target_link_libraries(qm_deps INTERFACE
  nlohmann_json::nlohmann_json fmt::fmt spdlog::spdlog OpenSSL::SSL OpenSSL::Crypto
  SQLite::SQLite3 ZLIB::ZLIB Boost::headers PkgConfig::ARGON2 PkgConfig::RE2
  Threads::Threads ${CMAKE_DL_LIBS})
# PostgreSQL's own parser, linked in whole: it names the functions a PostgreSQL statement calls.
find_library(PG_QUERY_LIBRARY NAMES libpg_query.a pg_query REQUIRED)
target_link_libraries(qm_deps INTERFACE ${PG_QUERY_LIBRARY})
target_compile_definitions(qm_deps INTERFACE
  SPDLOG_FMT_EXTERNAL BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_DISABLE_STD_ALIGNED_ALLOC)

# The loader of the deferred libraries is in every build, the fuzz targets' included.
include(${CMAKE_CURRENT_LIST_DIR}/DeferredSymbolVersions.cmake)

if(QM_FUZZ)
  target_link_libraries(qm_deps INTERFACE mongo::bson_shared)
  return()
endif()

find_package(PostgreSQL REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(MARIADB REQUIRED IMPORTED_TARGET libmariadb)
find_package(libssh REQUIRED)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
# International host names of offer links, mapped as browsers map them.
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)
# The MongoDB driver: its client pool, sessions and transactions, server selection.
find_package(mongoc-1.0 1.23 REQUIRED)
target_link_libraries(qm_deps INTERFACE PkgConfig::MARIADB)

# Libraries a run may never call: with QM_DEFER_CLIENT_LIBRARIES the program is not linked to
# them but loads each on its first call (src/support/runtime/deferred_library.h), and takes only
# their headers here. Its stand-ins are written for x86-64 Linux. A call to one of their functions
# that no list names yet fails to link (undefined symbol): add the function to its library's list.
set(qm_client_libraries PostgreSQL::PostgreSQL CURL::libcurl ssh PkgConfig::LIBARCHIVE mongo::mongoc_shared
  mongo::bson_shared PkgConfig::ICU PkgConfig::IDN2)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  set(qm_defer_default ON)
else()
  set(qm_defer_default OFF)
endif()
option(QM_DEFER_CLIENT_LIBRARIES "Load the engines' client libraries on first use" ${qm_defer_default})
if(QM_DEFER_CLIENT_LIBRARIES)
  foreach(library IN LISTS qm_client_libraries)
    target_include_directories(qm_deps SYSTEM INTERFACE $<TARGET_PROPERTY:${library},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(qm_deps INTERFACE $<TARGET_PROPERTY:${library},INTERFACE_COMPILE_DEFINITIONS>)
  endforeach()
  target_compile_definitions(qm_deps INTERFACE QM_DEFER_CLIENT_LIBRARIES)
else()
  target_link_libraries(qm_deps INTERFACE ${qm_client_libraries})
endif()
