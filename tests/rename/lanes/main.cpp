// The lanes' widget tests are driven offscreen, and come back to the main thread through
// the Qt main queue, as in the application.

#include "tests/support/offscreen_app.h"

int main(int argc, char** argv) { return kw_test::run_widget_tests(argc, argv); }
