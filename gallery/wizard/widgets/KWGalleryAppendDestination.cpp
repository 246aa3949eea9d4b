/*
 * Runs the choice between a new gallery and an existing one, from the pop-up through the remote
 * check to the filtered photo list. The state lives in the panel; this class keeps only the
 * widgets, the hooks, the ids behind the pop-up's items and a note of which draft the full photo
 * list belongs to. Opening a draft resets that state, rebuilds the menu and loads the galleries;
 * choosing one sets the target and starts a duplicate check, whose answer triggers the filters.
 * Both remote callbacks test that the object still exists and that their answer still applies
 * before they touch the state.
 */
#include "gallery/wizard/widgets/KWGalleryAppendDestination.h"

#include "gallery/delivery/KWGalleryDelivery.h"
#include "gallery/delivery/KWGalleryRemote.h"
#include "gallery/wizard/KWGalleryAppendFlow.h"
#include "gallery/wizard/KWGalleryCreation.h"
#include "gallery/wizard/widgets/KWGalleryPanel.h"
#include "ui/KWControlDrawing.h"
#include "ui/KWControls.h"

#include <QLabel>

namespace {

using nlohmann::json;

std::string sourceOf(const json& record) {
    // A non-object record, a missing key and a value of another type all give an empty string;
    // get<std::string>() would throw on a number.
    auto it = record.is_object() ? record.find("source") : record.end();
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void paint(QLabel* label, const KWGalleryAppendSummary& summary) {
    // The labels belong to the card, so the guarded pointer may have become null by the time an
    // answer arrives.
    if (!label) return;
    label->setText(QString::fromStdString(summary.text));
    QColor colour = QColor::fromRgbF(float(summary.red), float(summary.green), float(summary.blue), float(summary.alpha));
    // HexArgb writes #AARRGGBB, which keeps the summary's alpha in the style sheet.
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name(QColor::HexArgb)));
}

}  // namespace

KWGalleryAppendDestination::KWGalleryAppendDestination(KWGalleryPanel& panel, QWidget* card) : panel_(panel) {
    auto* caption = new QLabel(QStringLiteral("Destination:"), card);
    caption->setFont(KWSystemFont(12, QFont::DemiBold));
    caption->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 219);"));
    caption->setGeometry(14, 13, 82, 18);
    popUp_ = new KWPopUpButton(card, false);
    popUp_->setObjectName(QStringLiteral("KWGalleryAppendTarget"));
    popUp_->setAccessibleName(QStringLiteral("Gallery destination"));
    popUp_->setGeometry(96, 9, 286, 26);
    summary_ = new QLabel(card);
    summary_->setObjectName(QStringLiteral("KWGalleryAppendSummary"));
    summary_->setFont(KWSystemFont(11.5, QFont::Medium));
    summary_->setGeometry(394, 13, 380, 18);
    summary_->setTextFormat(Qt::PlainText);
    // The pop-up is a child of the card and can outlive this object. The weak copy of `alive_`
    // expires with the object, so a later signal does not reach a dangling `this`.
    const std::weak_ptr<bool> alive = alive_;
    QObject::connect(popUp_, &KWPopUpButton::changed, popUp_, [this, alive](int index) {
        if (alive.lock()) chooseTarget(index);
    });
    rebuildMenu();
}

KWGalleryAppendDestination::~KWGalleryAppendDestination() = default;

KWPopUpButton* KWGalleryAppendDestination::popUp() const { return popUp_; }
QLabel* KWGalleryAppendDestination::summary() const { return summary_; }

void KWGalleryAppendDestination::draftOpened(const std::string& folder, const KWGalleryDraft* existingDraft) {
    KWGalleryPanelState& state = panel_.state();
    state.appendInspection = nullptr;
    state.checkingAppendDuplicates = false;
    // A check still running for the previous draft carries the old token, so its answer is
    // dropped.
    ++state.appendCheckToken;
    state.activeGalleries = json::array();
    // Must be cleared before loadActiveGalleries, which returns at once while the flag is set; a
    // request left over from another draft would otherwise keep this one's list from loading.
    state.loadingActiveGalleries = false;
    const KWGalleryFolderSuggestion suggestion = KWGalleryPublishedFolderSuggestion(folder, existingDraft);
    state.folderSuggestedGalleryID = suggestion.galleryID;
    state.folderSuggestedGalleryTitle = suggestion.title;
    rebuildMenu();
    loadActiveGalleries();
}

