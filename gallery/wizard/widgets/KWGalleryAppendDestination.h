#pragma once

// The destination card of the Photos step: a new client gallery, or one of the photographer's
// published galleries to add the photos to. Choosing a gallery sets the draft's target, asks
// the service which photos it already holds (by SHA-256), and the Photos step's list then
// keeps only the new photos, each under a download name the gallery does not use yet, in
// capture order (KWGalleryAppendTransform). Late answers for another draft, an older check or
// another target are dropped. Main thread only.

#include <QPointer>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class KWGalleryDraft;
class KWGalleryPanel;
class KWPopUpButton;
class QLabel;
class QWidget;

class KWGalleryAppendDestination {
public:
    /// What the Photos step lends the card. Unset hooks fall back to the draft's own photos.
    struct Hooks {
        /// The "source" paths of the photos that pass the Photos filter, in order.
        std::function<std::vector<std::string>()> candidates;
        /// Runs the Photos step's filters again (the add-to-gallery transform among them).
        std::function<void()> applyFilters;
        /// The number of photos in the gallery list.
        std::function<std::size_t()> galleryCount;
    };

    /// Builds the caption, the pop-up and the summary inside `card` (frames in its
    /// coordinates, top-left origin).
    KWGalleryAppendDestination(KWGalleryPanel& panel, QWidget* card);
    ~KWGalleryAppendDestination();
    KWGalleryAppendDestination(const KWGalleryAppendDestination&) = delete;
    KWGalleryAppendDestination& operator=(const KWGalleryAppendDestination&) = delete;

    Hooks& hooks() { return hooks_; }

    /// A gallery was created or a draft opened: the check and the list are reset, the folder's
    /// suggestion computed (the draft kept for the folder, else the remembered gallery), the
    /// pop-up rebuilt and the list loaded.
    void draftOpened(const std::string& folder, const KWGalleryDraft* existingDraft);
    /// Asks the service for the published galleries (nothing while a request is out).
    void loadActiveGalleries();
    /// Rebuilds the pop-up from the state and updates the summary.
    void rebuildMenu();
    /// The user chose the pop-up item at `index` (ignored while an upload, a preparation or
    /// a sign-in runs).
    void chooseTarget(int index);
    /// Checks the filtered photos against the target gallery.
    void runDuplicateCheck();
    /// Sets the summary line from the state.
    void updateSummary();

    KWPopUpButton* popUp() const;
    QLabel* summary() const;
    /// The gallery ids of the pop-up's items, in order ("" for the first item and separators).
    const std::vector<std::string>& itemIDs() const { return ids_; }

private:
    /// The card's default filter step when the Photos step set none: the draft's photos with
    /// the add-to-gallery transform applied to them.
    void applyFilters();
    void showFailure(const std::string& message, const std::string& fallback, bool red);

    KWGalleryPanel& panel_;
    Hooks hooks_;
    QPointer<KWPopUpButton> popUp_;
    QPointer<QLabel> summary_;
    std::vector<std::string> ids_;
    /// The draft's full photo list before the first check dropped any (its own filter).
    std::string keptFor_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
