// HEIC, HEIF and AVIF through libheif. libheif applies the container's rotation and
// mirroring, so the reported orientation is 1, except where Exif asks for a quarter turn the
// container does not make (phones that write only the Exif tag).

#include "platform/imaging/decoder.h"

#include <libheif/heif.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace kw::imaging::detail {
namespace {

// Each deleter hands one kind of libheif object back to libheif's own release function, so a
// unique_ptr frees it on every early return in the decoder below.
struct ContextDeleter {
    void operator()(heif_context* c) const {
        if (c) heif_context_free(c);
    }
};
struct HandleDeleter {
    void operator()(heif_image_handle* h) const {
        if (h) heif_image_handle_release(h);
    }
};
struct ImageDeleter {
    void operator()(heif_image* i) const {
        if (i) heif_image_release(i);
    }
};
struct OptionsDeleter {
    void operator()(heif_decoding_options* o) const {
        if (o) heif_decoding_options_free(o);
    }
};
using Handle = std::unique_ptr<heif_image_handle, HandleDeleter>;

// Runs heif_init() a single time per process however many decoders are constructed; call_once also
// makes a second thread wait until the first has finished initialising.
void initializeHeif() {
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

// Maps libheif's code and subcode to an ImageError, keeping libheif's message as the detail. The
// code is tested before the subcode, so an unsupported feature is reported as Unsupported whatever
// its subcode says. A failed allocation becomes TooLarge, and whatever matches none of the tests
// becomes Corrupt.
kw::Error heifError(const heif_error& error) {
    const char* text = error.message ? error.message : "";
    if (error.code == heif_error_Unsupported_feature || error.code == heif_error_Unsupported_filetype)
        return imageError(ImageError::Unsupported, text);
    if (error.code == heif_error_Memory_allocation_error) return imageError(ImageError::TooLarge, text);
    if (error.subcode == heif_suberror_End_of_data) return imageError(ImageError::Truncated, text);
    return imageError(ImageError::Corrupt, text);
}

class HeifDecoder final : public Decoder {
public:
    // Opens the container and builds the index table that the other methods rely on. A constructor
    // cannot return an error, so each failure just returns early with ids_ empty; count() is then
    // 0, which is how a damaged container is reported.
    explicit HeifDecoder(std::shared_ptr<Input> input) : input_(std::move(input)) {
        initializeHeif();
        auto bytes = input_->all();
        if (!bytes) return;
        // The member must hold the bytes before libheif gets a pointer to them, because the
        // context goes on reading from that buffer in later calls.
        bytes_ = *bytes;
        context_.reset(heif_context_alloc());
        if (!context_) return;
        // Refuse absurd sizes inside libheif as well, before it allocates planes.
        heif_context_set_maximum_image_size_limit(context_.get(), static_cast<int>(kMaxSide));
        heif_error error = heif_context_read_from_memory_without_copy(context_.get(), bytes_.constData(),
                                                                      static_cast<std::size_t>(bytes_.size()), nullptr);
        if (error.code != heif_error_Ok) {
            // Dropping the context makes handleOf() answer Corrupt instead of using a half-read
            // container.
            context_.reset();
            return;
        }
        const int n = heif_context_get_number_of_top_level_images(context_.get());
        // The count comes from the file, so it is bounded before it sizes the vector; outside 1 to
        // 4096 the decoder reports no images.
        if (n <= 0 || n > 4096) return;
        std::vector<heif_item_id> ids(static_cast<std::size_t>(n));
        heif_context_get_list_of_top_level_image_IDs(context_.get(), ids.data(), n);
        heif_item_id primary = 0;
        const bool hasPrimary = heif_context_get_primary_image_ID(context_.get(), &primary).code == heif_error_Ok;
        // Image 0 is the primary image, the others follow in file order.
        if (hasPrimary) ids_.push_back(primary);
        // The primary image was already added, so it is skipped here to avoid listing it twice:
        // IDs 1, 2, 3 with primary 2 give the order 2, 1, 3. Without a primary, file order is kept
        // unchanged.
        for (heif_item_id id : ids)
            if (!hasPrimary || id != primary) ids_.push_back(id);
    }

    int count() override { return static_cast<int>(ids_.size()); }

    bool appliesOrientation() const override { return true; }

    // Compares the size stored for the coded image (ispe) with the size after the container's
    // transforms. A coded 4032 x 3024 image reported as 3024 x 4032 has been turned, so the result
    // is true. When the handle or the coded size is unavailable the answer is also true, the
    // "cannot be told" case of the base class.
    bool transformTurns(int index) override {
        auto handle = handleOf(index);
        if (!handle) return true;
        const int ispeWidth = heif_image_handle_get_ispe_width(handle->get());
        const int ispeHeight = heif_image_handle_get_ispe_height(handle->get());
        if (ispeWidth <= 0 || ispeHeight <= 0) return true;
        return ispeWidth != heif_image_handle_get_width(handle->get()) ||
               ispeHeight != heif_image_handle_get_height(handle->get());
    }

    // Width and height are the sizes after the container's transforms, which matches what decode()
    // delivers and is why orientation is fixed at 1.
    kw::Result<ImageInfo> info(int index) override {
        auto handle = handleOf(index);
        if (!handle) return handle.take_error();
        ImageInfo info;
        info.width = heif_image_handle_get_width(handle->get());
        info.height = heif_image_handle_get_height(handle->get());
        const int bits = heif_image_handle_get_luma_bits_per_pixel(handle->get());
        // libheif gives a non-positive depth when it does not know it; 8 is then reported, in line
        // with decodeHandle(), which takes the 8-bit path for the same value.
        info.depth = bits > 0 ? bits : 8;
        info.hasAlpha = heif_image_handle_has_alpha_channel(handle->get()) != 0;
        info.colorModel = "RGB";
        info.orientation = 1;
        return info;
    }

    // Returns embedded ICC bytes as they are, or turns an nclx description (numeric codes for
    // primaries and transfer curve) into a built-in profile. An empty result means untagged, and
    // it also covers every failure here.
    QByteArray icc(int index) override {
        auto handle = handleOf(index);
        if (!handle) return {};
        heif_image_handle* h = handle->get();
        const heif_color_profile_type type = heif_image_handle_get_color_profile_type(h);
        if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
            const std::size_t size = heif_image_handle_get_raw_color_profile_size(h);
            // The size is read from the file, so it is capped at 16 MiB (16 << 20 = 16777216
            // bytes) before the buffer is allocated.
            if (size == 0 || size > (16u << 20)) return {};
            QByteArray out(static_cast<qsizetype>(size), Qt::Uninitialized);
            if (heif_image_handle_get_raw_color_profile(h, out.data()).code != heif_error_Ok) return {};
            return out;
        }
        if (type == heif_color_profile_type_nclx) {
            heif_color_profile_nclx* nclx = nullptr;
            if (heif_image_handle_get_nclx_color_profile(h, &nclx).code != heif_error_Ok || !nclx) return {};
            // Both codes are copied out first because the nclx structure is freed before they are
            // compared.
            const auto primaries = nclx->color_primaries;
            const auto transfer = nclx->transfer_characteristics;
            heif_nclx_color_profile_free(nclx);
            // Only the SDR spaces that have a built-in profile are named; others stay untagged.
            const bool srgbCurve = transfer == heif_transfer_characteristic_IEC_61966_2_1 ||
                                   transfer == heif_transfer_characteristic_ITU_R_BT_709_5 ||
                                   transfer == heif_transfer_characteristic_ITU_R_BT_601_6 ||
                                   transfer == heif_transfer_characteristic_unspecified;
            if (!srgbCurve) return {};
            // Primaries decide between the two profiles once the curve has passed; other
            // primaries, BT.2020 for instance, fall through to the empty result.
            if (primaries == heif_color_primaries_SMPTE_EG_432_1) return iccProfile(ColourSpace::DisplayP3);
            if (primaries == heif_color_primaries_ITU_R_BT_709_5) return iccProfile(ColourSpace::SRGB);
        }
        return {};
    }

    QByteArray exifBlock(int index) override {
        auto handle = handleOf(index);
        if (!handle) return {};
        heif_item_id id = 0;
        // Room for one ID is passed, so only the first Exif block is considered; a count below 1
        // means there is none.
        if (heif_image_handle_get_list_of_metadata_block_IDs(handle->get(), "Exif", &id, 1) < 1) return {};
        const std::size_t size = heif_image_handle_get_metadata_size(handle->get(), id);
        if (size == 0 || size > (16u << 20)) return {};
        QByteArray out(static_cast<qsizetype>(size), Qt::Uninitialized);
        if (heif_image_handle_get_metadata(handle->get(), id, out.data()).code != heif_error_Ok) return {};
        return out;
    }

    kw::Result<Decoded> decode(int index, const DecodeRequest& request) override {
        auto handle = handleOf(index);
        if (!handle) return handle.take_error();
        return decodeHandle(handle->get(), request);
    }

    // Uses the first thumbnail listed for the image and decodes it through the same path as a full
    // image, so the pixel limit and the cancel check apply to it too.
    kw::Result<Decoded> storedThumbnail(int index, const DecodeRequest& request) override {
        auto handle = handleOf(index);
        if (!handle) return handle.take_error();
        heif_item_id id = 0;
        if (heif_image_handle_get_list_of_thumbnail_IDs(handle->get(), &id, 1) < 1)
            return imageError(ImageError::NoThumbnail);
        heif_image_handle* thumb = nullptr;
        if (heif_image_handle_get_thumbnail(handle->get(), id, &thumb).code != heif_error_Ok || !thumb)
            return imageError(ImageError::NoThumbnail);
        // Takes ownership at once, so the thumbnail's handle is released after decoding whether or
        // not that succeeds.
        Handle owned(thumb);
        return decodeHandle(owned.get(), request);
    }

private:
    // Gives the caller an owned handle for one image; the methods that take an index start here.
    // The index must be below count(), since ids_.at() throws otherwise.
    kw::Result<Handle> handleOf(int index) {
        if (!context_) return imageError(ImageError::Corrupt);
        heif_image_handle* h = nullptr;
        heif_error error = heif_context_get_image_handle(context_.get(), ids_.at(static_cast<std::size_t>(index)), &h);
        if (error.code != heif_error_Ok || !h) return heifError(error);
        return Handle(h);
    }

    // Decodes a main image or a thumbnail to RGBA8888, or to RGBA64 when the luma has more than 8
    // bits. Of the request only maxPixels and the cancel check are read, so the result has full
    // size and `oriented` stays false.
    kw::Result<Decoded> decodeHandle(heif_image_handle* h, const DecodeRequest& request) {
        const int width = heif_image_handle_get_width(h);
        const int height = heif_image_handle_get_height(h);
        if (width <= 0 || height <= 0) return imageError(ImageError::Corrupt, "zero size");
        // The header's size is checked before heif_decode_image(), so an image over the limit is
        // refused without being decoded.
        if (auto status = checkPixelLimit(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                                          request.maxPixels);
            !status)
            return status.take_error();
        if (request.isCancelled()) return imageError(ImageError::Cancelled);
        const int bits = heif_image_handle_get_luma_bits_per_pixel(h);
        const bool deep = bits > 8;
        std::unique_ptr<heif_decoding_options, OptionsDeleter> options(heif_decoding_options_alloc());
        heif_image* decoded = nullptr;
        heif_error error = heif_decode_image(h, &decoded, heif_colorspace_RGB,
                                             deep ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RGBA,
                                             options.get());
        // Ownership is taken before the error test, so an image is released even when the call
        // reports a failure.
        std::unique_ptr<heif_image, ImageDeleter> image(decoded);
        if (error.code != heif_error_Ok || !image) return heifError(error);
        const int outW = heif_image_get_width(image.get(), heif_channel_interleaved);
        const int outH = heif_image_get_height(image.get(), heif_channel_interleaved);
        int stride = 0;
        const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
        if (!plane || outW <= 0 || outH <= 0 || stride <= 0) return imageError(ImageError::Corrupt, "no pixels");
        // The size comes from the decoded image, not from the header checked above, so
        // allocateImage() applies the limit again to the real dimensions.
        auto out = allocateImage(outW, outH, deep ? QImage::Format_RGBA64 : QImage::Format_RGBA8888, request.maxPixels);
        if (!out) return out.take_error();
        // Four channels of 2 bytes or 1 byte: a 4000 pixel row takes 32000 bytes when deep and
        // 16000 otherwise. The stride may be larger because of padding, but a smaller one would
        // make the row copy read past the row.
        const std::size_t rowBytes = static_cast<std::size_t>(outW) * (deep ? 8 : 4);
        if (static_cast<std::size_t>(stride) < rowBytes) return imageError(ImageError::Corrupt, "short rows");
        const int range = deep ? heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) : 8;
        for (int y = 0; y < outH; ++y) {
            const uint8_t* s = plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
            uchar* d = out->scanLine(y);
            // 8-bit rows and samples that already fill 16 bits need no scaling and are copied
            // whole; only rowBytes are taken, which leaves the stride's padding behind.
            if (!deep || range >= 16) {
                std::memcpy(d, s, rowBytes);
                continue;
            }
            // 10- and 12-bit samples arrive right-aligned; stretch them to the 16-bit range.
            const std::uint32_t maxValue = (1u << range) - 1;
            auto* d16 = reinterpret_cast<std::uint16_t*>(d);
            for (int i = 0; i < outW * 4; ++i) {
                std::uint16_t v;
                // Copied through memcpy because the plane is a byte buffer, which need not be
                // aligned for 16-bit access.
                std::memcpy(&v, s + i * 2, 2);
                // For 10 bits maxValue is 1023, so 0 stays 0, 512 becomes 512 * 65535 / 1023 =
                // 32799 and 1023 becomes 65535. The min() keeps a stray higher value from
                // exceeding 65535 and wrapping in the cast. With a range of at most 15 bits the
                // product stays below 2^31, so 32 bits hold it.
                d16[i] = static_cast<std::uint16_t>(std::min<std::uint32_t>(v, maxValue) * 65535u / maxValue);
            }
        }
        Decoded result;
        result.pixels = std::move(*out);
        return result;
    }

    std::shared_ptr<Input> input_;
    QByteArray bytes_;  // kept alive: libheif reads from it without copying
    // Declared after bytes_ so that it is destroyed first: members go in reverse order, and the
    // context must not outlive the buffer it reads from.
    std::unique_ptr<heif_context, ContextDeleter> context_;
    std::vector<heif_item_id> ids_;
};

}  // namespace

std::unique_ptr<Decoder> makeHeifDecoder(std::shared_ptr<Input> input) {
    return std::make_unique<HeifDecoder>(std::move(input));
}

}  // namespace kw::imaging::detail
