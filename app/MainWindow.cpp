#include "app/MainWindow.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>

#include "imaging/Decoders.h"
#include "picturelist/Folders.h"

// A comparison box: a drop-down list of "=", ">" and "<". Its own class lets it be read by its
// accessible name with the chosen item as its value; Qt's reading of combo boxes on Linux gives
// the chosen item as the name, so all four boxes would be called "=".
class ComparisonBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
};

namespace {

// An operation's radio button, a tab stop of its own: Qt would otherwise leave only the focused
// button of the group in the Tab chain. The arrow keys still move through the group.
class OperationButton : public QRadioButton {
public:
    using QRadioButton::QRadioButton;

protected:
    void focusInEvent(QFocusEvent* e) override { QWidget::focusInEvent(e); }
};

QString Q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// A combo box as assistive tools see it: named by its accessible name (its item when it has
// none), its item as its value, its drop-down list as its one child, opened by "press".
class NamedComboAccessible : public QAccessibleWidget {
public:
    explicit NamedComboAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value ||
            (t == QAccessible::Name && box()->accessibleName().isEmpty()))
            return box()->currentText();
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 ? QAccessible::queryAccessibleInterface(box()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && child->object() == box()->view() ? 0 : -1;
    }
    QStringList actionNames() const override {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action != showMenuAction() && action != pressAction()) {
            QAccessibleWidget::doAction(action);
        } else if (box()->view()->isVisible()) {
            box()->hidePopup();
        } else {
            box()->showPopup();
        }
    }

private:
    QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
};

// The window's own kinds of control as assistive tools see them: the comparison boxes by their
// names, the preview box as a picture (as a plain frame it would pass for a window).
QAccessibleInterface* WindowControlAccessible(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType())
        return nullptr;
    if (className == QLatin1String("ComparisonBox"))
        return new NamedComboAccessible(static_cast<QComboBox*>(object));
    if (className == QLatin1String("PreviewBox"))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Graphic);
    return nullptr;
}

template <typename W, typename... Args>
W* Make(QWidget* parent, const char* name, int x, int y, int w, int h, Args&&... args) {
    W* widget = new W(std::forward<Args>(args)..., parent);
    widget->setObjectName(Q(name));
    widget->setGeometry(x, y, w, h);
    return widget;
}

// The comparison box's meaning, for a screen reader: the item chosen, then the three choices.
// AT-SPI in this Qt gives no way to the chosen item of a combo box that has a name of its own.
QString ComparisonDescription(int index) {
    static const char* const kChosen[] = {"当前为“=”（等于）", "当前为“>”（不小于）",
                                          "当前为“<”（不大于）"};
    const QString chosen = index >= 0 && index < 3 ? Q(kChosen[index]) : QString();
    return chosen + Q("；可选“=”等于、“>”不小于、“<”不大于");
}

QComboBox* MakeCombo(QWidget* parent, const char* name, int x, int y, QStyle* style) {
    auto* box = Make<ComparisonBox>(parent, name, x, y, 32, 20);
    box->setStyle(style);
    box->addItems({Q("="), Q(">"), Q("<")});
    // The drop-down list reads each sign with its meaning; the box itself shows the sign.
    box->setItemData(0, Q("“=”等于"), Qt::AccessibleTextRole);
    box->setItemData(1, Q("“>”不小于"), Qt::AccessibleTextRole);
    box->setItemData(2, Q("“<”不大于"), Qt::AccessibleTextRole);
    box->setCurrentIndex(0);
    box->setEditable(false);
    box->setAccessibleDescription(ComparisonDescription(box->currentIndex()));
    QObject::connect(box, &QComboBox::currentIndexChanged, box, [box](int index) {
        box->setAccessibleDescription(ComparisonDescription(index));
    });
    return box;
}

QLabel* MakeLabel(QWidget* parent, const char* name, int x, int y, int w, int h, const char* text) {
    auto* label = Make<QLabel>(parent, name, x, y, w, h);
    label->setText(Q(text));
    return label;
}

// What a screen reader says for each control that takes the focus: a name that tells the
// controls apart (the value boxes share their group's caption, the comparisons show only "="),
// and a description where the name alone does not say what the control does.
struct SpokenText {
    QWidget* control;
    const char* name; // nullptr: the control's own text is its name
    const char* description;
};

void SetSpokenTexts(std::initializer_list<SpokenText> texts) {
    for (const SpokenText& t : texts) {
        if (t.name)
            t.control->setAccessibleName(Q(t.name));
        if (t.description)
            t.control->setAccessibleDescription(Q(t.description));
    }
}

} // namespace

