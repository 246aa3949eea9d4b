/*
 * Carries out a copy, move or undo by passing through KWTransferPhase twice. KWReviewTransfer
 * checks the sources and starts a review mode, whose answer is a plan in text form. The host shows
 * that plan, and the button chosen starts the phase again with an execution mode and the same
 * text. The engine runs on a background queue, while every call on the host after it is posted
 * back to the main queue. The photo-folder functions at the end stand apart from this path.
 */
#include "fileops/KWReviewedTransfer.h"
#include "platform/foundation/counts.h"

#include "core/kw.h"
#include "fileops/KWRenameStore.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"
#include "platform/foundation/result.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

// A null text becomes an empty string, so the message or error still counts as present. A later
// message or error replaces an earlier one of its sort.
void KWTransferResponse(KWTransferCollector& collector, const char* a, const char* b, int kind) {
    const std::string first = a != nullptr ? a : "";
    if (kind == 2) {
        collector.mapping[first] = b != nullptr ? b : "";
    } else if (kind == 0) {
        collector.message = first;
    } else {
        collector.error = first;
    }
}

KWTransferCollector KWRunTransferEngine(const std::string& sources, const std::string& destination,
                                        const std::string& mode, const std::string& plan) {
    KWTransferCollector collector;
    // The lambda captures nothing, so it converts to a plain function pointer, and the collector
    // travels through the context pointer. The collector is a local, so callbacks must come before
    // kw_transfer returns.
    kw_transfer(sources.c_str(), destination.c_str(), mode.c_str(), plan.c_str(), &collector,
                [](void* ctx, const char* a, const char* b, int kind) {
                    KWTransferResponse(*static_cast<KWTransferCollector*>(ctx), a, b, kind);
                });
    return collector;
}

namespace {

// Keeps empty parts: "a\n" gives "a" and "", and an empty text gives one empty part. The field
// count in KWMakeTransferReview relies on this.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t begin = 0;
    while (true) {
        const std::size_t end = text.find(separator, begin);
        parts.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    return parts;
}

}  // namespace

kw::Result<KWTransferReview> KWMakeTransferReview(const std::string& plan, bool undo,
                                                  const std::optional<std::string>& preset) {
    std::vector<std::string> lines = split(plan, '\n');
    // The plan ends with a line break; the empty text after it is no line.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    // Only an empty plan ends here. A plan of a single line break keeps one empty line, which the
    // field check below refuses.
    if (lines.empty()) return kw::Error{KWTransferUnreadablePlanMessage};
    KWTransferReview review;
    for (const std::string& line : lines) {
        // Showing only the lines that parse would let the execution move files the user
        // never saw: one line that does not parse refuses the whole plan.
        const std::vector<std::string> fields = split(line, '\t');
        if (fields.size() != 3 || fields[1].empty() || fields[2].empty())
            return kw::Error{KWTransferUnreadablePlanMessage};
        review.entries.push_back(undo ? fields[2] + " \u2192 " + fields[1] : fields[1] + " \u2192 " + fields[2]);
    }
    review.message = std::string(undo ? "Undo Move" : "Review transfer") + " \u00b7 " +
                     kw::count_of(review.entries.size(), "file", "files");
    review.informative = preset && *preset == KWTransferMode::copy
                             ? "Originals stay in their current folder."
                             : "Moving may break Lightroom links. Move replaces Undo Move. Across drives each file is "
                               "copied and verified before its source is removed.";
    for (std::size_t i = 0; i < review.entries.size(); ++i) {
        if (i > 0) review.entriesText += "\n\n";
        review.entriesText += review.entries[i];
    }
    // The positions are a contract with KWTransferModeForButton, which sees only the index.
    // Without a preset or undo the order is Copy, Cancel, Move.
    review.buttons.push_back(undo ? "Undo Move" : preset && *preset == KWTransferMode::move ? "Move" : "Copy");
    review.buttons.push_back("Cancel");
    if (!undo && !preset) review.buttons.push_back("Move");
    return review;
}

std::optional<std::string> KWTransferModeForButton(int index, bool undo, const std::optional<std::string>& preset) {
    if (index == 0) {
        if (undo) return std::string(KWTransferMode::undo);
        if (preset) return *preset;
        return std::string(KWTransferMode::copy);
    }
    // Repeats the condition under which the third button was added. Index 1 and the -1 of a closed
    // alert fall through to nullopt, so nothing runs.
    if (index == 2 && !undo && !preset) return std::string(KWTransferMode::move);
    return std::nullopt;
}

// Two passes let a line break anywhere outrank a tab: with a tab in the first path and a line
// break in the second, the line break is reported. An empty list, as for an undo, passes.
std::optional<std::string> KWTransferSourcesRefusal(const std::vector<std::string>& sources) {
    for (const std::string& source : sources) {
        // The newline set: line feed, carriage return, vertical tab, form feed, NEL, LS, PS.
        if (source.find_first_of("\n\r\v\f") != std::string::npos || source.find("\u0085") != std::string::npos ||
            source.find("\u2028") != std::string::npos || source.find("\u2029") != std::string::npos)
            return std::string(KWTransferLineBreakMessage);
    }
    for (const std::string& source : sources) {
        if (source.find('\t') != std::string::npos) return std::string(KWTransferTabMessage);
    }
    return std::nullopt;
}

