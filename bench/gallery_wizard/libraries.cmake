kw_bench(gallery_wizard kw_gallery_wizard_widgets kw_browser)
# The shared folder generator encodes its JPEG previews with TurboJPEG.
target_sources(bench_gallery_wizard PRIVATE ${PROJECT_SOURCE_DIR}/bench/core/folder_generator.cpp)
target_link_libraries(bench_gallery_wizard PRIVATE PkgConfig::IMAGING)
