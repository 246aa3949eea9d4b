#include "gallery/wizard/widgets/KWGalleryPanel.h"

#include "gallery/prep/KWGalleryStorage.h"
#include "gallery/wizard/KWGalleryBackdropRules.h"
#include "gallery/wizard/KWGalleryFormFields.h"
#include "gallery/wizard/widgets/KWGalleryClientAccessStep.h"
#include "gallery/wizard/widgets/KWGalleryGiftStep.h"
#include "gallery/wizard/widgets/KWGalleryPrintPricesStep.h"
#include "gallery/wizard/widgets/KWGallerySettingsPage.h"
#include "gallery/wizard/widgets/KWGalleryPanelHandOff.h"
#include "gallery/wizard/widgets/KWGalleryReviewStep.h"
#include "gallery/wizard/widgets/KWGalleryFeaturedPrintStep.h"
#include "gallery/wizard/widgets/KWGalleryMessageStep.h"
#include "gallery/wizard/widgets/KWGalleryViews.h"
#include "gallery/wizard/widgets/KWGalleryWizardWindow.h"
#include "platform/kit/KWPalette.h"
#include "platform/kit/KWSheets.h"
#include "ui/KWControlDrawing.h"
#include "ui/KWControls.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWindow>

namespace {

KWGalleryWizardHost* g_host = nullptr;
// The shared panel, made by the first shared() and kept for the process; the class queries
// read it without making one.
KWGalleryPanel* g_active = nullptr;

constexpr int kWidth = 1120;
constexpr int kHeight = 760;

// The Part-style bottom-left frame (x, y, w, h) of a child of the 1120 x 760 content.
QRect flipped(int x, int y, int w, int h) { return QRect(x, kHeight - y - h, w, h); }

QLabel* gallery_label(QWidget* parent, int x, int y, int w, int h, double size) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(flipped(x, y, w, h));
    label->setFont(KWSystemFont(size));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, KWLabelColor(KWAppearance::dark));
    label->setPalette(palette);
    return label;
}

void set_text_colour(QLabel* label, double alpha) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, float(alpha)));
    label->setPalette(palette);
}

int step_slot(int tag) { return tag >= 0 && tag < 9 ? tag : -1; }

}  // namespace

void KWGalleryPanel::setHost(KWGalleryWizardHost* host) { g_host = host; }
KWGalleryWizardHost* KWGalleryPanel::host() { return g_host; }

KWGalleryPanel& KWGalleryPanel::shared() {
    if (g_active == nullptr) {
        g_active = new KWGalleryPanel;
        // The local storage spares the draft folder this wizard has open while it shows,
        // prepares or uploads it; before the first panel there is nothing to spare.
        KWGalleryStorage::setActiveDirectoryProvider(
            [] { return KWGalleryPanel::activeDirectory().value_or(std::string()); });
    }
    return *g_active;
}

QWidget* KWGalleryPanel::activeWindow() {
    if (g_active == nullptr || !g_active->state_.presenting) return nullptr;
    return g_active->window_;
}

std::optional<std::string> KWGalleryPanel::activeDirectory() {
    if (g_active == nullptr) return std::nullopt;
    return KWGalleryActiveDirectory(g_active->state_, g_active->window_ && g_active->window_->isVisible());
}

bool KWGalleryPanel::prepareActiveForQuit() {
    if (g_active == nullptr) return true;
    KWGalleryPanelState& state = g_active->state_;
    if (!state.preparing && !state.uploading) return true;
    // Running work stops first; the quit follows once it has.
    state.quitWhenStopped = true;
    g_active->handOff().stopRunningWork();
    return false;
}

