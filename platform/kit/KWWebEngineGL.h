#pragma once

// The web engine's OpenGL share context, made when a web page is first shown instead of at
// start-up.
//
// Linking Qt WebEngine makes every QGuiApplication create a global OpenGL share context while
// it is constructed. On Linux that loads the whole OpenGL driver (Mesa's software renderer
// brings LLVM along): some 55 MiB resident for the life of the process, in a program that
// shows web pages only for the gallery account. Installing a context that is not yet created
// as the global one before the application exists makes the web engine keep it; it is created
// on first use, before the first web engine profile.

/// Before the QApplication is constructed, on the main thread: installs the deferred share
/// context and asks for context sharing, as the web engine needs. Calling it again does nothing.
void KWDeferWebEngineGL();

/// Before the first web engine profile or view, on the main thread, once the QGuiApplication
/// exists: creates the deferred share context on the primary screen. Does nothing without
/// KWDeferWebEngineGL or once done. A context that cannot be created leaves the web engine on
/// its software road, as it would have been at start-up.
void KWEnsureWebEngineGL();

/// Whether KWDeferWebEngineGL installed the share context, and whether it has been asked for.
struct KWWebEngineGLState {
    bool deferred = false;
    bool asked = false;
};
KWWebEngineGLState KWWebEngineGLStatus();
