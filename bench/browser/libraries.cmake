kw_bench(browser kw_browser)
# The shared folder generator of the core benchmarks, compiled in here; it and the decode
# floor use TurboJPEG directly.
target_sources(bench_browser PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/core/folder_generator.cpp)
target_link_libraries(bench_browser PRIVATE PkgConfig::IMAGING)
