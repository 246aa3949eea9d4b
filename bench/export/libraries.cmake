kw_bench(export kw_export kw_core)
# The camera-like JPEGs come from the shared folder generator, which encodes with TurboJPEG.
target_sources(bench_export PRIVATE ${PROJECT_SOURCE_DIR}/bench/core/folder_generator.cpp)
target_link_libraries(bench_export PRIVATE PkgConfig::IMAGING)
