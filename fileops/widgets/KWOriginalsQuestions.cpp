/*
 * Before a batch of photos is used, finds the loose shoot folders they lie in and settles them one
 * at a time: each is skipped, moved or kept, and the photo paths follow any move. Control loops
 * from next through a background check to decide, then to a move or a question, and back to next
 * until no folder is left or something ends the run. Every way out goes through finish, which puts
 * back a displaced sheet and then reports. The stored preference and the list of declined folders
 * are read afresh along the way, so one answer changes how the later folders are treated.
 */
#include "fileops/widgets/KWOriginalsQuestions.h"

#include "fileops/KWOriginalsMove.h"
#include "fileops/KWOriginalsRules.h"
#include "fileops/KWRecoveryJournal.h"
#include "fileops/KWWorkflow.h"
#include "platform/foundation/files.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"
#include "platform/foundation/unicode.h"
#include "platform/kit/KWGeometry.h"
#include "platform/kit/KWPalette.h"
#include "platform/kit/KWSheets.h"
#include "ui/KWControlDrawing.h"
#include "ui/KWControls.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <set>

namespace {

// Both sides of a comparison go through this form, so a folder reached through a symbolic link, or
// spelled with a letter plus combining accent instead of one composed character, still counts as
// the same folder.
std::string declined_form(const std::string& folder) { return kw::unicode::nfc_utf8(KWResolvedPath(folder)); }
QString text(const std::string& value) { return QString::fromStdString(value); }

// Cancelling the sheet runs whatever was put in onEscape instead of a default close; with nothing
// set, the cancel is ignored.
class KWOriginalsSheet final : public KWSheetPanel {
public:
    using KWSheetPanel::KWSheetPanel;
    std::function<void()> onEscape;
    void cancelOperation() override {
        if (onEscape) onEscape();
    }
};

// One "Organize your shoot" question (or one move) after another, then the completion.
struct Preparation : std::enable_shared_from_this<Preparation> {
    // The host is weak: a question may be answered (or a move end) after its owner is gone,
    // and then nothing more is asked or moved.
    std::weak_ptr<KWOriginalsHost> host;
    QPointer<QWidget> window;
    // Tells a preparation started without a window from one whose window was destroyed: both leave
    // the pointer null, but only the second must stop the questions.
    bool windowGiven = false;
    KWSetAsideSheet suspended;
    // Stays true from the first question or move until finish, so a sheet is set aside once and
    // not again between folders.
    bool suspendedSheet = false;
    // The result in progress: each successful move rewrites the entries it affected, and finish
    // hands them over.
    std::vector<std::string> paths;
    std::vector<std::string> folders;
    std::function<void(std::optional<std::vector<std::string>>)> completion;

    bool windowGone() const { return windowGiven && !window; }

    // Takes one folder off the front per call. The preference is read on each call because a
    // remembered Keep sets it to 1 in mid-run; the folders still waiting are then dropped and the
    // paths returned as they stand.
    void next() {
        const auto owner = host.lock();
        if (!owner) return finish(std::nullopt);
        kw::Defaults& defaults = owner->defaults();
        if (folders.empty() || KWOriginalsPreference(defaults) == 1) return finish(paths);
        const std::string folder = folders.front();
        folders.erase(folders.begin());
        const nlohmann::json suffixes = KWWorkflowSuffixes(defaults);
        // After KWPrepareOriginals returns, only the pending closures own this object, so each one
        // has to hold a strong reference.
        auto self = shared_from_this();
        // The folder checks run off the main thread, working on copies of the folder and suffixes;
        // the defaults and the widgets are touched only after the result is posted back.
        kw::global_queue(kw::QualityOfService::userInitiated).addOperation([self, folder, suffixes] {
            std::optional<std::string> originals;
            if (KWCanOrganize(folder, suffixes)) originals = KWOriginalsFolder(folder, suffixes);
            kw::post_to_main([self, folder, suffixes, originals] { self->decide(folder, suffixes, originals); });
        });
    }

