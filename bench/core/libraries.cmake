kw_bench(core kw_core)
