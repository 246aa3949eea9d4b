// Selection by file names: a pasted message, file names or frame numbers
// are resolved against the browser's visible photos and reviewed with check boxes.

#include "ui/KWAlertSheet.h"
#include "viewer/tools/KWViewerToolsController.h"
#include "viewer/tools/KWNameReview.h"

#include "browser/KWThumbnailBrowser.h"
#include "platform/foundation/main_queue.h"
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

QString decoded(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

}  // namespace

void KWViewerToolsController::selectByFilenames() {
    if (!window() || KWAttachedSheet(window()) != nullptr) return;
    if (host_.renameRunning()) return;
    if (!host_.browserActive()) host_.showThumbnails();
    if (!host_.attachedBrowser() || host_.attachedBrowser()->paths().empty()) {
        QApplication::beep();
        return;
    }
    const std::vector<std::string> snapshot = host_.attachedBrowser()->paths();

    auto* scroll = new QScrollArea;
    scroll->setFixedSize(430, 90);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setWidgetResizable(true);
    auto* text = new QPlainTextEdit;
    text->setObjectName(QStringLiteral("KWFilenameText"));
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
            const std::string typed = field->toPlainText().trimmed().toStdString();
            if (typed.empty()) return;
            if (typed.find("://") != std::string::npos) {
                if (!KWParseGallerySelectionLink(typed, KWGallerySelectionHosts())) {
                    self->showNotice("Invalid Velmor Gallery selection link.");
                    return;
                }
                // A valid link is answered by the gallery service, which this build has no
                // client for: no request can return items.
                self->showNotice("Check the link, photographer account and gallery server version.");
                return;
            }
            // The review is a sheet of its own: it begins once this one has gone.
            kw::post_to_main([self, typed, snapshot] { if (self) self->reviewNames(typed, snapshot); });
        }))
        return;
    text->setFocus(Qt::OtherFocusReason);
}

void KWViewerToolsController::reviewNames(const std::string& text, const std::vector<std::string>& snapshot) {
    const auto folderChanged = [this] { showNotice("The folder changed. Please check the filenames again."); };
    if (!window() || !host_.attachedBrowser() || host_.attachedBrowser()->paths() != snapshot) {
        folderChanged();
        return;
    }
    const std::vector<std::string>& candidates = snapshot;
    const KWNameReview review = KWPlanNameReview(KWNameRowsForText(candidates, text), candidates);

    // The list: entries 24 points high, 26 apart, in a 450 x 230 scroll view.
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("KWReviewList"));
    scroll->setFixedSize(450, 230);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* document = new QWidget;
    document->setFixedSize(425, std::max(26 * int(review.entries.size()), 230));
    auto boxes = std::make_shared<std::vector<std::pair<QPointer<QCheckBox>, std::size_t>>>();
    KWThumbnailBrowser* const browser = host_.attachedBrowser();
    for (std::size_t i = 0; i < review.entries.size(); ++i) {
        const KWNameReviewEntry& entry = review.entries[i];
        const int top = 26 * int(i);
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
    const QPointer<KWViewerToolsController> self(this);
    const bool any = review.checkBoxes != 0;
    if (!KWBeginAlertSheet(window(), alert, [self, boxes, snapshot, any](int response) {
            const bool lightroom = response == KWModalResponse::firstButton + 2;
            if (!self || !any || (response != KWModalResponse::firstButton && !lightroom)) return;
            if (!self->host_.attachedBrowser() || self->host_.attachedBrowser()->paths() != snapshot) {
                self->showNotice("The folder changed. Please check the filenames again.");
                return;
            }
            KWIndexSet checked;
            for (const auto& [box, index] : *boxes)
                if (box && box->isChecked()) checked.insert(index);
            if (checked.empty()) return;
            self->host_.attachedBrowser()->selectIndices(checked);
            if (lightroom) {
                std::vector<std::string> paths;
                for (std::size_t index : checked)
                    if (index < snapshot.size()) paths.push_back(snapshot[index]);
                self->host_.editInLightroom(paths);
            }
        }))
        return;
    scroll->verticalScrollBar()->setValue(0);
}
