/*
 * Runs the sharing wizard's window: it builds the window, its chrome and one page per step, and
 * keeps them in line with the shared state. Buttons, sidebar and keys call the flow functions with
 * state_ and actions_; these come back through the actions, mostly to refresh(), which shows the
 * current step's page and derives heading, sidebar and footer from the state. The constructor's
 * order matters, since actions need the hand-off and step contents need their containers. The
 * panel also lays a blurred overlay over the main photo window, following which window has the
 * focus.
 */
#include "gallery/wizard/widgets/KWGalleryPanel.h"

#include "gallery/wizard/widgets/KWGalleryAppendDestination.h"

#include "gallery/delivery/KWGalleryDelivery.h"
#include "gallery/prep/KWGalleryStorage.h"
#include "gallery/wizard/KWGalleryAppendFlow.h"
#include "gallery/wizard/KWGalleryBackdropRules.h"
#include "gallery/wizard/KWGalleryFooterModel.h"
#include "gallery/wizard/KWGallerySidebarModel.h"
#include "gallery/wizard/KWGalleryFormFields.h"
#include "gallery/wizard/widgets/KWGalleryClientAccessStep.h"
#include "gallery/wizard/widgets/KWGalleryGiftStep.h"
#include "gallery/wizard/widgets/KWGalleryPrintPricesStep.h"
#include "gallery/wizard/widgets/KWGallerySettingsPage.h"
#include "gallery/wizard/widgets/KWGalleryPanelHandOff.h"
#include "gallery/wizard/widgets/KWGalleryReviewStep.h"
#include "gallery/wizard/widgets/KWGalleryFeaturedPrintStep.h"
#include "gallery/wizard/widgets/KWGalleryMessageStep.h"
#include "gallery/wizard/widgets/KWGalleryPhotoThumbnails.h"
#include "gallery/wizard/widgets/KWGalleryPhotosStep.h"
#include "gallery/wizard/widgets/KWGalleryViews.h"
#include "gallery/wizard/widgets/KWGalleryWizardWindow.h"
#include "platform/foundation/main_queue.h"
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
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace {

// Borrowed from the application through setHost, and null until then, so its uses here test it
// first.
KWGalleryWizardHost* g_host = nullptr;
// The shared panel, made by the first shared() and kept for the process; the class queries
// read it without making one.
KWGalleryPanel* g_active = nullptr;

// The full layout's frames are written against this size; a change here means going through
// buildChrome, placeChrome and the step containers as well.
constexpr int kWidth = 1120;
constexpr int kHeight = 760;
// The settings page's window.
constexpr int kCompactWidth = 720;
constexpr int kCompactHeight = 540;

// A bottom-left frame (x, y, w, h) of a child of content `height` points high.
QRect flipped(int x, int y, int w, int h, int height = kHeight) { return QRect(x, height - y - h, w, h); }

// Wraps and aligns to the top, so a short text sits at the upper edge of its frame. The frame is
// flipped against the full window height; placeChrome moves the label for the compact one.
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

// Checks a step tag before it is used as an index: 0 to 8 pass unchanged, and other values give
// -1, which the callers turn into null or no action.
int step_slot(int tag) { return tag >= 0 && tag < 9 ? tag : -1; }

}  // namespace

void KWGalleryPanel::setHost(KWGalleryWizardHost* host) { g_host = host; }
KWGalleryWizardHost* KWGalleryPanel::host() { return g_host; }

// g_active is assigned only once the constructor has returned, so the static queries still answer
// as if there were no panel while the first one is being built.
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

// Goes by the presenting flag, not by visibility: showWindow sets it before the window appears and
// windowWillClose clears it.
QWidget* KWGalleryPanel::activeWindow() {
    if (g_active == nullptr || !g_active->state_.presenting) return nullptr;
    return g_active->window_;
}

std::optional<std::string> KWGalleryPanel::activeDirectory() {
    if (g_active == nullptr) return std::nullopt;
    return KWGalleryActiveDirectory(g_active->state_, g_active->window_ && g_active->window_->isVisible());
}

// Without a panel there is no work to protect, so quitting may go on at once.
bool KWGalleryPanel::prepareActiveForQuit() {
    if (g_active == nullptr) return true;
    return g_active->prepareForQuit();
}

// Defined here, where the types held by the unique_ptr members are complete, as deleting them
// requires.
KWGalleryPanel::~KWGalleryPanel() = default;

