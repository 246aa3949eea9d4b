/*
 * Turns an ImageError into a kw::Error carrying a fixed sentence, and finds the code again later
 * by matching that sentence at the start of the message.
 */
#include "platform/imaging/ImageError.h"

#include <array>
#include <string>

namespace kw::imaging {
namespace {

struct Text {
    ImageError code;
    const char* text;
};

// Each text is unique, so errorCode() can recover the code from a kw::Error.
constexpr std::array<Text, 10> kTexts{{
    {ImageError::Io, "The image file could not be read."},
    {ImageError::UnknownFormat, "The file is not in an image format that can be read."},
    {ImageError::Unsupported, "This kind of image is not supported."},
    {ImageError::Corrupt, "The image data is damaged."},
    {ImageError::Truncated, "The image data ends early or is damaged."},
    {ImageError::TooLarge, "The image is larger than the pixel limit."},
    {ImageError::NoSuchImage, "The file has no image at this index."},
    {ImageError::NoThumbnail, "The file stores no thumbnail."},
    {ImageError::Cancelled, "The decode was cancelled."},
    {ImageError::Colour, "The colour profile could not be applied."},
}};

}  // namespace

kw::Error imageError(ImageError code, std::string_view detail) {
    std::string message;
    for (const Text& entry : kTexts) {
        if (entry.code == code) message = entry.text;
    }
    // The detail goes after the fixed text, as in "The image data is damaged. (zero size)",
    // because errorCode() compares only the beginning.
    if (!detail.empty()) {
        message += " (";
        message += detail;
        message += ")";
    }
    return kw::Error{std::move(message), 0};
}

// A non-zero os_code means a system call failed, so it is Io without looking at the text. The
// first matching entry wins, so no text in the table may be the beginning of another.
ImageError errorCode(const kw::Error& error) {
    if (error.os_code != 0) return ImageError::Io;
    for (const Text& entry : kTexts) {
        const std::string_view text(entry.text);
        if (error.message.compare(0, text.size(), text) == 0) return entry.code;
    }
    return ImageError::Io;
}

}  // namespace kw::imaging
