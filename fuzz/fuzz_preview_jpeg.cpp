// JPEG validation over bytes in memory and the orientation of TIFF data in memory.
//
// Input: any bytes (at most 1 MiB), validated as a stream from its start and from every
// FF D8 FF in it (at most 32 hits, as the thumbnail fast path does), and read as TIFF data.
// The same stream is also validated through inputs that hand out their bytes in small
// pieces: the reader's copying path must give exactly what the in-place path gives.
// The core writes no logs, so there is nothing to mute.

#include "core/preview.h"
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <optional>

namespace {

constexpr std::size_t kMaxInput = 1 << 20;

// Bytes handed out in aligned pieces of at most `piece` bytes.
class PieceInput final : public preview::JpegInput {
public:
    PieceInput(std::span<const std::uint8_t> bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}
    std::uint64_t length() const override { return bytes_.size(); }
    std::span<const std::uint8_t> bytes_at(std::uint64_t position) override {
        if (position >= bytes_.size()) return {};
        auto at = static_cast<std::size_t>(position);
        std::size_t size = std::min(piece_ - at % piece_, bytes_.size() - at);
        return bytes_.subspan(at, size);
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t piece_;
};

bool same(const std::optional<preview::Jpeg>& a, const std::optional<preview::Jpeg>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    return a->end == b->end && a->width == b->width && a->height == b->height &&
           a->orientation == b->orientation;
}

void validate(std::span<const std::uint8_t> bytes, bool sweep_pieces) {
    auto stream = preview::jpeg(bytes);
    if (stream) {
        fuzz::check(stream->end >= 4 && stream->end <= bytes.size(), "stream end inside the input");
        auto end = static_cast<std::size_t>(stream->end);
        fuzz::check(bytes[0] == 0xFF && bytes[1] == 0xD8, "stream starts with SOI");
        fuzz::check(bytes[end - 2] == 0xFF && bytes[end - 1] == 0xD9, "stream ends with EOI");
        fuzz::check(stream->width > 0 && stream->height > 0, "frame size given");
        fuzz::check(static_cast<std::uint64_t>(stream->width) * stream->height <= preview::kMaxFramePixels,
                    "frame within the pixel limit");
        fuzz::check(stream->orientation <= 8, "own orientation 0-8");
        // The stream alone, without what follows it, is the same stream.
        fuzz::check(same(preview::jpeg(bytes.first(end)), stream), "stream valid on its own");
        fuzz::touch(bytes.first(end));
    }
    if (!sweep_pieces) return;
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        if (piece >= bytes.size()) break;
        PieceInput pieces(bytes, piece);
        fuzz::check(same(preview::jpeg(pieces), stream), "pieces validate as the whole input does");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return -1;
    std::span<const std::uint8_t> bytes(data, size);

    // Pieces of one byte cost a virtual call per byte: only for inputs of a usual size.
    validate(bytes, size <= 65536);
    int hits = 0;
    for (std::size_t i = 1; i + 3 <= size && hits < preview::kFastPathHits; ++i) {
        if (bytes[i] != 0xFF || bytes[i + 1] != 0xD8 || bytes[i + 2] != 0xFF) continue;
        ++hits;
        validate(bytes.subspan(i), false);
    }

    if (auto orientation = preview::orientation(bytes))
        fuzz::check(*orientation >= 1 && *orientation <= 8, "TIFF orientation 1-8");
    return 0;
}
