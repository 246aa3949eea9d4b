#pragma once

#include "app/KWMenuModel.h"

#include <QObject>

#include <functional>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;

/// The menu bar built from the menu model: one QMenu per top-level menu, one QAction per
/// item with its key equivalent (active wherever the application has focus), and the
/// validation applied to every item. Main thread only.
class KWMenuBar final : public QObject {
    Q_OBJECT
public:
    using Validation = std::function<KWMenuValidation()>;
    using Perform = std::function<void(const KWMenuItemSpec&)>;

    /// Builds `model` into `bar` (which stays owned by its window). `validation` answers the
    /// state the rules need; `perform` runs an item's command.
    KWMenuBar(QMenuBar* bar, const std::vector<KWMenuSpec>& model, Validation validation,
              Perform perform, QObject* parent = nullptr);

    /// Applies the validation to every item now. Also runs before a menu opens, and before
    /// an item's command: a command whose item has become disabled is not performed.
    void validate();

    /// The action of the item with `action` and `tag`, or nullptr.
    QAction* actionFor(KWMenuAction action, int tag = 0) const;
    /// The submenu of the item titled `title`, or nullptr.
    QMenu* submenuTitled(const std::string& title) const;
    /// The top-level menus, in order.
    const std::vector<QMenu*>& menus() const { return menus_; }

    struct Entry {
        QAction* action;
        const KWMenuItemSpec* spec;
    };
    /// Every item that is not a separator, in menu order (submenu items after their holder).
    const std::vector<Entry>& entries() const { return entries_; }

private:
    void add(QMenu* menu, const KWMenuItemSpec& spec);
    void apply(const Entry& entry, const KWMenuValidation& state);

    Validation validation_;
    Perform perform_;
    std::vector<QMenu*> menus_;
    std::vector<Entry> entries_;
};
