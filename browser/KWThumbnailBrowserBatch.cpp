#include "browser/KWBrowserBatch.h"
#include "browser/KWBrowserViewTree.h"
#include "browser/KWThumbnailBrowser.h"
#include "browser/grid/KWThumbnailGrid.h"

#include <QAbstractButton>

void KWThumbnailBrowser::buildBatchViews() {
    if (!batch_ || !views_) return;
    // The bar and "Batch Queue" come alive with the batch that answers for them; a browser
    // without one keeps the button disabled.
    if (QWidget* bar = batch_->createBar()) views_->replaceView(KWBrowserView::batchBar, bar);
    std::weak_ptr<KWThumbnailBrowser> weak = weak_from_this();
    if (auto* queue = qobject_cast<QAbstractButton*>(views_->view(KWBrowserView::batchQueue))) {
        queue->setEnabled(true);
        QObject::connect(queue, &QAbstractButton::clicked, content_.data(), [weak] {
            if (auto self = weak.lock(); self && self->batch_) self->batch_->toggle();
        });
    }
    updateBatchUI();
}

void KWThumbnailBrowser::updateBatchUI() {
    // The Lightroom button counts the selection too, so it follows every batch refresh.
    updateLightroomButton();
    if (batch_) batch_->update();
}