// Paces the repaints of a window while a loop pumps its events: at most one repaint per frame,
// the ones in between held back and done at the end of the frame. A loop adds a row in far less
// time than a repaint of the window takes, so without this the repaints would set its pace.
// Every other event is still dispatched at once.
class PaintPacer : public QObject {
public:
    static constexpr int kFrameMs = 30;

    explicit PaintPacer(QWidget* window) : QObject(window), window_(window) {
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, [this] { RepaintNow(); });
        window->installEventFilter(this);
    }

    // Whether the next Pump may repaint the window: true when a frame is due now. The answer
    // binds that pump: told false, it repaints nothing, and what it holds back is repainted once
    // the frame is over, in a later pump or after the loop.
    bool PaintsAtNextPump() {
        const bool due = !frame_.isValid() || frame_.elapsed() >= kFrameMs;
        holdNext_ = !due;
        return due;
    }

    // Dispatches the waiting events (or waits for one, with WaitForMoreEvents). A pump told to
    // hold paints nothing; a frame that ended meanwhile is painted at the start of the next
    // pump that paints, or by the timer once no loop pumps.
    void Pump(QEventLoop::ProcessEventsFlags flags, bool hold) {
        hold = std::exchange(holdNext_, false) || hold;
        if (!hold && owed_ && holding_ == 0) {
            owed_ = false;
            timer_.stop();
            RepaintNow();
        }
        ++pumping_;
        if (hold)
            ++holding_;
        QCoreApplication::processEvents(flags);
        if (hold)
            --holding_;
        --pumping_;
        if (owed_ && holding_ == 0 && !timer_.isActive())
            timer_.start(kFrameMs);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched != window_ || e->type() != QEvent::UpdateRequest || pumping_ == 0 ||
            repainting_)
            return false;
        if (holding_ == 0 && (!frame_.isValid() || frame_.elapsed() >= kFrameMs)) {
            frame_.restart();
            return false;
        }
        // The window keeps its dirty areas; the timer repaints them once this frame is over.
        if (!timer_.isActive())
            timer_.start(static_cast<int>(
                std::max<qint64>(0, frame_.isValid() ? kFrameMs - frame_.elapsed() : 0)));
        return true;
    }

private:
    void RepaintNow() {
        if (holding_ > 0) {
            owed_ = true;
            return;
        }
        frame_.restart();
        repainting_ = true;
        QEvent update(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(window_, &update);
        repainting_ = false;
    }

    QWidget* window_;
    QTimer timer_;
    QElapsedTimer frame_;
    int pumping_ = 0;
    int holding_ = 0;       // pumps running that were told to paint nothing
    bool holdNext_ = false; // the next pump paints nothing
    bool owed_ = false;     // a repaint held back by such a pump is still to be done
    bool repainting_ = false;
};

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      dialogs_(std::make_unique<QtDialogs>(this)), pacer_(new PaintPacer(this)) {
    // The same decoding rules everywhere, set before any picture is read.
    ConfigurePictureDecoding();
    // Installed once for the whole program; later calls find it there already.
    QAccessible::installFactory(WindowControlAccessible);
    setObjectName(Q("MainWindow"));
    setWindowTitle(Q("砚澜图片筛选器 v1.0"));
    setFixedSize(kClientWidth, kClientHeight);
    // Centred on the primary screen by the outer size, halves truncated toward zero.
    move((ScreenWidth() - kOuterWidth) / 2, (ScreenHeight() - kOuterHeight) / 2);
    BuildControls();
    // The window's controls all exist and it is not yet shown: fill the screen-size defaults.
    FillConditionDefaults(controls_);
    setAcceptDrops(true);
}

MainWindow::~MainWindow() = default;

