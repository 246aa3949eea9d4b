/*
 * Shows one reusable window that lists each gallery's prepared files and lets the user remove
 * those of one gallery. show() creates or reveals the window and starts reload(), which reads the
 * storage on a background queue and posts the records to the main thread, where showRecords()
 * fills the table. Row numbers index records_, so selectionChanged() and remove() rely on the
 * table and that vector being replaced together. A confirmed removal ends in another reload(), and
 * a generation counter lets only the latest listing reach the table.
 */
#include "gallery/prep/widgets/KWGalleryStoragePanel.h"

#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"
#include "ui/KWAlertSheet.h"
#include "ui/KWControlDrawing.h"
#include "ui/KWControls.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QTableWidget>

#include <cstdio>

namespace {

// Qt's rectangle of a frame given from the window's lower-left corner.
QRect fromBottom(int x, int y, int width, int height) { return QRect(x, 400 - y - height, width, height); }

std::string decimal(double value, int places) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", places, value);
    return text;
}

// Returned by reference so that show() can fill in the pointer that shared() reads.
KWGalleryStoragePanel*& sharedPanel() {
    static KWGalleryStoragePanel* panel = nullptr;
    return panel;
}

}  // namespace

std::string KWGalleryByteCountText(std::uint64_t bytes) {
    if (bytes == 0) return "Zero KB";
    if (bytes == 1) return "1 byte";
    if (bytes < 1000) return std::to_string(bytes) + " bytes";
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes) / 1000.0;
    int unit = 0;
    // The limit is 999.5 rather than 1000 because whole kilobytes would round up to "1000 KB".
    // 999,499 bytes stay "999 KB", while 999,500 become 0.9995 MB and print as "1 MB". Petabytes
    // are the last unit, so larger values simply grow there.
    while (value >= 999.5 && unit < 4) {
        value /= 1000.0;
        ++unit;
    }
    // Kilobytes whole, megabytes to a tenth, larger sizes to a hundredth, trailing zeros off.
    const int places = unit == 0 ? 0 : unit == 1 ? 1 : 2;
    std::string text = decimal(value, places);
    // Only text with a decimal point is trimmed, or "500" would lose its own zeros. "1.50" becomes
    // "1.5", and "4.0" becomes "4." and then "4".
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    return text + " " + units[unit];
}

std::string KWGalleryStorageSummary(std::uint64_t total) {
    return KWGalleryByteCountText(total) +
           " in prepared gallery files. Unpublished work is kept. Old published copies may be cleaned after 30 days "
           "when this cache exceeds 10 GB.";
}

std::vector<std::string> KWGalleryStorageRow(const KWGalleryStorageRecord& record) {
    return {record.title, record.published ? "Published" : "Not published", KWGalleryByteCountText(record.bytes)};
}

KWGalleryStoragePanel* KWGalleryStoragePanel::shared() { return sharedPanel(); }

KWGalleryStoragePanel* KWGalleryStoragePanel::show() {
    KWGalleryStoragePanel*& panel = sharedPanel();
    if (panel == nullptr) {
        panel = new KWGalleryStoragePanel();
        // Centred only on creation, so a window the user has moved keeps its place.
        if (QScreen* screen = QApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            panel->move(area.center() - QPoint(panel->width() / 2, panel->height() / 2));
        }
    }
    // Qualified because the static show() of this class hides QWidget's; a plain call would come
    // back here.
    panel->QWidget::show();
    panel->raise();
    panel->activateWindow();
    panel->reload();
    return panel;
}

KWGalleryStoragePanel::KWGalleryStoragePanel() : QWidget(nullptr, Qt::Window) {
    setWindowTitle("Gallery Storage");
    // fromBottom() subtracts from the same 400, so the two must change together: the summary at
    // 333 with height 46 lands at y = 21.
    setFixedSize(650, 400);
    // Closing only hides the window: the listing it shows stays until the next show.
    setAttribute(Qt::WA_DeleteOnClose, false);

    summary_ = new QLabel("Checking prepared files…", this);
    summary_->setWordWrap(true);
    summary_->setFont(KWSystemFont(13));
    summary_->setGeometry(fromBottom(22, 333, 606, 46));

    table_ = new QTableWidget(0, 3, this);
    table_->setGeometry(fromBottom(22, 83, 606, 234));
    table_->setHorizontalHeaderLabels({"Gallery", "Status", "Local files"});
    table_->setFont(KWSystemFont(13));
    table_->setColumnWidth(0, 300);
    table_->setColumnWidth(1, 160);
    table_->setColumnWidth(2, 120);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(28);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    table_->setFrameShape(QFrame::StyledPanel);
    table_->setTextElideMode(Qt::ElideRight);
    connect(table_, &QTableWidget::itemSelectionChanged, this, [this] { selectionChanged(); });

    removeButton_ = KWButton::buttonWithTitle("Remove Local Files…", this, [this] { remove(); });
    removeButton_->setGeometry(fromBottom(428, 28, 200, 26));
    removeButton_->setEnabled(false);

    auto* note = new QLabel("Original photos and online galleries stay unchanged.", this);
    note->setWordWrap(true);
    note->setFont(KWSystemFont(12));
    note->setGeometry(fromBottom(22, 20, 390, 44));
}

