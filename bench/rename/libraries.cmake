kw_bench(rename kw_rename_panel kw_fileops kw_rename Qt6::Widgets)
