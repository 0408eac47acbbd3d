#include "app/Dialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMessageBox>

namespace {

// A message box whose Yes/No question can only be answered by its buttons: Esc and the close
// button do nothing, so the answer is always Yes or No.
class AnswerBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;
    bool mustAnswer = false;

protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (mustAnswer && e->key() == Qt::Key_Escape) {
            e->accept();
            return;
        }
        QMessageBox::keyPressEvent(e);
    }
    void closeEvent(QCloseEvent* e) override {
        if (mustAnswer && !answered_) {
            e->ignore();
            return;
        }
        QMessageBox::closeEvent(e);
    }
    void done(int r) override {
        if (mustAnswer && clickedButton() == nullptr)
            return;
        answered_ = true;
        QMessageBox::done(r);
    }

private:
    bool answered_ = false;
};

// Room a window manager's title bar takes beside the caption: the window icon and up to three
// buttons, with their margins.
constexpr int kTitleBarRoom = 160;

// Makes the box at least wide enough for its caption in a title bar; a box sized for its text
// alone can be so narrow that the window manager cuts the caption to "...".
void FitCaption(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    const int width = QFontMetrics(font).horizontalAdvance(box.windowTitle()) + kTitleBarRoom;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

} // namespace

int QtDialogs::ShowMessage(const Text& text, int flags, const Text& caption) {
    AnswerBox box(owner_);
    box.setWindowTitle(TextToQString(caption));
    box.setText(TextToQString(text));
    switch (flags) {
    case FlagsError:
        box.setIcon(QMessageBox::Critical);
        break;
    case FlagsQuestion:
        box.setIcon(QMessageBox::Question);
        break;
    case FlagsWarning:
        box.setIcon(QMessageBox::Warning);
        break;
    default:
        box.setIcon(QMessageBox::Information);
        break;
    }
    FitCaption(box);
    if (flags == FlagsQuestion) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.mustAnswer = true;
        box.setWindowFlag(Qt::WindowCloseButtonHint, false);
        box.exec();
        return box.clickedButton() == box.button(QMessageBox::Yes) ? ButtonYes : ButtonNo;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return ButtonOk;
}

Text ChosenFolderText(const QString& dir) {
    // A folder whose name on disk is not valid UTF-8 comes back with U+FFFD in place of its
    // bytes and would name another folder; like a choice without a path, it gives nothing.
    if (dir.isEmpty() || dir.contains(QChar::ReplacementCharacter))
        return Text();
    return TextFromQString(dir);
}

Text QtDialogs::BrowseForFolder(const Text& title) {
    // The dialog starts in the user's home folder, not in the program's own folder (the
    // current directory).
    QString dir = QFileDialog::getExistingDirectory(owner_, TextToQString(title), QDir::homePath(),
                                                    QFileDialog::ShowDirsOnly);
    return ChosenFolderText(dir);
}
