#pragma once

// The copy destination line of the browser's bottom row. The copy folder belongs to the
// copying subsystem, which keeps it in the application controller; the browser only reads
// the text to show through KWCopyDestinationSource.

#include <memory>
#include <optional>
#include <string>

namespace kw {
class Defaults;
}

/// The line when nothing answers the destination's text (no controller behind the window).
inline constexpr char KWCopyDestinationFallbackText[] = "Copy to: not chosen \u00B7 V to choose folder";

/// What the browser reads of the copy destination. Main thread only.
class KWCopyDestinationSource {
public:
    virtual ~KWCopyDestinationSource() = default;

    /// The text of the destination line (destinationDisplayText); nothing when this source
    /// has none to offer.
    virtual std::optional<std::string> destinationDisplayText() const = 0;
};

/// The controller's destination text: "Copy to: not chosen · C or V to choose folder" when
/// no destination is set (nothing or an empty path), otherwise "Copy to: <destination> ·
/// V to change" when it is confirmed, or "Copy to: <destination> · confirm on first C · V
/// to change" when it is not yet.
std::string KWDestinationDisplayText(const std::optional<std::string>& destination, bool confirmed);

/// The destination line (text and tooltip alike): `source`'s text, or
/// KWCopyDestinationFallbackText when there is no source or it answers nothing.
std::string KWCopyDestinationLineText(const KWCopyDestinationSource* source);

/// The least source there is before the copying subsystem answers for itself: the stored
/// "copyDestination" string, which a freshly launched controller holds unconfirmed.
class KWStoredCopyDestination final : public KWCopyDestinationSource {
public:
    /// Reads `defaults` (shared, not null) at each call.
    explicit KWStoredCopyDestination(std::shared_ptr<const kw::Defaults> defaults);

    std::optional<std::string> destinationDisplayText() const override;

private:
    std::shared_ptr<const kw::Defaults> defaults_;
};
