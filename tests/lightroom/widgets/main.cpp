// The hand-off's widget tests run offscreen with the Qt main queue, and with the marks store's
// hand-off root and the XDG folders in a temporary folder of their own, set before anything
// opens the process-wide marks store.

#include "tests/support/offscreen_app.h"

int main(int argc, char** argv) {
    return kw_test::run_widget_tests(argc, argv, {{"QUILLMAR_LIGHTROOM_ROOT", "lightroom"},
                                                  {"XDG_CONFIG_HOME", "config"},
                                                  {"XDG_DATA_HOME", "data"}});
}
