#pragma once

#include <QMenu>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

/// `folder` and then each of its parent folders up to the root, as the ancestor menu
/// lists them: the walk stops when removing the last path component no longer changes the
/// path ("/") or leaves an empty string. Empty for an empty folder.
std::vector<std::string> KWAncestorFolders(const std::string& folder);

/// The ancestor menu of the browser's heading: one item per folder of
/// KWAncestorFolders(folder), titled with its full path; choosing one calls `open` with
/// that path (the controller's openPath:). The caller owns the menu. Main thread.
std::unique_ptr<QMenu> KWMakeAncestorMenu(const std::string& folder,
                                          std::function<void(const std::string&)> open,
                                          QWidget* parent = nullptr);

/// Makes a click on the heading label pop up the ancestor menu of the current folder at
/// the label's origin (just below its top-left corner). The click is taken when the left
/// button is released over the label. The object belongs to `heading`.
///
/// Threads: main thread only.
class KWAncestorMenu final : public QObject {
    Q_OBJECT

public:
    KWAncestorMenu(QWidget* heading, std::function<std::string()> currentFolder,
                   std::function<void(const std::string&)> open);
    ~KWAncestorMenu() override;

    /// Pops the menu up now (the browser's showAncestors:), non-blocking.
    void showAncestors();
    /// The menu popped up last, until it has been closed and deleted (for tests).
    QMenu* shownMenu() const { return shown_.data(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* heading_;
    std::function<std::string()> currentFolder_;
    std::function<void(const std::string&)> open_;
    QPointer<QMenu> shown_;
};