KWGalleryPanel::KWGalleryPanel() {
    window_ = new KWGalleryWizardWindow;
    window_->setWindowTitle(QStringLiteral("Share with Client"));
    window_->setFixedSize(kWidth, kHeight);
    KWSetAppearance(window_, KWAppearance::dark);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &KWGalleryPanel::keyWindowChanged);

    page_ = new KWGalleryPage(window_);
    page_->setGeometry(0, 0, kWidth, kHeight);
    page_->setSplitLayout(true);
    page_->setSidebarWidth(268);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        window_->move(available.center() - QPoint(kWidth / 2, kHeight / 2));
    }

    const QPointer<KWGalleryPanel> weak(this);
    window_->setOnDeleteKey([weak]() -> bool {
        if (!weak || weak->state_.step != KWGalleryStepPhotos) return false;
        if (!weak->photoSelectionCount_ || weak->photoSelectionCount_() == 0) return false;
        if (weak->removeSelectedPhotos_) weak->removeSelectedPhotos_();
        return true;
    });
    connect(window_, &KWGalleryWizardWindow::willClose, this, &KWGalleryPanel::windowWillClose);
    connect(window_, &KWGalleryWizardWindow::didMiniaturize, this, [this] { updateMainWindowBackdrop(false); });
    connect(window_, &KWGalleryWizardWindow::cancelRequested, this, &KWGalleryPanel::footerCancelOrClose);

    handOffHost_ = std::make_unique<KWGalleryPanelHandOff>(*this);
    handOff_ = std::make_unique<KWGalleryHandOff>(state_, *handOffHost_);
    buildChrome(page_);
    // The step pages, in the order of their builders; each step fills its own page.
    for (int tag : {KWGalleryStepPhotos, KWGalleryStepClientAccess, KWGalleryStepPrintPrices,
                    KWGalleryStepFirstPrintGift, KWGalleryStepReviewUpload, KWGalleryStepFeaturedPrint,
                    KWGalleryStepMessageSend, KWGalleryStepSettings}) {
        QWidget* page = makeStepContainerIn(page_);
        page->setObjectName(QString::fromStdString(KWGalleryStepTitle(tag)));
        stepViews_[size_t(tag)] = page;
    }
    setStepContent(KWGalleryStepClientAccess, std::make_unique<KWGalleryClientAccessStep>(*this, stepView(KWGalleryStepClientAccess)));
    setStepContent(KWGalleryStepSettings,
                   std::make_unique<KWGallerySettingsPage>(*this, stepView(KWGalleryStepSettings)));
    setStepContent(KWGalleryStepPrintPrices,
                   std::make_unique<KWGalleryPrintPricesStep>(*this, stepView(KWGalleryStepPrintPrices)));
    setStepContent(KWGalleryStepFirstPrintGift,
                   std::make_unique<KWGalleryGiftStep>(*this, stepView(KWGalleryStepFirstPrintGift)));
    setStepContent(KWGalleryStepReviewUpload, std::make_unique<KWGalleryReviewStep>(*this, stepView(KWGalleryStepReviewUpload)));
    setStepContent(KWGalleryStepFeaturedPrint,
                   std::make_unique<KWGalleryFeaturedPrintStep>(*this, stepView(KWGalleryStepFeaturedPrint)));
    setStepContent(KWGalleryStepMessageSend,
                   std::make_unique<KWGalleryMessageStep>(*this, stepView(KWGalleryStepMessageSend)));
    refresh();
}

void KWGalleryPanel::buildChrome(QWidget* content) {
    sidebar_ = new KWGalleryWizardSidebar(content);
    sidebar_->setGeometry(flipped(0, 0, 268, 760));
    const QPointer<KWGalleryPanel> weak(this);
    sidebar_->setOnSelect([weak](int tag) {
        if (weak) weak->jumpToSidebarStep(tag);
    });

    eyebrow_ = new QLabel(content);
    eyebrow_->setGeometry(flipped(300, 728, 788, 16));
    eyebrow_->setFont(KWSystemFont(11.5, QFont::Medium));
    set_text_colour(eyebrow_, 0.44);
    heading_ = gallery_label(content, 300, 694, 788, 32, 23);
    heading_->setFont(KWSystemFont(23, QFont::DemiBold));
    subtitle_ = gallery_label(content, 300, 668, 788, 22, 13);
    set_text_colour(subtitle_, 0.58);

    cancel_ = new KWGalleryPushButton(QStringLiteral("Cancel"), content);
    cancel_->setGeometry(flipped(292, 16, 86, 26));
    connect(cancel_, &QPushButton::clicked, this, &KWGalleryPanel::footerCancelOrClose);
    status_ = gallery_label(content, 388, 12, 376, 34, 12);
    set_text_colour(status_, 0.52);
    back_ = new KWGalleryPushButton(QStringLiteral("Back"), content);
    back_->setGeometry(flipped(774, 16, 92, 26));
    connect(back_, &QPushButton::clicked, this, &KWGalleryPanel::goBack);
    primary_ = new KWGalleryPushButton(QStringLiteral("Next"), content);
    primary_->setGeometry(flipped(876, 16, 212, 26));
    primary_->setBezel(KWBezel::systemBlue);
    primary_->setKeyEquivalent("\r");
    primary_->setDefault(true);
    connect(primary_, &QPushButton::clicked, this, &KWGalleryPanel::advance);
}

QWidget* KWGalleryPanel::makeStepContainerIn(QWidget* content) {
    auto* container = new QWidget(content);
    container->setGeometry(flipped(300, 66, 788, 594));
    container->hide();
    return container;
}

QWidget* KWGalleryPanel::stepView(int tag) const {
    const int slot = step_slot(tag);
    return slot < 0 ? nullptr : stepViews_[size_t(slot)];
}

