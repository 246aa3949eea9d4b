#pragma once

// Taking over a client-gallery hand-off that the plug-in exported from Lightroom Classic:
// the share file, the export folder's thorough checks, the version links and the
// acknowledgement. Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

/// The outcome of opening a file that may be a gallery hand-off.
struct KWLightroomShareIntake {
    /// False when the file is not a hand-off file at all (the caller opens it as a photo).
    bool share = false;
    /// The refusal to show, when the hand-off cannot be taken over.
    std::optional<std::string> notice;
    /// With no notice: the verified hand-off's id and export folder.
    std::string identifier;
    std::string folder;
};

/// Checks the file at `path` (any path): the share file itself, then the export folder and
/// every JPEG in it; on success records the Lightroom version links of the sources file.
/// `galleryHasFolder` answers whether the gallery storage still holds a folder for an id.
KWLightroomShareIntake KWCheckLightroomShare(const std::string& path,
                                             const std::function<bool(const std::string&)>& galleryHasFolder);

/// The acknowledgement file of hand-off `identifier`.
std::string KWLightroomAcknowledgementURL(const std::string& identifier);
/// Writes {"id": identifier} as the acknowledgement (a failure is silent).
void KWAcknowledgeLightroomShare(const std::string& identifier);
/// The share files in "Transfers" whose acknowledgement does not read as an object.
std::vector<std::string> KWUnacknowledgedLightroomShares();

/// Most files a hand-off may hold.
inline constexpr std::size_t KWLightroomShareFileLimit = 10'000;
