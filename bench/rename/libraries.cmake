kw_bench(rename kw_rename_panel kw_fileops kw_rename kw_rename_lanes Qt6::Widgets)
