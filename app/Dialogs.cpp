#include "app/Dialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>

#include <pwd.h>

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

// The field of Qt's file dialog in which the user types a name.
QLineEdit* NameField(const QFileDialog& dialog) {
    return dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

// "~" and "~name" at the start of a path stand for a home folder, as in a shell.
QString ExpandTilde(const QString& path) {
    const qsizetype slash = path.indexOf(u'/');
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    QString home;
    if (user.isEmpty()) {
        home = QDir::homePath();
    } else {
        const passwd* entry = getpwnam(QFile::encodeName(user).constData());
        if (!entry)
            return path;
        home = QFile::decodeName(entry->pw_dir);
    }
    return slash < 0 ? home : home + path.mid(slash);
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

FolderDialog::FolderDialog(QWidget* parent, const QString& title)
    : QFileDialog(parent, title, QDir::homePath()) {
    // Qt's own dialog on every desktop, so that accept() has its field to read.
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::Directory);
    setOption(QFileDialog::ShowDirsOnly);
}

QString FolderDialog::fieldFolder() const {
    const QLineEdit* field = NameField(*this);
    const QString typed = field ? field->text() : QString();
    const QDir shown = directory();
    if (typed.isEmpty())
        return QDir::cleanPath(shown.absolutePath());
    // A name in the folder shown comes first: a folder may be called "~old".
    QString path = shown.absoluteFilePath(typed);
    if (typed.startsWith(u'~') && !QFileInfo::exists(path))
        path = shown.absoluteFilePath(ExpandTilde(typed));
    return QDir::cleanPath(path);
}

// Takes the folder from the field alone, never from the list's selection.
void FolderDialog::accept() {
    QLineEdit* field = NameField(*this);
    if (!field) {
        // Not the dialog this class knows: its answer as it is.
        QFileDialog::accept();
        if (result() == QDialog::Accepted)
            chosen_ = QDir::cleanPath(selectedFiles().value(0));
        return;
    }
    if (field->text() == QStringLiteral("..")) {
        QFileDialog::accept(); // shows the parent folder and stays open
        return;
    }
    const QString folder = fieldFolder();
    if (!QFileInfo(folder).isDir()) {
        const QString text = QFileDialog::tr("%1\nDirectory not found.\nPlease verify the "
                                             "correct directory name was given.")
                                 .arg(QFileInfo(folder).fileName());
        auto* box =
            new QMessageBox(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Back in the field, to correct the name.
        connect(box, &QMessageBox::finished, field, [this, field] {
            activateWindow();
            field->setFocus();
        });
        box->open();
        return;
    }
    chosen_ = folder;
    emit urlsSelected({QUrl::fromLocalFile(folder)});
    emit urlSelected(QUrl::fromLocalFile(folder));
    emit filesSelected({folder});
    emit fileSelected(folder);
    QDialog::accept();
}

Text QtDialogs::BrowseForFolder(const Text& title) {
    FolderDialog dialog(owner_, TextToQString(title));
    dialog.exec();
    return dialog.chosenFolder();
}
