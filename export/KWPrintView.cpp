/*
 * Turns a list of photo paths into painted pages and, for PDF output, moves the finished file to
 * its destination. Rendering walks a page range; a page's photo comes from a one-page cache or the
 * decoder, then is placed, described in a detail line and drawn. The first failure text is kept
 * under the view's mutex and blocks the final move until it is cleared. PDF output calls
 * beginDocument, renders to the path it answers, then calls finishOutput, which also removes the
 * staging folder.
 */
#include "export/KWPrintView.h"

#include "export/KWPrintLayout.h"

#include "core/kw.h"
#include "platform/foundation/files.h"
#include "platform/foundation/result.h"
#include "platform/foundation/uuid.h"

#include <QFile>
#include <QFileInfo>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPrinter>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>

// ---- Options ------------------------------------------------------------------------------

std::vector<std::pair<QString, QString>> KWPrintOptions::summary() const {
    return KWPrintSummary(fill(), rotateToFit(), hasRAW(), fullRAW());
}

void KWPrintOptions::set(std::atomic<bool>& flag, bool value) {
    // The exchange stores the value and answers the old one in a single atomic step, so setting
    // the same value again notifies nobody.
    if (flag.exchange(value) == value) return;
    std::function<void()> sink;
    {
        std::lock_guard lock(mutex_);
        sink = changeSink_;
    }
    // Called on a copy after the lock is released, so a sink may call back into these options
    // without deadlocking on mutex_.
    if (sink) sink();
}

void KWPrintOptions::updateDetail(const QString& text) {
    std::function<void(const QString&)> sink;
    {
        std::lock_guard lock(mutex_);
        detail_ = text;
        sink = detailSink_;
    }
    if (sink) sink(text);
}

QString KWPrintOptions::detail() const {
    std::lock_guard lock(mutex_);
    return detail_;
}

// An updateDetail() that has already copied the old sink may still call it after this returns, so
// what that sink captured must live long enough.
void KWPrintOptions::setDetailSink(std::function<void(const QString&)> sink) {
    std::lock_guard lock(mutex_);
    detailSink_ = std::move(sink);
}

void KWPrintOptions::setChangeSink(std::function<void()> sink) {
    std::lock_guard lock(mutex_);
    changeSink_ = std::move(sink);
}

// ---- Pages --------------------------------------------------------------------------------

namespace {

QString file_name(const std::string& path) {
    return QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).fileName();
}

// Bits per channel of the decoded image, not of the file on disk; formats not listed count as 8.
int bits_per_component(const QImage& image) {
    switch (image.format()) {
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_RGBX64:
    case QImage::Format_Grayscale16: return 16;
    case QImage::Format_RGBA32FPx4:
    case QImage::Format_RGBA32FPx4_Premultiplied:
    case QImage::Format_RGBX32FPx4: return 32;
    case QImage::Format_RGBA16FPx4:
    case QImage::Format_RGBA16FPx4_Premultiplied:
    case QImage::Format_RGBX16FPx4: return 16;
    default: return 8;
    }
}

}  // namespace

KWPrintView::KWPrintView(std::vector<std::string> paths, std::shared_ptr<KWPrintOptions> options, Decoder decoder)
    : paths_(std::move(paths)), options_(std::move(options)), decoder_(std::move(decoder)) {
    // Tests the member, because the parameter has already been moved from.
    if (!decoder_) decoder_ = [](const std::string& path, KWDecodeMode mode) { return KWDecodeForPrinting(path, mode); };
}

KWPhotoRef KWPrintView::photoAtIndex(std::size_t index) {
    if (index >= paths_.size()) return nullptr;
    const std::string& path = paths_[index];
    const bool raw = kw_is_raw(path.c_str());
    // A photo that is not RAW gives false whatever the option says, so switching the RAW source
    // does not invalidate its cache entry.
    const bool develop = options_->fullRAW() && raw;
    {
        std::lock_guard lock(mutex_);
        if (cachedPhoto_ && cachedIndex_ == index && cachedFullRAW_ == develop) return cachedPhoto_;
        // The old page is let go before decoding, so the cache does not hold one full-size image
        // while the next is being made.
        cachedPhoto_ = nullptr;
        cachedIndex_ = index;
        cachedFullRAW_ = develop;
    }
    // Decoding runs without the lock, so failure() and pageDetail() on another thread need not
    // wait for it.
    KWPhotoRef photo = decoder_(path, develop ? KWDecodeMode::Full : KWDecodeMode::Preview);
    if (photo && photo->image.isNull()) photo = nullptr;
    if (!photo) {
        const char* reason = !raw ? KWPrintText::undecodable
                             : develop ? KWPrintText::developFailed
                                       : KWPrintText::previewMissing;
        fail("Could not print " + file_name(path).toStdString() + ". " + reason);
        return nullptr;
    }
    std::lock_guard lock(mutex_);
    // Another call may have claimed the cache for a different page or source during the decode;
    // then the photo is returned but not stored.
    if (cachedIndex_ == index && cachedFullRAW_ == develop) cachedPhoto_ = photo;
    return photo;
}

