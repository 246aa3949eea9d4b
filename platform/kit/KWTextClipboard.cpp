#include "platform/kit/KWTextClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

void KWCopyTextToClipboard(const std::string& text, KWClipboardText kind) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) return;
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(text));
    if (kind == KWClipboardText::secret)
        data->setData(QString::fromLatin1(KWPasswordManagerHintType), QByteArray(KWPasswordManagerHintSecret));
    // The clipboard owns the data; the previous contents are replaced, not merged.
    clipboard->setMimeData(data, QClipboard::Clipboard);
}