void KWGalleryAppendDestination::loadActiveGalleries() {
    KWGalleryPanelState& state = panel_.state();
    if (state.loadingActiveGalleries) return;
    state.loadingActiveGalleries = true;
    updateSummary();
    const std::weak_ptr<bool> alive = alive_;
    const std::string draftID = state.draft.identifier();
    KWGalleryRemote::fetchActiveGalleries([this, alive, draftID](json items, std::optional<KWError> error) {
        if (!alive.lock()) return;
        KWGalleryPanelState& state = panel_.state();
        // Leaves before the loading flag is cleared, since that flag now belongs to the newer
        // draft's own request.
        if (state.draft.identifier() != draftID) return;
        state.loadingActiveGalleries = false;
        // On an error the list fetched earlier stays in place.
        if (!error) state.activeGalleries = items.is_array() ? items : json::array();
        rebuildMenu();
        // An append-only entry has to end with a target, so the folder's suggested gallery is
        // chosen here as if the user had picked it. If it is not in the menu, the failure line
        // appears only when the request failed or the list is empty. It has to follow rebuildMenu,
        // whose summary update would overwrite it.
        if (KWGalleryIsAppendOnlyEntry(state) && !KWGalleryIsAppendMode(state)) {
            const std::string& suggested = state.folderSuggestedGalleryID;
            for (std::size_t i = 0; !suggested.empty() && i < ids_.size(); ++i) {
                if (ids_[i] != suggested) continue;
                popUp_->selectItem(int(i));
                chooseTarget(int(i));
                return;
            }
            const bool none = !state.activeGalleries.is_array() || state.activeGalleries.empty();
            if (error || none)
                showFailure(error ? error->message : std::string(), "No existing galleries available.", false);
        }
    });
}

void KWGalleryAppendDestination::rebuildMenu() {
    if (!popUp_) return;
    const KWGalleryAppendMenu menu = KWGalleryAppendMenuFor(panel_.state());
    popUp_->removeAllItems();
    ids_.clear();
    QStringList titles;
    for (const KWGalleryAppendMenuItem& item : menu.items) {
        // The pop-up has no separator item: a thin rule of its own text stands for it.
        titles << (item.separator ? QString::fromUtf8("\u2500\u2500\u2500\u2500\u2500\u2500") : QString::fromStdString(item.title));
        // One id per title, separators included, so that the pop-up's index can be used directly
        // in `ids_`.
        ids_.push_back(item.galleryID);
    }
    popUp_->addItems(titles);
    popUp_->selectItem(int(menu.selected));
    updateSummary();
}

void KWGalleryAppendDestination::chooseTarget(int index) {
    KWGalleryPanelState& state = panel_.state();
    if (state.uploading || state.preparing || state.signingIn) {
        // Puts the pop-up back on the item that the unchanged state selects.
        rebuildMenu();
        return;
    }
    // An index outside the list gives an empty id. Above 0 that is handled like a separator, while
    // 0 or a negative index means a new gallery.
    const std::string id = index >= 0 && std::size_t(index) < ids_.size() ? ids_[std::size_t(index)] : std::string();
    // A separator chooses nothing.
    if (id.empty() && index > 0) {
        rebuildMenu();
        return;
    }
    state.appendInspection = nullptr;
    state.checkingAppendDuplicates = false;
    ++state.appendCheckToken;
    // Download names were made to fit the previous target, so both the full list and the draft's
    // own list lose them before the target changes.
    KWGalleryClearDownloadNames(state.sourceAssets);
    KWGalleryClearDownloadNames(state.draft.assets());
    if (!id.empty()) {
        const std::string title = KWGalleryActiveGalleryTitle(state.activeGalleries, id);
        state.draft.setTargetGalleryID(id);
        state.draft.setTargetGalleryTitle(title);
        // A gallery without a known title leaves the draft's title as it is.
        if (!title.empty()) state.draft.setTitle(title);
        panel_.updateSidebarAndHeader();
        runDuplicateCheck();
        return;
    }
    state.draft.setTargetGalleryID("");
    state.draft.setTargetGalleryTitle("");
    // A new gallery is named as one made from the folder would be.
    state.draft.setTitle(KWGallerySuggestedTitleForFolder(state.draft.sourceFolder()));
    applyFilters();
    updateSummary();
    panel_.updateSidebarAndHeader();
    panel_.updateFooterButtons();
}

