// The imaging layer's Qt image readers take the first thread that uses Qt as its main
// thread; an application object made here first keeps them on this thread. It is a widget
// application with the Qt main queue installed because the printing tests run the print
// job's sheets (offscreen).

#include "tests/support/offscreen_app.h"

int main(int argc, char** argv) { return kw_test::run_widget_tests(argc, argv); }
