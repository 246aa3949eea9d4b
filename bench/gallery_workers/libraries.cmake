kw_bench(gallery_workers kw_gallery_workers kw_viewer kw_core)
# The camera-like JPEGs come from the shared folder generator, which encodes with TurboJPEG.
target_sources(bench_gallery_workers PRIVATE ${PROJECT_SOURCE_DIR}/bench/core/folder_generator.cpp)
target_link_libraries(bench_gallery_workers PRIVATE PkgConfig::IMAGING)
