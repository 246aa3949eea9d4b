kw_bench(sorting kw_browser kw_rename)
# The generated photos carry Exif written by exiv2.
target_link_libraries(bench_sorting PRIVATE PkgConfig::IMAGING)
# The folder cache's floor runs the cache's statements on SQLite directly.
target_link_libraries(bench_sorting PRIVATE PkgConfig::SQLITE)
