#pragma once

#include <QFileDialog>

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

// Qt's folders-only file dialog, taking exactly the folder its 目录： field names. Qt's own
// dialog can keep a folder selected in its list that an earlier text of the field named (a
// parent of the path being typed), and would then return that folder instead of the typed one.
class FolderDialog : public QFileDialog {
public:
    // Starts in the user's home folder, not in the program's own folder (the current directory).
    FolderDialog(QWidget* parent, const QString& title);
    // The folder accepted; the empty text before that, on cancel, or when its name cannot be
    // given exactly.
    Text chosenFolder() const { return ChosenFolderText(chosen_); }

    void accept() override;

private:
    // The folder the field names: relative to the folder shown, "~" for the home folder, the
    // folder shown when the field is empty. Not checked for existence.
    QString fieldFolder() const;

    QString chosen_;
};

// The real dialogs: QMessageBox and a FolderDialog.
class QtDialogs : public Dialogs {
public:
    explicit QtDialogs(QWidget* owner) : owner_(owner) {}
    int ShowMessage(const Text& text, int flags, const Text& caption) override;
    Text BrowseForFolder(const Text& title) override;

private:
    QWidget* owner_;
};
