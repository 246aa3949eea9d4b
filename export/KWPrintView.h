#pragma once

#include "viewer/KWPhoto.h"

#include <QRectF>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class QPagedPaintDevice;
class QPainter;

/// The choices of a print job: Fit or Fill, rotate to fit, and which picture of a RAW file
/// prints. Read from the painting thread, changed on the main thread. The per-page detail
/// line may be set from any thread; its sink decides where the text is shown.
class KWPrintOptions {
public:
    bool fill() const { return fill_.load(); }
    bool fullRAW() const { return fullRAW_.load(); }
    bool hasRAW() const { return hasRAW_.load(); }
    bool rotateToFit() const { return rotateToFit_.load(); }
    void setFill(bool value) { set(fill_, value); }
    void setFullRAW(bool value) { set(fullRAW_, value); }
    void setHasRAW(bool value) { hasRAW_.store(value); }
    void setRotateToFit(bool value) { set(rotateToFit_, value); }

    /// The print dialog's summary, as (name, description) pairs.
    std::vector<std::pair<QString, QString>> summary() const;

    /// Any thread: keeps the text and hands it to the detail sink.
    void updateDetail(const QString& text);
    QString detail() const;
    /// Told every detail text, on the thread that set it.
    void setDetailSink(std::function<void(const QString&)> sink);
    /// Told on the main thread after fill, fullRAW or rotateToFit changed.
    void setChangeSink(std::function<void()> sink);

private:
    void set(std::atomic<bool>& flag, bool value);

    std::atomic<bool> fill_{false};
    std::atomic<bool> fullRAW_{false};
    std::atomic<bool> hasRAW_{false};
    std::atomic<bool> rotateToFit_{true};
    mutable std::mutex mutex_;  // guards the detail and the sinks
    QString detail_;
    std::function<void(const QString&)> detailSink_;
    std::function<void()> changeSink_;
};

/// The pages of a print job, one photo per page: decodes a page at its original size when
/// it is drawn, keeping only the last decoded page, lays it out on the printable area and
/// draws it, and stages PDF output so that the chosen file appears only once complete.
/// photoAtIndex(), drawPage() and render() may run on a painting thread while the main
/// thread changes the options.
class KWPrintView {
public:
    /// Decodes a photo for printing; KWDecodeForPrinting unless a test puts another in.
    using Decoder = std::function<KWPhotoRef(const std::string& path, KWDecodeMode mode)>;

    KWPrintView(std::vector<std::string> paths, std::shared_ptr<KWPrintOptions> options, Decoder decoder = {});

    const std::vector<std::string>& paths() const { return paths_; }
    const std::shared_ptr<KWPrintOptions>& options() const { return options_; }

    /// Page `index`'s photo (from the one-page cache when it was decoded with the same
    /// source), or null with failure() set.
    KWPhotoRef photoAtIndex(std::size_t index);
    /// Draws page `index` with the painter in points, origin at the paper's corner. False
    /// (nothing drawn, failure() set) when the photo is missing or the paper has no
    /// printable area.
    bool drawPage(std::size_t index, QPainter& painter, const QRectF& paper, const QRectF& printable);
    /// Paints the 1-based pages `from` to `to` (0 and 0: all) onto `device`, whose page
    /// layout gives the paper and whose minimum margins bound the printable area. Stops
    /// at the first failed page or when `cancelled` answers true. False when not every
    /// page was painted.
    bool render(QPagedPaintDevice& device, int from = 0, int to = 0, const std::function<bool()>& cancelled = {});

    /// PDF output to `destination`: makes a private folder beside it and answers the file
    /// to write instead; empty with failure() set when that folder cannot be made.
    std::string beginDocument(const std::string& destination);
    /// Ends PDF output: on success, with no failure, the staged file replaces the
    /// destination in one step (an existing one only when it existed at the start, which
    /// the print dialog confirmed) or takes its free name; the private folder goes in every
    /// case. Answers failure() (empty when none).
    std::string finishOutput(bool success);

    /// The detail line of page `index` as it was last drawn (its failure text when it
    /// failed); empty before it was drawn.
    QString pageDetail(std::size_t index) const;

    std::string failure() const;
    void clearFailure();
    /// Drops the cached page.
    void releaseCachedPhoto();

private:
    void fail(const std::string& text);
    void setPageDetail(std::size_t index, const QString& text);

    std::vector<std::string> paths_;
    std::shared_ptr<KWPrintOptions> options_;
    Decoder decoder_;

    mutable std::mutex mutex_;  // guards everything below
    KWPhotoRef cachedPhoto_;
    std::size_t cachedIndex_ = 0;
    bool cachedFullRAW_ = false;
    std::string failure_;
    std::vector<QString> pageDetails_;  // one per path
    std::string outputDestination_;
    std::string stagedOutput_;
    std::string outputDirectory_;
    bool replaceDestination_ = false;
};
