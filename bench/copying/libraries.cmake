kw_bench(copying kw_copying)
target_sources(bench_copying PRIVATE ${PROJECT_SOURCE_DIR}/bench/core/folder_generator.cpp)
# The folder generator encodes its JPEG previews with TurboJPEG.
target_link_libraries(bench_copying PRIVATE PkgConfig::IMAGING)
