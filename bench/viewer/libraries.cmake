kw_bench(viewer kw_viewer_widgets kw_viewer kw_kit kw_core)
# The RAW-like folder comes from the shared generator, which encodes with TurboJPEG.
target_sources(bench_viewer PRIVATE ${PROJECT_SOURCE_DIR}/bench/core/folder_generator.cpp)
target_link_libraries(bench_viewer PRIVATE PkgConfig::IMAGING)