bool KWPrintView::drawPage(std::size_t index, QPainter& painter, const QRectF& paper, const QRectF& printableBounds) {
    const KWPhotoRef photo = photoAtIndex(index);
    const QRectF printable = paper.intersected(printableBounds);
    if (!photo || printable.isEmpty()) {
        // A missing photo has already recorded its reason in photoAtIndex(), so just the paper
        // problem is added here.
        if (photo) fail(KWPrintText::noPrintableArea);
        const QString text = QString::fromStdString(failure());
        setPageDetail(index, text);
        options_->updateDetail(text);
        return false;
    }

    const QImage& image = photo->image.pixels;
    const KWPrintPlacement placement =
        KWPlacePrintedPhoto(image.width(), image.height(), printable, options_->fill(), options_->rotateToFit());
    // A turned photo's height in pixels runs along the drawn width, which is what the PPI figure
    // needs.
    const double across = placement.turned ? image.height() : image.width();
    const QString detail = KWPrintDetail(index + 1, paths_.size(), file_name(paths_[index]), placement, across,
                                         photo->kind, bits_per_component(image));
    setPageDetail(index, detail);
    options_->updateDetail(detail);

    painter.save();
    painter.fillRect(paper, Qt::white);
    // In Fill the drawn rectangle is larger than the printable area, and this clip does the
    // cropping.
    painter.setClipRect(printable);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF& drawn = placement.drawn;
    if (!drawn.isEmpty()) {
        if (placement.turned) {
            // A quarter turn clockwise: the photo's top faces the paper's right edge.
            painter.translate(drawn.right(), drawn.top());
            // After the turn, x runs down the page and y runs left from the top right corner, so
            // the target below swaps width and height.
            painter.rotate(90);
            painter.drawImage(QRectF(0, 0, drawn.height(), drawn.width()), image);
        } else {
            painter.drawImage(drawn, image);
        }
    }
    painter.restore();
    return true;
}

void KWPrintView::setPageDetail(std::size_t index, const QString& text) {
    std::lock_guard lock(mutex_);
    // Sized on first use to one entry per path; an index past the end is then ignored.
    if (pageDetails_.size() < paths_.size()) pageDetails_.resize(paths_.size());
    if (index < pageDetails_.size()) pageDetails_[index] = text;
}

QString KWPrintView::pageDetail(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return index < pageDetails_.size() ? pageDetails_[index] : QString();
}

bool KWPrintView::render(QPagedPaintDevice& device, int from, int to, const std::function<bool()>& cancelled) {
    const int count = int(paths_.size());
    // One value of zero or less selects the whole job, even if the other is valid. Otherwise the
    // range is clamped: 2 to 9 of 3 pages paints 2 and 3.
    if (from <= 0 || to <= 0) {
        from = 1;
        to = count;
    }
    from = std::max(from, 1);
    to = std::min(to, count);
    if (from > to) return false;

    QPainter painter;
    if (!painter.begin(&device)) {
        fail("Could not start printing.");
        return false;
    }
    bool complete = true;
    for (int page = from; page <= to; ++page) {
        // Checked between pages, so a page already being decoded is finished first. Cancelling
        // sets no failure text.
        if (cancelled && cancelled()) {
            complete = false;
            break;
        }
        // Beginning the painter has already opened the first page; a new page here would leave a
        // blank sheet in front.
        if (page > from && !device.newPage()) {
            fail("Could not start a new page.");
            complete = false;
            break;
        }
        // The page layout is read per page: a preview may change it between renders.
        const QPageLayout layout = device.pageLayout();
        const QRectF paper = layout.fullRect(QPageLayout::Point);
        // The printable area is what the printer can reach: the paper less its minimum
        // margins (converted to points through a layout that holds them as margins).
        QPageLayout hardware = layout;
        // Works on a copy, so the device's own margins stay as they are.
        hardware.setMode(QPageLayout::FullPageMode);
        hardware.setMargins(layout.minimumMargins());
        const QRectF printable = paper.marginsRemoved(hardware.margins(QPageLayout::Point));
        painter.save();
        // Lets drawPage() work in points: at 300 dpi a point becomes about 4.17 device units. The
        // save and restore around it keep the scale from building up over pages.
        painter.scale(device.logicalDpiX() / 72.0, device.logicalDpiY() / 72.0);
        const bool drawn = drawPage(std::size_t(page - 1), painter, paper, printable);
        painter.restore();
        if (!drawn) {
            complete = false;
            break;
        }
    }
    // A failed page cancels the job rather than printing a blank or partial one.
    if (!complete)
        if (auto* printer = dynamic_cast<QPrinter*>(&device)) printer->abort();
    // Comes after the abort, since ending the painter is what completes a print job.
    painter.end();
    return complete;
}