void MainWindow::BuildControls() {
    WindowControls& c = controls_;
    c.标签1 = MakeLabel(this, "标签1", 8, 8, 80, 24, "图片路径:");
    c.编辑框_图片路径 =
        Make<FilteredLineEdit>(this, "编辑框_图片路径", 64, 9, 448, 20, InputMode::Free);
    c.编辑框_图片路径->setEnabled(false);
    c.浏览图片 = Make<QPushButton>(this, "浏览图片", 512, 9, 32, 20);
    c.浏览图片->setText(Q("..."));

    c.分组框1 = Make<QGroupBox>(this, "分组框1", 8, 40, 536, 432);
    c.分组框1->setTitle(Q("图片列表( 0 )"));
    c.图片列表 = Make<PictureListView>(c.分组框1, "图片列表", 8, 16, 256, 408);
    c.图片框1 = Make<PreviewBox>(c.分组框1, "图片框1", 272, 16, 256, 160);
    c.按钮_重新获取图片列表 =
        Make<QPushButton>(c.分组框1, "按钮_重新获取图片列表", 272, 312, 112, 32);
    c.按钮_重新获取图片列表->setText(Q("重新获取图片列表"));
    c.按钮_筛选图片 = Make<QPushButton>(c.分组框1, "按钮_筛选图片", 448, 312, 80, 32);
    c.按钮_筛选图片->setText(Q("筛选图片"));

    c.分组框3 = Make<QGroupBox>(this, "分组框3", 280, 224, 256, 120);
    c.分组框3->setTitle(Q("筛选条件"));
    c.选择框1 = Make<QCheckBox>(c.分组框3, "选择框1", 8, 16, 48, 24);
    c.选择框2 = Make<QCheckBox>(c.分组框3, "选择框2", 8, 40, 48, 24);
    c.选择框3 = Make<QCheckBox>(c.分组框3, "选择框3", 8, 64, 56, 24);
    c.选择框4 = Make<QCheckBox>(c.分组框3, "选择框4", 8, 88, 72, 24);
    c.选择框1->setText(Q("宽度"));
    c.选择框2->setText(Q("高度"));
    c.选择框3->setText(Q("宽高比"));
    c.选择框4->setText(Q("文件大小"));
    c.选择框1->setChecked(true);
    c.选择框2->setChecked(true);
    c.选择框3->setChecked(true);
    // One style for the four comparison boxes, owned by the window.
    auto* comboStyle = new NarrowArrowComboStyle;
    comboStyle->setParent(this);
    c.组合框1 = MakeCombo(c.分组框3, "组合框1", 80, 18, comboStyle);
    c.组合框2 = MakeCombo(c.分组框3, "组合框2", 80, 42, comboStyle);
    c.组合框3 = MakeCombo(c.分组框3, "组合框3", 80, 66, comboStyle);
    c.组合框4 = MakeCombo(c.分组框3, "组合框4", 80, 91, comboStyle);
    c.编辑框_宽度 =
        Make<FilteredLineEdit>(c.分组框3, "编辑框_宽度", 120, 18, 80, 20, InputMode::Integer);
    c.编辑框_高度 =
        Make<FilteredLineEdit>(c.分组框3, "编辑框_高度", 120, 42, 80, 20, InputMode::Integer);
    c.编辑框_宽高比 =
        Make<FilteredLineEdit>(c.分组框3, "编辑框_宽高比", 120, 66, 80, 20, InputMode::Decimal);
    c.编辑框_文件大小 =
        Make<FilteredLineEdit>(c.分组框3, "编辑框_文件大小", 120, 91, 80, 20, InputMode::Decimal);
    c.编辑框_文件大小->setEnabled(false);
    c.标签2 = MakeLabel(c.分组框3, "标签2", 205, 16, 40, 24, "像素");
    c.标签3 = MakeLabel(c.分组框3, "标签3", 205, 40, 40, 24, "像素");
    c.标签4 = MakeLabel(c.分组框3, "标签4", 205, 88, 40, 24, "KB");

    c.分组框4 = Make<QGroupBox>(this, "分组框4", 280, 392, 256, 72);
    c.分组框4->setTitle(Q("操作"));
    c.单选框1 = Make<OperationButton>(c.分组框4, "单选框1", 8, 16, 48, 24);
    c.单选框2 = Make<OperationButton>(c.分组框4, "单选框2", 56, 16, 80, 24);
    c.单选框3 = Make<OperationButton>(c.分组框4, "单选框3", 104, 16, 48, 24);
    c.单选框4 = Make<OperationButton>(c.分组框4, "单选框4", 8, 40, 48, 24);
    c.单选框1->setText(Q("删除"));
    c.单选框2->setText(Q("复制"));
    c.单选框3->setText(Q("剪切"));
    c.单选框4->setText(Q("改名"));
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    for (QRadioButton* r : {c.单选框1, c.单选框2, c.单选框3, c.单选框4})
        group->addButton(r);
    c.单选框1->setChecked(true);
    c.编辑框_改名 =
        Make<FilteredLineEdit>(c.分组框4, "编辑框_改名", 56, 42, 88, 20, InputMode::Free);
    c.编辑框_改名->setText(Q("图片[i]"));
    c.按钮_执行 = Make<QPushButton>(c.分组框4, "按钮_执行", 168, 22, 80, 32);
    c.按钮_执行->setText(Q("执行"));

    // The condition and operation boxes lie over the list's group box; keep them on top.
    c.分组框3->raise();
    c.分组框4->raise();

    c.conditions = {{
        {Measure::Width, c.选择框1, c.组合框1, c.编辑框_宽度},
        {Measure::Height, c.选择框2, c.组合框2, c.编辑框_高度},
        {Measure::AspectRatio, c.选择框3, c.组合框3, c.编辑框_宽高比},
        {Measure::FileSize, c.选择框4, c.组合框4, c.编辑框_文件大小},
    }};
    for (const ConditionControls& condition : c.conditions)
        connect(condition.tick, &QCheckBox::clicked, this,
                [condition] { ToggleConditionInput(condition); });

    // The label names the path box for assistive tools; without "&" it adds no shortcut.
    c.标签1->setBuddy(c.编辑框_图片路径);
    SetSpokenTexts({
        {c.编辑框_图片路径, "图片路径", "所选的图片文件夹，用“选择图片文件夹”按钮选择"},
        {c.浏览图片, "选择图片文件夹", nullptr},
        {c.图片列表, "图片列表", "共 0 张图片"},
        {c.图片框1, "图片预览", "预览：无图片"},
        {c.按钮_重新获取图片列表, nullptr, "重新列出所选文件夹中的图片"},
        {c.按钮_筛选图片, nullptr, "从列表中去掉不满足所勾选条件的图片"},
        {c.选择框1, "按宽度筛选", nullptr},
        {c.选择框2, "按高度筛选", nullptr},
        {c.选择框3, "按宽高比筛选", nullptr},
        {c.选择框4, "按文件大小筛选", nullptr},
        {c.组合框1, "宽度比较方式", nullptr},
        {c.组合框2, "高度比较方式", nullptr},
        {c.组合框3, "宽高比比较方式", nullptr},
        {c.组合框4, "文件大小比较方式", nullptr},
        {c.编辑框_宽度, "宽度（像素）", nullptr},
        {c.编辑框_高度, "高度（像素）", nullptr},
        {c.编辑框_宽高比, "宽高比", "宽度除以高度"},
        {c.编辑框_文件大小, "文件大小（KB）", "1 KB 为 1000 字节"},
        {c.单选框1, nullptr, "执行时删除列表中的图片"},
        {c.单选框2, nullptr, "执行时把列表中的图片复制到另一个文件夹"},
        {c.单选框3, nullptr, "执行时把列表中的图片移到另一个文件夹"},
        {c.单选框4, nullptr, "执行时按改名模式给列表中的图片改名"},
        {c.编辑框_改名, "改名模式（[i] 为序号）", "例如“图片[i]”改名为图片1、图片2……"},
        {c.按钮_执行, nullptr, "对列表中的图片执行所选的操作"},
    });

    // The path box, always greyed, takes no focus; "..." tells the folder chosen instead.
    const auto describeBrowse = [path = c.编辑框_图片路径, browse = c.浏览图片] {
        const QString folder = path->text();
        browse->setAccessibleDescription(
            Q("打开文件夹对话框，列出所选文件夹中的图片") +
            (folder.isEmpty() ? QString() : Q("；当前文件夹：") + folder));
    };
    describeBrowse();
    connect(c.编辑框_图片路径, &QLineEdit::textChanged, this, describeBrowse);

    // Tab follows the reading order: each condition's tick, comparison and value in turn. The
    // path box is in the chain but, disabled, is passed over.
    const QList<QWidget*> tabStops{
        c.编辑框_图片路径, c.浏览图片,      c.图片列表,    c.按钮_重新获取图片列表,
        c.按钮_筛选图片,   c.选择框1,       c.组合框1,     c.编辑框_宽度,
        c.选择框2,         c.组合框2,       c.编辑框_高度, c.选择框3,
        c.组合框3,         c.编辑框_宽高比, c.选择框4,     c.组合框4,
        c.编辑框_文件大小, c.单选框1,       c.单选框2,     c.单选框3,
        c.单选框4,         c.编辑框_改名,   c.按钮_执行};
    for (qsizetype i = 1; i < tabStops.size(); ++i)
        setTabOrder(tabStops[i - 1], tabStops[i]);
    // The window opens with the focus on "...", the first thing to do.
    c.浏览图片->setFocus(Qt::OtherFocusReason);
}

