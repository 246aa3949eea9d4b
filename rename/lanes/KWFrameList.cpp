/*
 * Shows a lane's photos in a pop-up list and passes the chosen one back to the lane. The rows are
 * a copy of the records given at construction, so a row number is an index into that copy, not
 * into the lane's own list. Thumbnails come from the lane's delegate when a row is loaded, and
 * refreshPath loads the row again later. The lane is held weakly, because it can be destroyed
 * before the list has finished its work.
 */
#include "rename/lanes/KWFrameList.h"

#include "platform/kit/KWPalette.h"
#include "rename/lanes/KWLaneText.h"
#include "rename/lanes/KWCameraLane.h"

#include <QListWidget>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

KWFrameList::KWFrameList(KWCameraLane* lane, std::vector<KWCapture> records, bool missing)
    : QFrame(lane, Qt::Popup), lane_(lane), records_(std::move(records)), missing_(missing) {
    setAttribute(Qt::WA_DeleteOnClose);
    KWSetAppearance(this, KWAppearanceOf(lane));
    const int count = static_cast<int>(records_.size());
    // Each row is 54 points high, and the total is kept between 100 and 350: one photo gives 100,
    // three give 162, and seven (378) give 350 with a scroll bar.
    setFixedSize(460, std::min(std::max(count * 54, 100), 350));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    table_ = new QListWidget(this);
    table_->setObjectName(QStringLiteral("frame"));
    table_->setIconSize(QSize(68, 46));
    table_->setUniformItemSizes(true);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(table_);
    for (int row = 0; row < count; ++row) {
        auto* item = new QListWidgetItem(table_);
        item->setSizeHint(QSize(440, 54));
        // The item was added to the table by its constructor, so loadRow can already find it by
        // number.
        loadRow(row);
    }
    if (missing_) {
        connect(table_, &QListWidget::itemDoubleClicked, this, [this] { choose(); });
    } else {
        connect(table_, &QListWidget::itemClicked, this, [this] { choose(); });
    }
}

QString KWFrameList::rowText(int row) const {
    const KWCapture& record = records_[static_cast<std::size_t>(row)];
    const QString second = missing_ ? QStringLiteral("Double-click to assign capture time")
                                    : QString::fromStdString(record.originalTime);
    return KWLaneFileName(record.path) + QLatin1Char('\n') + second;
}

void KWFrameList::loadRow(int row) {
    QListWidgetItem* item = table_->item(row);
    if (!item) return;
    item->setText(rowText(row));
    std::shared_ptr<const QImage> image;
    if (lane_ && lane_->delegate()) {
        image = lane_->delegate()->laneImageForPath(lane_, records_[static_cast<std::size_t>(row)].path);
    }
    if (image && !image->isNull()) {
        QImage scaled = image->scaled(68, 46, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        item->setIcon(QIcon(QPixmap::fromImage(scaled)));
    } else {
        item->setIcon(QIcon());
    }
}

void KWFrameList::refreshPath(const std::string& path) {
    // The loop does not stop at the first match, so every row that shows this path is reloaded.
    for (int row = 0; row < static_cast<int>(records_.size()); ++row) {
        if (records_[static_cast<std::size_t>(row)].path == path) loadRow(row);
    }
}

void KWFrameList::choose() {
    const int row = table_->currentRow();
    if (row < 0 || row >= static_cast<int>(records_.size())) return;
    // Closing schedules this widget's deletion, so the record and the lane pointer are copied
    // first; the lane is then checked again before use.
    const KWCapture record = records_[static_cast<std::size_t>(row)];
    QPointer<KWCameraLane> lane = lane_;
    close();
    if (!lane) return;
    if (missing_) {
        if (lane->delegate()) lane->delegate()->laneAssignTime(lane, record);
        return;
    }
    const auto& records = lane->records();
    // The row cannot serve as the lane's index, since a cluster is just a part of its photos: row
    // 0 may be photo 12 there. The path finds the photo, and one that the lane no longer has
    // changes nothing.
    const auto found = std::find_if(records.begin(), records.end(),
                                    [&](const KWCapture& candidate) { return candidate.path == record.path; });
    if (found == records.end()) return;
    lane->setSelectedIndex(found - records.begin());
    if (lane->delegate()) lane->delegate()->laneSelected(lane);
    lane->update();
}