    void decide(const std::string& folder, const nlohmann::json& suffixes, const std::optional<std::string>& originals) {
        const auto owner = host.lock();
        if (!owner || windowGone()) return finish(std::nullopt);
        // No originals folder means the folder cannot be organised. It is passed over before any
        // sheet is disturbed.
        if (!originals) return next();
        // Done before the preference is looked at, because an automatic move may also need the
        // window for its failure message.
        if (!suspendedSheet && KWAttachedSheet(window) != nullptr) {
            suspended = KWSetSheetAside(window);
            suspendedSheet = true;
        }
        // Ticking the checkbox and choosing Move on the first folder stores 2, so the second
        // folder reaches this line and moves without a question.
        if (KWOriginalsPreference(owner->defaults()) == 2) return move(folder, *originals);
        auto self = shared_from_this();
        // The answer closure needs the panel, which exists only once the call below has returned.
        // This shared slot is filled afterwards and reads as null if the panel has been destroyed.
        auto holder = std::make_shared<QPointer<QDialog>>();
        QDialog* panel = KWOriginalsSuggestionPanel(folder, *originals, suffixes, std::nullopt, window,
                                                    [self, folder, originals, holder](int tag) {
            const QPointer<QDialog> question = *holder;
            // Deferred deletion, since the answer arrives from one of the panel's own handlers and
            // its checkbox is still read below.
            if (question) question->deleteLater();
            const auto answered = self->host.lock();
            if (!answered) return self->finish(std::nullopt);
            // Has to come before the move or next, both of which lead to another reading of the
            // preference.
            if (question) KWRememberOriginalsChoice(question, tag, answered->defaults());
            if (tag == KWOriginalsMoveTag) return self->move(folder, *originals);
            if (tag == KWOriginalsKeepTag) {
                KWSetOriginalsDeclined(folder, answered->defaults(), true);
                return self->next();
            }
            // Tag 0, closed without a choice, ends the whole run: later folders are not asked
            // about and the caller gets no paths.
            self->finish(std::nullopt);
        });
        *holder = panel;
    }

    void move(const std::string& folder, const std::string& originals) {
        auto self = shared_from_this();
        KWMoveOriginals(host, folder, originals, false,
                        [self](std::optional<std::string> message, nlohmann::json mapping) {
            if (!message) {
                // Paths are matched as exact strings. With a mapping of /p/Zoo/a.jpg to
                // /p/Zoo/Raw/a.jpg, that photo is rewritten while /p/Other/b.jpg keeps its path.
                for (auto& path : self->paths) {
                    auto found = mapping.find(path);
                    if (found != mapping.end() && found->is_string()) path = found->get<std::string>();
                }
                return self->next();
            }
            const auto owner = self->host.lock();
            if (!owner) return self->finish(std::nullopt);
            // An interrupted move is left to the host's own notice instead of the message sheet.
            // Finishing first puts the displaced sheet back and answers the caller before the host
            // is asked to act.
            if (KWHasInterruptedOperations()) {
                self->finish(std::nullopt);
                owner->acknowledgeInterruptedOperations();
                return;
            }
            if (self->windowGone()) return self->finish(std::nullopt);
            self->ask("Originals could not be moved", *message);
        });
    }

    void ask(const std::string& title, const std::string& information) {
        auto* sheet = new KWOriginalsSheet(window);
        sheet->setWindowTitle(text(title));
        KWSetAppearance(sheet, KWAppearance::dark);
        sheet->setFixedSize(640, 370);
        auto* content = new KWResizeContent(sheet);
        content->setGeometry(0, 0, 640, 370);
        KWBatchLabel(content, text(title), {24, 314, 592, 32}, 20);
        QLabel* info = KWBatchLabel(content, text(information), {24, 66, 592, 236}, 13);
        info->setWordWrap(true);
        info->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        auto self = shared_from_this();
        QPointer<QDialog> guard(sheet);
        // Shared by the button and Escape. The guard covers a sheet already destroyed, and a
        // second call does no harm to the result because finish reports once.
        auto close = [self, guard] {
            if (guard) {
                KWEndSheet(guard, 0);
                guard->deleteLater();
            }
            self->finish(std::nullopt);
        };
        KWButton* button = KWButton::buttonWithTitle("Close", content, close);
        KWPlace(button, {442, 21, 174, 26});
        sheet->onEscape = close;
        KWBeginSheet(window, sheet, [](int) {});
    }