void MainWindow::BindCommand(QAbstractButton* button, void (*handler)(MainWindow&)) {
    connect(button, &QAbstractButton::clicked, this,
            [this, handler] { RunCommand([this, handler] { handler(*this); }); });
}

void MainWindow::RunCommand(const std::function<void()>& handler) {
    if (busy_ || closed_)
        return;
    busy_ = true;
    controls_.图片列表->setInputBlocked(true);
    handler();
    controls_.图片列表->setInputBlocked(false);
    SetCommandsGreyed(false);
    busy_ = false;
}

void MainWindow::SetCommandsGreyed(bool greyed) {
    if (greyed == greyed_)
        return;
    greyed_ = greyed;
    if (greyed)
        focusBeforeGrey_ = focusWidget();
    for (QPushButton* button : {controls_.浏览图片, controls_.按钮_重新获取图片列表,
                                controls_.按钮_筛选图片, controls_.按钮_执行})
        button->setEnabled(!greyed);
    if (greyed) {
        // Greying the clicked button moves the focus on; it goes back afterwards, unless the
        // command has put it somewhere else meanwhile.
        focusMoved_ = focusWidget() != focusBeforeGrey_;
        focusAfterGrey_ = focusWidget();
        return;
    }
    if (focusMoved_ && focusBeforeGrey_ && focusWidget() == focusAfterGrey_.data())
        focusBeforeGrey_->setFocus(Qt::OtherFocusReason);
    focusBeforeGrey_ = nullptr;
    focusAfterGrey_ = nullptr;
    focusMoved_ = false;
}