KWGalleryPanel::KWGalleryPanel() : thumbnails_(std::make_unique<KWGalleryPhotoThumbnails>()) {
    window_ = new KWGalleryWizardWindow;
    window_->setWindowTitle(QStringLiteral("Share with Client"));
    window_->setFixedSize(kWidth, kHeight);
    KWSetAppearance(window_, KWAppearance::dark);
    // Focus changes of the whole application arrive here, since the backdrop must also react when
    // a window other than the wizard comes forward.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &KWGalleryPanel::keyWindowChanged);

    page_ = new KWGalleryPage(window_);
    page_->setGeometry(0, 0, kWidth, kHeight);
    page_->setSplitLayout(true);
    page_->setSidebarWidth(268);
    // With no screen to measure, the window stays where the system puts it. Otherwise half its
    // size is taken from the centre of the available area, which leaves out bars and docks.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        window_->move(available.center() - QPoint(kWidth / 2, kHeight / 2));
    }

    const QPointer<KWGalleryPanel> weak(this);
    // Answers true only on the Photos step with at least one photo selected. The callbacks come
    // from setPhotoSelection, so until a step has set them the key is not taken.
    window_->setOnDeleteKey([weak]() -> bool {
        if (!weak || weak->state_.step != KWGalleryStepPhotos) return false;
        if (!weak->photoSelectionCount_ || weak->photoSelectionCount_() == 0) return false;
        if (weak->removeSelectedPhotos_) weak->removeSelectedPhotos_();
        return true;
    });
    // A panel that is already gone has no objection, so the window may close.
    window_->setShouldClose([weak]() -> bool { return !weak || weak->windowShouldClose(); });
    connect(window_, &KWGalleryWizardWindow::willClose, this, &KWGalleryPanel::windowWillClose);
    // A minimised wizard must not leave the main window dimmed behind it.
    connect(window_, &KWGalleryWizardWindow::didMiniaturize, this, [this] { updateMainWindowBackdrop(false); });
    connect(window_, &KWGalleryWizardWindow::cancelRequested, this, &KWGalleryPanel::footerCancelOrClose);
    // Both hand-off objects must exist before installDefaultActions, which adds the upload, pause,
    // cancel and discard actions only when handOff_ is set.
    handOffHost_ = std::make_unique<KWGalleryPanelHandOff>(*this);
    handOff_ = std::make_unique<KWGalleryHandOff>(state_, *handOffHost_);
    installDefaultActions();

    buildChrome(page_);
    // The step pages, in the order of their builders; each step fills its own page.
    for (int tag : {KWGalleryStepPhotos, KWGalleryStepClientAccess, KWGalleryStepPrintPrices,
                    KWGalleryStepFirstPrintGift, KWGalleryStepReviewUpload, KWGalleryStepFeaturedPrint,
                    KWGalleryStepMessageSend, KWGalleryStepSettings}) {
        // The containers are all made before the first step content, because each content's
        // constructor is given its container through stepView.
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
    // Through the installed content, which a later setStepContent may replace.
    actions_.ensureOfferPrepared = [this] {
        // The cast gives null when another kind of content has been installed for this step, and
        // the action then does nothing.
        if (auto* step = dynamic_cast<KWGalleryFeaturedPrintStep*>(stepContent(KWGalleryStepFeaturedPrint)))
            step->ensureOfferPrepared();
    };
    setOfferSizeLabel([this] {
        auto* step = dynamic_cast<KWGalleryFeaturedPrintStep*>(stepContent(KWGalleryStepFeaturedPrint));
        // The fixed size label stands in when the step's content is not the featured-print page.
        return step ? step->displaySizeLabel() : std::string("76 \u00d7 56");
    });
    setStepContent(KWGalleryStepPhotos, std::make_unique<KWGalleryPhotosStep>(*this, stepView(KWGalleryStepPhotos)));
    // The destination card of the Photos page, in the page's bottom-left frame (0, 26, 788, 44).
    auto* destination = new QWidget(stepView(KWGalleryStepPhotos));
    destination->setObjectName(QStringLiteral("KWGalleryDestinationCard"));
    // The container is 594 high, so a bottom-left y of 26 and a height of 44 put the card's top at
    // 524.
    destination->setGeometry(0, 594 - 26 - 44, 788, 44);
    appendDestination_ = std::make_unique<KWGalleryAppendDestination>(*this, destination);
    // The Photos step has a destination card of its own; it is hidden so that only the card made
    // above shows.
    if (KWGalleryPhotosStep* photos = photosStep()) photos->destinationCard()->hide();
    // The destination's rebuilds of the gallery list (a duplicate check's answer, a new
    // target) go through the Photos step's, which stores the draft and refreshes the grid,
    // the sidebar and the footer; the step's own rebuilds keep the add-to-gallery reduction.
    hooks_.appendTransform = [this](nlohmann::json kept) {
        // Marks every record as passed by listing all indexes, so three records give 0, 1, 2. The
        // transform answers with the indexes to keep in their new order: an answer of 2, 0 yields
        // the third record, then the first. A value that is not an array passes nothing.
        std::vector<std::size_t> passed(kept.is_array() ? kept.size() : 0);
        for (std::size_t i = 0; i < passed.size(); ++i) passed[i] = i;
        const std::vector<std::size_t> order = KWGalleryAppendTransform(state_, kept, passed, &KWGalleryCaptureTimestamp);
        nlohmann::json list = nlohmann::json::array();
        // Records are moved out only after the order is known, because the transform reads them.
        // This relies on an index appearing at most once, since a moved record has no content
        // left.
        for (std::size_t index : order) list.push_back(std::move(kept[index]));
        return list;
    };
    hooks_.updateDestinationSummary = [this] {
        if (appendDestination_) appendDestination_->updateSummary();
    };
    appendDestination_->hooks().applyFilters = [this] {
        if (KWGalleryPhotosStep* photos = photosStep()) photos->applyFilters();
    };
    // Lists the source paths of the photos that pass the current picked and star filters, in the
    // order of the source assets. The marks lookup is fetched once for the whole pass.
    appendDestination_->hooks().candidates = [this] {
        std::vector<std::string> sources;
        const KWGalleryMarksLookup marks = marksLookup();
        for (const nlohmann::json& record : KWGalleryEnsureSourceAssets(state_)) {
            const auto source = record.is_object() ? record.find("source") : record.end();
            // The test for a missing entry must come first, as reading through the end iterator
            // would be invalid. Records without a non-empty text source are skipped.
            if (source == record.end() || !source->is_string() || source->get<std::string>().empty()) continue;
            if (KWGalleryPhotoMatchesFilter(state_.filterPickedOnly, state_.filterStars, KWGalleryMarksOfAsset(record, marks)))
                sources.push_back(source->get<std::string>());
        }
        return sources;
    };
    // Only the folder is used here; the second argument is ignored.
    hooks_.refreshPublishedTargets = [this](const std::string& folder, bool) {
        if (appendDestination_) appendDestination_->draftOpened(folder, nullptr);
    };
    // Comes last because it reaches into the chrome, the step contents and the destination card,
    // which must all exist by now.
    refresh();
}

