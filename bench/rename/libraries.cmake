kw_bench(rename kw_rename)
