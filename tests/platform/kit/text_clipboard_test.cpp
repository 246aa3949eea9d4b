/*
 * Checks that copying a text as secret also puts a password manager hint into the clipboard's mime
 * data, and that a plain copy made afterwards leaves no hint behind.
 */
#include "platform/kit/KWTextClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

TEST(KWTextClipboard, secretsAreMarkedForClipboardManagersAndPlainTextsAreNot) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    ASSERT_NE(clipboard, nullptr);
    KWCopyTextToClipboard("K7QX-M2PA", KWClipboardText::secret);
    const QMimeData* data = clipboard->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text(), QStringLiteral("K7QX-M2PA"));
    EXPECT_EQ(data->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));

    // A later plain copy replaces the contents, hint and all.
    KWCopyTextToClipboard("https://velmor.example/g/anna \u00b7 \u2713", KWClipboardText::plain);
    // Fetched again, because the second copy replaced the mime data and the earlier pointer may no
    // longer be valid.
    data = clipboard->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text(), QString::fromUtf8("https://velmor.example/g/anna \u00b7 \u2713"));
    EXPECT_FALSE(data->hasFormat(QStringLiteral("x-kde-passwordManagerHint")));
}
