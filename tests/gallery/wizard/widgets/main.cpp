// Widget tests run offscreen in a QApplication of their own (tests/support/offscreen_app.h).

#include "tests/support/offscreen_app.h"

int main(int argc, char** argv) { return kw_test::run_offscreen_tests(argc, argv); }
