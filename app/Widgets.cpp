/*
 * Holds the window's custom widgets: a line edit that filters typed characters, a combo box style
 * that narrows the drop-down arrow, the fixed-row-height picture list, and the picture preview
 * box. The list view computes all geometry from two values. The first is rowHeight_. The second is
 * the vertical scroll bar's value, which counts rows, not pixels. updateGeometries keeps the
 * header in the top viewport margin and keeps both scroll ranges current. Painting, hit-testing
 * and scrolling all derive rows from those two values. The preview box holds either a still image
 * or a QMovie that reads from a buffer over bytes the box owns.
 */
#include "app/Widgets.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QHeaderView>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include "app/ListAccessible.h"

// Control characters below 32 and DEL pass before the mode is checked, so keys such as Backspace
// or Enter are never filtered. Example: in Integer mode '7' and '-' pass but '.' does not; Decimal
// mode also takes '.'. The position of '-' or '.' in the text is not checked.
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
    // Reached only for a mode value outside the three enumerators.
    return true;
}

namespace {

// Checks code points via toUcs4, so a character outside the BMP is judged as one character rather
// than two surrogates; an empty string is accepted.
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
        // Accepted so the refused key does not travel on to the parent widget.
        e->accept();
        return;
    }
    QLineEdit::keyPressEvent(e);
}

// A commit with any refused character is dropped whole, not just its refused characters.
void FilteredLineEdit::inputMethodEvent(QInputMethodEvent* e) {
    if (!e->commitString().isEmpty() && !AcceptsAll(mode_, e->commitString())) {
        // Replays the same preedit and attributes with no commit string, so the composition on
        // screen still updates or ends while nothing is inserted.
        QInputMethodEvent dropped(e->preeditString(), e->attributes());
        QLineEdit::inputMethodEvent(&dropped);
        return;
    }
    QLineEdit::inputMethodEvent(e);
}

// Only the arrow and edit field of combo boxes change; every other control keeps the base style's
// rectangle.
QRect NarrowArrowComboStyle::subControlRect(ComplexControl control,
                                            const QStyleOptionComplex* option, SubControl sub,
                                            const QWidget* widget) const {
    QRect rect = QProxyStyle::subControlRect(control, option, sub, widget);
    if (control != CC_ComboBox || (sub != SC_ComboBoxArrow && sub != SC_ComboBoxEditField))
        return rect;
    const QRect arrow = QProxyStyle::subControlRect(control, option, SC_ComboBoxArrow, widget);
    // Example: a 20-pixel base arrow gives spare 8; left to right, the arrow's left edge moves in
    // by 8, leaving 12, and the edit field's right edge grows by 8.
    const int spare = arrow.width() - kArrowWidth;
    if (spare <= 0)
        return rect;
    // The arrow gives up its spare width to the edit field beside it.
    const bool arrowOnLeft = option->direction == Qt::RightToLeft;
    if (sub == SC_ComboBoxArrow)
        return arrowOnLeft ? rect.adjusted(0, 0, -spare, 0) : rect.adjusted(spare, 0, 0, 0);
    return arrowOnLeft ? rect.adjusted(-spare, 0, 0, 0) : rect.adjusted(0, 0, spare, 0);
}

PictureListView::PictureListView(QWidget* parent)
    : QAbstractItemView(parent), rows_(new PictureRows(this)),
      header_(new QHeaderView(Qt::Horizontal, this)), rowHeight_(fontMetrics().height() + 4) {
    InstallListAccessibility();
    // Without the keyboard focus the list draws in the inactive colours, in which a selected
    // row looks like any other.
    QPalette colours = palette();
    colours.setColor(QPalette::Inactive, QPalette::Highlight,
                     colours.color(QPalette::Active, QPalette::Base));
    colours.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     colours.color(QPalette::Active, QPalette::Text));
    setPalette(colours);
    // View and header share rows_, so the header's column names come from the same model as the
    // cells.
    setModel(rows_);
    header_->setModel(rows_);
    header_->setSectionsClickable(false);
    header_->setHighlightSections(false);
    header_->setFocusPolicy(Qt::NoFocus);
    header_->resizeSection(0, 165);
    header_->resizeSection(1, 60);
    // Rows that leave change the scroll range and what shows below them.
    connect(rows_, &QAbstractItemModel::rowsRemoved, this, [this] {
        updateRowRange();
        viewport()->update();
    });
    // A column width change moves every cell to its right and changes the horizontal scroll range.
    connect(header_, &QHeaderView::sectionResized, this, [this] {
        updateGeometries();
        viewport()->update();
    });
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Per-item scrolling makes the vertical scroll bar value a row index, which rowAtY,
    // visualRect, scrollTo and verticalOffset all rely on.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setTabKeyNavigation(false);
    setDragEnabled(false);
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    updateGeometries();
}

