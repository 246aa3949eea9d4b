kw_bench(gallery kw_gallery_prep)
target_sources(bench_gallery PRIVATE ${PROJECT_SOURCE_DIR}/bench/core/folder_generator.cpp)
# The folder generator encodes its JPEG previews with TurboJPEG.
target_link_libraries(bench_gallery PRIVATE PkgConfig::IMAGING)
