#include "platform/kit/KWWebEngineGL.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QScreen>

// Qt's own hook for the global share context (exported by Qt GUI, used the same way by Qt
// WebEngine); there is no public setter.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
QT_END_NAMESPACE

namespace {

QOpenGLContext* deferredContext = nullptr;
bool asked = false;

void removeDeferredContext() {
    if (qt_gl_global_share_context() == deferredContext) qt_gl_set_global_share_context(nullptr);
    delete deferredContext;
    deferredContext = nullptr;
}

}  // namespace

void KWDeferWebEngineGL() {
    if (deferredContext != nullptr || QCoreApplication::instance() != nullptr) return;
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    deferredContext = new QOpenGLContext;
    qt_gl_set_global_share_context(deferredContext);
    // Runs while the application is destroyed, before the platform's windowing goes.
    qAddPostRoutine(removeDeferredContext);
}

void KWEnsureWebEngineGL() {
    if (deferredContext == nullptr || asked) return;
    asked = true;
    // Made before the application existed, the context knows no screen yet.
    if (QScreen* screen = QGuiApplication::primaryScreen()) deferredContext->setScreen(screen);
    deferredContext->create();
}

KWWebEngineGLState KWWebEngineGLStatus() {
    return {deferredContext != nullptr, asked};
}