// Creates the chrome once, with placeholder titles that refresh() replaces from the state. The
// frames are the same as those in the full branch of placeChrome, so a change to one belongs in
// both.
void KWGalleryPanel::buildChrome(QWidget* content) {
    sidebar_ = new KWGalleryWizardSidebar(content);
    sidebar_->setGeometry(flipped(0, 0, 268, 760));
    const QPointer<KWGalleryPanel> weak(this);
    sidebar_->setOnSelectStep([weak](int tag) {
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
    // Against the window height of 760, y 16 and height 26 give a top of 760 - 16 - 26 = 718.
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
    // Return triggers the button from the start; updateFooterButtons takes the key away when the
    // footer model says the button is not the default.
    primary_->setKeyEquivalent("\r");
    primary_->setDefault(true);
    connect(primary_, &QPushButton::clicked, this, &KWGalleryPanel::advance);
}

// Containers start hidden, and refresh() shows the one for the current step. The frame's top is
// 760 - 66 - 594 = 100, just below the subtitle.
QWidget* KWGalleryPanel::makeStepContainerIn(QWidget* content) {
    auto* container = new QWidget(content);
    container->setGeometry(flipped(300, 66, 788, 594));
    container->hide();
    return container;
}

// Null for a tag outside the slots and also for a slot that no page was made for, so callers test
// the result.
QWidget* KWGalleryPanel::stepView(int tag) const {
    const int slot = step_slot(tag);
    return slot < 0 ? nullptr : stepViews_[size_t(slot)];
}

// The content that was in the slot is destroyed on replacement. With a tag outside the slots the
// new content is not stored and is destroyed when the call ends.
void KWGalleryPanel::setStepContent(int tag, std::unique_ptr<KWGalleryStepContent> content) {
    const int slot = step_slot(tag);
    if (slot >= 0) stepContents_[size_t(slot)] = std::move(content);
}

KWGalleryStepContent* KWGalleryPanel::stepContent(int tag) const {
    const int slot = step_slot(tag);
    return slot < 0 ? nullptr : stepContents_[size_t(slot)].get();
}

// The two callbacks belong together: the Delete key handler asks the first for the number selected
// and calls the second only when it is above zero.
void KWGalleryPanel::setPhotoSelection(std::function<std::size_t()> count, std::function<void()> remove) {
    photoSelectionCount_ = std::move(count);
    removeSelectedPhotos_ = std::move(remove);
}

// The presenting flag goes first, because activating the window can raise a focus change that
// decides on the backdrop by it. The refresh comes before show(), so the window appears with its
// content and size already settled.
void KWGalleryPanel::showWindow() {
    state_.presenting = true;
    refresh();
    window_->show();
    window_->raise();
    window_->activateWindow();
    updateMainWindowBackdrop(true);
}

// The general text replaces only an absent message; an empty one that is present is shown as it
// is.
void KWGalleryPanel::showError(const std::optional<std::string>& message) {
    KWBeginAlert(window_, "Share with Client", message ? *message : std::string("Please try again."), {"OK"},
                 [](int) {});
}

// Takes the first visible top-level window, other than the wizard, in which the host finds photo
// content. Null without a host or such a window, and then no backdrop is laid.
QWidget* KWGalleryPanel::findMainPhotoWindow() const {
    if (g_host == nullptr) return nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window == window_ || !window->isVisible()) continue;
        if (g_host->photoContentOf(window) != nullptr) return window;
    }
    return nullptr;
}

