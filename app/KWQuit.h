#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

/// The answer to a request to quit.
enum class KWQuitAnswer {
    cancel,  ///< The application stays; the user was told why.
    now,     ///< Quit at once.
    later,   ///< Quit once the running work has ended (a pending termination).
};

/// The row of the quit table that decided.
enum class KWQuitRow {
    galleryWork = 1,   ///< The gallery wizard does not agree (it pauses its work): cancel.
    printing,          ///< A print job exists: cancel.
    folderOperation,   ///< A folder operation holds the files: cancel.
    rename,            ///< A journalled rename runs: later, asking again after it.
    batchExport,       ///< A batch export runs: it is cancelled; later, asking again after it.
    undoCopy,          ///< An undo of a copy runs: later, its end answers yes.
    fileTransfers,     ///< The file clipboard transfers files: later, asking again after it.
    queuedCopies,      ///< Copies are queued: later, answered yes after the last one.
    none,              ///< Nothing holds the quit: now.
};

/// The work the quit checks consult, in the order of the table. Implemented by the
/// controller over the subsystems that own the work, and by fakes in tests. Main thread.
class KWQuitWork {
public:
    virtual ~KWQuitWork() = default;

    /// Asks the active gallery wizard to prepare for quitting (an idle wizard saves its
    /// draft and agrees; running preparation or upload is paused and it refuses). Yes when
    /// there is none.
    virtual bool galleryAgreesToQuit() = 0;
    virtual bool printing() = 0;
    virtual bool folderOperationRunning() = 0;

    virtual bool renameRunning() = 0;
    /// Runs `done` (on any thread) once the rename store's queue has run what it holds now.
    virtual void afterRename(std::function<void()> done) = 0;

    virtual bool batchExportRunning() = 0;
    /// Cancels the batch export and calls `ended` (main thread) once it no longer runs.
    virtual void cancelBatchExport(std::function<void()> ended) = 0;

    virtual bool undoingCopy() = 0;

    virtual bool fileTransfersRunning() = 0;
    /// Runs `done` (on any thread) once the file clipboard's queue has run what it holds now.
    virtual void afterFileTransfers(std::function<void()> done) = 0;

    virtual bool copiesQueued() = 0;
    /// Runs `done` (on any thread) after the copies queued now.
    virtual void afterQueuedCopies(std::function<void()> done) = 0;
};

/// One decision of the quit table, without its side effects.
struct KWQuitDecision {
    KWQuitRow row = KWQuitRow::none;
    KWQuitAnswer answer = KWQuitAnswer::now;
    /// The notice shown to the user; empty for the silent rows.
    std::string notice;
};

/// Reads the table top to bottom; the first row that applies decides. Only the gallery
/// check (always asked first) has an effect of its own.
KWQuitDecision KWDecideQuit(KWQuitWork& work);

/// The quit checks and the pending termination. The host shows notices and really
/// terminates; work deferred to other queues returns to the main queue (kw::post_to_main)
/// before it answers. Main thread only.
///
/// A pending termination is answered exactly once: yes terminates, no leaves the
/// application running. When the check repeated after deferred work answers cancel (new
/// work began meanwhile, such as printing), the pending termination is answered no, so a
/// later quit can start afresh; the refusal's notice is shown by that check.
class KWQuitCoordinator {
public:
    struct Host {
        std::function<void(const std::string&)> showNotice;
        /// Ends the application (saves and quits).
        std::function<void()> terminate;
    };

    KWQuitCoordinator(KWQuitWork& work, Host host);

    /// The quit command (Ctrl+Q, closing the main window): nothing while a termination is
    /// pending; otherwise the checks, then terminate on now, wait on later.
    void requestTermination();

    /// The checks (`applicationShouldTerminate`): shows the row's notice and answers; on
    /// later the termination is pending and the row's deferral is started.
    KWQuitAnswer shouldTerminate();

    /// Answers the pending termination; nothing when none is pending.
    void replyToTermination(bool terminate);

    /// The end of an undo of a copy: answers yes when the quit waits for it.
    void undoEnded();

    bool terminationPending() const { return pending_; }
    bool quitAfterUndo() const { return quitAfterUndo_; }
    /// The row that decided the last check.
    KWQuitRow lastRow() const { return lastRow_; }

private:
    /// After deferred work: the checks again, then yes on now, no on cancel; on later the
    /// new deferral answers.
    void askAgain(std::uint64_t termination);
    void replyYes(std::uint64_t termination);
    void reply(std::uint64_t termination, bool terminate);

    KWQuitWork& work_;
    Host host_;
    bool pending_ = false;
    bool quitAfterUndo_ = false;
    bool asking_ = false;
    std::uint64_t termination_ = 0;  // the pending termination; deferrals of older ones are dropped
    KWQuitRow lastRow_ = KWQuitRow::none;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
