// The notice's widget tests need a QApplication (offscreen) and the Qt main queue.

#include "tests/support/offscreen_app.h"

int main(int argc, char** argv) { return kw_test::run_widget_tests(argc, argv); }
