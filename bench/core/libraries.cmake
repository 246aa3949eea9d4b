kw_bench(core kw_core)
# The folder generator encodes its JPEG previews with TurboJPEG.
target_link_libraries(bench_core PRIVATE PkgConfig::IMAGING)
