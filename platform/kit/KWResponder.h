#pragma once

class QWidget;

/// The standard editing commands that the menu sends to the focused view.
enum class KWEditCommand {
    cut,
    copy,
    paste,
    moveFilesHere,  ///< Paste, moving the files instead of copying them.
    selectAll,
};

/// Implemented by views that take editing commands (the photo view, the thumbnail grid,
/// the batch tray). Main thread only.
class KWEditResponder {
public:
    virtual ~KWEditResponder() = default;
    /// Whether the command can be performed now (enables its menu item).
    virtual bool validateEditCommand(KWEditCommand command) = 0;
    virtual void performEditCommand(KWEditCommand command) = 0;
};

/// The nearest widget from `focus` up through its parents that is a KWEditResponder, or
/// nullptr.
KWEditResponder* KWFindEditResponder(QWidget* focus);
