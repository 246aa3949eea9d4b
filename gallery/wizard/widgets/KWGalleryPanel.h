#pragma once

// The "Share with Client" wizard: one process-wide controller of one window. It keeps the
// wizard's state (gallery/wizard/KWGalleryPanelState.h), builds the window's chrome and step
// pages, applies the decisions of gallery/wizard to them, and lays the backdrop over the
// main photo window while it is shown. It reaches the application only through its host.
// Main thread only.

#include "gallery/service/KWGalleryError.h"
#include "gallery/wizard/widgets/KWGalleryAppendDestination.h"
#include "gallery/wizard/KWGalleryFieldEditing.h"
#include "gallery/wizard/KWGalleryHandOff.h"
#include "gallery/wizard/KWGalleryNavigation.h"
#include "gallery/wizard/KWGalleryPanelState.h"
#include "gallery/wizard/widgets/KWGalleryCreationHooks.h"
#include "gallery/wizard/widgets/KWGalleryStepContent.h"
#include "gallery/wizard/widgets/KWGalleryWizardHost.h"
#include "gallery/wizard/widgets/KWGalleryWizardSidebar.h"
#include "gallery/wizard/widgets/KWGalleryWizardWindow.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <array>
#include <map>
#include <functional>
#include <memory>
#include <vector>
#include <optional>
#include <string>

class KWButton;
class KWGalleryBackdropOverlay;
class KWGalleryPage;
class KWGalleryPhotoThumbnails;
class KWGalleryPhotosStep;
class KWGalleryPushButton;
class KWGalleryWizardSidebar;
class KWGalleryWizardWindow;
class KWPopUpButton;
class QLabel;
class QWidget;
class QWindow;

class KWGalleryPanel : public QObject {
    Q_OBJECT
public:
    /// The host every panel uses; set by the application before the first `shared()`.
    static void setHost(KWGalleryWizardHost* host);
    static KWGalleryWizardHost* host();
    /// The one panel, made on first use and kept for the life of the process.
    static KWGalleryPanel& shared();
    /// The wizard window while the panel presents it, else nullptr. Never makes the panel.
    static QWidget* activeWindow();
    /// The open draft's folder while the window is visible or its preparation or upload runs,
    /// else nothing. Never makes the panel. The local storage spares this folder.
    static std::optional<std::string> activeDirectory();
    /// Whether the application may quit as far as the wizard is concerned: yes without a
    /// panel, and while nothing of the wizard runs. Never makes the panel.
    static bool prepareActiveForQuit();

    KWGalleryPanelState& state() { return state_; }
    const KWGalleryPanelState& state() const { return state_; }
    KWGalleryWizardWindow* window() const { return window_; }
    /// The preparation, upload and publication of the draft, its cancellation and the
    /// changes to its live gallery.
    KWGalleryHandOff& handOff() { return *handOff_; }
    /// The Photos step's destination card: a new gallery or a published one to add to.
    KWGalleryAppendDestination& appendDestination() { return *appendDestination_; }

    /// Shows the window and lays the backdrop over the main photo window.
    void showWindow();

