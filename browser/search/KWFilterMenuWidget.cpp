/*
 * Turns a list of row descriptions into a one-shot popup menu, shows it under a widget, and sets a
 * button's look from the filter state it is given. Building wires the callbacks into the menu's
 * actions. Popping up returns at once, so a choice reaches its callback later, from the event
 * loop.
 */
#include "browser/search/KWFilterMenuWidget.h"

#include "platform/kit/KWPalette.h"
#include "ui/KWControls.h"

#include <QAction>
#include <QMenu>

QMenu* KWBuildMarksFilterMenu(const std::vector<KWFilterMenuRow>& rows, QWidget* parent,
                              std::function<void(int tag)> changeFilter,
                              std::function<void(int tag)> clearFolderMarks, QMenu* setMarksMenu) {
    auto* menu = new QMenu(parent);
    KWMenuFollowsParentAppearance(menu);
    // Built anew for every showing; the old one goes once it has closed and its action ran.
    QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    for (const KWFilterMenuRow& row : rows) {
        if (row.kind == KWFilterMenuRowKind::separator) {
            menu->addSeparator();
            continue;
        }
        QAction* action = nullptr;
        if (row.kind == KWFilterMenuRowKind::setMarks) {
            if (setMarksMenu) {
                // addMenu does not take ownership, so the submenu is reparented first. Its current
                // window flags are passed along because the one-argument setParent would reset
                // them and it would stop being a popup window.
                setMarksMenu->setParent(menu, setMarksMenu->windowFlags());
                setMarksMenu->setTitle(KWMenuTitle(QString::fromStdString(row.title)));
                action = menu->addMenu(setMarksMenu);
            } else {
                action = menu->addAction(KWMenuTitle(QString::fromStdString(row.title)));
                action->setEnabled(false);
            }
            action->setData(row.tag);
            continue;
        }
        action = menu->addAction(KWMenuTitle(QString::fromStdString(row.title)));
        action->setData(row.tag);
        action->setEnabled(row.enabled);
        if (row.checked) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        const int tag = row.tag;
        // A kind other than separator, setMarks or filter gets clearFolderMarks. The lambda copies
        // the chosen function, so it stays valid after this call returns.
        const auto& handler = row.kind == KWFilterMenuRowKind::filter ? changeFilter : clearFolderMarks;
        if (handler) {
            QObject::connect(action, &QAction::triggered, menu, [handler, tag] { handler(tag); });
        }
    }
    return menu;
}

void KWPopUpMarksFilterMenu(QMenu* menu, QWidget* sender) {
    if (!menu) return;
    menu->setActiveAction(nullptr);
    // For a sender 24 pixels high, the local point (0, 24) is mapped to the screen; without a
    // sender the menu opens at (0, 0).
    const QPoint at = sender ? sender->mapToGlobal(QPoint(0, sender->height())) : QPoint();
    menu->popup(at);
}

KWButton* KWMakeFilterButton(QWidget* parent) { return new KWButton(QStringLiteral("Filter"), parent); }

void KWApplyFilterButtonState(KWButton* button, bool active, const std::string& toolTip) {
    if (!button) return;
    button->setToolTip(QString::fromStdString(toolTip));
    button->setBezel(active ? KWBezel::systemBlue : KWBezel::none);
}