    // The displaced sheet returns before the caller is told, so the completion finds the window as
    // it was. The completion is moved out before it is called; a repeated or nested finish then
    // has nothing left to call.
    void finish(std::optional<std::vector<std::string>> result) {
        if (suspendedSheet && window) KWRestoreSheet(window, std::move(suspended));
        suspendedSheet = false;
        auto done = std::move(completion);
        completion = nullptr;
        if (done) done(std::move(result));
    }
};

// Stacks labels downwards, with y as the bottom of the last one. From y = 0, a label 48 high with
// gap 0 leaves y at 48, and the next with gap 14 starts at 62.
struct SuggestionLabel {
    QWidget* parent;
    int y = 0;
    int add(const QString& value, int gap, double size, bool semibold, const QColor& colour, int x = 0) {
        y += gap;
        auto* label = new QLabel(value, parent);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setFont(KWSystemFont(size, semibold ? QFont::DemiBold : QFont::Normal));
        // An empty colour argument is an invalid QColor and leaves the label with its inherited
        // text colour.
        if (colour.isValid()) {
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, colour);
            label->setPalette(palette);
        }
        // The right edge stays at 608 whatever the indent: x = 32 gives a width of 576.
        const int width = 608 - x;
        // Wrapped text needs its height worked out for this width; the size hint serves when the
        // label reports no positive height.
        const int height = label->heightForWidth(width) > 0 ? label->heightForWidth(width) : label->sizeHint().height();
        label->setGeometry(x, y, width, height);
        y += height;
        return y;
    }
};

}  // namespace

// Stored entries are resolved again at each comparison, so an older spelling still matches. A
// missing or non-array value means nothing was declined, and non-string entries are skipped.
bool KWOriginalsDeclined(const std::string& folder, const kw::Defaults& defaults) {
    const nlohmann::json stored = defaults.objectForKey("originalsDeclinedFolders");
    if (!stored.is_array()) return false;
    const std::string form = declined_form(folder);
    for (const auto& entry : stored)
        if (entry.is_string() && declined_form(entry.get<std::string>()) == form) return true;
    return false;
}

void KWSetOriginalsDeclined(const std::string& folder, kw::Defaults& defaults, bool declined) {
    const nlohmann::json stored = defaults.objectForKey("originalsDeclinedFolders");
    const std::string form = declined_form(folder);
    // Entries for other folders, and any that are not strings, are carried over untouched.
    // Declining /a in [/a, /b, /a] stores [/b, /a], and clearing it stores [/b], so repeats never
    // pile up.
    nlohmann::json kept = nlohmann::json::array();
    if (stored.is_array())
        for (const auto& entry : stored)
            if (!(entry.is_string() && declined_form(entry.get<std::string>()) == form)) kept.push_back(entry);
    if (declined) kept.push_back(form);
    defaults.setObject("originalsDeclinedFolders", std::move(kept));
}

void KWMoveOriginals(std::weak_ptr<KWOriginalsHost> host, const std::string& folder, const std::string& originals,
                     bool resume, std::function<void(std::optional<std::string>, nlohmann::json)> completion) {
    std::shared_ptr<KWOriginalsMove> store = KWOriginalsMove::shared();
    const auto owner = host.lock();
    // This refusal calls the completion directly, before the function returns, with the same
    // message a refused pause gives.
    if (!store || !owner) {
        if (completion) completion(std::string(KWFilesPauseRefusal), nlohmann::json::object());
        return;
    }
    // Shared by the work and the handler after it, so the files that did move are known even when
    // the work ends with an error.
    auto mapping = std::make_shared<nlohmann::json>(nlohmann::json::object());
    // Read before the pause is requested, because the work sets the flag itself and a later
    // reading could not show that another move was already under way.
    const bool wasRunning = store->running();
    KWWithFolderFilesPaused(
        owner->filesPauseHost(),
        [store, folder, originals, resume, mapping]() -> std::optional<std::string> {
            store->setRunning(true);
            std::optional<std::string> message;
            // A resumed move was prepared earlier and goes straight to finish; after a failed
            // preparation finish is not run.
            if (!resume) message = store->prepareFolder(folder, originals);
            if (!message) message = store->finish();
            *mapping = store->mapping();
            return message;
        },
        [host, store, folder, originals, mapping, wasRunning, completion](std::optional<std::string> message) {
            // The move is completed (its journal archived) even when the host went meanwhile.
            const auto carried = host.lock();
            // Reported before the outcome is examined, since a move that failed halfway has still
            // changed the paths of some files.
            if (carried && !mapping->empty()) carried->filesRenamed(*mapping);
            std::optional<std::string> outcome = message;
            // Completing is tried only after error-free work, and its own failure becomes the
            // message. The declined flag is cleared and the host told of the move only when both
            // steps succeed.
            if (!outcome) outcome = store->complete();
            if (carried && !message && !outcome) {
                KWSetOriginalsDeclined(folder, carried->defaults(), false);
                carried->originalsMoved(folder, originals);
            }
            // A refusal never ran the work: a running flag then belongs to another move.
            if (message != std::optional<std::string>(KWFilesPauseRefusal) || !wasRunning) store->setRunning(false);
            // Called last, with the running flag already settled, because the completion may start
            // the next folder's move straight away.
            if (completion) completion(outcome, *mapping);
        });
}

