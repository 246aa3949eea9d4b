kw_bench(imaging kw_imaging PkgConfig::IMAGING)
