#pragma once

// The one marker step of every JPEG segment walk in the application: the embedded preview
// finder's validation, the image decoder's header walk and the camera metadata readers all
// find their markers here, so that they agree on every file.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace jpeg_markers {

/// What a walk does with a byte other than FF where a marker is due (after a segment whose
/// length was miscounted, as some cameras write after their Exif segment).
enum class StrayBytes {
    /// The walk ends there: the file is not a well-formed JPEG. The preview finder and the
    /// camera metadata readers read only streams whose segments follow one another exactly.
    EndWalk,
    /// The walk steps over them to the next FF, as libjpeg does: the image decoder shows
    /// what libjpeg will decode.
    Skip,
};

/// True for the markers that carry no length: TEM (01) and the restart markers D0-D7.
constexpr bool has_no_length(std::uint8_t code) { return code == 0x01 || (code >= 0xD0 && code <= 0xD7); }

/// Reads the marker due at the cursor's position: an FF (after stray bytes when `policy`
/// skips them), any further FF fill bytes, then the marker code, which is answered with
/// the cursor just past it. Nothing when a byte cannot be read, when a byte would be read
/// at or past `limit`, or when a stray byte ends the walk.
///
/// Cursor: `std::uint64_t position() const`, and `bool next(std::uint8_t& byte)`, which
/// reads the byte at the position and advances, or answers false at the end.
template <class Cursor>
std::optional<std::uint8_t> read_marker(Cursor& cursor, StrayBytes policy, std::uint64_t limit = UINT64_MAX) {
    std::uint8_t byte = 0;
    for (;;) {
        if (cursor.position() >= limit || !cursor.next(byte)) return std::nullopt;
        if (byte == 0xFF) break;
        if (policy == StrayBytes::EndWalk) return std::nullopt;
    }
    do {
        if (cursor.position() >= limit || !cursor.next(byte)) return std::nullopt;
    } while (byte == 0xFF);
    return byte;
}

/// A read_marker() cursor over bytes in memory, which the caller keeps alive.
struct MemoryCursor {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at;

    std::uint64_t position() const { return at; }
    bool next(std::uint8_t& byte) {
        if (at >= size) return false;
        byte = data[at++];
        return true;
    }
};

}  // namespace jpeg_markers