int PictureListView::rowCount() const {
    return rows_->count();
}

int PictureListView::columnCount() const {
    return rows_->columnCount();
}

int PictureListView::columnWidth(int column) const {
    return header_->sectionSize(column);
}

void PictureListView::setColumnWidth(int column, int width) {
    header_->resizeSection(column, width);
}

int PictureListView::rowHeight() const {
    return rowHeight_;
}

void PictureListView::changeEvent(QEvent* e) {
    QAbstractItemView::changeEvent(e);
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) {
        // A new font changes the row height, and with it every row position and the scroll range.
        rowHeight_ = fontMetrics().height() + 4;
        updateGeometries();
    }
}

void PictureListView::updateRowRange() {
    // Scrolled a whole row at a time: the last page shows the last row at its bottom.
    const int page = rowsPerPage();
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(page);
    bar->setRange(0, std::max(0, rowCount() - page));
}

int PictureListView::rowsPerPage() const {
    // Example: a 95-pixel viewport with 19-pixel rows gives 5; a viewport shorter than one row
    // still gives 1.
    return std::max(1, viewport()->height() / rowHeight());
}

int PictureListView::columnX(int column) const {
    return header_->sectionViewportPosition(column);
}

int PictureListView::rowAtY(int y) const {
    // Rows above the first one shown lie at negative y.
    const int h = rowHeight();
    // Rounds toward minus infinity. With h 20: y 39 gives 1, y -1 and y -20 give -1, and y -21
    // gives -2.
    const int shifted = y >= 0 ? y / h : -((-y + h - 1) / h);
    return verticalScrollBar()->value() + shifted;
}

QRect PictureListView::visualRowRect(int row) const {
    return visualRect(rows_->index(row, 0));
}

QRect PictureListView::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != rows_)
        return QRect();
    const int h = rowHeight();
    // Computed in 64 bits so a row far from the top cannot overflow int; rows that far off get an
    // empty rect.
    const qint64 y = (qint64(index.row()) - verticalScrollBar()->value()) * h;
    if (y < std::numeric_limits<int>::min() / 2 || y > std::numeric_limits<int>::max() / 2)
        return QRect();
    // The grid line at the right and the bottom belongs to the cell but is not drawn over.
    return QRect(columnX(index.column()), static_cast<int>(y), columnWidth(index.column()) - 1,
                 h - 1);
}

void PictureListView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid() || index.model() != rows_)
        return;
    const int row = index.row();
    const int page = rowsPerPage();
    QScrollBar* bar = verticalScrollBar();
    int top = bar->value();
    switch (hint) {
    // Example: top 10, page 5, row 17 gives top 13, so row 17 is the last fully shown. QScrollBar
    // clamps any value outside its range.
    case EnsureVisible:
        if (row < top)
            top = row;
        else if (row >= top + page)
            top = row - page + 1;
        break;
    case PositionAtTop:
        top = row;
        break;
    case PositionAtBottom:
        top = row - page + 1;
        break;
    case PositionAtCenter:
        top = row - page / 2;
        break;
    }
    bar->setValue(top);
    // The column comes into view as well, as little moved as needed.
    QScrollBar* across = horizontalScrollBar();
    // sectionPosition is in content coordinates, comparable with the horizontal scroll value. For
    // a column wider than the viewport, min keeps its left edge in view.
    const int left = header_->sectionPosition(index.column());
    const int right = left + columnWidth(index.column());
    const int width = viewport()->width();
    if (left < across->value())
        across->setValue(left);
    else if (right > across->value() + width)
        across->setValue(std::min(left, right - width));
}

QModelIndex PictureListView::indexAt(const QPoint& point) const {
    const int row = rowAtY(point.y());
    // logicalIndexAt takes viewport x and gives -1 beyond the last column, which yields no index.
    const int column = header_->logicalIndexAt(point.x());
    if (row < 0 || row >= rowCount() || column < 0)
        return QModelIndex();
    return rows_->index(row, column);
}

QModelIndex PictureListView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    const int last = rowCount() - 1;
    // An empty list has no cursor; with no current index, any move lands on the first row.
    if (last < 0)
        return QModelIndex();
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return rows_->index(0, 0);
    int row = current.row();
    int column = current.column();
    switch (action) {
    case MoveUp:
    case MovePrevious:
        --row;
        break;
    case MoveDown:
    case MoveNext:
        ++row;
        break;
    case MovePageUp:
        row -= rowsPerPage();
        break;
    case MovePageDown:
        row += rowsPerPage();
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = last;
        break;
    // Left and Right jump to the first or last column; actions not listed keep the current cell.
    case MoveLeft:
        column = 0;
        break;
    case MoveRight:
        column = columnCount() - 1;
        break;
    }
    // Example: row 3 with PageUp and 5 rows per page gives -2, clamped to 0.
    return rows_->index(std::clamp(row, 0, last), column);
}

