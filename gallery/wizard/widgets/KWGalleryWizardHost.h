#pragma once

// What the wizard needs of the application: the main photo window, the marks store, the
// thumbnail browser and the photos the user has chosen. The application implements it;
// tests give a fake. Main thread only.

#include "gallery/wizard/KWGalleryPhotos.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QWidget;

/// The thumbnail browser as the gallery commands see it while it is the window's content.
struct KWGalleryBrowserFacts {
    std::string currentFolder;        ///< Absolute folder shown.
    std::int64_t pickFilter = 0;      ///< 1: only picked photos are shown.
    std::int64_t starsFilter = 0;     ///< 0-5: minimum rating shown, 0 none.
    std::vector<std::string> paths;   ///< Photo paths in grid order, as visible now.
};

class KWGalleryWizardHost {
public:
    virtual ~KWGalleryWizardHost() = default;

    /// The content of `window` (the photo view or the thumbnail browser) when `window` is
    /// the application's main photo window; nullptr for any other window.
    virtual QWidget* photoContentOf(QWidget* window) const = 0;
    /// The marks stored for the photo at the absolute `path`.
    virtual KWGalleryPhotoMarks marksForPath(const std::string& path) const = 0;
    /// The browser while it is active (the window's content); nothing otherwise.
    virtual std::optional<KWGalleryBrowserFacts> activeBrowser() const = 0;
    /// Selects `selection` (indexes into the browser's paths) with `selectedIndex` as the
    /// current cell and `anchor` for shift-extension, brings the batch bar in line, redraws the
    /// grid and scrolls the current cell into view. Nothing when no browser is active.
    virtual void selectInBrowser(const std::set<std::size_t>& selection, std::ptrdiff_t selectedIndex,
                                 std::ptrdiff_t anchor) = 0;
    /// The photos the user has chosen: the browser's selected files while it is active, else
    /// the photo shown in the viewer; empty when there is neither.
    virtual std::vector<std::string> sharingPaths() const = 0;
    /// Quits the application through its quit path (the wizard asks once its work has
    /// stopped). Without an application of its own, the event loop's quit.
    virtual void terminateApplication() { QCoreApplication::quit(); }
};