void KWGalleryPanel::setStepContent(int tag, std::unique_ptr<KWGalleryStepContent> content) {
    const int slot = step_slot(tag);
    if (slot >= 0) stepContents_[size_t(slot)] = std::move(content);
}

KWGalleryStepContent* KWGalleryPanel::stepContent(int tag) const {
    const int slot = step_slot(tag);
    return slot < 0 ? nullptr : stepContents_[size_t(slot)].get();
}

void KWGalleryPanel::setPhotoSelection(std::function<std::size_t()> count, std::function<void()> remove) {
    photoSelectionCount_ = std::move(count);
    removeSelectedPhotos_ = std::move(remove);
}

void KWGalleryPanel::showWindow() {
    state_.presenting = true;
    refresh();
    window_->show();
    window_->raise();
    window_->activateWindow();
    updateMainWindowBackdrop(true);
}

void KWGalleryPanel::openWithPhotos(const std::vector<std::string>& paths) {
    if (state_.draft.assets().empty() && !paths.empty()) state_.draft.addPaths(paths);
    showWindow();
}

void KWGalleryPanel::showError(const std::optional<std::string>& message) {
    KWBeginAlert(window_, "Share with Client", message ? *message : std::string("Please try again."), {"OK"},
                 [](int) {});
}

QWidget* KWGalleryPanel::findMainPhotoWindow() const {
    if (g_host == nullptr) return nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window == window_ || !window->isVisible()) continue;
        if (g_host->photoContentOf(window) != nullptr) return window;
    }
    return nullptr;
}

void KWGalleryPanel::updateMainWindowBackdrop(bool active) {
    state_.backdropActive = active;
    if (!active) {
        if (overlay_ != nullptr && overlay_->parentWidget() != nullptr) {
            overlay_->parentWidget()->removeEventFilter(overlay_);
            overlay_->setBlurredSnapshot(QImage());
            overlay_->hide();
            overlay_->setParent(nullptr);
        }
        return;
    }
    QWidget* main = findMainPhotoWindow();
    QWidget* content = main && g_host ? g_host->photoContentOf(main) : nullptr;
    if (content == nullptr) return;
    const bool attached = overlay_ != nullptr && overlay_->parentWidget() == content;
    if (overlay_ != nullptr && !attached && overlay_->parentWidget() != nullptr) {
        overlay_->parentWidget()->removeEventFilter(overlay_);
        overlay_->setParent(nullptr);
    }
    if (overlay_ == nullptr) overlay_ = new KWGalleryBackdropOverlay;
    dimmedMainWindow_ = main;
    if (!attached) {
        // The snapshot is taken before the overlay covers the content, and only when newly
        // attached: a key change back and forth reuses it.
        overlay_->captureBlurredFromView(content);
        overlay_->setParent(content);
        content->installEventFilter(overlay_);
    }
    overlay_->setGeometry(content->rect());
    overlay_->raise();
    overlay_->show();
    overlay_->update();
}

void KWGalleryPanel::keyWindowChanged(QWindow* window) {
    if (window == nullptr) return;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->windowHandle() == window) return anyWindowDidBecomeKey(widget);
}

void KWGalleryPanel::anyWindowDidBecomeKey(QWidget* window) {
    KWGalleryKeyWindow kind = KWGalleryKeyWindow::other;
    if (window == nullptr) kind = KWGalleryKeyWindow::none;
    else if (window == window_ || KWSheetParent(window) == window_) kind = KWGalleryKeyWindow::wizard;
    else if (window == dimmedMainWindow_.data() || (g_host && g_host->photoContentOf(window)))
        kind = KWGalleryKeyWindow::mainWindow;
    switch (KWGalleryBackdropOnKeyWindow(kind, state_.presenting)) {
    case KWGalleryBackdropAction::lay: updateMainWindowBackdrop(true); break;
    case KWGalleryBackdropAction::remove: updateMainWindowBackdrop(false); break;
    case KWGalleryBackdropAction::keep: break;
    }
}

void KWGalleryPanel::windowWillClose() {
    state_.presenting = false;
    updateMainWindowBackdrop(false);
}

void KWGalleryPanel::refresh() {
    const KWGalleryChrome chrome = KWGalleryChromeFor(state_);
    heading_->setText(QString::fromStdString(chrome.heading));
    sidebar_->setRows(KWGallerySidebarRows(KWGalleryStepFactsOf(state_), state_.step));
    back_->setEnabled(chrome.backEnabled);
    primary_->setEnabled(chrome.primaryEnabled);
    primary_->setText(QString::fromStdString(chrome.primaryTitle));
    cancel_->setText(QString::fromStdString(chrome.cancelTitle));
    for (size_t slot = 0; slot < stepViews_.size(); ++slot)
        if (stepViews_[slot] != nullptr) stepViews_[slot]->setVisible(int(slot) == state_.step);
    if (KWGalleryStepContent* content = stepContent(state_.step)) content->update();
}