int PictureListView::horizontalOffset() const {
    return horizontalScrollBar()->value();
}

int PictureListView::verticalOffset() const {
    // Converts the row-valued scroll position into pixels.
    return verticalScrollBar()->value() * rowHeight();
}

bool PictureListView::isIndexHidden(const QModelIndex&) const {
    return false;
}

// Selects whole rows across all columns, from the row at the rect's top to the row at its bottom,
// clamped to existing rows. An empty range still applies the command, so a Clear flag clears.
void PictureListView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
    const QRect area = rect.normalized();
    const int first = std::max(0, rowAtY(area.top()));
    const int last = std::min(rowCount() - 1, rowAtY(area.bottom()));
    QItemSelection selection;
    if (first <= last)
        selection.select(rows_->index(first, 0), rows_->index(last, columnCount() - 1));
    selectionModel()->select(selection, command);
}

QRegion PictureListView::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    const int top = verticalScrollBar()->value();
    // Covers one row past the page so a partly visible bottom row is included.
    const int bottom = top + rowsPerPage();
    for (const QItemSelectionRange& range : selection) {
        if (!range.isValid() || range.model() != rows_)
            continue;
        const int first = std::max(range.top(), top);
        const int last = std::min(range.bottom(), bottom);
        if (first > last)
            continue;
        const QRect a = visualRect(rows_->index(first, range.left()));
        const QRect b = visualRect(rows_->index(last, range.right()));
        // Grows by one pixel on each axis to take back the grid line that visualRect leaves out.
        region += a.united(b).adjusted(0, 0, 1, 1);
    }
    return region;
}

void PictureListView::updateGeometries() {
    // A call made while the header is being placed returns at once, so placing it cannot recurse.
    if (placingHeader_)
        return;
    placingHeader_ = true;
    const int headerHeight = header_->isHidden() ? 0 : header_->sizeHint().height();
    setViewportMargins(0, headerHeight, 0, 0);
    const QRect port = viewport()->geometry();
    // The header sits in the top margin just above the viewport, in scroll-area coordinates.
    header_->setGeometry(port.left(), port.top() - headerHeight, port.width(), headerHeight);
    verticalScrollBar()->setSingleStep(1);
    updateRowRange();
    QScrollBar* across = horizontalScrollBar();
    across->setSingleStep(std::max(1, fontMetrics().averageCharWidth()));
    across->setPageStep(port.width());
    // Example: columns of 165 and 60 in a 200-pixel viewport give range 0..25.
    across->setRange(0, std::max(0, header_->length() - port.width()));
    header_->setOffset(across->value());
    placingHeader_ = false;
    QAbstractItemView::updateGeometries();
}

// Nothing is pixel-scrolled: painting derives everything from the scroll values, so the whole
// viewport is repainted and the header follows the horizontal value.
void PictureListView::scrollContentsBy(int dx, int dy) {
    if (dx != 0)
        header_->setOffset(horizontalScrollBar()->value());
    if (dx != 0 || dy != 0)
        viewport()->update();
}

void PictureListView::rowsInserted(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    // Only the scroll range changes: the header and the margins stay as they are.
    updateRowRange();
    // Only rows that come into sight need drawing.
    const int top = verticalScrollBar()->value();
    // Repaints only when the inserted range overlaps rows top to top+page.
    if (end >= top && start <= top + rowsPerPage())
        viewport()->update();
}

void PictureListView::paintEvent(QPaintEvent* e) {
    QPainter painter(viewport());
    QStyleOptionViewItem base;
    initViewItemOption(&base);
    const int h = rowHeight();
    const int top = verticalScrollBar()->value();
    // Example: h 20, top 10, paint rect y 0..99 gives first 10 and last min(rowCount-1, 15). The
    // extra row covers a partly visible one. An empty list gives last -1 and no rows.
    const int visible = e->rect().bottom() / h + 1;
    const int last = std::min(rowCount() - 1, top + visible);
    const int first = top + std::max(0, e->rect().top() / h);
    const QModelIndex current = currentIndex();
    const bool focused = hasFocus() || viewport()->hasFocus();
    QItemSelectionModel* selection = selectionModel();
    for (int row = first; row <= last; ++row) {
        for (int column = 0; column < columnCount(); ++column) {
            const QModelIndex index = rows_->index(row, column);
            QStyleOptionViewItem option = base;
            option.rect = visualRect(index);
            if (selection->isSelected(index))
                option.state |= QStyle::State_Selected;
            if (focused && index == current)
                option.state |= QStyle::State_HasFocus;
            // The row background is drawn first, then the delegate paints the cell text over it.
            style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &option, &painter, this);
            itemDelegateForIndex(index)->paint(&painter, option, index);
        }
    }
    // The grid: a line under every row drawn and right of every column, as far as the rows go.
    const QColor grid = QColor::fromRgba(
        static_cast<QRgb>(style()->styleHint(QStyle::SH_Table_GridLineColor, &base, this)));
    painter.setPen(grid);
    const int right = columnX(columnCount() - 1) + columnWidth(columnCount() - 1) - 1;
    // Vertical grid lines stop at the bottom of the last row drawn; with no row drawn, none are
    // drawn.
    const int bottom = (last - top + 1) * h - 1;
    for (int row = first; row <= last; ++row) {
        const int y = (row - top + 1) * h - 1;
        painter.drawLine(columnX(0), y, right, y);
    }
    if (last >= top)
        for (int column = 0; column < columnCount(); ++column) {
            const int x = columnX(column) + columnWidth(column) - 1;
            painter.drawLine(x, 0, x, bottom);
        }
}

