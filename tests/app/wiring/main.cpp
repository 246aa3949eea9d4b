// The wiring tests run offscreen in a QApplication of their own, with the Qt main queue
// installed and the marks store, the core's work root and the XDG folders in a temporary
// folder. The gallery's preparation starts this binary as its preview worker, as the
// application's entry does.

#include "tests/support/gallery_test_main.h"
#include "tests/support/offscreen_app.h"

int main(int argc, char** argv) {
    if (auto worker = kw_test::run_as_preview_worker(argc, argv)) return *worker;
    return kw_test::run_widget_tests(argc, argv,
                                     {// Before anything opens the process-wide marks store.
                                      {"QUILLMAR_LIGHTROOM_ROOT", "lightroom"},
                                      {"QUILLMAR_GALLERY_WORK_ROOT", "work-root"},
                                      {"KW_WIRING_SCRATCH", ""},
                                      // The folder cache's fallback databases and the settings
                                      // stay out of the user's folders.
                                      {"XDG_CACHE_HOME", "cache"},
                                      {"XDG_CONFIG_HOME", "config"},
                                      {"XDG_DATA_HOME", "data"}},
                                     // As the application does: the web engine's OpenGL
                                     // context waits for its first page.
                                     kw_test::WebEngineGL::deferred);
}
