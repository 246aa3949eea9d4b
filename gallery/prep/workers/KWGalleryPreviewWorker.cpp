// The worker processes and the rendering of one gallery file.

#include "gallery/prep/workers/KWGalleryWorkers.h"

#include "core/kw.h"
#include "export/KWExportNaming.h"
#include "export/KWExportPipeline.h"
#include "export/KWImageWriting.h"
#include "export/KWResizeOptions.h"
#include "gallery/prep/KWGalleryFiles.h"
#include "gallery/service/KWGalleryOrigin.h"
#include "platform/imaging/Colour.h"
#include "platform/imaging/ImageProperties.h"
#include "platform/imaging/ImageSource.h"
#include "platform/imaging/Orientation.h"
#include "platform/imaging/Resample.h"

#include <QByteArray>
#include <QImage>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace img = kw::imaging;
namespace prop = kw::imaging::property;

namespace {

// KWGalleryWrite() reports this when a WebP file cannot be read back or rewritten, and for every
// JPEG failure, whatever the underlying error was.
constexpr const char* kCannotFinish = "Cannot finish encoding. Check available disk space.";

// The libraries the workers use (libtiff, LibRaw, exiv2, Qt) may print warnings; the
// protocol promises a silent standard error, so it goes to the null device for good.
void silenceStandardError() {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // If the null device cannot be opened, standard error stays as it was and the worker carries
    // on.
    if (null < 0) return;
    ::dup2(null, STDERR_FILENO);
    // If descriptor 2 was closed at the start, open() may return 2 itself; closing it here would
    // undo the redirection.
    if (null != STDERR_FILENO) ::close(null);
}

// Silencing comes first so that whatever the imaging libraries print while starting up is covered
// too.
void prepareWorker() {
    silenceStandardError();
    img::initializeImaging();
}

// Answers 0 for a missing, non-numeric or below-one value, which the caller treats as an unusable
// size. The comparison also keeps negative numbers and NaN away from the unsigned cast.
std::uint64_t integerProperty(const nlohmann::json& properties, const char* key) {
    auto it = properties.find(key);
    if (it == properties.end() || !it->is_number()) return 0;
    const double value = it->get<double>();
    return value >= 1 ? static_cast<std::uint64_t>(value) : 0;
}

int orientationProperty(const nlohmann::json& properties) {
    auto it = properties.find(prop::Orientation);
    if (it == properties.end() || !it->is_number_integer()) return 0;
    return static_cast<int>(it->get<long long>());
}

// Overwrites the file in place, so a failure can leave it cut short; callers must go by the
// result, not by the file's existence.
bool writePlain(const std::string& path, const QByteArray& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const char* data = bytes.constData();
    std::size_t left = static_cast<std::size_t>(bytes.size());
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        // An interrupted call wrote nothing, so the same range is tried again. A short write is
        // normal as well: 4,096 of 10,000 bytes taken leaves 5,904 for the next turn.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            ::close(fd);
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    // Some file systems report a failed write only on close, so its result decides too.
    return ::close(fd) == 0;
}

bool renderRawMaster(const std::string& source, const std::string& destination) {
    KWResizeOptions options;
    options.format = "jpg";
    options.quality = 92;
    options.convertRAW = true;
    options.copyMetadata = false;
    options.colorSpace = "sRGB";
    options.resizeEnabled = false;
    options.allowUpscale = false;
    auto image = KWResizeImage(source, options);
    if (!image) return false;
    return KWGalleryWrite(*image, source, destination, options).ok();
}

// Premultiplied to straight alpha with the rounding the preview promises; answers whether
// any pixel is not fully opaque.
bool straightenAlpha(QImage& pixels) {
    // Expects four bytes per pixel with alpha last. Afterwards the bytes are straight although the
    // QImage still calls itself premultiplied, so they may only be handed on as raw bytes.
    bool hasAlpha = false;
    for (int y = 0; y < pixels.height(); ++y) {
        uchar* p = pixels.scanLine(y);
        for (int x = 0; x < pixels.width(); ++x, p += 4) {
            const unsigned a = p[3];
            if (a == 255) continue;
            hasAlpha = true;
            // Skips the division by zero; a fully transparent pixel keeps its bytes.
            if (a == 0) continue;
            // Adding a / 2 rounds to nearest: colour 64 under alpha 128 gives (16320 + 64) / 128 =
            // 128. The cap catches a colour larger than its alpha, such as 200 under 128, which
            // would give 398.
            for (int k = 0; k < 3; ++k) p[k] = static_cast<uchar>(std::min(255u, (p[k] * 255u + a / 2) / a));
        }
    }
    return hasAlpha;
}

// Works in a fixed order: check the header, decode a reduced image, turn it, scale it to the exact
// size, undo the premultiplied alpha, encode and write. The outputs are filled only after the
// write succeeded.
bool renderWebPPreview(const std::string& source, const std::string& destination, KWGalleryRenderOutputs* outputs) {
    auto opened = img::ImageSource::fromPath(source);
    if (!opened) return false;
    img::ImageSource& file = *opened;
    const std::string type = file.typeIdentifier();
    const bool jpeg = type == "public.jpeg";
    if (!jpeg && type != "public.tiff") return false;
    // A file with several images, such as a multi-page TIFF, is refused rather than reduced to its
    // first page.
    if (file.count() != 1) return false;
    const nlohmann::json& properties = file.properties(0);
    const std::uint64_t width = integerProperty(properties, prop::PixelWidth);
    const std::uint64_t height = integerProperty(properties, prop::PixelHeight);
    // Refused from the header alone, before a single pixel is decoded.
    if (width < 1 || height < 1 || width * height > KWGalleryMaximumSourcePixels) return false;
    const int orientation = orientationProperty(properties);

    img::ThumbnailOptions thumbnailOptions;
    // The smaller of the source's longer side and the preview edge, so a small photo is not asked
    // to grow.
    thumbnailOptions.maxPixelSize = static_cast<int>(std::min<std::uint64_t>(std::max(width, height), KWGalleryPreviewEdge));
    thumbnailOptions.source = img::ThumbnailSource::FromImageAlways;
    // The orientation is left out here because img::orient() applies it below; doing both would
    // turn the picture twice.
    thumbnailOptions.transform = img::ThumbnailTransform::None;
    thumbnailOptions.strictness = img::Strictness::Strict;
    // An untagged file is taken as sRGB as it stands; a tagged one is converted into sRGB.
    thumbnailOptions.colour = img::ColourTarget::SRGB;
    thumbnailOptions.maxPixels = KWGalleryMaximumSourcePixels;
    thumbnailOptions.reduceWhileReading = true;
    auto thumbnail = file.thumbnail(0, thumbnailOptions);
    if (!thumbnail || thumbnail->isNull()) return false;

    QImage pixels = thumbnail->pixels;
    if (pixels.format() != QImage::Format_RGBA8888_Premultiplied)
        pixels = pixels.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    // The target size is worked out for the picture as seen: 600 x 400 pixels with EXIF
    // orientation 6 count as 400 x 600.
    const QSize oriented = img::orientedSize(pixels.size(), orientation);

    // These options serve only to compute the size. The encoder call below has its own 88, so a
    // new quality must be set there.
    KWResizeOptions previewOptions;
    previewOptions.format = "webp";
    previewOptions.quality = 88;
    previewOptions.resizeEnabled = true;
    previewOptions.axis = 0;
    previewOptions.pixels = KWGalleryPreviewEdge;
    previewOptions.allowUpscale = false;
    const KWExportSize size = KWResizeDimensions(static_cast<std::uint64_t>(oriented.width()),
                                                 static_cast<std::uint64_t>(oriented.height()), previewOptions);
    const int pw = static_cast<int>(size.width), ph = static_cast<int>(size.height);
    if (pw < 1 || ph < 1 || std::max(pw, ph) > static_cast<int>(KWGalleryPreviewEdge)) return false;

    // Turned exactly (each pixel copied whole), then scaled only when the sizes differ.
    pixels = img::orient(pixels, orientation);
    if (pixels.isNull()) return false;
    if (pixels.size() != QSize(pw, ph)) pixels = img::resizeLanczos3(pixels, QSize(pw, ph));
    if (pixels.isNull()) return false;
    if (pixels.format() != QImage::Format_RGBA8888_Premultiplied)
        pixels = pixels.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    // The image may still share its buffer with the thumbnail; it gets its own before alpha is
    // rewritten in place.
    pixels.detach();

    auto alphaEntry = properties.find(prop::HasAlpha);
    const bool sourceHasAlpha = alphaEntry != properties.end() && alphaEntry->is_boolean() && alphaEntry->get<bool>();
    // Without declared alpha the scan is skipped. With it, the pixels decide: if all are 255, the
    // preview is encoded as opaque. Straightening waits until after scaling, so that transparent
    // pixels do not bleed their colour into the edges.
    const bool opaque = jpeg || !sourceHasAlpha;
    bool hasAlpha = false;
    if (!opaque) hasAlpha = straightenAlpha(pixels);

    const nlohmann::json metadata = KWGalleryAuthorMetadataFromProps(properties).value_or(nlohmann::json::object());
    auto encoded = KWEncodeWebPData(pixels.constBits(), static_cast<unsigned>(pw), static_cast<unsigned>(ph),
                                    static_cast<unsigned>(pixels.bytesPerLine()), hasAlpha,
                                    img::iccProfile(img::ColourSpace::SRGB), 88, false, 0, metadata);
    if (!encoded || encoded->isEmpty()) return false;
    if (!writePlain(destination, *encoded)) return false;
    if (outputs) {
        // The source size is the header's, before turning, while the preview size is after it:
        // orientation 6 can report 600 x 400 beside 400 x 600.
        outputs->sourceWidth = width;
        outputs->sourceHeight = height;
        outputs->previewWidth = static_cast<std::uint64_t>(pw);
        outputs->previewHeight = static_cast<std::uint64_t>(ph);
        // Both checksums come from the encoded bytes in memory, so the file is not read back.
        outputs->hash = KWGallerySHA256(std::string_view(encoded->constData(), static_cast<std::size_t>(encoded->size())));
        outputs->crc = KWGalleryCRC32Update(0, encoded->constData(), static_cast<std::size_t>(encoded->size()));
    }
    return true;
}

// Reads one NUL-terminated path; false at the end of input or when the path is too long.
bool readPath(std::string& path) {
    path.clear();
    for (;;) {
        const int c = std::getc(stdin);
        if (c == EOF) return false;
        if (c == 0) return true;
        // A path of exactly the limit is accepted if the NUL follows at once. After one byte more
        // the rest stays unread, so the caller must stop instead of reading on.
        if (path.size() == KWGalleryWorkerPathLimit) return false;
        path.push_back(static_cast<char>(c));
    }
}

}  // namespace

