kw_bench(gallery_prep kw_gallery_preparation)
# The photos are encoded with the imaging writers; the RAW-like files are DNGs that LibRaw
# develops, written with libtiff by the tests' DNG writer.
target_link_libraries(bench_gallery_prep PRIVATE PkgConfig::IMAGING)