bool KWGalleryPanel::store() {
    KWStatus stored = KWGalleryStoreDraft(state_, fieldServices_);
    if (stored) return true;
    showError(stored.error().message);
    return false;
}

void KWGalleryPanel::loadFields() {
    KWGalleryLoadFields(state_, fieldServices_);
    refresh();
}

void KWGalleryPanel::populateLanguagePopUp(KWPopUpButton* popUp) {
    if (popUp == nullptr) return;
    popUp->removeAllItems();
    QStringList titles;
    for (const KWGalleryLanguageChoice& language : KWGallerySupportedLanguages())
        titles << QString::fromUtf8(language.title);
    popUp->addItems(titles);
}

std::string KWGalleryPanel::languageCodeAt(int index) {
    const auto& languages = KWGallerySupportedLanguages();
    if (index < 0 || size_t(index) >= languages.size()) return {};
    return languages[size_t(index)].code;
}

void KWGalleryPanel::advance() {
    if (KWGalleryMoveStep(state_, +1)) status_->clear();
    refresh();
}

void KWGalleryPanel::goBack() {
    if (state_.step == KWGalleryStepPhotos) return;
    if (KWGalleryMoveStep(state_, -1)) status_->clear();
    refresh();
}

void KWGalleryPanel::jumpToSidebarStep(int tag) {
    bool moved = false;
    const std::string status = KWGalleryJumpToStep(state_, tag, moved);
    if (!status.empty()) status_->setText(QString::fromStdString(status));
    else if (moved) status_->clear();
    refresh();
}

void KWGalleryPanel::footerCancelOrClose() {
    // The window closes through its own close path, keeping the draft and the step for the
    // next opening.
    window_->close();
}

// ---- Sidebar --------------------------------------------------------------------------

namespace {
constexpr int kRowHeight = 34;
constexpr int kGroupGap = 30;
constexpr int kTop = 28;
}  // namespace

KWGalleryWizardSidebar::KWGalleryWizardSidebar(QWidget* parent) : QWidget(parent) {}

void KWGalleryWizardSidebar::setRows(std::vector<KWGallerySidebarRow> rows) {
    rows_ = std::move(rows);
    update();
}

QRect KWGalleryWizardSidebar::rowRect(int tag) const {
    int y = kTop;
    for (const KWGallerySidebarRow& row : rows_) {
        if (row.firstOfGroup) y += kGroupGap;
        if (row.tag == tag) return QRect(14, y, width() - 28, kRowHeight);
        y += kRowHeight;
    }
    return {};
}

void KWGalleryWizardSidebar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    int y = kTop;
    int number = 0;
    for (const KWGallerySidebarRow& row : rows_) {
        ++number;
        if (row.firstOfGroup) {
            painter.setFont(KWSystemFont(11, QFont::DemiBold));
            painter.setPen(QColor::fromRgbF(1, 1, 1, 0.40f));
            painter.drawText(QRect(24, y + 8, width() - 48, 18), Qt::AlignLeft | Qt::AlignVCenter,
                             QString::fromStdString(row.group).toUpper());
            y += kGroupGap;
        }
        const QRect box(14, y, width() - 28, kRowHeight);
        if (row.current) {
            QPainterPath path;
            path.addRoundedRect(QRectF(box).adjusted(0, 2, 0, -2), 8, 8);
            painter.fillPath(path, QColor(10, 132, 255, 56));
        }
        const bool open = row.availability == KWGalleryStepAvailability::open;
        const double alpha = row.current ? 1.0 : open ? 0.78 : 0.36;
        painter.setFont(KWMonospacedSystemFont(11, QFont::DemiBold));
        painter.setPen(QColor::fromRgbF(1, 1, 1, float(alpha * 0.7)));
        painter.drawText(QRect(box.x() + 10, box.y(), 22, box.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::number(number));
        painter.setFont(KWSystemFont(13, row.current ? QFont::DemiBold : QFont::Normal));
        painter.setPen(QColor::fromRgbF(1, 1, 1, float(alpha)));
        painter.drawText(QRect(box.x() + 34, box.y(), box.width() - 40, box.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromStdString(row.title));
        y += kRowHeight;
    }
}

void KWGalleryWizardSidebar::mousePressEvent(QMouseEvent* event) {
    for (const KWGallerySidebarRow& row : rows_)
        if (rowRect(row.tag).contains(event->position().toPoint())) {
            if (onSelect_) onSelect_(row.tag);
            return;
        }
}
