/*
 * Builds the menus from a model of specs and keeps their enabled and checked states current. The
 * constructor adds items recursively and records an action with a pointer to its spec for
 * everything but separators. validate() goes over those records, once at the end of construction
 * and again whenever a menu is about to show. The pointers lead into the model, so it must outlive
 * this object and not be changed.
 */
#include "app/KWMenuBar.h"

#include "platform/kit/KWPalette.h"
#include "ui/KWControls.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

KWMenuBar::KWMenuBar(QMenuBar* bar, const std::vector<KWMenuSpec>& model, Validation validation,
                     Perform perform, QObject* parent)
    : QObject(parent), validation_(std::move(validation)), perform_(std::move(perform)) {
    for (const KWMenuSpec& spec : model) {
        QMenu* menu = bar->addMenu(KWMenuTitle(QString::fromStdString(spec.title)));
        menus_.push_back(menu);
        KWMenuFollowsParentAppearance(menu);
        connect(menu, &QMenu::aboutToShow, this, &KWMenuBar::validate);
        for (const KWMenuItemSpec& item : spec.items) add(menu, item);
    }
    // Shortcuts work without a menu being opened, so the states must be right from the start.
    validate();
}

void KWMenuBar::add(QMenu* menu, const KWMenuItemSpec& spec) {
    if (spec.kind == KWMenuItemSpec::Kind::separator) {
        menu->addSeparator();
        return;
    }
    if (spec.kind == KWMenuItemSpec::Kind::submenu) {
        QMenu* sub = menu->addMenu(KWMenuTitle(QString::fromStdString(spec.title)));
        KWMenuFollowsParentAppearance(sub);
        connect(sub, &QMenu::aboutToShow, this, &KWMenuBar::validate);
        entries_.push_back({sub->menuAction(), &spec});
        for (const KWMenuItemSpec& item : spec.submenu) add(sub, item);
        return;
    }
    QAction* action = menu->addAction(KWMenuTitle(QString::fromStdString(spec.title)));
    if (!spec.key.empty()) {
        QList<QKeySequence> shortcuts{KWKeyEquivalent(spec.key, spec.modifiers)};
        // A symbol typed with Shift ("?") arrives with Shift held on most layouts.
        const char c = spec.key[0];
        // "?" without Shift in its spec gets both chords; "a" or "1" gets one, leaving its Shift
        // chord free for another item.
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && !spec.modifiers.shift) {
            KWModifiers shifted = spec.modifiers;
            shifted.shift = true;
            shortcuts.push_back(KWKeyEquivalent(spec.key, shifted));
        }
        action->setShortcuts(shortcuts);
        // The menu bar is the application's: its keys work in every window not blocked by
        // a modal panel (sheets forward their unhandled chords, KWSheetPanel).
        action->setShortcutContext(Qt::ApplicationShortcut);
    }
    entries_.push_back({action, &spec});
    // Copied for the lambda, because entries_ keeps growing and a reference into it might not
    // survive.
    const Entry entry = entries_.back();
    connect(action, &QAction::triggered, this, [this, entry] {
        // Validation may lag behind the state by one tick: check again first.
        apply(entry, validation_ ? validation_() : KWMenuValidation{});
        if (entry.action->isEnabled() && perform_) perform_(*entry.spec);
    });
}

void KWMenuBar::apply(const Entry& entry, const KWMenuValidation& state) {
    const KWMenuItemState result = KWValidateMenuItem(*entry.spec, state);
    entry.action->setEnabled(result.enabled);
    entry.action->setCheckable(result.checkable);
    // setChecked() emits toggled, not triggered, so refreshing a check mark does not run the
    // command.
    if (result.checkable) entry.action->setChecked(result.checked);
}

void KWMenuBar::validate() {
    // One snapshot serves the whole pass, so the items agree with each other.
    const KWMenuValidation state = validation_ ? validation_() : KWMenuValidation{};
    for (const Entry& entry : entries_) apply(entry, state);
}

// The first match in building order wins; without one the result is nullptr.
QMenu* KWMenuBar::submenuTitled(const std::string& title) const {
    for (const Entry& entry : entries_) {
        if (entry.spec->kind == KWMenuItemSpec::Kind::submenu && entry.spec->title == title) {
            return entry.action->menu();
        }
    }
    return nullptr;
}

// The tag tells apart items that share an action.
QAction* KWMenuBar::actionFor(KWMenuAction action, int tag) const {
    for (const Entry& entry : entries_) {
        if (entry.spec->kind == KWMenuItemSpec::Kind::item && entry.spec->action == action &&
            entry.spec->tag == tag) {
            return entry.action;
        }
    }
    return nullptr;
}