std::optional<nlohmann::json> KWGalleryAuthorMetadataFromProps(const nlohmann::json& properties) {
    if (!properties.is_object()) return std::nullopt;
    auto tiff = properties.find(prop::TIFFDictionary);
    if (tiff == properties.end() || !tiff->is_object() || tiff->empty()) return std::nullopt;
    nlohmann::json kept = nlohmann::json::object();
    for (const char* key : {prop::tiff::Artist, prop::tiff::Copyright})
        if (auto entry = tiff->find(key); entry != tiff->end()) kept[key] = *entry;
    if (kept.empty()) return std::nullopt;
    return nlohmann::json{{prop::TIFFDictionary, std::move(kept)}};
}

// WebP is written first and then rewritten with the author data added; every other format is
// written as JPEG with that data in one step.
KWStatus KWGalleryWrite(const img::Image& image, const std::string& sourcePath, const std::string& destinationPath,
                        const KWResizeOptions& options) {
    const nlohmann::json author =
        KWGalleryAuthorMetadataFromProps(KWExportMetadata(sourcePath, image)).value_or(nlohmann::json::object());
    if (options.format == "webp") {
        if (auto written = KWWriteImage(image, destinationPath, options); !written)
            return KWGalleryFileError(2, written.error().message);
        // Without author data the file just written is already final.
        if (author.empty()) return {};
        std::ifstream in(destinationPath, std::ios::binary);
        if (!in) return KWGalleryFileError(2, kCannotFinish);
        // The extra parentheses keep this from being parsed as a function declaration.
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto withMetadata = KWWebPWithMetadata(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), author,
                                               static_cast<unsigned>(image.width()),
                                               static_cast<unsigned>(image.height()), image.pixels.hasAlphaChannel());
        if (!withMetadata) return KWGalleryFileError(2, withMetadata.error().message);
        if (!writePlain(destinationPath, *withMetadata)) return KWGalleryFileError(2, kCannotFinish);
        return {};
    }
    KWResizeOptions jpeg = options;
    jpeg.format = "jpg";
    if (auto written = KWWriteImageMetadata(image, destinationPath, jpeg, author); !written)
        return KWGalleryFileError(2, kCannotFinish);
    return {};
}

