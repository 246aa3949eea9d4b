kw_bench(browser_scroll kw_browser)
# The photos are encoded with TurboJPEG directly.
target_link_libraries(bench_browser_scroll PRIVATE PkgConfig::IMAGING)
