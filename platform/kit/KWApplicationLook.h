#pragma once

// One look for every window of the application, standard dialogs included.

class QWidget;

/// Gives the whole application the dark look of its main window: the Fusion style and the
/// dark palette for every window, so sheets, alerts and the standard file, print and
/// message dialogs match it; and a watch on windows as they open that keeps each inside the
/// screen's available area and gives file dialogs room for whole names and dates. Call once
/// after the QApplication exists. Main thread.
void KWUseApplicationLook();

/// What the watch does to `window` when it opens: a file dialog gets a roomy size and
/// columns that show whole names; any window taller or wider than the available area of its
/// screen is shrunk to fit (as far as its minimum size allows) and moved inside it.
void KWFitOpeningWindow(QWidget* window);