bool KWGalleryRenderPreviewFile(const char* source, const char* destination, KWGalleryRenderOutputs* outputs) {
    // Cleared before any check, so a failure or a RAW source, which fills nothing, cannot show the
    // values of an earlier photo.
    if (outputs) *outputs = {};
    if (source == nullptr || destination == nullptr || *source == 0 || *destination == 0) return false;
    if (kw_is_raw(source)) return renderRawMaster(source, destination);
    return renderWebPPreview(source, destination, outputs);
}

// Ends this process once its parent is gone, so no worker is left behind. It watches a process
// descriptor, which becomes readable on exit and, unlike a number, cannot come to mean a later
// process. False means that no watch is running.
bool KWGalleryWatchParentExit() {
    const pid_t parent = ::getppid();
    // 0: the parent lies outside our process namespace and cannot be named.
    if (parent <= 0) return false;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, parent, 0));
    if (pidfd < 0) return false;
    // The parent may have gone between the two calls; then we were handed to another.
    if (::getppid() != parent) ::_exit(3);
    try {
        std::thread([pidfd] {
            pollfd entry{pidfd, POLLIN, 0};
            for (;;) {
                const int ready = ::poll(&entry, 1, -1);
                // _exit() ends the process at once, without running exit handlers or destructors
                // while the main thread may be in the middle of a decode.
                if (ready > 0) ::_exit(3);
                if (ready < 0 && errno != EINTR) ::_exit(3);
            }
        }).detach();
    } catch (...) {
        ::close(pidfd);
        // The thread could not be started, so nobody else will close the descriptor.
        return false;
    }
    return true;
}