void PictureListView::initViewItemOption(QStyleOptionViewItem* option) const {
    QAbstractItemView::initViewItemOption(option);
    // Clearing State_Active makes the style use the inactive palette. The constructor set that
    // palette to the plain base and text colours, so an unfocused selection looks unselected.
    option->showDecorationSelected = true;
    // The selected row is highlighted only while the list has the keyboard focus.
    if (!hasFocus())
        option->state &= ~QStyle::State_Active;
}

void PictureListView::focusInEvent(QFocusEvent* e) {
    QAbstractItemView::focusInEvent(e);
    viewport()->update(); // the selection appears
}

void PictureListView::focusOutEvent(QFocusEvent* e) {
    QAbstractItemView::focusOutEvent(e);
    viewport()->update(); // the selection disappears
}

void PictureListView::mousePressEvent(QMouseEvent* e) {
    // While blocked, every mouse and key event is swallowed here, before the base class can move
    // the selection or current index.
    if (blocked_) {
        e->accept();
        return;
    }
    QAbstractItemView::mousePressEvent(e);
    // Remembers a left press, so that only a release ending a press on this view emits
    // leftClicked.
    pressedLeft_ = e->button() == Qt::LeftButton;
    // A click below the rows leaves no row selected, so the click handler sees none.
    if (pressedLeft_ && !indexAt(e->position().toPoint()).isValid()) {
        clearSelection();
        // Clears the current index without touching the selection again.
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
}

void PictureListView::mouseReleaseEvent(QMouseEvent* e) {
    if (blocked_) {
        e->accept();
        return;
    }
    QAbstractItemView::mouseReleaseEvent(e);
    // Emits only after the base class has handled the release, so the selection already follows
    // the click.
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
    QAbstractItemView::mouseDoubleClickEvent(e);
    // The first click of a double click was the click; the second one raises nothing.
    pressedLeft_ = false;
}

void PictureListView::mouseMoveEvent(QMouseEvent* e) {
    if (blocked_) {
        e->accept();
        return;
    }
    QAbstractItemView::mouseMoveEvent(e);
}

void PictureListView::keyPressEvent(QKeyEvent* e) {
    if (blocked_) {
        e->accept();
        return;
    }
    QAbstractItemView::keyPressEvent(e);
}

PreviewBox::PreviewBox(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
}

bool PreviewBox::hasPicture() const {
    return movie_ != nullptr || !image_.isNull();
}

void PreviewBox::clear() {
    // The movie is stopped and destroyed before the buffer, and the buffer before the bytes it
    // reads.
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
    // Decodes for the current contents size, so the preview is prepared for the area it will be
    // shown in.
    setPreview(PreparePreview(bytes, contentsRect().size()));
}

void PreviewBox::setPreview(const PreviewPicture& preview) {
    clear();
    // Repaints even for an empty preview, so the previous picture disappears.
    update();
    if (preview.isEmpty())
        return;
    const QSize area = contentsRect().size();
    size_ = preview.size;
    // The rectangle comes from PlacePreview with the picture's full size and the contents area; it
    // is relative to the contents area.
    rect_ = PlacePreview(size_.width(), size_.height(), area.width(), area.height());
    image_ = preview.image;
    if (preview.movie.isEmpty())
        return;
    // An animated GIF plays from its own copy of the bytes; until its first frame is decoded the
    // still first frame shows.
    movieBytes_ = preview.movie;
    // The buffer reads movieBytes_ in place, so those bytes must outlive it. The members are
    // declared bytes, buffer, movie, so they are destroyed movie first.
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
    // rect_ is relative to the contents area; it is shifted past the frame border to widget
    // coordinates.
    const QRect target = rect_.translated(contentsRect().topLeft());
    if (movie_ && !movie_->currentImage().isNull())
        p.drawImage(target, movie_->currentImage());
    else
        p.drawImage(target, image_);
}
