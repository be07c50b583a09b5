# The GCC build runs the fuzz targets' seed corpora and saved reproducers through a small replay
# main under ctest; libFuzzer itself runs them only in the clang build (build-fuzz).
function(qm_fuzz_replay name)
  add_executable(replay_${name} ${CMAKE_SOURCE_DIR}/fuzz/${name}.cpp ${CMAKE_SOURCE_DIR}/fuzz/replay/replay_main.cpp)
  target_link_libraries(replay_${name} PRIVATE ${ARGN})
  set(inputs ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
  if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/fuzz/reproducers/${name})
    list(APPEND inputs ${CMAKE_SOURCE_DIR}/fuzz/reproducers/${name})
  endif()
  add_test(NAME FuzzReplay.${name} COMMAND replay_${name} ${inputs})
  set_tests_properties(FuzzReplay.${name} PROPERTIES TIMEOUT 300)
endfunction()

qm_fuzz_replay(mongo_shell qm_providers)
qm_fuzz_replay(sql_text qm_services)