// Exit codes: 0 for a written file, 2 for a failed rendering, 3 when the parent cannot be watched
// or has gone.
extern "C" int kw_gallery_preview_worker(const char* source, const char* destination) {
    prepareWorker();
    if (!KWGalleryWatchParentExit()) return 3;
    return KWGalleryRenderPreviewFile(source, destination, nullptr) ? 0 : 2;
}

// Reads pairs of NUL-terminated paths, source then destination, and answers each pair with one
// line before reading the next. A failed photo costs only an ERR line; the worker goes on.
extern "C" int kw_gallery_preview_worker_batch(void) {
    prepareWorker();
    if (!KWGalleryWatchParentExit()) return 3;
    (void)KWPrepareWebP();
    std::string source, destination;
    source.reserve(KWGalleryWorkerPathLimit + 1);
    destination.reserve(KWGalleryWorkerPathLimit + 1);
    for (;;) {
        // End of input is the normal way to stop. Half a pair or an overlong path also ends the
        // loop with 0 and gets no answer line.
        if (!readPath(source) || !readPath(destination)) return 0;
        KWGalleryRenderOutputs outputs;
        if (KWGalleryRenderPreviewFile(source.c_str(), destination.c_str(), &outputs)) {
            // A RAW source has no recorded figures, so its line carries four zeros, "-" for the
            // hash and 00000000 for the checksum.
            std::printf("OK\t%zu\t%zu\t%zu\t%zu\t%s\t%08x\n", static_cast<std::size_t>(outputs.sourceWidth),
                        static_cast<std::size_t>(outputs.sourceHeight), static_cast<std::size_t>(outputs.previewWidth),
                        static_cast<std::size_t>(outputs.previewHeight),
                        outputs.hash.empty() ? "-" : outputs.hash.c_str(), static_cast<unsigned>(outputs.crc));
        } else {
            std::fputs("ERR\n", stdout);
        }
        // Output to a pipe is buffered; without the flush the parent could wait for this answer
        // while the worker waits for the next path.
        std::fflush(stdout);
    }
}
