# The archive reader's fuzz entry, built here as a plain test that replays its corpus; the
# coverage-guided run itself is tests/fuzz/run_fuzz.sh zip (clang's libFuzzer).
kv_add_test(zip_fuzz_corpus ${CMAKE_CURRENT_LIST_DIR}/ZipReaderFuzz.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZipFuzzCorpusTest.cpp LIBS kv_utility)