// ---- PDF staging ----------------------------------------------------------------------------

std::string KWPrintView::beginDocument(const std::string& destination) {
    std::lock_guard lock(mutex_);
    // A second call before finishOutput() answers the same path and ignores its new destination.
    if (!stagedOutput_.empty()) return stagedOutput_;
    // The folder sits beside the destination so that the final rename stays on one file system;
    // mkdtemp fills in the X characters in place.
    std::string folder = kw::files::parent_of(destination) + "/.velmor-print-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
        const int code = errno;
        if (failure_.empty())
            failure_ = "Could not prepare PDF output: " +
                       (code != 0 ? kw::system_error_text(code) : std::string("Temporary storage unavailable."));
        return {};
    }
    struct stat info {};
    // lstat does not follow links, so a dangling symbolic link at the destination counts as
    // existing.
    replaceDestination_ = ::lstat(destination.c_str(), &info) == 0;
    outputDestination_ = destination;
    outputDirectory_ = folder;
    stagedOutput_ = folder + "/" + kw::new_uuid() + ".pdf";
    return stagedOutput_;
}

std::string KWPrintView::finishOutput(bool success) {
    std::lock_guard lock(mutex_);
    struct stat info {};
    if (success && failure_.empty() && !stagedOutput_.empty() && ::stat(stagedOutput_.c_str(), &info) == 0) {
        std::string error;
        // Uses what beginDocument() saw, so a file that turned up at the destination since then
        // goes to the exclusive rename, not the overwriting one.
        if (replaceDestination_) {
            // The user confirmed replacing it: one rename swaps the finished PDF in.
            if (::rename(stagedOutput_.c_str(), outputDestination_.c_str()) != 0) error = kw::system_error_text(errno);
        } else if (const kw::Status moved = kw::files::rename_exclusive(stagedOutput_, outputDestination_); !moved) {
            error = moved.error().os_code != 0 ? kw::system_error_text(moved.error().os_code) : moved.error().message;
        }
        if (error.empty()) {
            (void)kw::files::sync_parent(outputDestination_);
        } else {
            // Set directly, because fail() would lock the mutex already held here.
            failure_ = "Could not save PDF: " + error;
        }
    }
    if (!outputDirectory_.empty()) {
        std::error_code ignored;
        // After a successful move just the empty folder is left; otherwise the unfinished PDF goes
        // with it. Errors here do not change the result.
        std::filesystem::remove_all(outputDirectory_, ignored);
    }
    // Clearing these lets the next beginDocument() stage afresh, while failure_ stays for the
    // caller.
    outputDestination_.clear();
    stagedOutput_.clear();
    outputDirectory_.clear();
    replaceDestination_ = false;
    return failure_;
}

std::string KWPrintView::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

// Needed before a retry: an old text would hide a new one and stop finishOutput() from moving the
// PDF.
void KWPrintView::clearFailure() {
    std::lock_guard lock(mutex_);
    failure_.clear();
}

void KWPrintView::releaseCachedPhoto() {
    std::lock_guard lock(mutex_);
    cachedPhoto_ = nullptr;
}

void KWPrintView::fail(const std::string& text) {
    std::lock_guard lock(mutex_);
    // The first text wins, so a later, less specific failure does not replace the root cause.
    if (failure_.empty()) failure_ = text;
}
