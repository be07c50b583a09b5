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
  SQLite::SQLite3 ZLIB::ZLIB Boost::headers PkgConfig::ARGON2 PkgConfig::RE2 PkgConfig::ICU mongo::bson_shared
  Threads::Threads ${CMAKE_DL_LIBS})
target_compile_definitions(qm_deps INTERFACE
  SPDLOG_FMT_EXTERNAL BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_DISABLE_STD_ALIGNED_ALLOC)

if(NOT QM_FUZZ)
  find_package(PostgreSQL REQUIRED)
  find_package(CURL REQUIRED)
  pkg_check_modules(MARIADB REQUIRED IMPORTED_TARGET libmariadb)
  find_package(libssh REQUIRED)
  pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
  # International host names of offer links, mapped as browsers map them.
  pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)
  # The MongoDB driver: its client pool, sessions and transactions, server selection.
  find_package(mongoc-1.0 1.23 REQUIRED)
  target_link_libraries(qm_deps INTERFACE PostgreSQL::PostgreSQL CURL::libcurl PkgConfig::MARIADB ssh
    PkgConfig::LIBARCHIVE PkgConfig::IDN2 mongo::mongoc_shared)
endif()
