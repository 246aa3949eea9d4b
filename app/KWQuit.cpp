/*
 * Decides whether the application may quit by asking about running work in a fixed order, and
 * keeps a quit waiting until that work ends. An answer of later numbers the termination, marks it
 * pending and usually hands the work a callback, which returns over the main queue to askAgain or
 * replyYes. An undo of a copy registers no callback and ends through undoEnded instead. Answers to
 * a pending termination meet in reply, which drops those with an outdated number.
 */
#include "app/KWQuit.h"

#include "platform/foundation/main_queue.h"

// Order matters: the rows that cancel come before those that wait, so a quit is refused during
// printing even if a rename runs too.
KWQuitDecision KWDecideQuit(KWQuitWork& work) {
    if (!work.galleryAgreesToQuit()) {
        return {KWQuitRow::galleryWork, KWQuitAnswer::cancel,
                "Stopping gallery work before quitting\u2026"};
    }
    if (work.printing()) {
        return {KWQuitRow::printing, KWQuitAnswer::cancel,
                "Close the print dialog or cancel printing before quitting."};
    }
    if (work.folderOperationRunning()) {
        return {KWQuitRow::folderOperation, KWQuitAnswer::cancel,
                "Finishing file operations. Please quit after they complete."};
    }
    if (work.renameRunning()) {
        return {KWQuitRow::rename, KWQuitAnswer::later,
                "Finishing rename and its recovery journal before quitting\u2026"};
    }
    if (work.batchExportRunning()) return {KWQuitRow::batchExport, KWQuitAnswer::later, ""};
    if (work.undoingCopy()) return {KWQuitRow::undoCopy, KWQuitAnswer::later, ""};
    if (work.fileTransfersRunning()) {
        return {KWQuitRow::fileTransfers, KWQuitAnswer::later,
                "Finishing file transfers before quitting\u2026"};
    }
    if (work.copiesQueued()) {
        return {KWQuitRow::queuedCopies, KWQuitAnswer::later,
                "Finishing the current copies before quitting\u2026"};
    }
    return {KWQuitRow::none, KWQuitAnswer::now, ""};
}

KWQuitCoordinator::KWQuitCoordinator(KWQuitWork& work, Host host)
    : work_(work), host_(std::move(host)) {}

void KWQuitCoordinator::requestTermination() {
    // asking_ covers a quit requested from inside one of the checks, which would otherwise start a
    // second round within the first.
    if (pending_ || asking_) return;
    switch (shouldTerminate()) {
    case KWQuitAnswer::now:
        if (host_.terminate) host_.terminate();
        break;
    case KWQuitAnswer::later:  // pending now; a deferral answers
    case KWQuitAnswer::cancel:
        break;
    }
}

KWQuitAnswer KWQuitCoordinator::shouldTerminate() {
    // A deferral registered below belongs to the termination now being decided: the one
    // pending already, or the one that starts when this answers later.
    const std::uint64_t termination = pending_ ? termination_ : termination_ + 1;
    // Set only around the checks; the notice and the deferral below run with it cleared.
    asking_ = true;
    const KWQuitDecision decision = KWDecideQuit(work_);
    asking_ = false;
    lastRow_ = decision.row;
    if (!decision.notice.empty() && host_.showNotice) host_.showNotice(decision.notice);
    // Now and cancel leave pending_ untouched; when askAgain made the call, it ends the pending
    // termination itself.
    if (decision.answer != KWQuitAnswer::later) return decision.answer;

    // The first wait gets number 1. If askAgain leads to another wait, the number stays 1, so the
    // new callback still matches; a callback of 1 that arrives while 2 is pending is dropped.
    termination_ = termination;
    pending_ = true;
    // Deferred work may finish after the coordinator is gone; it then answers nothing.
    const std::weak_ptr<int> alive = alive_;
    // The returned function may run on any thread, so it touches no member and just posts; alive
    // is tested on the main thread, before this is used.
    auto onMain = [this, termination, alive](void (KWQuitCoordinator::*step)(std::uint64_t)) {
        return [this, termination, alive, step] {
            kw::post_to_main([this, termination, alive, step] {
                if (alive.lock()) (this->*step)(termination);
            });
        };
    };
    switch (decision.row) {
    case KWQuitRow::rename:
        work_.afterRename(onMain(&KWQuitCoordinator::askAgain));
        break;
    case KWQuitRow::batchExport:
        work_.cancelBatchExport(onMain(&KWQuitCoordinator::askAgain));
        break;
    case KWQuitRow::undoCopy:
        quitAfterUndo_ = true;
        break;
    case KWQuitRow::fileTransfers:
        work_.afterFileTransfers(onMain(&KWQuitCoordinator::askAgain));
        break;
    case KWQuitRow::queuedCopies:
        work_.afterQueuedCopies(onMain(&KWQuitCoordinator::replyYes));
        break;
    default:
        break;
    }
    return KWQuitAnswer::later;
}

void KWQuitCoordinator::askAgain(std::uint64_t termination) {
    if (!pending_ || termination != termination_) return;
    switch (shouldTerminate()) {
    case KWQuitAnswer::now:
        reply(termination, true);
        break;
    case KWQuitAnswer::cancel:
        // Work that refuses the quit began meanwhile: the termination ends unanswered
        // otherwise, and no quit could ever be asked for again.
        reply(termination, false);
        break;
    case KWQuitAnswer::later:
        break;  // the deferral just made answers
    }
}

void KWQuitCoordinator::replyYes(std::uint64_t termination) { reply(termination, true); }

void KWQuitCoordinator::replyToTermination(bool terminate) {
    if (pending_) reply(termination_, terminate);
}

void KWQuitCoordinator::undoEnded() {
    if (!quitAfterUndo_) return;
    // reply clears this flag as well, so an undo that ends after the termination was answered
    // otherwise does not quit.
    quitAfterUndo_ = false;
    replyToTermination(true);
}

void KWQuitCoordinator::reply(std::uint64_t termination, bool terminate) {
    if (!pending_ || termination != termination_) return;
    // Cleared before terminate runs, so a second answer with the same number finds nothing
    // pending.
    pending_ = false;
    quitAfterUndo_ = false;
    if (terminate && host_.terminate) host_.terminate();
}
