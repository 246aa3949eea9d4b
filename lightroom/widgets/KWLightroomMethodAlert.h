#pragma once

// The application-modal alert that asks how six or more photos go to Lightroom Classic.

#include <cstddef>
#include <optional>

class QWidget;

/// "Add <count> photos to Lightroom Classic" with the two methods: true for "Only the
/// selected photos", false for "Choose in Lightroom", nullopt for Cancel.
std::optional<bool> KWRunLightroomMethodAlert(QWidget* parent, std::size_t count);

/// "Temporary originals": true when the user chose Continue.
bool KWRunTemporaryOriginalsAlert(QWidget* parent);
