#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <QWidget>

#include "app/Controls.h"
#include "app/Dialogs.h"
#include "app/Widgets.h"
#include "files/FileSystem.h"
#include "text/Text.h"

class PaintPacer;

// The program's one window. Its controls are its whole state; the handlers reach them through
// controls() and the list, preview, message and event operations below.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    // Client area; with a usual frame and caption bar the outer size is about 559 x 508.
    static constexpr int kClientWidth = 553;
    static constexpr int kClientHeight = 479;
    static constexpr int kOuterWidth = 559;
    static constexpr int kOuterHeight = 508;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    const WindowControls& controls() const { return controls_; }

    // --- Picture list operations. Bad row indexes do nothing (GetCellText gives ""). ---
    int RowCount() const;
    int InsertRow(const Text& name);
    void SetCellText(int row, int column, const Text& text);
    Text GetCellText(int row, int column) const;
    void RemoveRow(int row);
    void ClearRows();
    int SelectedRow() const;
    void SelectRow(int row);
    void EnsureRowVisible(int row);
    void FocusList();
    void UpdateListCaption();
    // The stamp of the file as the row listed it; a batch acts on the row's file only while it
    // is still that file. Nothing for a row without one, or no row.
    void SetRowStamp(int row, const fsys::FileStamp& stamp);
    std::optional<fsys::FileStamp> RowStamp(int row) const;

    // Replaces the preview picture; bytes that give no picture leave the box empty.
    void SetPreviewPicture(const QByteArray& bytes);
    // The same with the picture already decoded for the preview, as PreparePreview gives it.
    void SetPreviewPicture(const PreviewPicture& preview);

    // --- Dialogs, through the interface the window owns. ---
    int ShowMessage(const Text& text, int flags, const Text& caption);
    int ShowMessage(const Message& message);
    Text BrowseForFolder(const Text& title);
    Dialogs& dialogs() { return *dialogs_; }
    void setDialogs(std::unique_ptr<Dialogs> dialogs);

    // Dispatches every window event already waiting and returns. Returns false once the window
    // has been closed: a running loop must then stop at once and touch no further file.
    bool PumpEvents();
    // PumpEvents, but when no event is waiting it sleeps until one comes (a timer, a click, a
    // signal from another thread), and it repaints nothing: the window keeps showing what it
    // showed, while clicks and closing are still taken at once.
    bool WaitForEvents();
    // Whether the next PumpEvents may repaint the window: true when a frame of the paced
    // repaints is due. When false, that pump repaints nothing, so a loop may leave out work whose
    // only effect would be seen in it.
    bool PaintsAtNextPump();
    bool IsClosed() const { return closed_; }

    // Runs a command handler unless another is still running or the window is closed: a click
    // on a command during a long loop is ignored, and the list takes no input meanwhile. Once
    // the handler's loop lets events in (PumpEvents), the command buttons are greyed until it
    // returns, so that the user sees that they are not available.
    void RunCommand(const std::function<void()>& handler);
    bool IsBusy() const { return busy_; }

    // Binds a click on a command control to a handler run through RunCommand.
    void BindCommand(QAbstractButton* button, void (*handler)(MainWindow&));

signals:
    // Files or folders were dropped onto the window while no command ran. Emitted once the
    // drop is over, so that what it starts does not hold up the program it came from.
    void pathsDropped(const QList<QUrl>& urls);

protected:
    void closeEvent(QCloseEvent* e) override;
    // Local files and folders may be dropped anywhere on the window while no command runs.
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    void BuildControls();
    // Tells assistive tools what the preview box shows now.
    void DescribePreview();
    void SetCommandsGreyed(bool greyed);
    bool TakeDrop(QDropEvent* e);

    WindowControls controls_;
    std::unique_ptr<Dialogs> dialogs_;
    PaintPacer* pacer_; // owned as a child object
    bool closed_ = false;
    bool busy_ = false;
    bool greyed_ = false;
    QPointer<QWidget> focusBeforeGrey_;
    QPointer<QWidget> focusAfterGrey_;
    bool focusMoved_ = false;
};

// --- Control accessors. ---
Text ControlText(const QLineEdit* box);
void SetControlText(QLineEdit* box, const Text& text);
void SetControlText(QGroupBox* box, const Text& text);
bool IsTicked(const QAbstractButton* box);
int ComboIndex(const QComboBox* box);
void SetEnabled(QWidget* control, bool enabled);
int ScreenWidth();
int ScreenHeight();

// Fills the width, height and aspect-ratio boxes from the primary screen's size.
void FillConditionDefaults(const WindowControls& controls);
// Enables the condition's value box exactly when its check box is ticked.
void ToggleConditionInput(const ConditionControls& condition);
