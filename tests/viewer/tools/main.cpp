// The viewer tools' tests run offscreen with the Qt main queue, the core's work root and the
// XDG folders in a temporary folder of their own, set before anything opens the
// process-wide marks store or the links log.

#include "tests/support/offscreen_app.h"

int main(int argc, char** argv) {
    return kw_test::run_widget_tests(argc, argv, {{"QUILLMAR_LIGHTROOM_ROOT", "lightroom"},
                                                  {"QUILLMAR_GALLERY_WORK_ROOT", "work-root"},
                                                  {"XDG_CACHE_HOME", "cache"},
                                                  {"XDG_CONFIG_HOME", "config"},
                                                  {"XDG_DATA_HOME", "data"}});
}
