#pragma once

#include <QWidget>

#include "messages/Messages.h"
#include "text/Text.h"

// The modal dialogs the window opens. The window owns one; tests install a scripted one.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Shows a modal message box and returns the ButtonNumber of the button pressed.
    virtual int ShowMessage(const Text& text, int flags, const Text& caption) = 0;
    // Lets the user pick a folder; the chosen path (no trailing separator except for the root),
    // or the empty text on cancel.
    virtual Text BrowseForFolder(const Text& title) = 0;
};

// The text of a folder the file dialog returned; the empty text when there was none, or when
// the dialog could not give its name exactly.
Text ChosenFolderText(const QString& dir);

// The real dialogs: QMessageBox and a folders-only QFileDialog.
class QtDialogs : public Dialogs {
public:
    explicit QtDialogs(QWidget* owner) : owner_(owner) {}
    int ShowMessage(const Text& text, int flags, const Text& caption) override;
    Text BrowseForFolder(const Text& title) override;

private:
    QWidget* owner_;
};
