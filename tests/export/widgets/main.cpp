// The sheets and controllers of the export widgets run offscreen in a widget application with
// the Qt main queue installed, so that their posted results and sheets work as in the
// application.

#include "tests/support/offscreen_app.h"

int main(int argc, char** argv) { return kw_test::run_widget_tests(argc, argv); }
