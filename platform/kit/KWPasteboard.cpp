/*
 * Implements the application's pasteboard on Qt's clipboard, with a change counter that callers
 * can compare. File paths are written in several formats at once so that both this application and
 * others can read them, and reading goes through KWPasteboardFilePaths. The counter moves on Qt's
 * change signal, or by hand when a write has not triggered it.
 */
#include "platform/kit/KWPasteboard.h"

#include <nlohmann/json.hpp>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QObject>
#include <QUrl>

#include <algorithm>

namespace {

QString decoded(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

class GeneralPasteboard final : public KWPasteboard {
public:
    GeneralPasteboard() {
        QClipboard* clipboard = QGuiApplication::clipboard();
        // The lambda keeps `this`, so the object must outlive the clipboard's signals;
        // KWGeneralPasteboard never deletes it.
        QObject::connect(clipboard, &QClipboard::dataChanged, clipboard, [this] { ++count_; });
    }

    long changeCount() const override { return count_; }

    std::vector<std::string> filePaths() const override {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        return data != nullptr ? KWPasteboardFilePaths(*data) : std::vector<std::string>{};
    }

    bool writeFilePaths(const std::vector<std::string>& paths, bool cut) override {
        auto* data = new QMimeData;
        QList<QUrl> urls;
        QByteArray gnome(cut ? "cut" : "copy");
        nlohmann::json list = nlohmann::json::array();
        for (const std::string& path : paths) {
            const QUrl url = QUrl::fromLocalFile(decoded(path));
            urls.push_back(url);
            gnome += '\n' + url.toEncoded();
            list.push_back(path);
        }
        data->setUrls(urls);
        data->setData("x-special/gnome-copied-files", gnome);
        // Paths that are not UTF-8 cannot go into JSON text; the URLs still carry them.
        try {
            data->setData(KWFilePathsMimeType, QByteArray::fromStdString(list.dump()));
        } catch (const nlohmann::json::exception&) {
        }
        const long before = count_;
        // The clipboard takes ownership of the data, so it must not be deleted here. If the change
        // signal arrives late, the count moves twice for one write; only a difference has meaning,
        // not its size.
        QGuiApplication::clipboard()->setMimeData(data);
        // A platform that reports our own write later (or not at all) still moves the count.
        if (count_ == before) ++count_;
        return QGuiApplication::clipboard()->mimeData() != nullptr;
    }

    bool writePNG(const std::string& png) override {
        if (png.empty()) return false;
        auto* data = new QMimeData;
        data->setData("image/png", QByteArray::fromStdString(png));
        const long before = count_;
        QGuiApplication::clipboard()->setMimeData(data);
        if (count_ == before) ++count_;
        const QMimeData* now = QGuiApplication::clipboard()->mimeData();
        return now != nullptr && now->hasFormat("image/png");
    }

    void clear() override {
        const long before = count_;
        QGuiApplication::clipboard()->clear();
        if (count_ == before) ++count_;
    }

private:
    long count_ = 0;
};

}  // namespace

KWPasteboard& KWGeneralPasteboard() {
    // The first call needs an existing QGuiApplication, and clipboard changes before it are not
    // counted.
    static GeneralPasteboard* general = new GeneralPasteboard();
    return *general;
}