    // Drafts into the wizard (KWGalleryCreationFlow.cpp). None of them replaces the draft
    // while preparation, an upload, a sign-in or a discard runs: they only bring the window
    // forward then.
    /// A new draft of exactly these photos (`appendOnly`: to add them to a published gallery).
    void createWithPaths(const std::vector<std::string>& paths, bool appendOnly = false);
    /// The draft of a photo folder: found again through the folder's user default, else new.
    void createWithFolder(const std::string& folder);
    /// The folder's draft, then the Photos filter set to `pickedOnly` and `stars`.
    void createWithFolder(const std::string& folder, bool pickedOnly, int stars);
    /// The folder's draft; with a Lightroom share's `lightroomID` (a UUID) the share's own
    /// draft folder. Answers whether a draft is in the wizard and saved.
    bool createWithFolder(const std::string& folder, const std::string& lightroomID);
    /// Queues a Lightroom share until the wizard is free; `completion` runs once its draft is
    /// in the wizard and saved, never when it could not be made.
    void queueLightroomFolder(const std::string& folder, const std::string& identifier,
                              std::function<void()> completion);
    /// Runs at most one queued share and retries the rest once a second.
    void drainLightroomShares();
    /// "Open Draft": a folder chooser over the storage, then openDraftDirectory.
    void openDraft();
    /// Opens the draft in `folder` after saving the current one; false (with the error shown)
    /// when it cannot be read or the current draft cannot be saved.
    bool openDraftDirectory(const std::string& folder);
    /// The Photos step's folder chooser: a new or found draft of the chosen folder.
    void choosePhotosFolder();
    /// The quit check: saves an idle draft or pauses running work; whether to quit now.
    bool prepareForQuit();
    /// The window's close: saves an idle draft or pauses running work; whether it closes now.
    bool windowShouldClose();
    /// What the wizard's other parts install for creation and the Photos step.
    KWGalleryCreationHooks& hooks() { return hooks_; }
    /// The photo thumbnails every step that shows photos shares.
    KWGalleryPhotoThumbnails& thumbnails() const { return *thumbnails_; }
    /// The marks of a photo, through the host (unmarked without one).
    KWGalleryMarksLookup marksLookup() const;
    /// The Photos step's content.
    KWGalleryPhotosStep* photosStep() const;
    /// An alert sheet "Share with Client" on the wizard with `message`, or "Please try again."
    void showError(const std::optional<std::string>& message);
    /// The first visible window other than the wizard that the host calls the main photo window.
    QWidget* findMainPhotoWindow() const;
    /// Lays (true) or removes (false) the backdrop over the main photo window.
    void updateMainWindowBackdrop(bool active);
    /// Every window's becoming key: lays or removes the backdrop as the wizard requires.
    void anyWindowDidBecomeKey(QWidget* window);
    /// Applies the state to the window. First the work that waited for a preparation or an
    /// upload to stop (finishing a discard, going back; a close or quit is posted to the main
    /// queue), then the sidebar, header and shown page (only its content is updated, the
    /// hidden pages stay as they are), then the footer.
    void refresh();
    /// Sets the Cancel/Close, Back and primary buttons and the status line from the state.
    void updateFooterButtons();
    /// The layout (compact for the settings page), the sidebar's rows and help, the eyebrow,
    /// and the window title.
    void updateSidebarAndHeader();
    /// Resizes the window's content to `width` x `height` about its centre, kept inside the
    /// screen's available area; nothing when it already has that size.
    void ensureContentSize(int width, int height);

    /// The operations navigation and refresh call. The panel fills the window's own; the
    /// steps' owners set theirs (store, loadFields, showGalleryPrices, finishCancellation, ...).
    KWGalleryPanelActions& actions() { return actions_; }
    /// The featured print's size label for the sidebar; unset, the chosen row's label.
    void setOfferSizeLabel(std::function<std::string()> label) { offerSizeLabel_ = std::move(label); }
    /// Saves the form fields into the draft and the draft to disk (the wizard's autosave).
    /// False after the "Share with Client" error sheet was shown.
    bool store();
    /// Fills the form fields from the draft, then refreshes.
    void loadFields();
    /// What the field rules reach: the secret store, the account, the storage root, settings.
    KWGalleryFieldServices& fieldServices() { return fieldServices_; }

    /// Removes all items, then adds the supported languages in order (see languageCodeAt).
    static void populateLanguagePopUp(KWPopUpButton* popUp);
    /// The language code of the pop-up item at `index`, or empty.
    static std::string languageCodeAt(int index);

    /// The footer's actions.
    void advance();
    void goBack();
    void jumpToSidebarStep(int tag);
    void footerCancelOrClose();