bool MainWindow::PumpEvents() {
    if (closed_)
        return false;
    // The commands look unavailable before the window repaints for the first time in a loop.
    if (busy_)
        SetCommandsGreyed(true);
    pacer_->Pump(QEventLoop::AllEvents, false);
    return !closed_;
}

bool MainWindow::PaintsAtNextPump() {
    return pacer_->PaintsAtNextPump();
}

bool MainWindow::WaitForEvents() {
    if (closed_)
        return false;
    if (busy_)
        SetCommandsGreyed(true);
    pacer_->Pump(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, true);
    return !closed_;
}

void MainWindow::closeEvent(QCloseEvent* e) {
    // Closing during a loop is allowed: the loop sees it at its next PumpEvents and stops.
    closed_ = true;
    e->accept();
}

bool MainWindow::TakeDrop(QDropEvent* e) {
    const QMimeData* data = e->mimeData();
    bool local = false;
    if (data && data->hasUrls())
        for (const QUrl& url : data->urls())
            local = local || IsLocalUrl(url);
    // Only ever as a copy or a link: a program that sees a move accepted may delete what it
    // dragged, and the drop only reads the path.
    const Qt::DropActions actions = e->possibleActions();
    const Qt::DropAction action = actions.testFlag(Qt::CopyAction)   ? Qt::CopyAction
                                  : actions.testFlag(Qt::LinkAction) ? Qt::LinkAction
                                                                     : Qt::IgnoreAction;
    if (!local || busy_ || closed_ || action == Qt::IgnoreAction) {
        e->ignore();
        return false;
    }
    e->setDropAction(action);
    e->accept();
    return true;
}

void MainWindow::dragEnterEvent(QDragEnterEvent* e) {
    TakeDrop(e);
}

void MainWindow::dragMoveEvent(QDragMoveEvent* e) {
    TakeDrop(e);
}

void MainWindow::dropEvent(QDropEvent* e) {
    if (!TakeDrop(e))
        return;
    const QList<QUrl> urls = e->mimeData()->urls();
    QTimer::singleShot(0, this, [this, urls] { emit pathsDropped(urls); });
}

void MainWindow::setDialogs(std::unique_ptr<Dialogs> dialogs) {
    dialogs_ = std::move(dialogs);
}

int MainWindow::ShowMessage(const Text& text, int flags, const Text& caption) {
    return dialogs_->ShowMessage(text, flags, caption);
}

int MainWindow::ShowMessage(const Message& message) {
    return ShowMessage(message.text, message.flags, message.caption);
}

Text MainWindow::BrowseForFolder(const Text& title) {
    return dialogs_->BrowseForFolder(title);
}

// --- Picture list ---

int MainWindow::RowCount() const {
    return controls_.图片列表->rows()->count();
}

int MainWindow::InsertRow(const Text& name) {
    // Appending neither scrolls nor changes the selection.
    return controls_.图片列表->rows()->append(name);
}

