#pragma once

#include "rename/KWCapture.h"

#include <QFrame>
#include <QPointer>

#include <string>
#include <vector>

class KWCameraLane;
class QListWidget;

/// The photo list a lane opens over itself: the photos of a cluster (chosen with one click)
/// or the photos without a capture time (chosen with a double click, which asks for a
/// manual time). A transient pop-up: a click elsewhere closes it. Main thread only.
class KWFrameList : public QFrame {
    Q_OBJECT

public:
    KWFrameList(KWCameraLane* lane, std::vector<KWCapture> records, bool missing);

    KWCameraLane* lane() const { return lane_; }
    const std::vector<KWCapture>& records() const { return records_; }
    bool missing() const { return missing_; }
    QListWidget* table() const { return table_; }
    /// The text of row `row`: the file name and its capture time, or the hint to assign one.
    QString rowText(int row) const;
    /// Reloads the rows of `path` (a thumbnail arrived).
    void refreshPath(const std::string& path);
    /// Acts on the selected row; nothing without one.
    void choose();

private:
    void loadRow(int row);

    QPointer<KWCameraLane> lane_;
    std::vector<KWCapture> records_;
    bool missing_ = false;
    QListWidget* table_ = nullptr;
};