QDialog* KWOriginalsSuggestionPanel(const std::string& folder, const std::string& originals,
                                    const nlohmann::json& suffixes, const std::optional<std::string>& selected,
                                    QWidget* parent, std::function<void(int)> answer) {
    // Fits the panel to the screen with 100 to spare, between 420 and 644: an available height of
    // 700 gives 600, 900 gives 644 and 500 gives 420. The lower controls are placed from this
    // height.
    int height = 644;
    if (QScreen* screen = QGuiApplication::primaryScreen())
        height = std::clamp(screen->availableGeometry().height() - 100, 420, 644);
    auto* panel = new KWOriginalsSheet(parent);
    panel->setWindowTitle("Organize your shoot");
    KWSetAppearance(panel, KWAppearance::dark);
    panel->setFixedSize(680, height);
    auto* content = new KWResizeContent(panel);
    content->setGeometry(0, 0, 680, height);
    auto* title = new QLabel("Keep your shoot folder organized", content);
    title->setFont(KWSystemFont(22, QFont::DemiBold));
    title->setGeometry(24, 20, 632, 32);

    auto* scroll = new QScrollArea(content);
    scroll->setGeometry(24, 62, 632, height - 194);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* document = new QWidget;
    // Narrower than the 632 of the scroll area, leaving 20 for the vertical scroll bar, as
    // sideways scrolling is off.
    document->setFixedWidth(612);
    const QColor secondary = KWSecondaryLabelColor(KWAppearance::dark);
    const QColor blue = QColor(10, 132, 255);  // the system blue of dark panels
    SuggestionLabel labels{document};
    labels.add("We suggest moving your originals into their own folder. This keeps originals, selected photos and "
               "resized exports separate, so your shoot folder stays tidy.",
               0, 13, false, {});
    labels.add("Current folder", 14, 11, true, secondary);
    labels.add(text(folder), 2, 12, false, {});
    labels.add("After moving, find your originals here:", 14, 13, true, QColor(255, 159, 10));
    labels.add(text(originals), 3, 12, true, {});
    labels.add("All photos and matching sidecars in the current folder will move, including unselected photos. They "
               "will no longer be directly in the current folder. File contents stay unchanged.",
               8, 12, false, {});
    const std::string shoot = kw::unicode::nfc_utf8(KWResolvedPath(folder));
    // Read with the index of KWWorkflowKinds, so it must keep the same order and have an entry for
    // each kind.
    const char* descriptions[] = {"Original photos and matching sidecar files", "Copies of the photos you select",
                                  "Resized and converted photographs", "Images prepared for sharing"};
    int gap = 16;
    for (std::size_t i = 0; i < KWWorkflowKinds.size(); ++i) {
        const std::string kind(KWWorkflowKinds[i]);
        // For folder /p/Zoo and a suffix of _Sel this gives /p/Zoo/Zoo_Sel. The first kind and a
        // given selected folder replace it with their actual paths.
        std::string path = folder + "/" + KWLastPathComponent(folder) + suffixes.value(kind, std::string());
        if (i == 0) path = originals;
        if (kind == "Selected" && selected) path = *selected;
        // A folder directly inside the shoot is shown by name alone; one elsewhere gets its full
        // path, so the user can see where it is.
        const bool inside = kw::unicode::nfc_utf8(KWResolvedPath(kw::files::parent_of(path))) == shoot;
        // A blue folder beside each row's name and description.
        auto* icon = new QLabel(document);
        icon->setObjectName("folderIcon");
        // The symbol is drawn in device pixels, 44 by 40 at a ratio of 2, and still takes up 22 by
        // 20 in the layout.
        const qreal ratio = document->devicePixelRatioF();
        QImage symbol = KWRenderImage(KWSymbolImage("folder"), QSize(qRound(22 * ratio), qRound(20 * ratio)), blue);
        symbol.setDevicePixelRatio(ratio);
        icon->setPixmap(QPixmap::fromImage(symbol));
        // Placed before the name is added, while y + gap is still the top of that label.
        icon->setGeometry(0, labels.y + gap, 22, 20);
        labels.add(text(inside ? KWLastPathComponent(path) : path), gap, 13, true, {}, 32);
        labels.add(descriptions[i], 1, 11, false, secondary, 32);
        gap = 9;
    }
    labels.add("Selected, Export and Social folders are created only when used.", 12, 11, false, secondary);
    labels.add("Using a Lightroom catalog? Move cataloged files in Lightroom.", 12, 11, false, secondary);
    // At least as tall as the visible area, and taller when the text needs scrolling.
    document->setFixedHeight(std::max(labels.y + 4, height - 194));
    scroll->setWidget(document);

    auto* remember = new QCheckBox("Remember my choice for future folders", content);
    // KWRememberOriginalsChoice finds the checkbox by this name, so the two must change together.
    remember->setObjectName("remember");
    remember->setProperty("tag", KWOriginalsRememberTag);
    remember->setGeometry(24, height - 117, 632, 22);
    auto* note = new QLabel(QString::fromUtf8("If checked: Move becomes automatic; Keep stops suggestions. Change in "
                                              "Folder names\u2026"),
                            content);
    note->setFont(KWSystemFont(11));
    note->setGeometry(24, height - 88, 632, 18);

    // Lets through one answer. It is set before the sheet is ended, so a closing handler that
    // replies 0 cannot follow or replace the button's tag.
    auto answered = std::make_shared<bool>(false);
    QPointer<QDialog> guard(panel);
    auto reply = [answer, answered, guard](int tag) {
        if (*answered) return;
        *answered = true;
        if (guard) {
            KWEndSheet(guard, tag);
            guard->hide();
        }
        if (answer) answer(tag);
    };
    KWButton* move = KWButton::buttonWithTitle("Move to Originals", content, [reply] { reply(KWOriginalsMoveTag); });
    move->setProperty("tag", KWOriginalsMoveTag);
    move->setGeometry(458, height - 51, 198, 26);
    KWButton* keep = KWButton::buttonWithTitle("Keep in Current Folder", content, [reply] { reply(KWOriginalsKeepTag); });
    keep->setProperty("tag", KWOriginalsKeepTag);
    keep->setGeometry(234, height - 51, 216, 26);
    // Escape counts as Keep, not as closing: the caller records the folder as declined and goes
    // on, and a ticked checkbox is honoured too.
    panel->onEscape = [reply] { reply(KWOriginalsKeepTag); };
    // When no sheet could be begun, the panel is shown as a window of its own and answers through
    // the same buttons. Deleting it is left to the caller.
    if (!KWBeginSheet(parent, panel, [reply](int) { reply(0); })) panel->show();
    return panel;
}

