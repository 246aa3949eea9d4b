/*
 * Works out, from plain arguments alone, how far the window snapshot is shrunk, how dark its tint
 * is, when the backdrop is laid or removed, and which keys count as Delete.
 */
#include "gallery/wizard/KWGalleryBackdropRules.h"

#include <algorithm>

double KWGalleryBackdropScale(double width, double height) {
    // The 1.0 in the max keeps the divisor above zero for an empty view, and the outer min
    // prevents enlarging: 1920 x 1080 gives 0.5, 800 x 600 gives 1.
    const double factor = std::min(KWGalleryBackdropMaxPixels / std::max({width, height, 1.0}), 1.0);
    // A nearly full-size copy is not rescaled: 965 pixels give about 0.995, hence 1, so the copy
    // may slightly exceed 960.
    return factor < 0.99 ? factor : 1.0;
}

bool KWGalleryBackdropCapturable(double width, double height) { return width >= 2 && height >= 2; }

double KWGalleryBackdropTintAlpha(bool hasSnapshot) { return hasSnapshot ? 0.46 : 0.55; }

KWGalleryBackdropAction KWGalleryBackdropOnKeyWindow(KWGalleryKeyWindow window, bool presenting) {
    switch (window) {
    case KWGalleryKeyWindow::none: return KWGalleryBackdropAction::keep;
    case KWGalleryKeyWindow::wizard:
        return presenting ? KWGalleryBackdropAction::lay : KWGalleryBackdropAction::keep;
    case KWGalleryKeyWindow::mainWindow: return KWGalleryBackdropAction::remove;
    case KWGalleryKeyWindow::other: return KWGalleryBackdropAction::keep;
    }
    return KWGalleryBackdropAction::keep;
}

bool KWGalleryDeleteKeyGoesToHook(char32_t key, bool focusInTextEditor, bool hookSet) {
    return (key == 0x7F || key == 0xF728) && !focusInTextEditor && hookSet;
}

char32_t KWGalleryDeleteCharacterForKey(int qtKey) {
    // Qt::Key_Backspace and Qt::Key_Delete, without including Qt in model code.
    constexpr int kBackspace = 0x01000003;
    constexpr int kDelete = 0x01000007;
    if (qtKey == kBackspace) return 0x7F;
    if (qtKey == kDelete) return 0xF728;
    return 0;
}
