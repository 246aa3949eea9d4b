kw_bench(fileops kw_fileops)
