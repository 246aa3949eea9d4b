#pragma once

// Texts put on the desktop clipboard at the user's request (a link, a message, a password).
// Main thread only; needs the QGuiApplication.

#include <string>

/// How clipboard managers are to treat a copied text.
enum class KWClipboardText {
    /// An ordinary text, kept in a manager's history like any other.
    plain,
    /// A secret such as a gallery password: marked "x-kde-passwordManagerHint" = "secret", which
    /// clipboard managers read as "do not keep this in the history".
    secret,
};

/// The MIME type that marks a secret for clipboard managers, and its value.
inline constexpr const char* KWPasswordManagerHintType = "x-kde-passwordManagerHint";
inline constexpr const char* KWPasswordManagerHintSecret = "secret";

/// Replaces the clipboard's contents with the UTF-8 `text` as plain text.
void KWCopyTextToClipboard(const std::string& text, KWClipboardText kind);
