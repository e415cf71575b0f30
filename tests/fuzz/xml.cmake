# The binder's fuzz entry, built here as a plain test that replays its corpus; the
# coverage-guided run itself is tests/fuzz/run_fuzz.sh xml (clang's libFuzzer).
kv_add_test(xml_fuzz_corpus ${CMAKE_CURRENT_LIST_DIR}/XmlBinderFuzz.cpp
  ${CMAKE_CURRENT_LIST_DIR}/XmlFuzzCorpusTest.cpp LIBS kvxml)
