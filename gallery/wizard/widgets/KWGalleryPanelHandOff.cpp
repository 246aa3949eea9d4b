/*
 * Turns what the hand-off asks of its host into calls on the panel. It holds nothing but a
 * reference to the panel, which must outlive it. Apart from closeAfterDiscard(), which closes the
 * window last, each method is a single statement.
 */
#include "gallery/wizard/widgets/KWGalleryPanelHandOff.h"

#include "gallery/wizard/KWGalleryAccountProfile.h"
#include "gallery/wizard/KWGalleryAppendFlow.h"
#include "gallery/wizard/widgets/KWGalleryPanel.h"

#include <QLabel>

void KWGalleryPanelHandOff::refresh() { panel_.refresh(); }

void KWGalleryPanelHandOff::showError(const std::optional<std::string>& message) { panel_.showError(message); }

bool KWGalleryPanelHandOff::store() { return panel_.store(); }

KWGalleryWindow KWGalleryPanelHandOff::signInWindow() { return static_cast<QWidget*>(panel_.window()); }

void KWGalleryPanelHandOff::applyAccountProfile(const nlohmann::json& me) {
    (void)KWGalleryApplyAccountProfile(panel_.state(), me);
}

// Reads the draft and the published URL from the panel's state at the moment of the call, so both
// must be set there beforehand.
void KWGalleryPanelHandOff::recordPublishedFolderMapping() {
    (void)KWGalleryRecordPublishedFolder(panel_.state().draft, panel_.state().publishedURL);
}

void KWGalleryPanelHandOff::setStatus(const std::string& text) {
    panel_.statusLabel()->setText(QString::fromStdString(text));
}

void KWGalleryPanelHandOff::closeAfterDiscard() {
    panel_.loadFields();
    panel_.updateMainWindowBackdrop(false);
    // The draft is gone: the window goes without asking whether it may close.
    panel_.window()->closeWithoutAsking();
}