void KWGalleryStoragePanel::reload() {
    removeButton_->setEnabled(false);
    summary_->setText("Checking prepared files…");
    // Each call takes a new number. If listing 1 arrives after reload 2 has begun, 1 no longer
    // equals generation_ and the records are dropped. The background operation only carries the
    // guarded pointer along; it is dereferenced on the main thread.
    const int generation = ++generation_;
    QPointer<KWGalleryStoragePanel> self(this);
    kw::global_queue(kw::QualityOfService::utility).addOperation([self, generation] {
        auto records = KWGalleryStorage::recordsAtRoot(KWGalleryStorage::root());
        kw::post_to_main([self, generation, records = std::move(records)]() mutable {
            // A later reload's listing supersedes this one.
            if (self && generation == self->generation_) self->showRecords(std::move(records));
        });
    });
}

void KWGalleryStoragePanel::showRecords(std::vector<KWGalleryStorageRecord> records) {
    records_ = std::move(records);
    std::uint64_t total = 0;
    for (const auto& record : records_) total += record.bytes;
    summary_->setText(QString::fromStdString(KWGalleryStorageSummary(total)));
    // Without the blocker, emptying the table could fire selectionChanged() while records_ is
    // already new and the rows are still old. Since no signal arrives, the button is switched off
    // by hand below.
    const QSignalBlocker quiet(table_);
    table_->clearContents();
    table_->setRowCount(static_cast<int>(records_.size()));
    for (int row = 0; row < table_->rowCount(); ++row) {
        const std::vector<std::string> cells = KWGalleryStorageRow(records_[std::size_t(row)]);
        for (int column = 0; column < 3; ++column)
            table_->setItem(row, column, new QTableWidgetItem(QString::fromStdString(cells[std::size_t(column)])));
    }
    table_->clearSelection();
    removeButton_->setEnabled(false);
    ++listings_;
}

void KWGalleryStoragePanel::selectionChanged() {
    const int row = table_->currentRow();
    // Clearing a selection leaves the current row in place, so the row number alone does not prove
    // that something is selected.
    const bool selected = !table_->selectedItems().isEmpty() && row >= 0 && row < static_cast<int>(records_.size());
    // A gallery with no prepared bytes can be selected, but it has nothing to remove.
    removeButton_->setEnabled(selected && records_[std::size_t(row)].bytes > 0);
}

void KWGalleryStoragePanel::remove() {
    const int row = table_->currentRow();
    if (table_->selectedItems().isEmpty() || row < 0 || row >= static_cast<int>(records_.size())) return;
    // Copied, because a reload may replace records_ while the sheet is open; the gallery removed
    // is then still the one the sheet names.
    const KWGalleryStorageRecord record = records_[std::size_t(row)];
    KWAlertSheet alert = KWMakeAlertSheet(
        this, QString::fromStdString("Remove prepared files for “" + record.title + "”?"),
        "This removes only the local ZIP and generated images. Your originals, client details and published link "
        "stay. Preparing this gallery again will recreate the files.",
        nullptr, {"Remove Local Files", "Cancel"});
    QPointer<KWGalleryStoragePanel> self(this);
    KWBeginAlertSheet(this, alert, [self, record](int response) {
        // The first button is the removing one; any other answer leaves the files alone.
        if (!self || response != KWModalResponse::firstButton) return;
        self->removeConfirmed(record);
    });
}

void KWGalleryStoragePanel::removeConfirmed(const KWGalleryStorageRecord& record) {
    const auto root = KWGalleryStorage::root();
    auto removed = KWGalleryStorage::removePreparedAtDirectory(record.directory, root.value_or(""),
                                                               KWGalleryStorage::activeDirectory());
    // Two outcomes count as failure: an error, which brings its own message, and a plain false,
    // which has none and falls back to "Please try again."
    if (!removed || !*removed) {
        const std::string message = removed ? std::string() : removed.error().message;
        KWAlertSheet failure = KWMakeAlertSheet(this, "Files were not fully removed",
                                                QString::fromStdString(message.empty() ? "Please try again." : message),
                                                nullptr, {"OK"});
        KWBeginAlertSheet(this, failure, [](int) {});
    }
    // Also after a failure, since part of the files may be gone and the sizes shown would be out
    // of date.
    reload();
}