void KWRememberOriginalsChoice(QDialog* panel, int tag, kw::Defaults& defaults) {
    auto* remember = panel ? panel->findChild<QCheckBox*>("remember") : nullptr;
    // A missing panel or an unticked box leaves the preference alone, as does tag 0, which matches
    // neither case below.
    if (!remember || !remember->isChecked()) return;
    if (tag == KWOriginalsMoveTag) KWSetOriginalsPreference(defaults, 2);
    if (tag == KWOriginalsKeepTag) KWSetOriginalsPreference(defaults, 1);
}

void KWPrepareOriginals(std::weak_ptr<KWOriginalsHost> host, std::vector<std::string> paths, QWidget* window,
                        std::function<void(std::optional<std::vector<std::string>>)> completion) {
    const auto owner = host.lock();
    if (!owner) {
        if (completion) completion(std::move(paths));
        return;
    }
    kw::Defaults& defaults = owner->defaults();
    // With the workflow off or the general choice at keep, the paths go back unchanged before this
    // function returns.
    if (!KWWorkflowEnabled(defaults) || KWOriginalsPreference(defaults) == 1) {
        if (completion) completion(std::move(paths));
        return;
    }
    auto preparation = std::make_shared<Preparation>();
    preparation->host = host;
    preparation->window = window;
    preparation->windowGiven = window != nullptr;
    preparation->completion = std::move(completion);
    const nlohmann::json endings = KWWorkflowSuffixes(defaults);
    std::set<std::string> seen;
    for (const auto& path : paths) {
        const std::string folder = kw::files::parent_of(path);
        bool loose = false;
        // The length test drops an empty parent and the root folder; of the rest, only folders
        // reported as loose are asked about.
        if (folder.size() <= 1 || !KWWorkflowRoot(folder, endings, &loose) || !loose) continue;
        // Three hundred photos from one folder lead to one question. The set is checked first, so
        // the declined list is searched once per folder and not once per photo.
        if (!seen.insert(folder).second || KWOriginalsDeclined(folder, defaults)) continue;
        preparation->folders.push_back(folder);
    }
    // Moved only now, because the loop above still reads the paths. With no folder collected, next
    // returns them at once.
    preparation->paths = std::move(paths);
    preparation->next();
}
