kw_bench(rename kw_fileops kw_rename kw_rename_lanes)
