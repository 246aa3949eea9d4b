#pragma once

#include <string>

class QWidget;

/// The batch queue's part of a browser: the batch bar over the grid with its strip, and
/// the header's "Batch Queue" button. It lives in its own library above the
/// browser (it needs the export job); the controller lends one to every browser it makes.
/// A browser without one keeps that button disabled. Main thread only.
class KWBrowserBatch {
public:
    virtual ~KWBrowserBatch() = default;
    /// Builds the batch bar (not yet in a window); the browser puts it in the bar's place.
    virtual QWidget* createBar() = 0;
    /// updateBatchUI: the bar, the header's batch buttons, the hint and the bar's status
    /// line follow the queue, the export, the renames and the file clipboard. Cheap when
    /// nothing changed.
    virtual void update() = 0;
    /// Batch mode is on: the bar shows.
    virtual bool visible() const = 0;
    /// The thumbnail of `path` became ready: its cell of the strip is drawn again.
    virtual void thumbnailChanged(const std::string& path) = 0;
    /// "Batch Queue": batch mode on or off.
    virtual void toggle() = 0;
};
