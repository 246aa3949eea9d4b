/*
 * Composes the line that names the copy folder, taking it from a source object or from the stored
 * default, with fixed wording when neither gives one.
 */
#include "browser/KWCopyDestinationLine.h"

#include "platform/foundation/defaults.h"

std::string KWDestinationDisplayText(const std::optional<std::string>& destination, bool confirmed) {
    if (!destination || destination->empty()) return "Copy to: not chosen \u00B7 C or V to choose folder";
    return "Copy to: " + *destination + " \u00B7 " + (confirmed ? "V to change" : "confirm on first C \u00B7 V to change");
}

std::string KWCopyDestinationLineText(const KWCopyDestinationSource* source) {
    if (source) {
        // A source may exist and still answer nothing; both cases end in the fallback.
        if (std::optional<std::string> text = source->destinationDisplayText()) return std::move(*text);
    }
    return KWCopyDestinationFallbackText;
}

KWStoredCopyDestination::KWStoredCopyDestination(std::shared_ptr<const kw::Defaults> defaults)
    : defaults_(std::move(defaults)) {}

std::optional<std::string> KWStoredCopyDestination::destinationDisplayText() const {
    // Missing defaults read as no destination, and a stored folder is shown as unconfirmed.
    return KWDestinationDisplayText(defaults_ ? defaults_->stringForKey("copyDestination") : std::nullopt, false);
}