void KWGalleryAppendDestination::runDuplicateCheck() {
    KWGalleryPanelState& state = panel_.state();
    if (!KWGalleryIsAppendMode(state)) return;
    std::vector<std::string> candidates;
    if (hooks_.candidates) {
        candidates = hooks_.candidates();
    } else {
        // Prefers the full list, because the draft's own list may already lack photos dropped for
        // an earlier target.
        const json& records = state.sourceAssets.is_array() && !state.sourceAssets.empty() ? state.sourceAssets
                                                                                           : state.draft.assets();
        for (const json& record : records)
            if (!sourceOf(record).empty()) candidates.push_back(sourceOf(record));
    }
    const std::string target = state.draft.targetGalleryID();
    state.checkingAppendDuplicates = true;
    // Each check takes a fresh number. Starting from 0, choosing gallery A makes it 1 and its
    // check 2; choosing B then makes it 3 and 4, so A's answer with 2 is ignored.
    const unsigned token = ++state.appendCheckToken;
    updateSummary();
    panel_.updateFooterButtons();
    const std::weak_ptr<bool> alive = alive_;
    KWGalleryRemote::inspectExistingAssetsForGallery(
        target, candidates, [this, alive, token, target](std::optional<json> result, std::optional<KWError> error) {
            if (!alive.lock()) return;
            KWGalleryPanelState& state = panel_.state();
            if (state.appendCheckToken != token || state.draft.targetGalleryID() != target) return;
            state.checkingAppendDuplicates = false;
            if (!result || error) {
                state.appendInspection = nullptr;
                // The photo list is not filtered again here, and updateSummary is not called, as
                // it would replace the failure text.
                showFailure(error ? error->message : std::string(), "Could not check existing gallery photos.", true);
            } else {
                state.appendInspection = *result;
                applyFilters();
                updateSummary();
            }
            panel_.updateFooterButtons();
        });
}

void KWGalleryAppendDestination::applyFilters() {
    if (hooks_.applyFilters) {
        hooks_.applyFilters();
        return;
    }
    // Without the Photos step's own filters, the draft's photos are the list: kept whole
    // once, and the gallery list made from that copy.
    KWGalleryPanelState& state = panel_.state();
    // The copy is taken again only for another draft or when there is none. Copying on each run
    // would take the already reduced list, and photos dropped for one gallery could not return for
    // the next.
    if (keptFor_ != state.draft.identifier() || !state.sourceAssets.is_array() || state.sourceAssets.empty()) {
        state.sourceAssets = state.draft.assets();
        keptFor_ = state.draft.identifier();
    }
    // The fallback has no filter of its own, so every index goes in: three photos give 0, 1, 2.
    // The transform returns the indices to keep, in their final order.
    std::vector<std::size_t> all(state.sourceAssets.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    const std::vector<std::size_t> order =
        KWGalleryAppendTransform(state, state.sourceAssets, all, &KWGalleryCaptureTimestamp);
    json list = json::array();
    for (std::size_t index : order) list.push_back(state.sourceAssets[index]);
    state.draft.assets() = std::move(list);
}

void KWGalleryAppendDestination::updateSummary() {
    const KWGalleryPanelState& state = panel_.state();
    const std::size_t count =
        hooks_.galleryCount ? hooks_.galleryCount() : (state.draft.assets().is_array() ? state.draft.assets().size() : 0);
    paint(summary_, KWGalleryAppendSummaryFor(state, count));
}

void KWGalleryAppendDestination::showFailure(const std::string& message, const std::string& fallback, bool red) {
    paint(summary_, KWGalleryAppendFailureSummary(message, fallback, red));
}
