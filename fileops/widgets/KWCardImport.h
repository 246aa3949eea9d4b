#pragma once

#include "core/card_import.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QWidget;
class QTimer;

/// The capture callback of the card import: the file's capture time (camera wall clock)
/// as the number yyyyMMddHHmmssSSS, 0 without one. Any thread.
std::int64_t KWCardStamp(const char* path);

/// The report callback of the card import and the session history: appends the line (with
/// "Incomplete · " before it when `incomplete`) and a line feed to the std::string `ctx`.
void KWCardReport(void* ctx, const char* line, bool incomplete);

/// Called on the import's thread with each file KWCardStamp reads, before it reads it; for
/// tests that need the import to stand still at a known point. Null: nothing.
void KWSetCardStampObserver(std::function<void(const std::string& path)> observer);

/// What the card import needs of the application.
class KWCardImportHost {
public:
    virtual ~KWCardImportHost() = default;
    /// The window the sheets attach to; null once it is gone.
    virtual QWidget* cardImportWindow() const = 0;
    /// A file panel of the import is up (the application's "choosing" state).
    virtual void setCardImportChoosing(bool choosing) = 0;
    /// Opens a folder in the browser ("Open Originals").
    virtual void openCardImportFolder(const QString& folder) = 0;
};

/// "Import Cards…": the two folder pickers, the mode alert, the progress sheet and the
/// report. Each run is an ordinary operation on the utility queue with its own progress and
/// stop request (its cancel token); the progress sheet reads that run's progress.
///
/// Main thread only, except the run itself.
class KWCardImport final : public QObject {
    Q_OBJECT
public:
    KWCardImport(KWCardImportHost& host, QObject* parent = nullptr);

    /// Starts with the card picker; nothing while a sheet is attached to the window.
    void begin();
    /// The progress sheet's stop button: disables it and asks the run under way to stop
    /// after its current shot group.
    void stop(QWidget* sender);

private:
    struct Run;

    void chooseSession(const QStringList& cards);
    void chooseMode(const QStringList& cards, const QString& folder, const QString& originals);
    void start(const QStringList& cards, const QString& folder, const QString& originals, bool rename);
    void finish(const std::shared_ptr<Run>& run, const std::string& report);
    void showReport(const std::string& report, const QString& originals);

    KWCardImportHost& host_;
    /// The run under way, else null.
    std::shared_ptr<Run> run_;
};
