// Widget tests run offscreen in a QApplication of their own, with the Qt main queue
// installed so that work posted to the main thread runs in its event loop.

#include "tests/support/offscreen_app.h"

int main(int argc, char** argv) { return kw_test::run_widget_tests(argc, argv); }
