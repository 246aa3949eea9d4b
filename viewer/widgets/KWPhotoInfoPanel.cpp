/*
 * Shows a sheet with one photo's details and fills it once a background read has finished. The
 * sheet goes up first, then a worker reads the details and posts them back to the main queue. The
 * callbacks hold this object weakly, so the sheet may be closed or its owner gone before the
 * details arrive.
 */
#include "viewer/widgets/KWPhotoInfoPanel.h"

#include "viewer/KWPhotoInfo.h"
#include "viewer/widgets/KWInspector.h"

#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"
#include "platform/kit/KWPalette.h"
#include "platform/kit/KWSheets.h"
#include "ui/KWControls.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Escape closes the sheet as the Close button does.
class InfoPanel final : public KWSheetPanel {
public:
    explicit InfoPanel(QWidget* parent, std::function<void()> cancel) : KWSheetPanel(parent), cancel_(std::move(cancel)) {}
    void cancelOperation() override {
        if (cancel_) cancel_();
    }

private:
    std::function<void()> cancel_;
};

}  // namespace

KWPhotoInfoPanel::~KWPhotoInfoPanel() {
    // An owner letting go of a sheet still up ends it, so the window can take the next one.
    if (!panel_) return;
    // The closed callback is not called on this path; only close() calls it.
    KWEndSheet(panel_, KWModalResponse::ok);
    panel_->hide();
    panel_->deleteLater();
}

void KWPhotoInfoPanel::showPath(const QString& path, KWPhotoRef photo, QWidget* window) {
    if (window == nullptr || panel_ || KWAttachedSheet(window) != nullptr) return;
    // weak_from_this only yields a usable pointer when a shared_ptr already owns this object.
    const std::weak_ptr<KWPhotoInfoPanel> weak = weak_from_this();
    auto* panel = new InfoPanel(window, [weak] {
        if (auto self = weak.lock()) self->close();
    });
    panel->setWindowTitle(QString::fromUtf8("Photo Info \u2014 ") + QFileInfo(path).fileName());
    panel->setFixedSize(390, 650);
    KWSetAppearance(panel, KWAppearance::dark);
    // The layout is given bottom-up; the panel is 650 high.
    inspector_ = new KWInspector(panel);
    inspector_->setGeometry(18, 650 - 56 - 580, 354, 580);
    auto* button = KWButton::buttonWithTitle(QStringLiteral("Close"), panel, [weak] {
        if (auto self = weak.lock()) self->close();
    });
    button->setKeyEquivalent("\r");
    button->setGeometry(272, 650 - 15 - 26, 100, 26);
    panel_ = panel;
    if (!KWBeginSheet(window, panel, nullptr)) {
        // Deleting the panel also deletes its child inspector, and both QPointers then read null,
        // so a later showPath can start afresh.
        delete panel;
        return;
    }

    const std::string file = QFile::encodeName(path).toStdString();
    kw::global_queue(kw::QualityOfService::userInitiated).addOperation([weak, file, photo] {
        KWPhotoRef info = KWReadPhotoInfo(file, photo);
        kw::post_to_main([weak, info] {
            const auto self = weak.lock();
            // The inspector dies with its sheet, so it is tested apart from the object that owns
            // it.
            if (self && self->inspector_) self->inspector_->setPhoto(info);
        });
    });
}

void KWPhotoInfoPanel::close() {
    if (!panel_) return;
    KWSheetPanel* panel = panel_;
    // Cleared before the sheet ends, so a nested close() returns at once.
    panel_ = nullptr;
    KWEndSheet(panel, KWModalResponse::ok);
    panel->hide();
    panel->deleteLater();
    if (closed_) {
        // Moved to a local because the callback may release the last owner of this object; no
        // member is touched after the call.
        const std::function<void()> closed = std::move(closed_);
        closed_ = nullptr;
        closed();
    }
}
