# The sample SQLite database, built from its SQL script with the sqlite3 command-line tool and
# embedded in the program, so the copy never depends on where the program is installed.
find_program(SQLITE3_CLI sqlite3 REQUIRED)
set(QM_SAMPLE_SQL ${CMAKE_SOURCE_DIR}/resources/sample/quillmere-sample.sql)
set(QM_SAMPLE_DB ${CMAKE_BINARY_DIR}/generated/resources/quillmere-sample.db)
set(QM_SAMPLE_CPP ${CMAKE_BINARY_DIR}/generated/sample_database_bytes.cpp)

add_custom_command(
  OUTPUT ${QM_SAMPLE_DB}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/resources
  COMMAND ${CMAKE_COMMAND} -E rm -f ${QM_SAMPLE_DB} ${QM_SAMPLE_DB}.tmp
  COMMAND ${SQLITE3_CLI} -bail ${QM_SAMPLE_DB}.tmp ".read ${QM_SAMPLE_SQL}"
  COMMAND ${CMAKE_COMMAND} -E rename ${QM_SAMPLE_DB}.tmp ${QM_SAMPLE_DB}
  DEPENDS ${QM_SAMPLE_SQL}
  COMMENT "Building the sample database"
  VERBATIM)

add_custom_command(
  OUTPUT ${QM_SAMPLE_CPP}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${QM_SAMPLE_DB} -DOUTPUT=${QM_SAMPLE_CPP} -DNAME=sample_database_bytes
          -P ${CMAKE_SOURCE_DIR}/cmake/EmbedBytes.cmake
  DEPENDS ${QM_SAMPLE_DB} ${CMAKE_SOURCE_DIR}/cmake/EmbedBytes.cmake
  COMMENT "Embedding the sample database"
  VERBATIM)

add_library(qm_sample_database STATIC ${QM_SAMPLE_CPP})