// Lays or removes the dimming overlay. backdropActive records what was asked for, so it can be
// true although no main window was found to cover. One overlay object is reused: removal detaches
// it and drops its image, and the next laying attaches it again with a new snapshot.
void KWGalleryPanel::updateMainWindowBackdrop(bool active) {
    state_.backdropActive = active;
    if (!active) {
        if (overlay_ != nullptr && overlay_->parentWidget() != nullptr) {
            // The filter is removed while the parent is still known; after setParent(nullptr)
            // there would be no way back to the content it was installed on.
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
    // The main window can differ from the last time, so an overlay sitting on other content is
    // taken off there first.
    if (overlay_ != nullptr && !attached && overlay_->parentWidget() != nullptr) {
        overlay_->parentWidget()->removeEventFilter(overlay_);
        overlay_->setParent(nullptr);
    }
    if (overlay_ == nullptr) overlay_ = new KWGalleryBackdropOverlay;
    // Remembered so that anyWindowDidBecomeKey recognises this window by itself, without asking
    // the host.
    dimmedMainWindow_ = main;
    if (!attached) {
        // The snapshot is taken before the overlay covers the content, and only when newly
        // attached: a key change back and forth reuses it.
        overlay_->captureBlurredFromView(content);
        // Changing the parent hides a widget in Qt, which is why show() has to follow below even
        // for an overlay that was visible before.
        overlay_->setParent(content);
        content->installEventFilter(overlay_);
    }
    // Set on each call, attached or not, so the overlay covers the content at its present size.
    overlay_->setGeometry(content->rect());
    overlay_->raise();
    overlay_->show();
    overlay_->update();
}

// A null window means that no window of the application has the focus; the backdrop is then left
// as it is. Otherwise the top-level widget behind the window is looked up, and a window without
// one is ignored.
void KWGalleryPanel::keyWindowChanged(QWindow* window) {
    if (window == nullptr) return;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->windowHandle() == window) return anyWindowDidBecomeKey(widget);
}

// Sorts the window into a kind and lets the backdrop rules choose between laying, removing and
// keeping. A sheet on the wizard counts as the wizard, so opening an alert there doesn't read as
// leaving it. Null is handled first, so it can't match an empty dimmedMainWindow_.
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

// Clears the flag before removing the overlay, so focus changes that follow the close are judged
// as not presenting.
void KWGalleryPanel::windowWillClose() {
    state_.presenting = false;
    updateMainWindowBackdrop(false);
}

// Fills the table of actions through which the flow functions reach the window. The lambdas that
// use the panel hold it weakly, so an action called after its destruction does nothing.
void KWGalleryPanel::installDefaultActions() {
    // What the window does itself; the steps' owners replace or complete the rest.
    const QPointer<KWGalleryPanel> weak(this);
    actions_.refresh = [weak] {
        if (weak) weak->refresh();
    };
    actions_.updateFooterButtons = [weak] {
        if (weak) weak->updateFooterButtons();
    };
    actions_.setStatus = [weak](const std::string& text, KWGalleryStatusTone tone) {
        if (weak) weak->setStatus(text, tone);
    };
    actions_.closeWindow = [weak] {
        if (weak) weak->window_->close();
    };
    actions_.closeWindowDirectly = [weak] {
        if (weak) weak->window_->closeWithoutAsking();
    };
    actions_.terminateApplication = [] {
        if (g_host) g_host->terminateApplication();
    };
    // With the panel gone there is no draft left to store, which counts as success rather than as
    // an error.
    actions_.store = [weak] { return !weak || weak->store(); };
    actions_.loadFields = [weak] {
        if (weak) weak->loadFields();
    };
    actions_.focusClientName = [weak] {
        if (!weak) return;
        if (auto* step = dynamic_cast<KWGalleryClientAccessStep*>(weak->stepContent(KWGalleryStepClientAccess)))
            step->focusClientName();
    };
    actions_.showGalleryPrices = [weak] {
        if (weak) weak->showGalleryPrices();
    };
    actions_.retryGalleryPrices = [weak] {
        if (weak) weak->retryGalleryPrices();
    };
    actions_.acceptDeviceTermsAndMoveToStep = [weak](int tag) {
        if (weak) weak->acceptDeviceTermsAndMoveToStep(tag);
    };
    actions_.loadStudioAndExample = [weak] {
        if (weak) weak->loadStudioAndExample();
    };
    actions_.saveSettings = [weak] {
        if (weak) weak->saveSettings();
    };
    // Uploading, pausing, cancelling and finishing a discard are the hand-off's.
    if (handOff_) KWGalleryInstallHandOffActions(actions_, *handOff_);
}

// Replaces the text and picks the colour by tone. The red is 255, 69, 58 in bytes (0.271 × 255 is
// about 69) and the green 48, 209, 88, the same as KWGalleryRed and KWGalleryGreen, so keep them
// in step.
void KWGalleryPanel::setStatus(const std::string& text, KWGalleryStatusTone tone) {
    status_->setText(QString::fromStdString(text));
    switch (tone) {
    case KWGalleryStatusTone::muted: set_text_colour(status_, 0.52); break;
    case KWGalleryStatusTone::red: {
        QPalette palette = status_->palette();
        palette.setColor(QPalette::WindowText, QColor::fromRgbF(1.0f, 0.271f, 0.227f));
        status_->setPalette(palette);
        break;
    }
    case KWGalleryStatusTone::green: {
        QPalette palette = status_->palette();
        palette.setColor(QPalette::WindowText, QColor::fromRgbF(0.188f, 0.820f, 0.345f));
        status_->setPalette(palette);
        break;
    }
    }
}

// Brings the whole window in line with state_. Deferred actions run first and may end this refresh
// early; otherwise it goes from sidebar and header through the page to the footer, which comes
// last so that it reflects what the earlier steps changed in the state.
void KWGalleryPanel::refresh() {
    KWGalleryDeferredExit exit = KWGalleryDeferredExit::none;
    if (KWGalleryRunDeferredActions(state_, actions_, exit) != KWGalleryRefreshStart::proceed) return;
    if (exit != KWGalleryDeferredExit::none) {
        // After this refresh has finished: a close that does not ask again, or the quit.
        const QPointer<KWGalleryPanel> weak(this);
        // Posting to the main queue keeps the window from closing while this call still uses its
        // views. The panel is checked again when the block runs, as it may be gone by then.
        kw::post_to_main([weak, exit] {
            if (!weak) return;
            if (exit == KWGalleryDeferredExit::quit) {
                if (weak->actions_.terminateApplication) weak->actions_.terminateApplication();
            } else if (weak->actions_.closeWindowDirectly) {
                weak->actions_.closeWindowDirectly();
            }
        });
    }

    // Only the pages that are not shown are hidden: the shown page stays up across refreshes,
    // so a page that acts on being left sees a hide only when it is left.
    const int tag = state_.step;
    for (QWidget* view : stepViews_)
        if (view != nullptr && view != stepView(tag)) view->hide();
    // May switch between the compact and full window, so it runs before the page is shown and the
    // page appears at its final size.
    updateSidebarAndHeader();

    // Print Prices always sells: its check box is shown on and cannot be switched off there.
    if (tag == KWGalleryStepPrintPrices) state_.draft.setSalesEnabled(true);
    // The offer is prepared before the page is shown and its content updated, so both steps that
    // present it find it ready.
    if ((tag == KWGalleryStepFeaturedPrint || tag == KWGalleryStepMessageSend) && actions_.ensureOfferPrepared)
        actions_.ensureOfferPrepared();
    if (QWidget* page = stepView(tag)) page->show();
    const KWGalleryHeader header = KWGalleryHeaderFor(state_);
    heading_->setText(QString::fromStdString(header.heading));
    subtitle_->setText(QString::fromStdString(header.subtitle));
    // The content's update runs on every refresh of its step, not only on entering it, so it has
    // to bear being repeated.
    if (KWGalleryStepContent* content = stepContent(tag)) content->update();
    if (tag == KWGalleryStepPhotos && appendDestination_) appendDestination_->updateSummary();
    updateFooterButtons();
}

// Copies the footer model onto the three buttons and the status line. It can be called without a
// full refresh when only the footer depends on what changed.
void KWGalleryPanel::updateFooterButtons() {
    const KWGalleryFooter footer = KWGalleryFooterFor(state_);
    cancel_->show();
    cancel_->setText(QString::fromStdString(footer.cancelTitle));
    cancel_->setToolTip(QString::fromStdString(footer.cancelToolTip));
    cancel_->setEnabled(footer.cancelEnabled);
    back_->show();
    back_->setText(QString::fromStdString(footer.backTitle));
    back_->setEnabled(footer.backEnabled);
    primary_->setText(QString::fromStdString(footer.primaryTitle));
    primary_->setEnabled(footer.primaryEnabled);
    // Key and default look are switched together, so Return never triggers a button that isn't
    // drawn as the default.
    primary_->setKeyEquivalent(footer.primaryIsDefault ? "\r" : "");
    primary_->setDefault(footer.primaryIsDefault);
    // Overwrites whatever setStatus showed before, so a message set directly lasts only until the
    // next footer update.
    setStatus(footer.status, footer.statusTone);
}

// Places the chrome for one of the two window sizes. The compact branch leaves out the sidebar and
// eyebrow, which updateSidebarAndHeader hides in that layout.
void KWGalleryPanel::placeChrome(bool compact) {
    if (compact) {
        const int H = kCompactHeight;
        // Flipped against the compact height: 540 - 456 - 32 puts the heading's top at 52.
        heading_->setGeometry(flipped(28, 456, 664, 32, H));
        subtitle_->setGeometry(flipped(28, 428, 664, 24, H));
        cancel_->setGeometry(flipped(22, 18, 92, 26, H));
        status_->setGeometry(flipped(124, 14, 340, 34, H));
        back_->setGeometry(flipped(474, 18, 86, 26, H));
        primary_->setGeometry(flipped(568, 18, 130, 26, H));
        // The settings page's own frame in the compact window.
        if (QWidget* settings = stepView(KWGalleryStepSettings)) settings->setGeometry(flipped(28, 72, 664, 360, H));
        return;
    }
    sidebar_->setGeometry(flipped(0, 0, 268, 760));
    eyebrow_->setGeometry(flipped(300, 728, 788, 16));
    heading_->setGeometry(flipped(300, 694, 788, 32));
    subtitle_->setGeometry(flipped(300, 668, 788, 22));
    cancel_->setGeometry(flipped(292, 16, 86, 26));
    status_->setGeometry(flipped(388, 12, 376, 34));
    back_->setGeometry(flipped(774, 16, 92, 26));
    primary_->setGeometry(flipped(876, 16, 212, 26));
}

// Chooses the layout from the state, then sizes the window and places the chrome to match. The
// compact layout returns early, so the window title, sidebar steps, help and eyebrow keep their
// last values until the full layout is back.
void KWGalleryPanel::updateSidebarAndHeader() {
    const bool compact = KWGalleryCompactLayout(state_);
    page_->setSplitLayout(!compact);
    sidebar_->setVisible(!compact);
    eyebrow_->setVisible(!compact);
    if (compact) {
        ensureContentSize(kCompactWidth, kCompactHeight);
        placeChrome(true);
        return;
    }
    ensureContentSize(kWidth, kHeight);
    placeChrome(false);
    window_->setWindowTitle(QString::fromStdString(KWGalleryWindowTitle(state_)));
    const KWGalleryOfferSizeLabelSource label = offerSizeLabel_ ? KWGalleryOfferSizeLabelSource(offerSizeLabel_) : KWGalleryOfferSizeLabelSource();
    const KWGalleryHelp help = KWGalleryHelpFor(state_);
    sidebar_->updateSteps(KWGallerySidebarInfos(state_, label), help.title, help.bullets);
    eyebrow_->setText(QString::fromStdString(KWGalleryEyebrow(state_)));
}

// Resizes the window around its centre. Going from 1120 × 760 at (100, 50) to 720 × 540 gives x =
// 100 + 560 - 360 = 300 and y = 50 + 380 - 270 = 160.
void KWGalleryPanel::ensureContentSize(int width, int height) {
    const QRect old = window_->geometry();
    // Both window and page must already fit, or the page could keep a stale size. Returning here
    // also means that an ordinary refresh doesn't move a window the user has placed.
    if (old.size() == QSize(width, height) && page_->size() == QSize(width, height)) return;
    // Keep the window's centre, then keep it inside the screen's available area.
    int x = int(std::lround(old.x() + old.width() / 2.0 - width / 2.0));
    int y = int(std::lround(old.y() + old.height() / 2.0 - height / 2.0));
    QScreen* screen = window_->screen() != nullptr ? window_->screen() : QGuiApplication::primaryScreen();
    // A window not yet shown keeps the centred position without being held to the screen.
    if (screen != nullptr && window_->isVisible()) {
        const QRect visible = screen->availableGeometry();
        if (y < visible.top()) y = visible.top();
        if (x + width > visible.x() + visible.width()) x = visible.x() + visible.width() - width;
        // Applied after the right edge, so when the window is wider than the area its left side
        // stays in view.
        x = std::max(x, visible.left());
        if (y + height > visible.y() + visible.height()) y = visible.y() + visible.height() - height;
    }
    // The fixed size must change before the geometry: it is both minimum and maximum, and the old
    // one would limit setGeometry to the old size.
    window_->setFixedSize(width, height);
    window_->setGeometry(x, y, width, height);
    page_->setGeometry(0, 0, width, height);
    page_->update();
}

// Saves the draft and shows the reason in an alert on failure; the false result lets the caller
// stay on the step instead of moving on.
bool KWGalleryPanel::store() {
    KWStatus stored = KWGalleryStoreDraft(state_, fieldServices_);
    if (stored) return true;
    showError(stored.error().message);
    return false;
}

// Reads the fields into the state first, then refreshes, so the pages show the loaded values.
void KWGalleryPanel::loadFields() {
    KWGalleryLoadFields(state_, fieldServices_);
    refresh();
}

// Fills the menu in the order of the supported languages, which makes an item's index the one
// languageCodeAt expects. Earlier items are cleared, so repeated calls don't add duplicates.
void KWGalleryPanel::populateLanguagePopUp(KWPopUpButton* popUp) {
    if (popUp == nullptr) return;
    popUp->removeAllItems();
    QStringList titles;
    for (const KWGalleryLanguageChoice& language : KWGallerySupportedLanguages())
        titles << QString::fromUtf8(language.title);
    popUp->addItems(titles);
}

// An index outside the list, such as -1 for no selection, gives an empty code. The negative test
// comes before the conversion to size_t, which would turn -1 into a huge number.
std::string KWGalleryPanel::languageCodeAt(int index) {
    const auto& languages = KWGallerySupportedLanguages();
    if (index < 0 || size_t(index) >= languages.size()) return {};
    return languages[size_t(index)].code;
}

// Like the three methods after it, hands the event to a flow function that works on state_ and
// reaches the window only through actions_, so the rules for moving between steps stay out of this
// class.
void KWGalleryPanel::advance() { KWGalleryAdvance(state_, actions_); }

void KWGalleryPanel::goBack() { KWGalleryGoBack(state_, actions_); }

void KWGalleryPanel::jumpToSidebarStep(int tag) { KWGalleryJumpToSidebarStep(state_, actions_, tag); }

// Shared by the footer's Cancel button and the window's own cancel request, so both follow the
// same rules.
void KWGalleryPanel::footerCancelOrClose() { KWGalleryCancelOrClose(state_, actions_); }