    /// The page of `tag`, or nullptr.
    QWidget* stepView(int tag) const;
    /// Installs the content of `tag`'s page; the panel owns it and calls its `update` from
    /// `refresh` while the step is shown. Replaces an earlier content of the same step.
    void setStepContent(int tag, std::unique_ptr<KWGalleryStepContent> content);
    /// The content installed for `tag`, or nullptr.
    KWGalleryStepContent* stepContent(int tag) const;
    KWGalleryBackdropOverlay* backdropOverlay() const { return overlay_; }
    QWidget* dimmedMainWindow() const { return dimmedMainWindow_; }
    KWGalleryWizardSidebar* sidebar() const { return sidebar_; }
    QLabel* eyebrowLabel() const { return eyebrow_; }
    QLabel* heading() const { return heading_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QLabel* statusLabel() const { return status_; }
    KWGalleryPushButton* primaryButton() const { return primary_; }
    KWGalleryPushButton* backButton() const { return back_; }
    KWGalleryPushButton* cancelButton() const { return cancel_; }

    // ---- The account, the settings page and the print prices -----------------------------

    /// Interactive sign-in from the wizard window; `completion` runs once on the main queue.
    void connectAccount(std::function<void(std::optional<KWError>)> completion);
    /// A sign-in or sign-out: forgets the profile and, while the window shows, loads it again.
    void handleAccountDidChange();
    /// Copies a "/me" profile into the state and lets the author field follow the account.
    void applyAccountProfile(const nlohmann::json& profile);
    /// Loads "/me" in the background and applies it on steps 0, 1 and 3.
    void loadStudioAndExample();
    /// Shows the wizard on the settings page and connects the account.
    void showSettings();
    /// Connects (or refreshes) the account for the settings page.
    void connectSettings();
    /// Validates and saves the settings page: the footer's primary action on it.
    void saveSettings();
    /// Stores the sharing defaults and leaves the settings page.
    void finishSettings();
    /// Enters the Print Prices step and fetches the prices.
    void showGalleryPrices();
    /// Fetches the sales preview of the draft; only the latest fetch's reply is applied.
    void retryGalleryPrices();
    /// After a markup edit without a loaded price book (which counted `request` and marked the
    /// prices loading): refreshes, and fetches 0.25 s later unless the step changed or another
    /// edit or fetch came meanwhile, so only the last of quick edits fetches.
    void scheduleGalleryPricesReload(unsigned request);
    /// Records the device account's Terms acceptance on the service, then shows `step`.
    void acceptDeviceTermsAndMoveToStep(int step);
    /// Signs a photographer in from the Print Prices step.
    void signInPartnerFromWizard();
    /// Sets the footer's status line, in red for an error.
    void setStatusText(const std::string& text, bool error = false);

    /// Lets a Delete in the Photos step remove the selected photos: answers how many photos
    /// are selected in the step's grid, and removes them. Unset: Delete does nothing special.
    void setPhotoSelection(std::function<std::size_t()> count, std::function<void()> remove);

    ~KWGalleryPanel() override;

private:
    KWGalleryPanel();
    void buildChrome(QWidget* content);
    QWidget* makeStepContainerIn(QWidget* content);
    void windowWillClose();
    void keyWindowChanged(QWindow* window);
    void installDefaultActions();
    void setStatus(const std::string& text, KWGalleryStatusTone tone);
    void placeChrome(bool compact);

    /// Saves the current draft when it has photos; false when that failed.
    bool storeCurrentBeforeReplacing();
    /// The first responder of a new or opened draft: the footer's primary button.
    void focusPrimary();

    KWGalleryPanelState state_;
    std::unique_ptr<KWGalleryHandOffHost> handOffHost_;
    std::unique_ptr<KWGalleryHandOff> handOff_;
    std::unique_ptr<KWGalleryAppendDestination> appendDestination_;
    KWGalleryFieldServices fieldServices_;
    KWGalleryCreationHooks hooks_;
    /// Lightroom shares waiting for the wizard, by share identifier.
    struct LightroomShare {
        std::string folder;
        std::function<void()> completion;
    };
    std::map<std::string, LightroomShare> lightroomQueue_;
    bool lightroomDrainScheduled_ = false;
    std::unique_ptr<KWGalleryPhotoThumbnails> thumbnails_;
    KWGalleryWizardWindow* window_ = nullptr;
    KWGalleryPage* page_ = nullptr;
    KWGalleryWizardSidebar* sidebar_ = nullptr;
    QLabel* eyebrow_ = nullptr;
    QLabel* heading_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QLabel* status_ = nullptr;
    KWGalleryPushButton* cancel_ = nullptr;
    KWGalleryPushButton* back_ = nullptr;
    KWGalleryPushButton* primary_ = nullptr;
    std::array<QWidget*, 9> stepViews_{};
    std::array<std::unique_ptr<KWGalleryStepContent>, 9> stepContents_{};
    QPointer<KWGalleryBackdropOverlay> overlay_;
    QPointer<QWidget> dimmedMainWindow_;
    std::function<std::size_t()> photoSelectionCount_;
    std::function<void()> removeSelectedPhotos_;
    KWGalleryPanelActions actions_;
    std::function<std::string()> offerSizeLabel_;
};