void MainWindow::SetCellText(int row, int column, const Text& text) {
    controls_.图片列表->rows()->setText(row, column, text);
}

Text MainWindow::GetCellText(int row, int column) const {
    return controls_.图片列表->rows()->text(row, column);
}

void MainWindow::SetRowStamp(int row, const fsys::FileStamp& stamp) {
    controls_.图片列表->rows()->setStamp(row, stamp);
}

std::optional<fsys::FileStamp> MainWindow::RowStamp(int row) const {
    return controls_.图片列表->rows()->stamp(row);
}

void MainWindow::RemoveRow(int row) {
    if (row < 0 || row >= RowCount())
        return;
    // The list would hand the selection of a removed row on to its neighbour; it goes instead.
    const bool wasSelected = SelectedRow() == row;
    controls_.图片列表->rows()->remove(row);
    if (wasSelected)
        SelectRow(-1);
}

void MainWindow::ClearRows() {
    controls_.图片列表->rows()->clear();
}

int MainWindow::SelectedRow() const {
    const QModelIndexList rows = controls_.图片列表->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void MainWindow::SelectRow(int row) {
    if (row >= RowCount())
        return;
    QItemSelectionModel* model = controls_.图片列表->selectionModel();
    if (row < 0) {
        model->clearSelection();
        model->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        return;
    }
    // Selecting never scrolls; EnsureRowVisible does that.
    const int scroll = controls_.图片列表->verticalScrollBar()->value();
    model->setCurrentIndex(controls_.图片列表->model()->index(row, 0),
                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    controls_.图片列表->verticalScrollBar()->setValue(scroll);
}

void MainWindow::EnsureRowVisible(int row) {
    if (row < 0 || row >= RowCount())
        return;
    controls_.图片列表->scrollTo(controls_.图片列表->model()->index(row, 0),
                                 QAbstractItemView::EnsureVisible);
}

void MainWindow::FocusList() {
    controls_.图片列表->setFocus(Qt::OtherFocusReason);
}

void MainWindow::UpdateListCaption() {
    SetControlText(controls_.分组框1,
                   ConcatText(U8("图片列表( "), IntToText(RowCount()), U8(" )")));
    // The count the caption shows, for those who do not see it.
    controls_.图片列表->setAccessibleDescription(Q("共 %1 张图片").arg(RowCount()));
}

void MainWindow::SetPreviewPicture(const QByteArray& bytes) {
    controls_.图片框1->setPicture(bytes);
    DescribePreview();
}

void MainWindow::SetPreviewPicture(const PreviewPicture& preview) {
    controls_.图片框1->setPreview(preview);
    DescribePreview();
}

void MainWindow::DescribePreview() {
    // The preview always shows the selected row's picture: a click and the filter pass both
    // select the row before they show it.
    const QSize size = controls_.图片框1->pictureSize();
    const QString name = TextToQString(GetCellText(SelectedRow(), 0));
    controls_.图片框1->setAccessibleDescription(
        !controls_.图片框1->hasPicture() ? Q("预览：无图片")
        : name.isEmpty()                 ? Q("预览：%1×%2").arg(size.width()).arg(size.height())
                         : Q("预览：%1，%2×%3").arg(name).arg(size.width()).arg(size.height()));
}

// --- Accessors ---

Text ControlText(const QLineEdit* box) {
    return TextFromQString(box->text());
}

void SetControlText(QLineEdit* box, const Text& text) {
    box->setText(TextToQString(text));
    // The box shows the start of a text too long for it, not its end.
    box->setCursorPosition(0);
}

void SetControlText(QGroupBox* box, const Text& text) {
    box->setTitle(TextToQString(text));
}

bool IsTicked(const QAbstractButton* box) {
    return box->isChecked();
}

int ComboIndex(const QComboBox* box) {
    return box->currentIndex();
}

void SetEnabled(QWidget* control, bool enabled) {
    control->setEnabled(enabled);
}

int ScreenWidth() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().width() : 0;
}

int ScreenHeight() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().height() : 0;
}

void FillConditionDefaults(const WindowControls& controls) {
    SetControlText(controls.编辑框_宽度, IntToText(ScreenWidth()));
    SetControlText(controls.编辑框_高度, IntToText(ScreenHeight()));
    SetControlText(controls.编辑框_宽高比,
                   DoubleToText(ScreenAspectRatio(ScreenWidth(), ScreenHeight())));
}

void ToggleConditionInput(const ConditionControls& condition) {
    SetEnabled(condition.value, IsTicked(condition.tick));
}

#include "MainWindow.moc"
