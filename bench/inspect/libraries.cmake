kw_bench(inspect kw_app kw_viewer kw_core)
# The RAW-like folder comes from the shared generator; the floor decodes with TurboJPEG.
target_sources(bench_inspect PRIVATE ${PROJECT_SOURCE_DIR}/bench/core/folder_generator.cpp)
target_link_libraries(bench_inspect PRIVATE PkgConfig::IMAGING)
# It times the real executable's "--inspect".
add_dependencies(bench_inspect velmor-select)
target_compile_definitions(bench_inspect PRIVATE KW_APP_EXECUTABLE="$<TARGET_FILE:velmor-select>")
