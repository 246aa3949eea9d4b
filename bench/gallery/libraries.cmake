kw_bench(gallery kw_gallery_prep kw_gallery_delivery CURL::libcurl)
target_sources(bench_gallery PRIVATE ${PROJECT_SOURCE_DIR}/bench/core/folder_generator.cpp)
# The folder generator encodes its JPEG previews with TurboJPEG.
target_link_libraries(bench_gallery PRIVATE PkgConfig::IMAGING)
# The delivery benchmark starts the local gallery service from the source tree.
target_compile_definitions(bench_gallery PRIVATE KW_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
