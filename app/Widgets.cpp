#include "app/Widgets.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QHeaderView>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

bool AcceptsTypedChar(InputMode mode, char32_t c) {
    if (c < 32 || c == 0x7F)
        return true;
    switch (mode) {
    case InputMode::Free:
        return true;
    case InputMode::Integer:
        return c == U'-' || (c >= U'0' && c <= U'9');
    case InputMode::Decimal:
        return c == U'-' || c == U'.' || (c >= U'0' && c <= U'9');
    }
    return true;
}

namespace {

bool AcceptsAll(InputMode mode, const QString& s) {
    for (char32_t c : s.toUcs4())
        if (!AcceptsTypedChar(mode, c))
            return false;
    return true;
}

} // namespace

FilteredLineEdit::FilteredLineEdit(InputMode mode, QWidget* parent)
    : QLineEdit(parent), mode_(mode) {
    // No length limit: a text set, pasted or typed is kept whole (the box would cut it at
    // 32767 characters).
    setMaxLength(std::numeric_limits<int>::max());
}

void FilteredLineEdit::keyPressEvent(QKeyEvent* e) {
    // A key that would insert a character the mode refuses is swallowed. Editing keys insert
    // no printable text, and Ctrl or Ctrl+Shift combinations (Ctrl+V, ...) are shortcuts that
    // insert nothing themselves, so they pass; a key with Alt or Super held still types.
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    const bool shortcut =
        mods == Qt::ControlModifier || mods == (Qt::ControlModifier | Qt::ShiftModifier);
    if (!shortcut && !e->text().isEmpty() && !AcceptsAll(mode_, e->text())) {
        e->accept();
        return;
    }
    QLineEdit::keyPressEvent(e);
}

void FilteredLineEdit::inputMethodEvent(QInputMethodEvent* e) {
    if (!e->commitString().isEmpty() && !AcceptsAll(mode_, e->commitString())) {
        QInputMethodEvent dropped(e->preeditString(), e->attributes());
        QLineEdit::inputMethodEvent(&dropped);
        return;
    }
    QLineEdit::inputMethodEvent(e);
}

QRect NarrowArrowComboStyle::subControlRect(ComplexControl control,
                                            const QStyleOptionComplex* option, SubControl sub,
                                            const QWidget* widget) const {
    QRect rect = QProxyStyle::subControlRect(control, option, sub, widget);
    if (control != CC_ComboBox || (sub != SC_ComboBoxArrow && sub != SC_ComboBoxEditField))
        return rect;
    const QRect arrow = QProxyStyle::subControlRect(control, option, SC_ComboBoxArrow, widget);
    const int spare = arrow.width() - kArrowWidth;
    if (spare <= 0)
        return rect;
    // The arrow gives up its spare width to the edit field beside it.
    const bool arrowOnLeft = option->direction == Qt::RightToLeft;
    if (sub == SC_ComboBoxArrow)
        return arrowOnLeft ? rect.adjusted(0, 0, -spare, 0) : rect.adjusted(spare, 0, 0, 0);
    return arrowOnLeft ? rect.adjusted(-spare, 0, 0, 0) : rect.adjusted(0, 0, spare, 0);
}

PictureListView::PictureListView(QWidget* parent) : QTableWidget(0, 2, parent) {
    // Without the keyboard focus the list draws in the inactive colours, in which a selected
    // row looks like any other.
    QPalette colours = palette();
    colours.setColor(QPalette::Inactive, QPalette::Highlight,
                     colours.color(QPalette::Active, QPalette::Base));
    colours.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     colours.color(QPalette::Active, QPalette::Text));
    setPalette(colours);
    setHorizontalHeaderLabels({QString::fromUtf8("文件名"), QString::fromUtf8("大小(KB)")});
    horizontalHeaderItem(0)->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeaderItem(1)->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setColumnWidth(0, 165);
    setColumnWidth(1, 60);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    setShowGrid(true);
    setWordWrap(false);
    setTabKeyNavigation(false);
    setDragEnabled(false);
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
}

void PictureListView::initViewItemOption(QStyleOptionViewItem* option) const {
    QTableWidget::initViewItemOption(option);
    // The selected row is highlighted only while the list has the keyboard focus.
    if (!hasFocus())
        option->state &= ~QStyle::State_Active;
}

void PictureListView::focusInEvent(QFocusEvent* e) {
    QTableWidget::focusInEvent(e);
    viewport()->update(); // the selection appears
}

void PictureListView::focusOutEvent(QFocusEvent* e) {
    QTableWidget::focusOutEvent(e);
    viewport()->update(); // the selection disappears
}

void PictureListView::mousePressEvent(QMouseEvent* e) {
    if (blocked_) {
        e->accept();
        return;
    }
    QTableWidget::mousePressEvent(e);
    pressedLeft_ = e->button() == Qt::LeftButton;
    // A click below the rows leaves no row selected, so the click handler sees none.
    if (pressedLeft_ && !indexAt(e->position().toPoint()).isValid()) {
        clearSelection();
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
}

void PictureListView::mouseReleaseEvent(QMouseEvent* e) {
    if (blocked_) {
        e->accept();
        return;
    }
    QTableWidget::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton && pressedLeft_) {
        pressedLeft_ = false;
        emit leftClicked();
    }
}

void PictureListView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (blocked_) {
        e->accept();
        return;
    }
    QTableWidget::mouseDoubleClickEvent(e);
    // The first click of a double click was the click; the second one raises nothing.
    pressedLeft_ = false;
}

void PictureListView::mouseMoveEvent(QMouseEvent* e) {
    if (blocked_) {
        e->accept();
        return;
    }
    QTableWidget::mouseMoveEvent(e);
}

void PictureListView::keyPressEvent(QKeyEvent* e) {
    if (blocked_) {
        e->accept();
        return;
    }
    QTableWidget::keyPressEvent(e);
}

PreviewBox::PreviewBox(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
}

bool PreviewBox::hasPicture() const {
    return movie_ != nullptr || !image_.isNull();
}

void PreviewBox::clear() {
    if (movie_)
        movie_->stop();
    movie_.reset();
    movieBuffer_.reset();
    movieBytes_.clear();
    image_ = QImage();
    size_ = QSize();
    rect_ = QRect();
}

void PreviewBox::setPicture(const QByteArray& bytes) {
    setPreview(PreparePreview(bytes, contentsRect().size()));
}

void PreviewBox::setPreview(const PreviewPicture& preview) {
    clear();
    update();
    if (preview.isEmpty())
        return;
    const QSize area = contentsRect().size();
    size_ = preview.size;
    rect_ = PlacePreview(size_.width(), size_.height(), area.width(), area.height());
    image_ = preview.image;
    if (preview.movie.isEmpty())
        return;
    // An animated GIF plays from its own copy of the bytes; until its first frame is decoded the
    // still first frame shows.
    movieBytes_ = preview.movie;
    movieBuffer_ = std::make_unique<QBuffer>(&movieBytes_);
    movieBuffer_->open(QIODevice::ReadOnly);
    movie_ = std::make_unique<QMovie>(movieBuffer_.get(), "gif");
    connect(movie_.get(), &QMovie::frameChanged, this, [this] { update(); });
    movie_->start();
}

void PreviewBox::paintEvent(QPaintEvent* e) {
    QFrame::paintEvent(e);
    if (!hasPicture() || rect_.isEmpty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect target = rect_.translated(contentsRect().topLeft());
    if (movie_ && !movie_->currentImage().isNull())
        p.drawImage(target, movie_->currentImage());
    else
        p.drawImage(target, image_);
}
