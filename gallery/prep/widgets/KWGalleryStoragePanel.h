#pragma once

// "Gallery Storage": every gallery draft of the local storage with its status and the size
// of its prepared files, their total, and the removal of one gallery's prepared files.
// Originals, draft records and online galleries are never touched from here.

#include "gallery/prep/KWGalleryStorage.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

class KWButton;
class QLabel;
class QTableWidget;

/// The byte count as the file manager states sizes: "Zero KB", "1 byte", "640 bytes",
/// "4 KB", "12.3 MB", "1.25 GB" (powers of 1000).
std::string KWGalleryByteCountText(std::uint64_t bytes);

/// The summary line over `total` prepared bytes.
std::string KWGalleryStorageSummary(std::uint64_t total);

/// The cell texts of one record: "Gallery", "Status", "Local files".
std::vector<std::string> KWGalleryStorageRow(const KWGalleryStorageRecord& record);

class KWGalleryStoragePanel : public QWidget {
    Q_OBJECT
public:
    /// Creates the process's one window on the first call, shows it in front and lists afresh.
    static KWGalleryStoragePanel* show();
    /// The window once shown, else null.
    static KWGalleryStoragePanel* shared();

    KWGalleryStoragePanel();

    /// Lists again in the background; the button stays off until the selection changes.
    void reload();
    /// The button's action: asks, then removes the selected gallery's prepared files.
    void remove();

    const std::vector<KWGalleryStorageRecord>& records() const { return records_; }
    QTableWidget* table() const { return table_; }
    QLabel* summary() const { return summary_; }
    KWButton* removeButton() const { return removeButton_; }
    /// Listings handed over so far (tests wait on it).
    int listings() const { return listings_; }

private:
    void showRecords(std::vector<KWGalleryStorageRecord> records);
    void selectionChanged();
    void removeConfirmed(const KWGalleryStorageRecord& record);

    std::vector<KWGalleryStorageRecord> records_;
    QTableWidget* table_ = nullptr;
    QLabel* summary_ = nullptr;
    KWButton* removeButton_ = nullptr;
    int generation_ = 0;
    int listings_ = 0;
};
