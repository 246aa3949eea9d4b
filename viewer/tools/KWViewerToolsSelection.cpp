// Selection by file names: a pasted message, file names or frame numbers, or a client's
// gallery selection link, are resolved against the browser's visible photos and reviewed
// with check boxes.

#include "ui/KWAlertSheet.h"
#include "viewer/tools/KWViewerToolsController.h"
#include "viewer/tools/KWNameReview.h"

#include "browser/KWThumbnailBrowser.h"
#include "gallery/service/KWGalleryAccount.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"
#include "platform/kit/KWSheets.h"
#include "ui/KWControls.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>

#include <memory>

namespace {

// Gives the readable path for a check box's tooltip; the lists of candidates keep the raw bytes.
QString decoded(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

}  // namespace

// Asks for text and sends it one of two ways: a link goes to requestGallerySelection, anything
// else to reviewNames. Both end in showReview, and both carry the snapshot of the browser's list
// taken here.
void KWViewerToolsController::selectByFilenames() {
    if (!window() || KWAttachedSheet(window()) != nullptr) return;
    // A running rename changes the very names and paths that would be matched.
    if (host_.renameRunning()) return;
    // Done before the browser is tested, since a single-photo view may have no list to search yet.
    if (!host_.browserActive()) host_.showThumbnails();
    if (!host_.attachedBrowser() || host_.attachedBrowser()->paths().empty()) {
        QApplication::beep();
        return;
    }
    // A copy, not a reference. Later steps compare it with the browser's list and give up if they
    // differ, because matches are kept as positions in this list.
    const std::vector<std::string> snapshot = host_.attachedBrowser()->paths();

    auto* scroll = new QScrollArea;
    scroll->setFixedSize(430, 90);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setWidgetResizable(true);
    auto* text = new QPlainTextEdit;
    text->setObjectName(QStringLiteral("KWFilenameText"));
    // The scroll area takes ownership of the text field, and is itself handed to the sheet, so
    // neither needs to be deleted here.
    scroll->setWidget(text);
    const KWAlertSheet alert = KWMakeAlertSheet(
        window(), QStringLiteral("Select by Filenames"),
        QStringLiteral("Paste a message, filenames or a Velmor Gallery selection link. Only visible photos are searched."),
        scroll, {QStringLiteral("Review"), QStringLiteral("Cancel")});
    // Return types a line break in the text; the Review button answers a click.
    alert.buttons.front()->setKeyEquivalent("");
    const QPointer<KWViewerToolsController> self(this);
    const QPointer<QPlainTextEdit> field(text);
    if (!KWBeginAlertSheet(window(), alert, [self, field, snapshot](int response) {
            if (!self || !field || response != KWModalResponse::firstButton) return;
            // Trimming makes text of only spaces or line breaks count as empty, and removes the
            // line break that often follows a pasted link.
            const std::string typed = field->toPlainText().trimmed().toStdString();
            if (typed.empty()) return;
            // One "://" anywhere makes the whole text count as a link. A list of names that also
            // contains a web address is therefore not searched for names; the parser either
            // accepts it or the notice appears.
            if (typed.find("://") != std::string::npos) {
                const std::optional<KWGallerySelectionLink> link = KWParseServiceSelectionLink(typed);
                if (!link) {
                    self->showNotice("Invalid Velmor Gallery selection link.");
                    return;
                }
                // Needs no posting to the main queue: the request runs in the background and its
                // review starts only from the reply.
                self->requestGallerySelection(*link, snapshot);
                return;
            }
            // The review is a sheet of its own: it begins once this one has gone.
            kw::post_to_main([self, typed, snapshot] { if (self) self->reviewNames(typed, snapshot); });
        }))
        return;
    text->setFocus(Qt::OtherFocusReason);
}

// Fetches the gallery in the background and continues in reviewGallery on the main thread. The
// snapshot is passed along unchanged, so a folder change during the request is noticed there.
void KWViewerToolsController::requestGallerySelection(const KWGallerySelectionLink& link,
                                                     const std::vector<std::string>& snapshot) {
    const std::string path = KWGallerySelectionRequestPath(link);
    const QPointer<KWViewerToolsController> self(this);
    kw::global_queue(kw::QualityOfService::userInitiated).addOperation([self, path, snapshot] {
        // The call returns the reply itself, so it blocks for as long as the server takes and must
        // stay off the main thread.
        KWResult<nlohmann::json> reply =
            KWGalleryAccount::shared().request("GET", path, std::nullopt, std::nullopt, std::nullopt);
        std::optional<nlohmann::json> gallery;
        // Only an object with an "items" array is accepted. A failed request or another shape
        // leaves gallery empty, which is the single failure signal for the code below. The reply
        // is moved from here and must not be read afterwards.
        if (reply.ok() && reply->is_object() && reply->contains("items") && (*reply)["items"].is_array())
            gallery = KWGallerySelectionWithSources(std::move(*reply));
        kw::post_to_main([self, gallery = std::move(gallery), snapshot] {
            if (!self) return;
            // An expired link, another photographer's gallery and an older server all end here.
            if (!gallery) {
                self->showNotice("Check the link, photographer account and gallery server version.");
                return;
            }
            self->reviewGallery(*gallery, snapshot);
        });
    });
}

// The whole list is compared, order included: a snapshot a, b, c against a browser now showing c,
// b, a is refused, because position 0 would mean another photo.
void KWViewerToolsController::reviewNames(const std::string& text, const std::vector<std::string>& snapshot) {
    if (!window() || !host_.attachedBrowser() || host_.attachedBrowser()->paths() != snapshot) {
        showNotice("The folder changed. Please check the filenames again.");
        return;
    }
    // The snapshot is both the candidates and the reference list, so an entry's index is also its
    // position in the browser. The null pointer selects the plan for plain names.
    showReview(KWNameRowsForText(snapshot, text), snapshot, snapshot, nullptr);
}

// Goes straight to the review when the gallery links no RAW files. Otherwise it first asks whether
// to match against the visible photos or the linked RAW paths.
void KWViewerToolsController::reviewGallery(const nlohmann::json& gallery, const std::vector<std::string>& snapshot) {
    if (!window() || !host_.attachedBrowser() || host_.attachedBrowser()->paths() != snapshot) {
        showNotice("The folder changed. Please check the filenames again.");
        return;
    }
    KWGalleryReviewMode mode;
    // The title is optional; one that is absent or not a string is skipped without failing the
    // review.
    if (auto title = gallery.find("title"); title != gallery.end() && title->is_string()) mode.title = *title;
    const std::vector<std::string> raws = KWGalleryLinkedRAWPaths(gallery);
    if (raws.empty()) {
        showReview(KWNameRowsForGallery(snapshot, gallery, false), snapshot, snapshot, &mode);
        return;
    }
    const KWAlertSheet alert = KWMakeAlertSheet(
        window(), QStringLiteral("Review gallery selection"),
        QStringLiteral("Review visible files or only linked RAW originals across all folders."), nullptr,
        {QStringLiteral("Current view"), QStringLiteral("Cancel"), QString::fromUtf8("Linked RAW \u00B7 Lightroom")});
    const QPointer<KWViewerToolsController> self(this);
    // Declared mutable because the answer is written into the handler's own copy of mode, which is
    // then copied into the queued step.
    KWBeginAlertSheet(window(), alert, [self, gallery, snapshot, raws, mode](int response) mutable {
        if (!self) return;
        const bool lightroom = response == KWModalResponse::firstButton + 2;
        // Cancel is firstButton + 1 and ends here, with no review shown.
        if (response != KWModalResponse::firstButton && !lightroom) return;
        mode.lightroom = lightroom;
        // The next sheet begins once this one has gone.
        kw::post_to_main([self, gallery, snapshot, raws, mode] {
            if (!self) return;
            // Decides what an index means from here on: a position in raws or a position in the
            // browser's list. The snapshot is still passed separately, so the folder check works
            // in both cases.
            const std::vector<std::string>& candidates = mode.lightroom ? raws : snapshot;
            // The pointer refers to this closure's copy of mode. That is enough because showReview
            // reads it only during the call and does not keep it.
            self->showReview(KWNameRowsForGallery(candidates, gallery, mode.lightroom), candidates, snapshot, &mode);
        });
    });
}

// Turns rows into a list of check boxes and acts on the ones left checked. An entry's index refers
// to candidates, while snapshot serves only to detect that the browser's list has changed.
void KWViewerToolsController::showReview(const std::vector<KWNameRow>& rows, const std::vector<std::string>& candidates,
                                         const std::vector<std::string>& snapshot, const KWGalleryReviewMode* gallery) {
    const KWNameReview review =
        gallery ? KWPlanGalleryReview(rows, candidates, *gallery) : KWPlanNameReview(rows, candidates);
    // Kept as a plain value for the handler, which runs after the gallery pointer may have ceased
    // to be valid.
    const bool lightroomMode = gallery && gallery->lightroom;

    // The list: entries 24 points high, 26 apart, in a 450 x 230 scroll view.
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("KWReviewList"));
    scroll->setFixedSize(450, 230);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* document = new QWidget;
    // Never lower than the scroll view: 5 entries need 130 points and get 230, while 20 entries
    // get 520 and scroll.
    document->setFixedSize(425, std::max(26 * int(review.entries.size()), 230));
    // Pairs each box with its candidate index, because the row number is not enough: a text line
    // at row 0 puts candidate 0 at row 1. It is shared so that the handler sees the same list, and
    // the guarded pointers cover boxes destroyed earlier.
    auto boxes = std::make_shared<std::vector<std::pair<QPointer<QCheckBox>, std::size_t>>>();
    KWThumbnailBrowser* const browser = host_.attachedBrowser();
    for (std::size_t i = 0; i < review.entries.size(); ++i) {
        const KWNameReviewEntry& entry = review.entries[i];
        const int top = 26 * int(i);
        // A plain text line, which still takes up a row but adds nothing to boxes.
        if (!entry.checkBox) {
            auto* label = new QLabel(QString::fromStdString(entry.title), document);
            label->setGeometry(0, top, 425, 24);
            continue;
        }
        auto* box = new QCheckBox(QString::fromStdString(entry.title), document);
        box->setChecked(entry.checked);
        box->setToolTip(decoded(candidates[entry.index]));
        const KWThumbnailImage thumbnail = browser->thumbnailForPath(candidates[entry.index]);
        if (thumbnail && !thumbnail->isNull()) {
            auto* image = new QLabel(document);
            image->setGeometry(0, top, 34, 24);
            image->setPixmap(QPixmap::fromImage(thumbnail->scaled(34, 24, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
            image->setAlignment(Qt::AlignCenter);
            // Starts 4 points after the thumbnail and is narrowed to match: 38 + 387 ends at 425,
            // the same right edge as a box without an image.
            box->setGeometry(38, top, 387, 24);
        } else {
            box->setGeometry(0, top, 425, 24);
        }
        boxes->push_back({box, entry.index});
    }
    scroll->setWidget(document);

    QStringList buttons;
    for (const std::string& title : review.buttons) buttons.push_back(QString::fromStdString(title));
    const KWAlertSheet alert = KWMakeAlertSheet(window(), QStringLiteral("Review matches"),
                                                QString::fromStdString(review.informative), scroll, buttons);
    // "Edit in Lightroom Classic…" is offered once the hand-off is part of the application.
    if (alert.buttons.size() == 3) alert.buttons[2]->setEnabled(host_.offersLightroom());
    // In this mode the first button is itself the hand-off, so it needs both the feature and at
    // least one box to check.
    if (lightroomMode) alert.buttons.front()->setEnabled(host_.offersLightroom() && review.checkBoxes != 0);
    const QPointer<KWViewerToolsController> self(this);
    const bool any = review.checkBoxes != 0;
    if (!KWBeginAlertSheet(window(), alert, [self, boxes, snapshot, candidates, any, lightroomMode](int response) {
            // The third button selects and then hands off. In lightroomMode the first button does
            // the hand-off, so a third answer is not recognised.
            const bool third = !lightroomMode && response == KWModalResponse::firstButton + 2;
            // With no check boxes there is nothing to apply, so even the first button just closes
            // the sheet.
            if (!self || !any || (response != KWModalResponse::firstButton && !third)) return;
            // The list can change while the sheet is open, and the stored positions would then
            // select other photos.
            if (!self->host_.attachedBrowser() || self->host_.attachedBrowser()->paths() != snapshot) {
                self->showNotice("The folder changed. Please check the filenames again.");
                return;
            }
            KWIndexSet checked;
            for (const auto& [box, index] : *boxes)
                if (box && box->isChecked()) checked.insert(index);
            if (checked.empty()) return;
            std::vector<std::string> paths;
            for (std::size_t index : checked)
                if (index < candidates.size()) paths.push_back(candidates[index]);
            // Linked RAW originals may lie in other folders: they go to Lightroom only.
            if (lightroomMode) {
                // The checked indexes count in the RAW list here, so returning before
                // selectIndices is essential: the same numbers would pick unrelated photos in the
                // browser.
                self->host_.editInLightroom(paths);
                return;
            }
            // Valid because outside lightroomMode the callers pass the snapshot as candidates, and
            // it was just found equal to the browser's list.
            self->host_.attachedBrowser()->selectIndices(checked);
            if (third) self->host_.editInLightroom(paths);
        }))
        return;
    // Reached only when the sheet has begun; the list then starts at its first entry.
    scroll->verticalScrollBar()->setValue(0);
}