void KWTransferHost::filesMoved(const std::map<std::string, std::string>& mapping) {
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [from, to] : mapping) json[from] = to;
    KWPostFilesRenamed(json);
}

void KWReviewTransfer(const std::shared_ptr<KWTransferHost>& host, std::optional<std::string> destination, bool undo,
                      std::optional<std::string> preset) {
    if (!host) return;
    std::vector<std::string> sources;
    if (!undo) {
        sources = host->selectedFilePaths();
        if (sources.empty()) return;
    }
    if (const auto refusal = KWTransferSourcesRefusal(sources)) {
        host->showNotice(*refusal);
        return;
    }
    std::string list;
    for (const std::string& source : sources) {
        if (!list.empty()) list += '\n';
        list += source;
    }
    const std::string mode = undo ? KWTransferMode::reviewUndo : KWTransferMode::review;
    if (!undo && !destination) {
        // The closure owns a reference to the host and copies of the rest, because this function
        // returns before the user answers. A cancelled panel ends the transfer without a notice.
        host->chooseFolder([host, list, mode, preset](std::optional<std::string> folder) {
            if (folder) KWTransferPhase(host, list, *folder, mode, "", preset);
        });
        return;
    }
    // The "/" fallback is reached only by an undo, since any other transfer without a destination
    // went to the folder panel.
    KWTransferPhase(host, list, destination.value_or("/"), mode, "", preset);
}

void KWTransferPhase(const std::shared_ptr<KWTransferHost>& host, const std::string& sources,
                     const std::string& destination, const std::string& mode, const std::string& plan,
                     std::optional<std::string> preset) {
    if (!host) return;
    // Checked again for the execution phase, because the busy flag is down while the alert is open
    // and other file work may have started meanwhile.
    if (host->otherFileWorkRunning()) {
        host->showNotice(KWTransferWaitMessage);
        return;
    }
    // False for the execution mode "undo" as well, which does no harm: only the review modes go on
    // to use it.
    const bool undo = mode == KWTransferMode::reviewUndo;
    // Raised before the work is queued, so no second phase can slip in between this call and the
    // engine's start.
    host->setTransferRunning(true);
    kw::global_queue(kw::QualityOfService::userInitiated).addOperation([host, sources, destination, mode, plan, preset,
                                                                         undo] {
        KWTransferCollector collector = KWRunTransferEngine(sources, destination, mode, plan);
        kw::post_to_main([host, sources, destination, mode, preset, undo, collector = std::move(collector)] {
            host->setTransferRunning(false);
            // Announced even when the engine also reported an error, since some files may have
            // moved before it failed.
            if (!collector.mapping.empty()) host->filesMoved(collector.mapping);
            // The prefix matches both "review" and "reviewUndo". The modes "copy", "move" and
            // "undo" skip this branch and end in the result notice.
            if (!collector.error && collector.message && mode.rfind("review", 0) == 0) {
                auto review = KWMakeTransferReview(*collector.message, undo, preset);
                if (review.ok()) {
                    // Copied because the alert may answer after this closure and its collector are
                    // gone. The engine gets back exactly the text the user was shown.
                    const std::string reviewed = *collector.message;
                    host->presentReview(*review, [host, sources, destination, reviewed, undo, preset](int index) {
                        const auto next = KWTransferModeForButton(index, undo, preset);
                        // No preset is passed on, as the execution phase builds no review and so
                        // has no buttons to choose.
                        if (next) KWTransferPhase(host, sources, destination, *next, reviewed, std::nullopt);
                    });
                    return;
                }
                host->showNotice(review.error().message);
                host->refreshFolder();
                return;
            }
            host->showNotice(collector.error     ? *collector.error
                             : collector.message ? *collector.message
                                                 : std::string(KWTransferFailedMessage));
            // Done after failures too, because the folder's contents may have changed in part.
            host->refreshFolder();
        });
    });
}

std::optional<std::string> KWValidPhotoFolderName(const std::string& name) {
    const char* space = " \t\n\r\v\f";
    const std::size_t begin = name.find_first_not_of(space);
    if (begin == std::string::npos) return std::nullopt;
    // The search for the end cannot fail, since a character other than white space was found
    // above. For "  Trip " begin is 2 and the last such index 5, giving a length of 4.
    const std::string trimmed = name.substr(begin, name.find_last_not_of(space) - begin + 1);
    if (trimmed.front() == '.' || trimmed.find_first_of("/:") != std::string::npos) return std::nullopt;
    // mkdir takes a C string and would stop at an embedded null, creating a folder with a shorter
    // name.
    if (trimmed.find('\0') != std::string::npos) return std::nullopt;
    return trimmed;
}

kw::Result<std::string> KWMakePhotoFolder(const std::string& parent, const std::string& name) {
    const auto valid = KWValidPhotoFolderName(name);
    if (!valid) return kw::Error{KWFolderNameInvalidMessage};
    std::string base = parent;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // The loop above leaves a lone "/" in place, so the root is handled apart to avoid "//name". A
    // parent "/a//" has already become "/a".
    const std::string path = base == "/" ? "/" + *valid : base + "/" + *valid;
    // Fails when something already has that name, so an existing folder is reported as an error
    // and not reused. The process umask narrows the 0777 permissions.
    if (::mkdir(path.c_str(), 0777) != 0) return kw::os_error(errno);
    return path;
}
