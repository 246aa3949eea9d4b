kw_bench(import kw_core)
